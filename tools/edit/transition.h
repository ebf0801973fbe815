// Rendering frames with the effect, one at a time or as a streamed
// transition: A and B are decoded each on a thread of its own, the calling
// thread renders, a writer thread encodes, with queues of two frames between
// the stages.
#pragma once

#include "media/image.h"
#include "edit/keyframes.h"
#include "common/memory_limit.h"
#include "edit/timing.h"
#include "common/progress.h"
#include "media/sources.h"

#include <standin/host.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace raycurtain {

// The registered parameter a transition animates from 0 to 100 over its frames.
inline constexpr const char* kAnimatedParam = "Completion";

// Renders working frames through one effect instance. The host's two frames
// are made once and reused for every frame of the same size and depth.
class FrameRenderer {
public:
    FrameRenderer(standin::Effect& effect, standin::RenderSettings settings);
    // The effect's output for input (its own depth); throws ToolError when
    // the module returns an error.
    Image Render(const Image& input);
    // Lays out over bottom in place (straight-alpha over), in row bands on
    // the host's pool: the same values as CompositeOver, a fraction of the
    // time of one thread.
    void LayOver(Image& out, const Image& bottom);
    // Lays out over opaque black in place, in row bands the same way: the
    // same values as CompositeOverBlack.
    void OverBlack(Image& out);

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

// How A and B are laid out in time.
//   Overlay: the output is the transition alone, A and B both from their
//            in-points ("Completion" 0 to 100 over every output frame).
//   Overlap: the edit an editor makes: A from its in-point until the
//            transition, the transition over A's last frames and B's first,
//            then the rest of B; one clip as long as both less the overlap.
enum class EditMode { Overlay, Overlap };

// Everything a front end decides before frames are rendered; a plain record,
// filled by PlanTiming and the front end's own choices.
struct TransitionPlan {
    FrameSource* a = nullptr;
    FrameSource* b = nullptr;          // optional in an overlay
    FrameRate rate{24, 1};             // the output's rate
    Seconds aStart, bStart;            // in-points, seconds into each clip
    int64_t headFrames = 0;            // A alone before the transition (overlap)
    int64_t frames = 0;                // the transition, at least 2
    int64_t tailFrames = 0;            // B alone after it (overlap)
    // The output frames rendered, [first, last] of TotalFrames(): a segment
    // when the work is split across processes. Timing, "Completion" and
    // keyframes stay those of the whole, so segments put together equal it.
    int64_t first = 0;
    int64_t last = -1;                 // -1 = the last frame
    Easing easing = Easing::Linear;
    const ParamDesc* completion = nullptr;
    // Other parameters; keyframes count in frames of the transition.
    std::vector<std::pair<const ParamDesc*, Track>> tracks;
    int bits = 8;                      // working depth
    bool overBlack = false;            // the output holds no alpha: frames go over black
    int64_t TotalFrames() const { return headFrames + frames + tailFrames; }
};

// What the user asked of the timing; empty fields take the defaults.
struct TimingRequest {
    EditMode mode = EditMode::Overlay;
    FrameRate rate;            // none: A's rate, else B's, else 24
    int64_t frames = 0;        // transition length in frames; 0 = not given
    Seconds seconds;           // or in seconds; num 0 = not given
    InPoint aStart, bStart;
};

// Fills the plan's rate, in-points and lengths from the request and the
// sources (which must be set). The rules:
//   rate      A's own rate, else B's, else 24 (stills and sequences have none)
//   overlay   default length: the shorter of the clips from their in-points;
//             with no clip at all, one second
//   overlap   A and B must be clips; default transition one second, or less
//             when a clip from its in-point is shorter
// Throws ToolError naming the option at fault.
void PlanTiming(const TimingRequest& request, TransitionPlan& plan);

// The output's audio for the plan: each clip's sound over the frames that
// show it, crossfaded over the transition when both have sound.
AudioMix PlanAudio(const TransitionPlan& plan);

// Renders the plan's frames into sink (not finished here). Progress reports
// progressBase + frames written. Throws the first failure of any stage.
void RunTransition(FrameRenderer& renderer, standin::Effect& effect, const TransitionPlan& plan, FrameSink& sink,
                   Progress& progress, int64_t progressBase = 0);

// Frames each queue between the streaming stages holds.
inline constexpr size_t kStageQueueFrames = 2;

// What the host side holds for one render of a width x height frame at the
// given depth and quality: the input and output frames the renderer makes
// and what the stand-in host allocates itself (its area tables).
uint64_t HostRenderBytes(int64_t width, int64_t height, int bits, const standin::RenderSettings& settings);

// The memory of one frame rendered by the render command: the input (read
// through a decode buffer of decodeBytesPerPixel), the host's part, the
// output, and the sink's buffers for output (threads as --threads gives it).
RenderMemory FrameRenderMemory(int64_t width, int64_t height, int bits, uint64_t decodeBytesPerPixel,
                               const standin::RenderSettings& settings, const std::string& output,
                               unsigned threads);
// The memory of a streamed transition at its peak: every frame the reader,
// the queues, the renderer and the writer hold at once, with their buffers.
RenderMemory TransitionMemory(const TransitionPlan& plan, const standin::RenderSettings& settings,
                              const std::string& output, unsigned threads);

// Applies every track's value at frame to the effect.
void ApplyTracks(standin::Effect& effect, const std::vector<std::pair<const ParamDesc*, Track>>& tracks,
                 double frame);

}  // namespace raycurtain
