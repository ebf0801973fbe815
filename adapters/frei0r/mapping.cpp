/*
 * Describes the frei0r parameters and converts their values to the words the effect takes.
 * MapEffect ties each effect-driving parameter to its registered counterpart; DefaultValues uses
 * that map to turn registered defaults into frei0r values, and ToEffect uses it the other way for
 * each frame. Number conversions pass through Clamp01 and RoundClamp, so NaN and out-of-range
 * input end up inside the target range. The functions keep no state between calls.
 */
#include "mapping.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include <hostkit/param_text.h>

namespace zt::frei0r {
namespace {

// The frei0r names are the published interface (saved projects, the
// Kdenlive and Shotcut files use them); what each one drives is the
// registered parameter named beside it.
constexpr std::array<ParamDesc, kParamCount> kParams{{
    {"completion", ParamKind::Double, "Completion",
     "frei0r: 0 to 1 for the whole range. Ignored while duration is set."},
    {"center x", ParamKind::Double, "Center", "frei0r: the horizontal position, 0 the left edge, 1 the right."},
    {"center y", ParamKind::Double, "Center", "frei0r: the vertical position, 0 the top edge, 1 the bottom."},
    {"intensity", ParamKind::Double, "Intensity", "frei0r: 0 to 1 for the whole range."},
    {"shape", ParamKind::String, "Shape", "frei0r: a choice's name (any case) or its number."},
    {"direction", ParamKind::Double, "Direction", "frei0r: 0 to 1 for a whole turn."},
    {"color from source", ParamKind::Bool, "Color from Source", ""},
    {"color", ParamKind::Color, "Color", ""},
    {"reverse", ParamKind::Bool, "Reverse Transition", ""},
    {"start", ParamKind::String, nullptr,
     "Time at which the wipe starts when duration is set, in the host's time "
     "unit (seconds in MLT and GStreamer, milliseconds in ffmpeg)."},
    {"duration", ParamKind::String, nullptr,
     "When above 0, the completion follows the frame time: 0 at start, 1 at "
     "start + duration (host time unit, as for start). 0 uses completion."},
    {"background", ParamKind::Bool, nullptr,
     "Lay the result over the background colour, so that the removed area "
     "shows that colour in outputs without alpha (ffmpeg to yuv420p, melt to "
     "mp4, GStreamer to I420). Off: the removed area is transparent."},
    {"background color", ParamKind::Color, nullptr,
     "Colour of the removed area when background is on (default black)."},
}};

// A turn of the direction, in degrees: frei0r's 0..1 spans one.
constexpr double kTurn = 360.0;

// Frame times beyond this are a host's stand-in for "no timestamp" (ffmpeg
// hands the int64 minimum scaled to milliseconds), not a position in a clip.
constexpr double kLargestFrameTime = 1e15;

// The casts matter: isspace is undefined for negative values, which plain char can hold for
// non-ASCII bytes.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// The table is indexed directly, so its entries must stay in the order of the parameter indices. A
// bad index throws std::out_of_range; a negative one turns into a huge size_t and throws as well.
const ParamDesc& Param(int index) { return kParams.at(static_cast<size_t>(index)); }

std::string Explanation(int index) {
    const ParamDesc& desc = Param(index);
    // Parameters handled by the adapter itself, such as start and duration, have a null registered
    // name and get their text from the table alone.
    std::string text = desc.registered ? std::string(hostkit::ParamDescription(desc.registered)) : std::string();
    if (*desc.explanation != '\0') text += (text.empty() ? "" : " ") + std::string(desc.explanation);
    return text;
}

EffectMap MapEffect(const std::vector<hostkit::EffectParam>& registered) {
    using hostkit::ParamKind;
    // Only indices with a registered name may be passed. Both centre entries name the same point,
    // so looking up the first serves for the two.
    const auto need = [&](int index, ParamKind kind) { return hostkit::RequireParam(registered, Param(index).registered, kind); };
    return EffectMap{need(kCompletion, ParamKind::Slider),    need(kCenterX, ParamKind::Point),
                     need(kIntensity, ParamKind::Slider),     need(kShape, ParamKind::Popup),
                     need(kDirection, ParamKind::Angle),      need(kColorFromSource, ParamKind::Checkbox),
                     need(kColor, ParamKind::Color),          need(kReverse, ParamKind::Checkbox)};
}

Frei0rValues DefaultValues(const EffectMap& map) {
    // Inverse of SliderWord: a default of 25 in a range of 0 to 100 gives 0.25. An empty range
    // gives 0 instead of dividing by zero.
    const auto fraction = [](const hostkit::EffectParam& slider) {
        const double span = slider.validMax - slider.validMin;
        return span > 0.0 ? (slider.dflt.at(0) - slider.validMin) / span : 0.0;
    };
    Frei0rValues v;
    v.completion = fraction(map.completion);
    // Point defaults are percentages of the frame, so 50 becomes 0.5.
    v.centerX = map.center.dflt.at(0) / 100.0;
    v.centerY = map.center.dflt.at(1) / 100.0;
    v.intensity = fraction(map.intensity);
    v.shape = ShapeName(static_cast<int32_t>(map.shape.dflt.at(0)), map);
    v.direction = map.direction.dflt.at(0) / kTurn;
    v.colorFromSource = map.colorFromSource.dflt.at(0) != 0.0;
    // The registered default has four components; the first is skipped because a frei0r colour
    // carries just red, green and blue.
    for (size_t c = 0; c < 3; ++c) v.color[c] = static_cast<float>(map.color.dflt.at(c + 1) / 255.0);
    v.reverse = map.reverse.dflt.at(0) != 0.0;
    return v;
}

// The limits are compared as doubles before the cast, because converting a double that does not
// fit the integer type is undefined. NaN gives lo, and 2.5 rounds to 3.
int64_t RoundClamp(double x, int64_t lo, int64_t hi) {
    if (std::isnan(x)) {
        return lo;
    }
    const double r = std::round(x);  // halves away from zero
    if (r <= static_cast<double>(lo)) {
        return lo;
    }
    if (r >= static_cast<double>(hi)) {
        return hi;
    }
    return static_cast<int64_t>(r);
}

double Clamp01(double value) {
    // std::clamp would hand NaN back, since every comparison with it is false.
    if (std::isnan(value)) {
        return 0.0;
    }
    return std::clamp(value, 0.0, 1.0);
}

// With a range of 0 to 100, a fraction of 0.333 is 33.3, times 65536 is 2182348.8, and rounds to
// 2182349. Clamping to the rounded limits makes 0 and 1 hit the ends exactly.
Fixed SliderWord(double fraction, const hostkit::EffectParam& slider) {
    const double span = slider.validMax - slider.validMin;
    const double value = slider.validMin + Clamp01(fraction) * span;
    return static_cast<Fixed>(RoundClamp(value * 65536.0, static_cast<int64_t>(std::lround(slider.validMin * 65536.0)),
                                         static_cast<int64_t>(std::lround(slider.validMax * 65536.0))));
}

// Half of a 1920 pixel side is 960, or 62914560 as a word. A fraction of 1 gives the full size,
// and the largest side Instance accepts, 32767, still fits.
Fixed PositionWord(double fraction, int32_t size) {
    const double pixels = Clamp01(fraction) * static_cast<double>(size);
    return static_cast<Fixed>(
        RoundClamp(pixels * 65536.0, 0, std::numeric_limits<Fixed>::max()));
}

// 0.25 is 90 degrees, or 5898240. A value of 1 stays a full 360 degrees and is not wrapped to 0.
Fixed DirectionWord(double direction) {
    constexpr int64_t kTurnWord = static_cast<int64_t>(kTurn) * 65536;
    return static_cast<Fixed>(RoundClamp(Clamp01(direction) * kTurn * 65536.0, 0, kTurnWord));
}

// 0.5 becomes 127.5 and rounds up to 128.
uint8_t ColorByte(float component) {
    return static_cast<uint8_t>(RoundClamp(Clamp01(static_cast<double>(component)) * 255.0, 0, 255));
}

Pixel8 OpaqueColor(const float rgb[3]) {
    return Pixel8{255, ColorByte(rgb[0]), ColorByte(rgb[1]), ColorByte(rgb[2])};
}

// Exactly 0.5 counts as on, and NaN as off.
bool BoolValue(double value) { return value >= 0.5; }

std::optional<int32_t> ParseShape(std::string_view text, const EffectMap& map) {
    return hostkit::ChoiceNumber(map.shape, text);
}

std::string ShapeName(int32_t shape, const EffectMap& map) {
    std::string name(hostkit::ChoiceName(map.shape, shape));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string ShapeNames(const EffectMap& map) {
    std::string names;
    // Choices are numbered from 1, so the loop runs up to and including the size.
    for (size_t i = 1; i <= map.shape.choices.size(); ++i) {
        names += (i > 1 ? ", " : "") + ShapeName(static_cast<int32_t>(i), map);
    }
    return names;
}

// Blank text counts as 0, so clearing the duration turns frame timing off. from_chars ignores the
// locale, so "1.5" reads the same in any host, but it does not accept a leading plus, which is
// removed first.
std::optional<double> ParseNumber(std::string_view text) {
    text = Trim(text);
    if (text.empty()) {
        return 0.0;
    }
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "5s" is refused, and so are "inf" and "nan", which
    // from_chars can parse.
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
    // With start 2 and duration 4, time 3 gives 0.25. Times before the start give 0 and times past
    // the end give 1.
    return Clamp01((time - start) / duration);
}

EffectValues ToEffect(const Frei0rValues& values, const EffectMap& map, int32_t width, int32_t height,
                      std::optional<double> timedCompletion) {
    EffectValues out;
    out.completion = SliderWord(timedCompletion ? *timedCompletion : values.completion, map.completion);
    out.centerX = PositionWord(values.centerX, width);
    out.centerY = PositionWord(values.centerY, height);
    out.intensity = SliderWord(values.intensity, map.intensity);
    // A text that no longer parses falls back to the registered default choice instead of failing
    // the frame.
    out.shape = ParseShape(values.shape, map).value_or(static_cast<int32_t>(map.shape.dflt.at(0)));
    out.direction = DirectionWord(values.direction);
    out.colorFromSource = values.colorFromSource;
    out.color = OpaqueColor(values.color);
    out.reverse = values.reverse;
    return out;
}

}  // namespace zt::frei0r
