// A streamed transition: A and B are decoded each on a thread of its own,
// the calling thread renders, a writer thread encodes, with queues between
// the stages.
#pragma once

#include "common/progress.h"
#include "edit/frame_renderer.h"
#include "edit/plan.h"
#include "edit/render_memory.h"
#include "media/sources.h"

#include <standin/host.h>

#include <cstddef>
#include <cstdint>

namespace raycurtain {

// Renders the plan's frames into sink (not finished here). Progress reports
// progressBase + frames written. Throws the first failure of any stage.
void RunTransition(FrameRenderer& renderer, standin::Effect& effect, const TransitionPlan& plan, FrameSink& sink,
                   Progress& progress, int64_t progressBase = 0);

// The frames the streamed pipeline holds at its peak, stage by stage:
// RunTransition sizes its queues by it and TransitionMemory counts it, so
// that the memory limit follows the pipeline.
struct PipelineFrames {
    size_t queueFrames = 2;  // each queue between two stages
    // A clip: its queue, the frame its reader holds while the queue is full,
    // the one the renderer works on, and the clip's last frame, which its
    // source keeps to repeat.
    size_t PerClip() const { return queueFrames + 3; }
    // Outputs: their queue, the one the renderer holds while the queue is
    // full, and the one the writer encodes.
    size_t Outputs() const { return queueFrames + 2; }
};
inline constexpr PipelineFrames kPipeline{};

}  // namespace raycurtain
