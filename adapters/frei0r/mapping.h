// What the frei0r adapters agree on with their hosts: the parameter table as a
// frei0r host shows it, the conversions from frei0r's conventions (doubles in
// [0, 1], colours as three floats, bytes R, G, B, A) to the effect's values,
// and the straight-alpha over composite of the transition. Pure functions, no
// host and no module: the C entry points and the tests share them.
#pragma once

#include "host_api.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt::frei0r {

enum class Kind { Filter, Mixer };

// frei0r parameter indices, in the order a host lists them. The transition
// has the first kMixerParamCount; the last ones only mean something without a
// second input.
enum ParamIndex : int {
    kCompletion = 0,
    kCenterX,
    kCenterY,
    kIntensity,
    kShape,
    kDirection,
    kColorFromSource,
    kColor,
    kReverse,
    kStart,
    kDuration,
    kBackground,
    kBackgroundColor,
    kParamCount
};
constexpr int kMixerParamCount = kBackground;

// How many parameters the plug-in of this kind lists.
constexpr int ParamCount(Kind kind) { return kind == Kind::Mixer ? kMixerParamCount : kParamCount; }

// frei0r's own type codes (F0R_PARAM_*), repeated so this header does not need
// frei0r.h; plugin.cpp checks that they agree.
enum class ParamKind : int { Bool = 0, Double = 1, Color = 2, Position = 3, String = 4 };

struct ParamDesc {
    const char* name;         // frei0r name; GStreamer turns spaces into '-'
    ParamKind kind;
    const char* explanation;  // shown by hosts as the parameter's help text
};

const ParamDesc& Param(int index);

// Effect parameter values in the effect's own units, 16.16 words where the
// effect reads 16.16. Defaults are the effect's registered defaults, with the
// centre in the middle of the frame.
struct EffectValues {
    Fixed completion = 0;          // 0..6553600 (0 % .. 100 %)
    Fixed centerX = 0;             // layer pixels, 16.16
    Fixed centerY = 0;
    Fixed intensity = 0x00640000;  // 0 .. 0x01900000 (0 % .. 400 %)
    int32_t shape = 2;             // 1 Doors, 2 Round, 3 Square
    Fixed direction = 0;           // degrees, 16.16
    bool colorFromSource = false;
    Pixel8 color{255, 255, 255, 255};
    bool reverse = false;
};

// The frei0r side of one instance: what the host set, in frei0r units.
struct Frei0rValues {
    double completion = 0.0;  // 0..1
    double centerX = 0.5;     // 0..1 of the frame width
    double centerY = 0.5;     // 0..1 of the frame height
    double intensity = 0.25;  // 0..1 -> 0..400 %, so 0.25 is the effect's 100 %
    std::string shape = "round";
    double direction = 0.0;   // 0..1 -> 0..360 degrees
    bool colorFromSource = false;
    float color[3] = {1.0f, 1.0f, 1.0f};  // r, g, b in 0..1
    bool reverse = false;
    std::string start = "0";     // host time units (see README: s or ms)
    std::string duration = "0";  // 0 or empty: "completion" is used as set
    bool background = false;     // filter: over backgroundColor instead of transparent
    float backgroundColor[3] = {0.0f, 0.0f, 0.0f};
};

// Rounds x to the nearest integer, halves away from zero, and clamps it to
// [lo, hi]; NaN gives lo. All the 0..1 conversions end here.
int64_t RoundClamp(double x, int64_t lo, int64_t hi);

// frei0r doubles: a value outside [0, 1] is clamped into it; NaN is 0.
double Clamp01(double value);

// The conversions, each a product in double precision rounded once:
//   completion word = round(c x 6553600)
//   centre word     = round((x x width) x 65536)   (layer pixels)
//   intensity word  = round(v x 26214400)          (400 % = 0x01900000)
//   direction word  = round(v x 23592960)          (360 degrees)
//   colour byte     = round(f x 255), f in [0, 1]
Fixed CompletionWord(double completion);
Fixed PositionWord(double fraction, int32_t size);
Fixed IntensityWord(double intensity);
Fixed DirectionWord(double direction);
uint8_t ColorByte(float component);
// An opaque Pixel8 of a frei0r colour (three floats in 0..1).
Pixel8 OpaqueColor(const float rgb[3]);
bool BoolValue(double value);  // frei0r: [0.5, 1] is true

// "doors", "round", "square" (any case, blanks around ignored) or "1".."3".
std::optional<int32_t> ParseShape(std::string_view text);
const char* ShapeName(int32_t shape);

// A decimal number, blanks around allowed; empty gives 0. Other text: none.
std::optional<double> ParseNumber(std::string_view text);

// The completion the frame time gives: (time - start) / duration, clamped to
// [0, 1]. None when there is no duration (0 or less) or the time is not a
// real frame time (not finite, or one of the huge values a host passes for a
// frame without timestamp).
std::optional<double> CompletionFromTime(double time, double start, double duration);

// The effect's values for a frame of width x height at the given time.
// `timedCompletion` is what CompletionFromTime gave, if anything.
EffectValues ToEffect(const Frei0rValues& values, int32_t width, int32_t height,
                      std::optional<double> timedCompletion);

// frei0r RGBA8888 is the bytes R, G, B, A in memory, whatever the host's
// endianness; the effect's Pixel8 is alpha, red, green, blue.
inline Pixel8 FromRgba(const uint8_t* rgba) { return Pixel8{rgba[3], rgba[0], rgba[1], rgba[2]}; }
inline void ToRgba(const Pixel8& p, uint8_t* rgba) {
    rgba[0] = p.red;
    rgba[1] = p.green;
    rgba[2] = p.blue;
    rgba[3] = p.alpha;
}

// Straight-alpha "top over bottom" in 8 bits, exact integers:
//   Ao = At x 255 + Ab x (255 - At)                 (alpha x 255, 0..65025)
//   alpha = (Ao + 127) / 255                        (to nearest, halves up)
//   c = (2 (Ct At 255 + Cb Ab (255 - At)) + Ao) / (2 Ao)  (to nearest)
// A fully transparent result is all zero.
Pixel8 Over(const Pixel8& top, const Pixel8& bottom);

}  // namespace zt::frei0r
