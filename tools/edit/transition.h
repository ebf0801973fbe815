// Rendering frames with the effect, one at a time or as a streamed
// transition: a reader thread decodes A (and B), the calling thread renders,
// a writer thread encodes, with queues of two frames between the stages.
#pragma once

#include "media/image.h"
#include "edit/keyframes.h"
#include "common/progress.h"
#include "media/sources.h"

#include <standin/host.h>

#include <optional>
#include <utility>
#include <vector>

namespace raycurtain {

// Renders working frames through one effect instance. The host's two frames
// are made once and reused for every frame of the same size and depth.
class FrameRenderer {
public:
    FrameRenderer(standin::Effect& effect, standin::RenderSettings settings);
    // The effect's output for input (its own depth); throws ToolError when
    // the module returns an error.
    Image Render(const Image& input);

private:
    standin::Effect& effect_;
    standin::RenderSettings settings_;
    // Made on first use: standin::Frame's inline default constructor needs
    // its storage type complete, so it is never default-constructed here.
    std::optional<standin::Frame> in_, out_;
};

// Lays the effect output over B, or over black where the output cannot keep
// alpha; otherwise leaves it as it is.
struct Finishing {
    bool overBlack = false;
};

struct TransitionPlan {
    FrameSource* a = nullptr;
    FrameSource* b = nullptr;          // optional
    int64_t frames = 0;                // at least 2
    // The frames rendered, [first, last] of the whole transition: a segment
    // when the work is split across processes. "Completion" and keyframes
    // run over all frames, so segments put together equal the whole.
    int64_t first = 0;
    int64_t last = -1;                 // -1 = the transition's last frame
    Easing easing = Easing::Linear;
    const ParamDesc* completion = nullptr;
    std::vector<std::pair<const ParamDesc*, Track>> tracks;  // other parameters
    int bits = 8;                      // working depth
    bool overBlack = false;            // no B and no alpha in the output
};

// The length of a transition in frames from a frame count or seconds at fps
// (neither given, 0: one second). Throws ToolError naming "--fps",
// "--frames" or "--seconds" for values out of range.
int64_t TransitionLength(int64_t frames, double seconds, double fps);

// Renders the plan's frames into sink (not finished here). Progress reports
// progressBase + frames written. Throws the first failure of any stage.
void RunTransition(FrameRenderer& renderer, standin::Effect& effect, const TransitionPlan& plan, FrameSink& sink,
                   Progress& progress, int64_t progressBase = 0);

// Applies every track's value at frame to the effect.
void ApplyTracks(standin::Effect& effect, const std::vector<std::pair<const ParamDesc*, Track>>& tracks,
                 double frame);

}  // namespace raycurtain
