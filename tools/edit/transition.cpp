#include "edit/transition.h"

#include "common/bounded_queue.h"
#include "edit/effect_options.h"
#include "common/error.h"
#include "media/atomic_output.h"
#include "media/image_io.h"

#include <hostkit/bands.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

namespace {

uint64_t WorkingBytes(int bits) { return bits == 16 ? sizeof(Pixel16) : sizeof(Pixel8); }

// A decoded frame of a clip or a sequence: the reader's buffer (float RGBA,
// or a raw video frame) before it becomes a working frame.
constexpr uint64_t kDecodeBytesPerPixel = 4 * sizeof(float);

}  // namespace

uint64_t HostRenderBytes(int64_t width, int64_t height, int bits, const standin::RenderSettings& settings) {
    if (width <= 0 || height <= 0) return 0;
    if (width > INT32_MAX || height > INT32_MAX) return UINT64_MAX;
    const uint64_t frames = 2 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * WorkingBytes(bits);
    const size_t host = standin::RenderHostBytes(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                 bits == 16 ? standin::Depth::Bits16 : standin::Depth::Bits8,
                                                 settings.quality);
    return host > UINT64_MAX - frames ? UINT64_MAX : frames + host;
}

RenderMemory FrameRenderMemory(int64_t width, int64_t height, int bits, uint64_t decodeBytesPerPixel,
                               const standin::RenderSettings& settings, const std::string& output, unsigned threads) {
    // The input and the output working frames; the decode buffer is gone by
    // the time the writer's exists, but both are counted.
    const uint64_t perPixel = 2 * WorkingBytes(bits) + decodeBytesPerPixel + SinkBytesPerPixel(output, bits, threads);
    return RenderMemory{width, height, perPixel, HostRenderBytes(width, height, bits, settings)};
}

RenderMemory TransitionMemory(const TransitionPlan& plan, const standin::RenderSettings& settings,
                              const std::string& output, unsigned threads) {
    // A still is held once, and once more at the working depth when that
    // differs. A clip's frames are in its input queue, one more in its
    // reader waiting to join it, one in the renderer, and the clip's last
    // frame, kept to repeat.
    uint64_t frames = 0;
    uint64_t decoding = 0;  // clips decoded at the same time, each through its own buffer
    for (const FrameSource* source : {plan.a, plan.b}) {
        if (source == nullptr) continue;
        if (source->still()) {
            frames += source->bits() == plan.bits ? 1u : 2u;
        } else {
            frames += kStageQueueFrames + 3;
            ++decoding;
        }
    }
    // Outputs: the queue, one in the renderer waiting to join it, one in the
    // writer; and one frame of slack for the allocator's rounding.
    frames += kStageQueueFrames + 2 + 1;
    const uint64_t perPixel = frames * WorkingBytes(plan.bits) + decoding * kDecodeBytesPerPixel +
                              SinkBytesPerPixel(output, plan.bits, threads);
    const int64_t width = plan.a->width(), height = plan.a->height();
    return RenderMemory{width, height, perPixel, HostRenderBytes(width, height, plan.bits, settings)};
}

void ApplyTracks(standin::Effect& effect, const std::vector<std::pair<const ParamDesc*, Track>>& tracks,
                 double frame) {
    for (const auto& [desc, track] : tracks) ApplyValue(effect, *desc, track.At(frame));
}

namespace {

FrameRate RateOf(const FrameSource* source, FrameRate output) {
    return source != nullptr && source->rate().known() ? source->rate() : output;
}

// Frames of the source from its in-point to its end, at the output's rate;
// -1 for a still (no end).
int64_t Available(const FrameSource* source, Seconds start, FrameRate rate) {
    if (source == nullptr || source->still()) return -1;
    return FramesUntilEnd(start, source->frameCount(), rate, RateOf(source, rate));
}

Seconds StartOf(const FrameSource* source, const InPoint& point, FrameRate rate, const char* option) {
    const bool given = point.frames > 0 || point.seconds.num > 0;
    if (source == nullptr || !given) return {};
    if (source->still()) throw ToolError(option, "a still image has no in-point");
    return InPointSeconds(point, RateOf(source, rate));
}

// The first failure wins; it stops every stage.
class FirstError {
public:
    template <typename... Queues>
    void Set(std::exception_ptr error, Queues&... queues) {
        {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::move(error);
        }
        (queues.Abort(), ...);
    }
    void Rethrow() {
        std::lock_guard lock(mutex_);
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
};

void CheckFrame(const char* which, const Image& frame, int32_t width, int32_t height) {
    if (frame.width != width || frame.height != height) {
        throw ToolError(which, "a frame is " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                                   ", expected " + std::to_string(width) + "x" + std::to_string(height));
    }
}

}  // namespace

void PlanTiming(const TimingRequest& request, TransitionPlan& plan) {
    const FrameSource* a = plan.a;
    const FrameSource* b = plan.b;
    plan.rate = request.rate.known()                 ? request.rate
                : a->rate().known()                  ? a->rate()
                : b != nullptr && b->rate().known()  ? b->rate()
                                                     : FrameRate{24, 1};
    plan.aStart = StartOf(a, request.aStart, plan.rate, "--a-start");
    plan.bStart = StartOf(b, request.bStart, plan.rate, "--b-start");
    const int64_t aLeft = Available(a, plan.aStart, plan.rate);
    const int64_t bLeft = Available(b, plan.bStart, plan.rate);
    if (aLeft == 0) throw ToolError("--a-start", "lies at or beyond the end of A (" + a->path() + ")");
    if (bLeft == 0) throw ToolError("--b-start", "lies at or beyond the end of B (" + b->path() + ")");

    const char* lengthOption = request.seconds.num > 0 ? "--seconds" : "--frames";
    int64_t asked = request.frames;
    if (request.seconds.num > 0) asked = FramesIn(request.seconds, plan.rate);
    const bool given = request.frames > 0 || request.seconds.num > 0;
    const int64_t oneSecond = FramesIn(Seconds{1, 1}, plan.rate);
    auto shorter = [](int64_t x, int64_t y) { return x < 0 ? y : y < 0 ? x : std::min(x, y); };

    plan.headFrames = plan.tailFrames = 0;
    if (request.mode == EditMode::Overlay) {
        const int64_t clips = shorter(aLeft, bLeft);
        plan.frames = given ? asked : clips > 0 ? clips : oneSecond;
    } else {
        if (aLeft < 0 || b == nullptr || bLeft < 0) {
            throw ToolError("--edit", "overlap needs A and B to be clips (a video or an image sequence), not still images");
        }
        plan.frames = given ? asked : shorter(oneSecond, shorter(aLeft, bLeft));
        if (plan.frames > aLeft || plan.frames > bLeft) {
            const bool aShort = aLeft < bLeft;
            throw ToolError(lengthOption, "the transition (" + std::to_string(plan.frames) + " frames) is longer than " +
                                              (aShort ? "A" : "B") + " from its in-point (" +
                                              std::to_string(aShort ? aLeft : bLeft) + " frames)");
        }
        plan.headFrames = aLeft - plan.frames;
        plan.tailFrames = bLeft - plan.frames;
    }
    if (plan.frames < 2) throw ToolError(lengthOption, "a transition needs at least 2 frames");
    if (plan.TotalFrames() > 10000000) throw ToolError(lengthOption, "too many frames (more than 10000000)");
}

AudioMix PlanAudio(const TransitionPlan& plan) {
    AudioMix mix;
    const double frame = 1.0 / plan.rate.value();
    mix.total = static_cast<double>(plan.TotalFrames()) * frame;
    if (plan.a->hasAudio()) {
        mix.parts.push_back({plan.a->path(), plan.aStart.value(),
                             static_cast<double>(plan.headFrames + plan.frames) * frame, 0.0});
    }
    if (plan.b != nullptr && plan.b->hasAudio()) {
        mix.parts.push_back({plan.b->path(), plan.bStart.value(),
                             static_cast<double>(plan.frames + plan.tailFrames) * frame,
                             static_cast<double>(plan.headFrames) * frame});
    }
    if (mix.parts.size() == 2) mix.crossfade = static_cast<double>(plan.frames) * frame;
    return mix;
}

void RunTransition(FrameRenderer& renderer, standin::Effect& effect, const TransitionPlan& plan, FrameSink& sink,
                   Progress& progress, int64_t progressBase) {
    const int32_t width = plan.a->width(), height = plan.a->height();
    using Frame = std::shared_ptr<const Image>;
    BoundedQueue<Frame> aFrames(kStageQueueFrames), bFrames(kStageQueueFrames);
    BoundedQueue<Image> outputs(kStageQueueFrames);
    FirstError failure;
    const auto fail = [&] { failure.Set(std::current_exception(), aFrames, bFrames, outputs); };

    const FrameRate aRate = RateOf(plan.a, plan.rate), bRate = RateOf(plan.b, plan.rate);
    const int64_t first = plan.first;
    const int64_t last = plan.last < 0 ? plan.TotalFrames() - 1 : plan.last;
    const int64_t transitionEnd = plan.headFrames + plan.frames;
    // Output frames [first, last] show A before transitionEnd and B from headFrames on.
    const int64_t aEnd = std::min(last + 1, transitionEnd);
    const int64_t bFirst = std::max(first, plan.headFrames);
    const bool withA = first < aEnd, withB = plan.b != nullptr && bFirst <= last;

    // Each clip is decoded on a thread of its own, from its first frame, while
    // the other decodes, this thread renders and the writer encodes.
    const auto read = [&](FrameSource* source, const char* which, BoundedQueue<Frame>& queue, int64_t from, int64_t end,
                          Seconds start, int64_t offset, FrameRate rate) {
        try {
            source->Start(plan.bits);
            for (int64_t j = from; j < end; ++j) {
                Frame frame = source->At(SourceFrameAt(start, j - offset, plan.rate, rate), plan.bits);
                CheckFrame(which, *frame, width, height);
                if (!queue.Push(std::move(frame))) return;
            }
            source->Stop();
            queue.Close();
        } catch (...) {
            fail();
        }
    };
    const auto write = [&] {
        try {
            int64_t done = 0;
            while (std::optional<Image> frame = outputs.Pop()) {
                sink.Write(*frame);
                progress.Update(progressBase + ++done);
            }
        } catch (...) {
            fail();
        }
    };

    // A stage the system refuses to start is a clear error, and never leaves
    // a started stage unjoined (which would end the process).
    std::vector<std::thread> stages;
    const auto joinAll = [&] {
        for (std::thread& stage : stages) stage.join();
    };
    const auto start = [&](const char* stage, auto body) {
        try {
            stages.emplace_back(std::move(body));
        } catch (const std::system_error& e) {
            aFrames.Abort();
            bFrames.Abort();
            outputs.Abort();
            joinAll();
            throw ToolError("threads", std::string("cannot start the ") + stage + " thread (" + e.code().message() + ")");
        }
    };
    stages.reserve(3);
    start("writer", write);
    if (withA) start("reader", [&] { read(plan.a, "A", aFrames, first, aEnd, plan.aStart, 0, aRate); });
    if (withB) {
        start("reader", [&] { read(plan.b, "B", bFrames, bFirst, last + 1, plan.bStart, plan.headFrames, bRate); });
    }

    bool complete = true;
    try {
        for (int64_t j = first; j <= last; ++j) {
            std::optional<Frame> a, b;
            if (j < transitionEnd && !(a = aFrames.Pop())) {
                complete = false;
                break;
            }
            if (withB && j >= plan.headFrames && !(b = bFrames.Pop())) {
                complete = false;
                break;
            }
            Image out;
            if (j >= plan.headFrames && j < transitionEnd) {
                const int64_t i = j - plan.headFrames;
                ApplyValue(effect, *plan.completion, {CompletionAt(i, plan.frames, plan.easing)});
                ApplyTracks(effect, plan.tracks, static_cast<double>(i));
                out = renderer.Render(**a);
                if (b) renderer.LayOver(out, **b);
            } else {
                // A before the transition or B after it, as it is.
                out = ConvertDepth(a ? **a : **b, plan.bits);
            }
            if (plan.overBlack) renderer.OverBlack(out);
            if (!outputs.Push(std::move(out))) {
                complete = false;
                break;
            }
        }
        outputs.Close();
    } catch (...) {
        fail();
    }
    joinAll();
    failure.Rethrow();
    // Every stage stops only on a failure it reports; a short run without
    // one would be a fault of this code, never a finished output.
    if (!complete) throw ToolError("render", "a stage stopped before the last frame");
}

}  // namespace raycurtain
