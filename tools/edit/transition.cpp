#include "edit/transition.h"

#include "common/bounded_queue.h"
#include "edit/effect_options.h"
#include "common/error.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace raycurtain {

FrameRenderer::FrameRenderer(standin::Effect& effect, standin::RenderSettings settings)
    : effect_(effect), settings_(std::move(settings)) {}

Image FrameRenderer::Render(const Image& input) {
    const standin::Depth depth = input.bits == 16 ? standin::Depth::Bits16 : standin::Depth::Bits8;
    if (!in_ || in_->width() != input.width || in_->height() != input.height || in_->depth() != depth) {
        in_.reset();
        out_.reset();
        in_.emplace(input.width, input.height, depth);
        out_.emplace(input.width, input.height, depth);
        if (settings_.extent) out_->SetExtent(*settings_.extent);
    }
    const size_t rowPixels = static_cast<size_t>(input.width);
    for (int32_t y = 0; y < input.height; ++y) {
        const size_t offset = static_cast<size_t>(y) * rowPixels;
        if (input.bits == 16) {
            std::memcpy(in_->Row16(y), &input.p16[offset], rowPixels * sizeof(Pixel16));
        } else {
            std::memcpy(in_->Row8(y), &input.p8[offset], rowPixels * sizeof(Pixel8));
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

void ApplyTracks(standin::Effect& effect, const std::vector<std::pair<const ParamDesc*, Track>>& tracks,
                 double frame) {
    for (const auto& [desc, track] : tracks) ApplyValue(effect, *desc, track.At(frame));
}

namespace {

struct InputFrame {
    int64_t index = 0;
    std::shared_ptr<const Image> a, b;
};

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

int64_t TransitionLength(int64_t frames, double seconds, double fps) {
    if (!(fps > 0.0) || !std::isfinite(fps) || fps > 1000.0) {
        throw ToolError("--fps", "the frame rate runs from above 0 to 1000");
    }
    if (frames != 0 && seconds != 0.0) throw ToolError("--frames", "give --frames or --seconds, not both");
    int64_t length = frames;
    if (seconds != 0.0) {
        if (!(seconds > 0.0) || seconds > 86400.0) throw ToolError("--seconds", "must lie above 0, up to 86400");
        length = static_cast<int64_t>(std::llround(seconds * fps));
    } else if (length == 0) {
        length = static_cast<int64_t>(std::llround(fps));  // one second
    }
    if (length < 2) throw ToolError(frames != 0 ? "--frames" : "--seconds", "a transition needs at least 2 frames");
    if (length > 10000000) throw ToolError("--frames", "too many frames");
    return length;
}

void RunTransition(FrameRenderer& renderer, standin::Effect& effect, const TransitionPlan& plan, FrameSink& sink,
                   Progress& progress, int64_t progressBase) {
    const int32_t width = plan.a->width(), height = plan.a->height();
    BoundedQueue<InputFrame> inputs(2);
    BoundedQueue<Image> outputs(2);
    FirstError failure;

    const int64_t last = plan.last < 0 ? plan.frames - 1 : plan.last;
    std::thread reader([&] {
        try {
            // Sources play forward only: frames before the range are read
            // and dropped, so a segment sees exactly what a whole run does.
            for (int64_t i = 0; i < plan.first; ++i) {
                plan.a->Next(plan.bits);
                if (plan.b != nullptr) plan.b->Next(plan.bits);
            }
            for (int64_t i = plan.first; i <= last; ++i) {
                InputFrame frame;
                frame.index = i;
                frame.a = plan.a->Next(plan.bits);
                CheckFrame("A", *frame.a, width, height);
                if (plan.b != nullptr) {
                    frame.b = plan.b->Next(plan.bits);
                    CheckFrame("B", *frame.b, width, height);
                }
                if (!inputs.Push(std::move(frame))) return;
            }
            inputs.Close();
        } catch (...) {
            failure.Set(std::current_exception(), inputs, outputs);
        }
    });

    std::thread writer([&] {
        try {
            int64_t done = 0;
            while (std::optional<Image> frame = outputs.Pop()) {
                sink.Write(*frame);
                progress.Update(progressBase + ++done);
            }
        } catch (...) {
            failure.Set(std::current_exception(), inputs, outputs);
        }
    });

    try {
        while (std::optional<InputFrame> frame = inputs.Pop()) {
            const double at = static_cast<double>(frame->index);
            ApplyValue(effect, *plan.completion, {CompletionAt(frame->index, plan.frames, plan.easing)});
            ApplyTracks(effect, plan.tracks, at);
            Image out = renderer.Render(*frame->a);
            if (frame->b) {
                CompositeOver(out, *frame->b, out);  // per pixel, so in place is safe
            } else if (plan.overBlack) {
                CompositeOverBlack(out);
            }
            if (!outputs.Push(std::move(out))) break;
        }
        outputs.Close();
    } catch (...) {
        failure.Set(std::current_exception(), inputs, outputs);
    }
    reader.join();
    writer.join();
    failure.Rethrow();
}

}  // namespace raycurtain
