// A transition's layout in time before any frame is rendered: the output's
// rate, the clips' in-points, the frames of A alone, of the transition and
// of B alone, and the sound that goes with them.
#pragma once

#include "edit/keyframes.h"
#include "edit/timing.h"
#include "media/sources.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace raycurtain {

// The registered parameter a transition animates from 0 to 100 over its
// frames, and what to tell a user who sets it.
inline constexpr const char* kAnimatedParam = "Completion";
inline constexpr const char* kAnimatedNote =
    "\"Completion\" is animated by the transition: it runs from 0 to 100 over the frames, shaped by the easing";

// A transition's length: at least kMinTransitionFrames frames, and the
// whole output at most kMaxTransitionFrames; the messages when it is not.
inline constexpr int64_t kMinTransitionFrames = 2;
inline constexpr int64_t kMaxTransitionFrames = 10000000;
inline std::string TooFewFrames() {
    return "a transition needs at least " + std::to_string(kMinTransitionFrames) + " frames";
}
inline std::string TooManyFrames() {
    return "too many frames (more than " + std::to_string(kMaxTransitionFrames) + ")";
}

// How A and B are laid out in time.
//   Overlay: the output is the transition alone, A and B both from their
//            in-points ("Completion" 0 to 100 over every output frame).
//   Overlap: the edit an editor makes: A from its in-point until the
//            transition, the transition over A's last frames and B's first,
//            then the rest of B; one clip as long as both less the overlap.
enum class EditMode { Overlay, Overlap };
// Their names, in the order of EditMode.
inline constexpr const char* kEditModeNames[] = {"overlay", "overlap"};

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
    // A proxy: every frame of A and B is box-averaged down by these factors
    // (as a host makes its proxy, and as the preview shows half and quarter
    // resolution) before the effect sees it; the output is that size.
    int proxyX = 1, proxyY = 1;
    int64_t TotalFrames() const { return headFrames + frames + tailFrames; }
    int32_t OutputWidth() const;
    int32_t OutputHeight() const;
};

// Makes the plan render output frame `frame` (from 0) alone, as a still:
// throws UsageError("frame", ...) when the plan has no such frame.
void PlanSingleFrame(TransitionPlan& plan, int64_t frame);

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

// Parameters with a keyframe after the transition's last frame, which the
// transition ends before reaching: the option and what to tell the user.
std::vector<std::pair<std::string, std::string>> LateKeyframes(const TransitionPlan& plan);

// The rate a source's frames are counted at: its own, else the output's
// (stills and sequences have none).
FrameRate RateOf(const FrameSource* source, FrameRate output);

// The output's audio for the plan: each clip's sound over the frames that
// show it, crossfaded over the transition when both have sound.
AudioMix PlanAudio(const TransitionPlan& plan);

}  // namespace raycurtain
