// Effect parameter values as the command line gives them, and their
// animation over a transition: keyframes "value@frame,value@frame",
// interpolated linearly between keys and held before the first and after the
// last; the completion curve with its easing.
#pragma once

#include <hostkit/params.h>

#include <cstdint>
#include <string>
#include <vector>

namespace raycurtain {

// One registered parameter as the module registers it (hostkit/params.h:
// name, kind, ranges, default, choices), and the command-line name it goes
// by.
struct ParamDesc : hostkit::EffectParam {
    std::string option;  // command-line name without dashes ("completion")
};

// "Color from Source" -> "color-from-source".
std::string OptionName(const std::string& paramName);

// Components of a value: slider/angle/checkbox/popup 1 (degrees, 0/1, choice
// from 1), point 2 (layer pixels), colour 4 (alpha, red, green, blue 0..255).
using Value = std::vector<double>;

// Parses one value of desc; throws UsageError("option", reason) for text
// that does not parse or lies outside the registered valid range.
// Colours: "RRGGBB", "RRGGBBAA" (optionally with '#') or "r,g,b[,a]".
// Popups: a choice name, any case, or its number.
Value ParseValue(const ParamDesc& desc, const std::string& text);
// Human form of a value, for help and info.
std::string FormatValue(const ParamDesc& desc, const Value& value);

struct Keyframe {
    double frame = 0.0;
    Value value;
    // Points: bit 0 set when X was given in percent of the layer ("50%"),
    // bit 1 for Y; resolved to pixels by Track::InPixels.
    unsigned percent = 0;
};

// A value or a list of keyframes for one parameter.
class Track {
public:
    // "v" (constant) or "v@f,v@f,..." (or ';' between keys). Points and colours
    // keep their inner commas: "10,20@0,30,40@48". A point's coordinates are
    // layer pixels, or percent of the layer with '%': "50%,25%".
    static Track Parse(const ParamDesc& desc, const std::string& text);
    // The same track with percentages turned into pixels of a layer of this
    // full-resolution size. Must be applied before At() for points.
    Track InPixels(double layerWidth, double layerHeight) const;
    // Sliders, angles, points and colours interpolate linearly (colours and
    // choices rounded to whole numbers); checkboxes and popups hold each key's
    // value until the next key.
    Value At(double frame) const;
    const std::vector<Keyframe>& keys() const { return keys_; }

private:
    ParamDesc::Kind kind_ = ParamDesc::Kind::Slider;
    std::vector<Keyframe> keys_;  // sorted by frame, at least one
};

enum class Easing { Linear, EaseIn, EaseOut, EaseInOut };
// Their names, in the order of Easing.
inline constexpr const char* kEasingNames[] = {"linear", "ease-in", "ease-out", "ease-in-out"};
Easing ParseEasing(const std::string& text);  // any case; throws UsageError("easing", ...)
// The eased fraction of a linear t in [0, 1]: ease-in t^2, ease-out
// 1 - (1 - t)^2, ease-in-out the two halves of those joined at 1/2.
double Eased(double t, Easing easing);

// "Completion" in percent for frame i of n (n >= 2): 100 * e(i / (n - 1)),
// exactly 0 at the first frame and 100 at the last. Linear is 100 * i / (n - 1).
double CompletionAt(int64_t frame, int64_t frames, Easing easing);

}  // namespace raycurtain
