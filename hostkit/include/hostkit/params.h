// The effect's parameters as a host needs them, read from the module's own
// registration at run time (standin::Effect::params()): names, kinds,
// ranges, defaults and popup choices. A host never spells a range, a default
// or a choice itself; it finds a parameter by its registered name and reads
// the rest here, so a module that changes its registration changes every
// host with it. The users' descriptions of the parameters live beside this,
// in hostkit/param_text.h.
#pragma once

#include <standin/host.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostkit {

enum class ParamKind { Slider, Angle, Checkbox, Color, Point, Popup };

// One registered parameter a host can set (the input layer and host-only
// types are not listed). Values are in the units the stand-in host's setters
// take (standin::Effect::SetSlider and the rest), as doubles:
//   Slider    1 component, the slider's own units (Completion 0..100)
//   Angle     1, degrees
//   Checkbox  1, 0 or 1
//   Color     4, alpha, red, green, blue, 0..255
//   Point     2, x and y; the registered default is in percent of the layer
//             (50, 50 is the middle), a value set is in full-resolution
//             layer pixels (PointPixels converts)
//   Popup     1, the choice's number, from 1
struct EffectParam {
    using Kind = ParamKind;
    int32_t index = 0;                        // parameter index, 1..n
    std::string name;                         // as registered ("Completion", "Color from Source")
    Kind kind = Kind::Slider;
    double validMin = 0.0, validMax = 0.0;    // slider: what the module accepts
    double sliderMin = 0.0, sliderMax = 0.0;  // slider: the range a control shows
    std::vector<std::string> choices;         // popup: the choices' names, numbered from 1
    std::vector<double> dflt;                 // the registered default, as above
};

// Every parameter the effect registered, in index order.
std::vector<EffectParam> ReadParams(const standin::Effect& effect);

// The parameter of this registered name, or null.
const EffectParam* FindParam(const std::vector<EffectParam>& params, std::string_view name);
// The same; throws standin::HostError when the module has no such parameter
// or it is of another kind (a module this host does not know).
const EffectParam& RequireParam(const std::vector<EffectParam>& params, std::string_view name, ParamKind kind);

// Popups: the number of the choice named `text` (any case, blanks around
// ignored) or given by its number ("1".."n"); none for anything else.
std::optional<int32_t> ChoiceNumber(const EffectParam& popup, std::string_view text);
// The name of choice `number` (from 1); empty when there is none.
std::string_view ChoiceName(const EffectParam& popup, int32_t number);

// A point given in percent of the layer (the registered default, a
// position a host keeps as a fraction) in full-resolution layer pixels.
double PointPixels(double percent, double layerSize);

// Sets `value` (components as above) through the stand-in host's setters;
// colours are rounded to whole bytes. Throws standin::HostError for a value
// the host refuses (out of range, wrong number of components).
void SetValue(standin::Effect& effect, const EffectParam& param, const std::vector<double>& value);

}  // namespace hostkit
