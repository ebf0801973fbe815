/*
 * Turns two source textures into one drawable frame by way of main memory. Render checks the
 * textures, lets Resize rebuild whatever depends on the size, has Stage copy the sources into one
 * of two slots, and gives Compute the slot the read-back mode picks. Compute maps it, straightens
 * A's colours into input_, runs the effect into output_ and composes that over B into texture_.
 * The slots alternate through current_; pendingValid_ tells whether the other one holds an earlier
 * frame that may be used.
 */
#include "frames.h"

#include "pixels.h"

#include <hostkit/bands.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

namespace zt::obs {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A mapped staging surface, unmapped again when it goes.
class Mapped {
public:
    // A null surface and a failed map both leave surface_ null, so the destructor has nothing to
    // unmap; Compute tells the two apart by Staged::present.
    explicit Mapped(gs_stagesurf_t* surface) : surface_(surface) {
        if (surface_ && !gs_stagesurface_map(surface_, &data_, &linesize_)) {
            surface_ = nullptr;
        }
    }
    ~Mapped() {
        if (surface_) gs_stagesurface_unmap(surface_);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    bool ok() const { return surface_ != nullptr; }
    // Rows are linesize_ bytes apart, which may be more than four per pixel. The cast keeps the
    // offset from being a 32-bit product.
    const uint8_t* row(int32_t y) const { return data_ + static_cast<size_t>(y) * linesize_; }

private:
    gs_stagesurf_t* surface_;
    uint8_t* data_ = nullptr;
    uint32_t linesize_ = 0;
};

}  // namespace

// The match is exact: unset, empty or differently cased text, such as "Delayed", gives
// Synchronous.
Readback ReadbackFromEnvironment() {
    const char* text = std::getenv("ZT_RAYCURTAIN_OBS_READBACK");
    if (text && std::string_view(text) == "sync") return Readback::Synchronous;
    if (text && std::string_view(text) == "delayed") return Readback::Delayed;
    return Readback::Synchronous;
}

FramePipeline::FramePipeline(standin::Host& host, standin::Effect& effect, int32_t completionIndex,
                             Readback readback)
    : host_(host), effect_(effect), completionIndex_(completionIndex), readback_(readback) {}

FramePipeline::~FramePipeline() = default;

void FramePipeline::ReleaseGraphics() {
    for (Staged& staged : staged_) {
        for (gs_stagesurf_t*& surface : staged.surface) {
            gs_stagesurface_destroy(surface);
            surface = nullptr;
        }
    }
    gs_texture_destroy(texture_);
    texture_ = nullptr;
    cx_ = cy_ = 0;
    pendingValid_ = false;
}

// The body gets rows [first, end) and must write only those. Callers capture locals by reference
// and unmap soon after, so they count on every band being done on return.
void FramePipeline::Bands(const std::function<void(int32_t, int32_t)>& body) {
    hostkit::ForRowBands(host_, static_cast<int32_t>(cx_), static_cast<int32_t>(cy_), body);
}

bool FramePipeline::Resize(uint32_t cx, uint32_t cy, std::string& failure) {
    if (cx == cx_ && cy == cy_ && texture_) return true;
    // This also drops the pending copy, which has the old size.
    ReleaseGraphics();
    const auto w = static_cast<int32_t>(cx), h = static_cast<int32_t>(cy);
    input_ = standin::Frame(w, h, standin::Depth::Bits8);
    output_ = standin::Frame(w, h, standin::Depth::Bits8);
    texture_ = gs_texture_create(cx, cy, GS_RGBA, 1, nullptr, GS_DYNAMIC);
    for (Staged& staged : staged_) {
        for (gs_stagesurf_t*& surface : staged.surface) surface = gs_stagesurface_create(cx, cy, GS_RGBA);
    }
    const bool ok = texture_ && staged_[0].surface[0] && staged_[0].surface[1] && staged_[1].surface[0] &&
                    staged_[1].surface[1];
    // One missing resource fails the whole set. The release leaves texture_ null, so the next call
    // tries again instead of returning early.
    if (!ok) {
        failure = "the graphics system refused a " + std::to_string(cx) + "x" + std::to_string(cy) +
                  " texture or staging surface";
        ReleaseGraphics();
        return false;
    }
    cx_ = cx;
    cy_ = cy;
    return true;
}

bool FramePipeline::Stage(Staged& staged, gs_texture_t* const textures[2], double completion, std::string&) {
    for (size_t i = 0; i < 2; ++i) {
        // An absent source leaves old pixels in its surface; this flag keeps Compute from reading
        // them.
        staged.present[i] = textures[i] != nullptr;
        if (textures[i]) gs_stage_texture(staged.surface[i], textures[i]);
    }
    // Kept with the copies so that a delayed frame is rendered at the completion its pictures
    // belong to, not the current one.
    staged.completion = completion;
    return true;
}

bool FramePipeline::Compute(const Staged& staged, const std::function<void(uint32_t, uint32_t)>& apply,
                            std::string& failure) {
    const Clock::time_point start = Clock::now();
    // Both stay mapped until the frame is made: B is read while composing.
    const Mapped a(staged.present[0] ? staged.surface[0] : nullptr);
    const Mapped b(staged.present[1] ? staged.surface[1] : nullptr);
    if ((staged.present[0] && !a.ok()) || (staged.present[1] && !b.ok())) {
        failure = "a staging surface could not be mapped";
        return false;
    }
    Bands([&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            Pixel8* in = input_.Row8(y);
            if (a.ok()) {
                UnpremultiplyRow(a.row(y), in, cx_);
            } else {
                std::fill(in, in + cx_, Pixel8{0, 0, 0, 0});
            }
        }
    });
    const Clock::time_point read = Clock::now();

    effect_.SetSlider(completionIndex_, staged.completion);
    apply(cx_, cy_);
    standin::RenderSettings settings;
    settings.quality = 1;  // final frames: the effect's high-quality sampling
    if (const HostErr code = effect_.Render(input_, output_, settings); code != HostErrNone) {
        failure = "the effect failed to render (code " + std::to_string(code) + ")";
        return false;
    }
    const Clock::time_point effect = Clock::now();

    uint8_t* pixels = nullptr;
    uint32_t linesize = 0;
    if (!gs_texture_map(texture_, &pixels, &linesize)) {
        failure = "the output texture could not be mapped";
        return false;
    }
    // A over B, premultiplied into the texture, row by row.
    const std::vector<uint8_t> noB(b.ok() ? 0 : static_cast<size_t>(cx_) * 4, 0);
    Bands([&](int32_t first, int32_t end) {
        const standin::Frame& top = output_;
        for (int32_t y = first; y < end; ++y) {
            ComposeRow(top.Row8(y), b.ok() ? b.row(y) : noB.data(), pixels + static_cast<size_t>(y) * linesize, cx_);
        }
    });
    const Clock::time_point composed = Clock::now();
    gs_texture_unmap(texture_);
    const Clock::time_point uploaded = Clock::now();

    // Added up only once a frame is complete, so a failed one changes neither the totals nor the
    // count.
    times_.convert += Milliseconds(start, read);
    times_.render += Milliseconds(read, effect);
    times_.compose += Milliseconds(effect, composed);
    times_.unmap += Milliseconds(composed, uploaded);
    ++times_.frames;
    return true;
}

gs_texture_t* FramePipeline::Render(gs_texture_t* a, gs_texture_t* b, uint32_t cx, uint32_t cy, double completion,
                                    const std::function<void(uint32_t, uint32_t)>& apply, std::string& failure) {
    gs_texture_t* const textures[2] = {a, b};
    for (gs_texture_t* texture : textures) {
        if (!texture) continue;
        // The staging surfaces are GS_RGBA of exactly cx by cy, so another format or size is
        // turned down before anything is copied.
        if (gs_texture_get_color_format(texture) != GS_RGBA) {
            failure = "the sources come as a texture format other than 8-bit RGBA (an HDR or "
                      "16-bit canvas?); only 8-bit sRGB is supported";
            return nullptr;
        }
        if (gs_texture_get_width(texture) != cx || gs_texture_get_height(texture) != cy) {
            failure = "a source texture is not of the transition's size";
            return nullptr;
        }
    }
    if (!Resize(cx, cy, failure)) return nullptr;
    const Clock::time_point start = Clock::now();
    Staged& now = staged_[current_];
    Stage(now, textures, completion, failure);
    // Delayed, starting with current_ 0: frame 0 has nothing pending and uses slot 0; frame 1 is
    // staged in slot 1 but uses slot 0 again; frame 2 goes to slot 0 and uses slot 1. The
    // reference is bound before current_ flips, so the flip does not change it.
    const Staged& use = (readback_ == Readback::Delayed && pendingValid_) ? staged_[current_ ^ 1] : now;
    pendingValid_ = true;
    current_ ^= 1;
    const double staging = Milliseconds(start, Clock::now());
    if (!Compute(use, apply, failure)) return nullptr;
    times_.stage += staging;
    return texture_;
}

}  // namespace zt::obs
