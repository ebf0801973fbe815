// Time in an edit: which frame of a clip an output frame shows, how many
// output frames a clip fills, in-points, and the layout of a transition
// between two clips. All exact (fractions, no floating point), so a clip at
// 30000/1001 frames per second stays in step over any length.
#pragma once

#include "common/frame_rate.h"

#include <cstdint>
#include <string>

namespace raycurtain {

// Output frame j of a clip placed from in-point start shows the clip's frame
// covering the time start + j / out: the nearest earlier frame, as ffmpeg's
// fps filter picks it. clip is the clip's own rate (frame k at k / clip).
int64_t SourceFrameAt(Seconds start, int64_t outFrame, FrameRate out, FrameRate clip);
// Output frames that show the clip from start to its end (0 when start lies
// at or beyond the end): the first j whose source frame would be clipFrames.
int64_t FramesUntilEnd(Seconds start, int64_t clipFrames, FrameRate out, FrameRate clip);
// Output frames in a duration, rounded to nearest.
int64_t FramesIn(Seconds duration, FrameRate out);

// An in-point as given: seconds ("2.5", "2.5s") or frames of the clip ("60f").
struct InPoint {
    Seconds seconds;
    int64_t frames = -1;  // >= 0 when given in frames
};
// Throws ToolError(option, ...) for text that is neither.
InPoint ParseInPoint(const std::string& option, const std::string& text);
// The in-point in seconds; frames count at the clip's rate.
Seconds InPointSeconds(const InPoint& point, FrameRate clip);

}  // namespace raycurtain
