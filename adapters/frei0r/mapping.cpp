/*
 * Turns what a frei0r host sends into values the effect takes, and blends finished pixels.
 * ToEffect is the path for each frame: numbers pass through Clamp01 and end in RoundClamp, so the
 * resulting words stay in range even for NaN or infinity. Text goes through ParseShape and
 * ParseNumber, which answer with an empty optional when they cannot read it and leave the reaction
 * to the caller. Nothing here keeps state between calls, and Over runs on several pool threads at
 * once.
 */
#include "mapping.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace zt::frei0r {
namespace {

// Rows must follow the order of ParamIndex, which Param uses to index them. The compiler rejects a
// surplus row but not a missing or swapped one; a missing row would leave a null name at the end.
constexpr std::array<ParamDesc, kParamCount> kParams{{
    {"completion", ParamKind::Double,
     "How far the wipe has gone: 0 shows the clip untouched, 1 removes it "
     "(the effect's Completion 0..100 %). Ignored while duration is set."},
    {"center x", ParamKind::Double,
     "Horizontal position of the centre the rays start from: 0 left edge, "
     "1 right edge."},
    {"center y", ParamKind::Double,
     "Vertical position of the centre the rays start from: 0 top edge, "
     "1 bottom edge."},
    {"intensity", ParamKind::Double,
     "Strength of the light rays: 0..1 stands for 0..400 %; 0.25 is the "
     "normal 100 %."},
    {"shape", ParamKind::String,
     "Shape of the edge: doors (a line through the centre opening to both "
     "sides), round (a circle) or square."},
    {"direction", ParamKind::Double,
     "Angle of the doors line and of the square: 0..1 stands for 0..360 "
     "degrees."},
    {"color from source", ParamKind::Bool,
     "Take the ray colour from the clip's own edge pixels instead of the "
     "color parameter."},
    {"color", ParamKind::Color, "Colour of the light rays (when not taken from the source)."},
    {"reverse", ParamKind::Bool,
     "Reverse transition: the visible part shrinks towards the centre instead "
     "of a hole opening from it."},
    {"start", ParamKind::String,
     "Time at which the wipe starts when duration is set, in the host's time "
     "unit (seconds in MLT and GStreamer, milliseconds in ffmpeg)."},
    {"duration", ParamKind::String,
     "When above 0, the completion follows the frame time: 0 at start, 1 at "
     "start + duration (host time unit, as for start). 0 uses completion."},
    {"background", ParamKind::Bool,
     "Lay the result over the background colour, so that the removed area "
     "shows that colour in outputs without alpha (ffmpeg to yuv420p, melt to "
     "mp4, GStreamer to I420). Off: the removed area is transparent."},
    {"background color", ParamKind::Color,
     "Colour of the removed area when background is on (default black)."},
}};

// Frame times beyond this are a host's stand-in for "no timestamp" (ffmpeg
// hands the int64 minimum scaled to milliseconds), not a position in a clip.
constexpr double kLargestFrameTime = 1e15;

std::string_view Trim(std::string_view text) {
    // The cast matters: isspace is undefined for negative char values, which bytes above 127 can
    // be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // Equal sizes are checked first, since std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// at() throws std::out_of_range for a bad index, negative ones included, as they become huge when
// cast.
const ParamDesc& Param(int index) { return kParams.at(static_cast<size_t>(index)); }

int64_t RoundClamp(double x, int64_t lo, int64_t hi) {
    if (std::isnan(x)) {
        return lo;
    }
    const double r = std::round(x);  // halves away from zero
    // The bounds are compared as doubles before the cast, because converting a double that does
    // not fit int64_t is undefined. Infinities end at a bound this way.
    if (r <= static_cast<double>(lo)) {
        return lo;
    }
    if (r >= static_cast<double>(hi)) {
        return hi;
    }
    return static_cast<int64_t>(r);
}

double Clamp01(double value) {
    // std::clamp would hand NaN back, as its comparisons with NaN are all false.
    if (std::isnan(value)) {
        return 0.0;
    }
    return std::clamp(value, 0.0, 1.0);
}

// 6553600 is 100 x 65536: 0.5 gives 3276800, which is 50 percent in 16.16.
Fixed CompletionWord(double completion) {
    return static_cast<Fixed>(RoundClamp(Clamp01(completion) * 6553600.0, 0, 6553600));
}

Fixed PositionWord(double fraction, int32_t size) {
    // 0.5 of 1920 is pixel 960, word 62914560. A fraction of 1 gives the frame's far edge, and for
    // a side of 32767 the word is 2147418112, still within 32 bits.
    const double pixels = Clamp01(fraction) * static_cast<double>(size);
    return static_cast<Fixed>(
        RoundClamp(pixels * 65536.0, 0, std::numeric_limits<Fixed>::max()));
}

Fixed IntensityWord(double intensity) {
    // 0.25 gives 6553600, or 100 percent; the upper bound 0x01900000 is the same number as the
    // factor.
    return static_cast<Fixed>(RoundClamp(Clamp01(intensity) * 26214400.0, 0, 0x01900000));
}

Fixed DirectionWord(double direction) {
    // 0.25 gives 5898240, which is 90 degrees. 1 stays 360 and is not wrapped to 0.
    return static_cast<Fixed>(RoundClamp(Clamp01(direction) * 23592960.0, 0, 23592960));
}

uint8_t ColorByte(float component) {
    // 0.5 gives 127.5, which rounds up to 128.
    return static_cast<uint8_t>(RoundClamp(Clamp01(static_cast<double>(component)) * 255.0, 0, 255));
}

Pixel8 OpaqueColor(const float rgb[3]) {
    return Pixel8{255, ColorByte(rgb[0]), ColorByte(rgb[1]), ColorByte(rgb[2])};
}

// NaN compares false and so reads as off.
bool BoolValue(double value) { return value >= 0.5; }

std::optional<int32_t> ParseShape(std::string_view text) {
    text = Trim(text);
    static constexpr std::array<const char*, 3> kNames{"doors", "round", "square"};
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (EqualsIgnoringCase(text, kNames[i]) ||
            (text.size() == 1 && text[0] == static_cast<char>('1' + i))) {
            return static_cast<int32_t>(i + 1);
        }
    }
    return std::nullopt;
}

const char* ShapeName(int32_t shape) {
    switch (shape) {
        case 1: return "doors";
        case 2: return "round";
        case 3: return "square";
        default: return "?";
    }
}

std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    if (text.empty()) {
        return 0.0;
    }
    // from_chars takes no leading plus sign, so it is dropped here. It also ignores the locale:
    // the decimal sign is always a point.
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "1.5s" stops at the "s" and gives none. "inf" parses but is
    // refused as not finite.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> CompletionFromTime(double time, double start, double duration) {
    // Written as a negation so that a NaN duration is refused too.
    if (!(duration > 0.0) || !std::isfinite(duration) || !std::isfinite(start) ||
        !std::isfinite(time) || std::fabs(time) > kLargestFrameTime) {
        return std::nullopt;
    }
    // With start 2 and duration 4, time 3 gives 0.25; time 1 gives -0.25, clamped to 0, and
    // anything past 6 stays at 1.
    return Clamp01((time - start) / duration);
}

EffectValues ToEffect(const Frei0rValues& values, int32_t width, int32_t height,
                      std::optional<double> timedCompletion) {
    EffectValues out;
    // A timed value replaces the stored completion for this frame only; values is not changed.
    out.completion = CompletionWord(timedCompletion ? *timedCompletion : values.completion);
    out.centerX = PositionWord(values.centerX, width);
    out.centerY = PositionWord(values.centerY, height);
    out.intensity = IntensityWord(values.intensity);
    // SetParam stores only names that parse, so the fallback to 2, round, serves callers that fill
    // the values themselves.
    out.shape = ParseShape(values.shape).value_or(2);
    out.direction = DirectionWord(values.direction);
    out.colorFromSource = values.colorFromSource;
    out.color = OpaqueColor(values.color);
    out.reverse = values.reverse;
    return out;
}

// Half-transparent red (alpha 128) over opaque black: wt = 32640, wb = 32385, ao = 65025. Alpha
// comes out as 255 and red as 128.
Pixel8 Over(const Pixel8& top, const Pixel8& bottom) {
    const uint32_t at = top.alpha;
    const uint32_t ab = bottom.alpha;
    const uint32_t wt = at * 255u;                 // top weight, x 255
    const uint32_t wb = ab * (255u - at);          // bottom weight, x 255
    const uint32_t ao = wt + wb;                   // 0..65025
    // Both layers are fully transparent here, and ao is the divisor below.
    if (ao == 0) {
        return Pixel8{0, 0, 0, 0};
    }
    auto channel = [&](uint8_t ct, uint8_t cb) {
        const uint64_t sum = static_cast<uint64_t>(ct) * wt + static_cast<uint64_t>(cb) * wb;
        // Adding ao before dividing by 2 x ao rounds to nearest. The sum is at most 255 x ao, so
        // the quotient never passes 255 and the cast loses nothing.
        return static_cast<uint8_t>((2u * sum + ao) / (2u * static_cast<uint64_t>(ao)));
    };
    return Pixel8{static_cast<uint8_t>((ao + 127u) / 255u), channel(top.red, bottom.red),
                  channel(top.green, bottom.green), channel(top.blue, bottom.blue)};
}

}  // namespace zt::frei0r
