/*
 * Runs a transition as a pipeline: up to two readers decode A and B into bounded queues, the
 * calling thread pops the frames each output needs, renders, and pushes the result to the writer's
 * queue. The readers must push exactly the frames the render loop pops, in the same order, so the
 * ranges computed up front have to agree with the loop's conditions. The first error is kept, the
 * queues are aborted to wake waiting stages, and the error is rethrown once the threads are
 * joined.
 */
#include "edit/transition.h"

#include "common/bounded_queue.h"
#include "common/error.h"
#include "edit/effect_options.h"
#include "media/image_io.h"
#include "media/resample.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace raycurtain {

namespace {

// The first failure wins; it stops every stage.
class FirstError {
public:
    // Keeps the error only if none came before, but aborts the queues either way, after the lock
    // is released.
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

void RunTransition(FrameRenderer& renderer, standin::Effect& effect, const TransitionPlan& plan, FrameSink& sink,
                   Progress& progress, int64_t progressBase) {
    const int32_t width = plan.a->width(), height = plan.a->height();
    using Frame = std::shared_ptr<const Image>;
    BoundedQueue<Frame> aFrames(kPipeline.queueFrames), bFrames(kPipeline.queueFrames);
    BoundedQueue<Image> outputs(kPipeline.queueFrames);
    FirstError failure;
    const auto fail = [&] { failure.Set(std::current_exception(), aFrames, bFrames, outputs); };

    const FrameRate aRate = RateOf(plan.a, plan.rate), bRate = RateOf(plan.b, plan.rate);
    const int64_t first = plan.first;
    const int64_t last = plan.last < 0 ? plan.TotalFrames() - 1 : plan.last;
    // With 48 head, 24 transition and 48 tail frames, A covers outputs 0 to 71 and B 48 to 119;
    // both are needed from 48 to 71.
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
            // offset is the output frame on which the clip's in-point falls, 0 for A and
            // headFrames for B, so a segment starting later begins decoding at the matching source
            // frame.
            if (from < end) source->Start(plan.bits, SourceFrameAt(start, from - offset, plan.rate, rate));
            for (int64_t j = from; j < end; ++j) {
                Frame frame = source->At(SourceFrameAt(start, j - offset, plan.rate, rate), plan.bits);
                CheckFrame(which, *frame, width, height);
                if (plan.proxyX != 1 || plan.proxyY != 1) {
                    frame = std::make_shared<const Image>(Downscale(*frame, plan.proxyX, plan.proxyY));
                }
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
    // The bodies use this function's locals by reference, so the running stages are woken by the
    // aborts and joined before the throw destroys those locals.
    const auto start = [&](const char* stage, auto body) {
        try {
            stages.emplace_back(std::move(body));
        } catch (const std::system_error& e) {
            aFrames.Abort();
            bFrames.Abort();
            outputs.Abort();
            joinAll();
            throw ToolError("threads", std::string("cannot start the ") + stage + " thread (" + ErrnoText(e.code().value()) + ")");
        }
    };
    // Room for the writer and both readers, so that emplace_back does not reallocate.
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
            // Frames carry no number: their place in the queue alone ties them to j, so each clip
            // is popped once for every output frame in its range.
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
                // "Completion" and keyframes count from the transition's start, not the segment's:
                // with 48 head frames, output 60 is i = 12 in any segment.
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
        // The writer's loop ends only when Pop yields nothing, so without this the join below
        // would wait for it.
        outputs.Close();
    } catch (...) {
        fail();
    }
    joinAll();
    failure.Rethrow();
    // Every stage stops only on a failure it reports; a short run without
    // one would be a fault of this code, never a finished output.
    if (!complete) throw ToolError("render", "a stage stopped before the last frame", ErrorKind::Internal);
}

}  // namespace raycurtain
