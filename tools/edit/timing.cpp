/*
 * Converts between times and frame numbers by putting both over one denominator in 128-bit
 * integers and dividing once at the end, so no rounding error carries from one frame to the next.
 * A parsed in-point keeps its unit until a clip's rate is known, and only then becomes seconds.
 */
#include "edit/timing.h"

#include "common/error.h"

#include <charconv>

namespace raycurtain {

namespace {

// Products of rates and in-points exceed 64 bits well before any real length does.
__extension__ typedef __int128 Wide;

// C++ division cuts toward zero, so an inexact negative quotient is one too high: -7 / 2 gives -3,
// corrected to -4.
Wide FloorDiv(Wide a, Wide b) {
    Wide q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

Wide CeilDiv(Wide a, Wide b) { return -FloorDiv(-a, b); }

}  // namespace

int64_t SourceFrameAt(Seconds start, int64_t outFrame, FrameRate out, FrameRate clip) {
    // t = start + j / out = (s.num * out.num + j * out.den * s.den) / (s.den * out.num); k = floor(t * clip).
    const Wide tNum = Wide{start.num} * out.num + Wide{outFrame} * out.den * start.den;
    const Wide tDen = Wide{start.den} * out.num;
    return static_cast<int64_t>(FloorDiv(tNum * clip.num, tDen * clip.den));
}

// Ten frames at 25, shown at 24 from 0: 240 / 25 = 9.6, rounded up to 10; output frame 9 still
// shows source frame 9.
int64_t FramesUntilEnd(Seconds start, int64_t clipFrames, FrameRate out, FrameRate clip) {
    // Smallest j with start + j / out >= clipFrames / clip:
    // j >= (clipFrames / clip - start) * out.
    const Wide num = (Wide{clipFrames} * clip.den * start.den - Wide{start.num} * clip.num) * out.num;
    const Wide den = Wide{clip.num} * start.den * out.den;
    const Wide j = CeilDiv(num, den);
    return j > 0 ? static_cast<int64_t>(j) : 0;
}

int64_t FramesIn(Seconds duration, FrameRate out) {
    const Wide num = Wide{duration.num} * out.num;
    const Wide den = Wide{duration.den} * out.den;
    // Floor of the value plus one half, so halves go up: 1/48 s at 24 is (48 + 48) / 96 = 1.
    return static_cast<int64_t>(FloorDiv(2 * num + den, 2 * den));
}

InPoint ParseInPoint(const std::string& option, const std::string& text) {
    InPoint point;
    if (!text.empty() && text.back() == 'f') {
        const char* begin = text.data();
        const char* end = text.data() + text.size() - 1;
        int64_t frames = 0;
        const auto [ptr, ec] = std::from_chars(begin, end, frames);
        if (begin == end || ec != std::errc() || ptr != end || frames < 0) {
            throw UsageError(option, "'" + text + "' is not a frame count like 60f");
        }
        point.frames = frames;
        return point;
    }
    const std::string number = !text.empty() && text.back() == 's' ? text.substr(0, text.size() - 1) : text;
    if (!ParseSeconds(number, point.seconds)) {
        throw UsageError(option, "'" + text + "' is not a time: seconds (2.5 or 2.5s) or frames (60f)");
    }
    return point;
}

// 60 frames at 30000/1001 give 60060/30000, which is 2.002 s.
Seconds InPointSeconds(const InPoint& point, FrameRate clip) {
    if (point.frames < 0) return point.seconds;
    return Seconds{point.frames * clip.den, clip.num};
}

}  // namespace raycurtain
