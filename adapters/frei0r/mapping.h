// What the frei0r adapters agree on with their hosts: the parameter table as a
// frei0r host shows it (names and kinds saved projects and the editors' files
// rely on), and the conversions from frei0r's conventions (doubles in [0, 1],
// colours as three floats, bytes R, G, B, A) to the effect's values. Ranges,
// defaults and the Shape choices are the module's, read from its
// registration at run time (EffectMap); the composite is hostkit's. Pure
// functions, no host: the C entry points and the tests share them.
#pragma once

#include "host_api.h"

#include <hostkit/composite.h>
#include <hostkit/params.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    const char* name;          // frei0r name; GStreamer turns spaces into '-'
    ParamKind kind;
    const char* registered;    // the module's parameter it drives; null for the adapter's own
    const char* explanation;   // frei0r's units, after the parameter's description for users
};

const ParamDesc& Param(int index);

// The help text a host shows: the description of the registered parameter
// (hostkit/param_text.h) followed by the frei0r units; the adapter's own
// parameters have only the latter.
std::string Explanation(int index);

// What the adapter reads from the module's registration: the registered
// parameter behind each frei0r one, with its range, default and choices.
struct EffectMap {
    hostkit::EffectParam completion, center, intensity, shape, direction, colorFromSource, color, reverse;
};
// Throws standin::HostError when the module lacks one of them.
EffectMap MapEffect(const std::vector<hostkit::EffectParam>& registered);

// Effect parameter values in the effect's own units, 16.16 words where the
// effect reads 16.16.
struct EffectValues {
    Fixed completion = 0;  // the slider's units (percent), 16.16
    Fixed centerX = 0;     // layer pixels, 16.16
    Fixed centerY = 0;
    Fixed intensity = 0;   // the slider's units (percent), 16.16
    int32_t shape = 0;     // the choice's number, from 1
    Fixed direction = 0;   // degrees, 16.16
    bool colorFromSource = false;
    Pixel8 color{};
    bool reverse = false;
};

// The frei0r side of one instance: what the host set, in frei0r units. A
// slider's 0..1 spans its registered valid range, the direction's a turn.
struct Frei0rValues {
    double completion = 0.0;
    double centerX = 0.5;     // 0..1 of the frame width
    double centerY = 0.5;     // 0..1 of the frame height
    double intensity = 0.0;
    std::string shape;        // a choice's name in lower case, or its number
    double direction = 0.0;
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

// The registration's defaults in frei0r units: what a host reads back from a
// new instance.
Frei0rValues DefaultValues(const EffectMap& map);

// The conversions, each a product in double precision rounded once:
//   slider word     = round((lo + v x (hi - lo)) x 65536), the valid range
//                     [lo, hi] (Completion 0..100: round(v x 6553600))
//   centre word     = round((x x width) x 65536)   (layer pixels)
//   direction word  = round(v x 23592960)          (a turn, 360 degrees)
//   colour byte     = round(f x 255), f in [0, 1]
Fixed SliderWord(double fraction, const hostkit::EffectParam& slider);
Fixed PositionWord(double fraction, int32_t size);
Fixed DirectionWord(double direction);
uint8_t ColorByte(float component);
// An opaque Pixel8 of a frei0r colour (three floats in 0..1).
Pixel8 OpaqueColor(const float rgb[3]);
bool BoolValue(double value);  // frei0r: [0.5, 1] is true

// A choice of the registered Shape by name (any case, blanks around
// ignored) or number; the choice's name in lower case, as frei0r shows it.
std::optional<int32_t> ParseShape(std::string_view text, const EffectMap& map);
std::string ShapeName(int32_t shape, const EffectMap& map);
// "doors, round, square": the choices for a message.
std::string ShapeNames(const EffectMap& map);

// A decimal number, blanks around allowed; empty gives 0. Other text: none.
std::optional<double> ParseNumber(std::string_view text);

// The completion the frame time gives: (time - start) / duration, clamped to
// [0, 1]. None when there is no duration (0 or less) or the time is not a
// real frame time (not finite, or one of the huge values a host passes for a
// frame without timestamp).
std::optional<double> CompletionFromTime(double time, double start, double duration);

// The effect's values for a frame of width x height at the given time.
// `timedCompletion` is what CompletionFromTime gave, if anything. A shape
// that names no choice takes the registered default.
EffectValues ToEffect(const Frei0rValues& values, const EffectMap& map, int32_t width, int32_t height,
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

// The transition lays the effect's output over the second input with
// hostkit::Over (hostkit/composite.h), the composite of every host.
using hostkit::Over;

}  // namespace zt::frei0r
