/*
 * Copies an image into host frames, runs one effect over them and copies the result back, and sets
 * or tests the parameter values that run depends on. Render works with whatever values the effect
 * holds at that moment, so ApplyTracks has to come first for each frame. IdleOptions goes through
 * ApplyTracks too and so changes the same effect. The renderer keeps only a reference to the
 * effect, which must outlive it.
 */
#include "edit/frame_renderer.h"

#include "common/error.h"
#include "edit/effect_options.h"
#include "media/image_io.h"

#include <hostkit/bands.h>

#include <algorithm>
#include <cstring>

namespace raycurtain {

FrameRenderer::FrameRenderer(standin::Effect& effect, standin::RenderSettings settings)
    : effect_(effect), settings_(std::move(settings)) {}

void FrameRenderer::LayOver(Image& out, const Image& bottom) {
    // Per pixel, so laying over in place is safe.
    hostkit::ForRowBands(effect_.host(), out.width, out.height,
                         [&](int32_t first, int32_t end) { CompositeOverRows(out, bottom, out, first, end); });
}

void FrameRenderer::OverBlack(Image& out) {
    hostkit::ForRowBands(effect_.host(), out.width, out.height,
                         [&](int32_t first, int32_t end) { CompositeOverBlackRows(out, first, end); });
}

Image FrameRenderer::Render(const Image& input) {
    const standin::Depth depth = input.bits == 16 ? standin::Depth::Bits16 : standin::Depth::Bits8;
    // The two frames are made and dropped together, so checking in_ alone is enough. The extent
    // belongs to the output frame and has to be set again on each new one.
    if (!in_ || in_->width() != input.width || in_->height() != input.height || in_->depth() != depth) {
        in_.reset();
        out_.reset();
        in_.emplace(input.width, input.height, depth);
        out_.emplace(input.width, input.height, depth);
        if (settings_.extent) out_->SetExtent(*settings_.extent);
    }
    // Rows that already hold the input are not written: the host keeps the
    // layer's area tables while none of its rows is asked for writing, so a
    // still input (a title card, a frame rendered again) is summed once.
    const size_t rowPixels = static_cast<size_t>(input.width);
    // Comparing through a const reference picks the const row accessors. Reading through in_
    // itself would ask for a writable row even when nothing changes.
    const standin::Frame& held = *in_;
    for (int32_t y = 0; y < input.height; ++y) {
        const size_t offset = static_cast<size_t>(y) * rowPixels;
        if (input.bits == 16) {
            const size_t bytes = rowPixels * sizeof(Pixel16);
            if (std::memcmp(held.Row16(y), &input.p16[offset], bytes) != 0)
                std::memcpy(in_->Row16(y), &input.p16[offset], bytes);
        } else {
            const size_t bytes = rowPixels * sizeof(Pixel8);
            if (std::memcmp(held.Row8(y), &input.p8[offset], bytes) != 0)
                std::memcpy(in_->Row8(y), &input.p8[offset], bytes);
        }
    }
    // The effect can fail in two ways, by a returned code or by a HostError. Both leave as a
    // ToolError for "render", so callers handle one type.
    HostErr code = 0;
    try {
        code = effect_.Render(*in_, *out_, settings_);
    } catch (const standin::HostError& e) {
        throw ToolError("render", e.what());
    }
    if (code != 0) throw ToolError("render", "the effect failed with code " + std::to_string(code));
    Image output = Image::Make(input.width, input.height, input.bits);
    for (int32_t y = 0; y < input.height; ++y) {
        const size_t offset = static_cast<size_t>(y) * rowPixels;
        if (input.bits == 16) {
            std::memcpy(&output.p16[offset], out_->Row16(y), rowPixels * sizeof(Pixel16));
        } else {
            std::memcpy(&output.p8[offset], out_->Row8(y), rowPixels * sizeof(Pixel8));
        }
    }
    return output;
}

// Starts with every given track as a candidate and strikes out each one found enabled at frame 0
// or at any keyframe of any track. What remains was disabled at all of them.
std::vector<IdleOption> IdleOptions(standin::Effect& effect, const std::vector<ParamDesc>& descs,
                                    const std::vector<std::pair<const ParamDesc*, Track>>& tracks) {
    std::vector<double> frames = {0.0};
    for (const auto& [desc, track] : tracks) {
        for (const Keyframe& key : track.keys()) frames.push_back(key.frame);
    }
    std::vector<IdleOption> idle;
    for (const auto& [desc, track] : tracks) idle.push_back({desc, {}});
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {  // frame 0 last: the state left
        ApplyTracks(effect, tracks, *frame);
        // The choices in force (what was given, else the defaults) and the
        // switches that are on: what a parameter's use depends on.
        std::string with;
        for (const ParamDesc& d : descs) {
            if (d.kind != ParamDesc::Kind::Popup && d.kind != ParamDesc::Kind::Checkbox) continue;
            Value value = d.dflt;
            for (const auto& [desc, track] : tracks) {
                // Matched by address, so the tracks must point into this same descs vector. A
                // pointer to an equal copy would not match, and the default would be reported
                // instead.
                if (desc == &d) value = track.At(*frame);
            }
            if (d.kind == ParamDesc::Kind::Checkbox && value.at(0) == 0.0) continue;
            with += (with.empty() ? "" : ", ") + d.option + (d.kind == ParamDesc::Kind::Popup ? " " + FormatValue(d, value) : "");
        }
        // Returning true drops the candidate. The text is overwritten on each pass, so a survivor
        // ends with the choices of frame 0, the last one visited.
        std::erase_if(idle, [&](IdleOption& option) {
            for (const standin::ParamInfo& info : effect.params()) {
                if (info.index == option.desc->index && info.enabled) return true;
            }
            option.with = with;
            return false;
        });
    }
    return idle;
}

void ApplyTracks(standin::Effect& effect, const std::vector<std::pair<const ParamDesc*, Track>>& tracks,
                 double frame) {
    // Tracks are applied in list order, each with its value at this frame.
    for (const auto& [desc, track] : tracks) ApplyValue(effect, *desc, track.At(frame));
}

}  // namespace raycurtain
