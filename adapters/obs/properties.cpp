/*
 * Turns the parameter list the module registers into OBS controls and defaults, and turns saved
 * settings back into values an effect accepts. The constructor takes the list from a scratch
 * effect and sets the animated slider apart. Properties, Defaults and ReadSettings then walk the
 * same list, and must agree on the key and the stored type for each kind of parameter.
 * UpdateEnabled runs the settings through ReadSettings and ValueForFrame into the scratch effect,
 * then copies its enabled flags onto the controls. Points stay in percent until ValueForFrame
 * gives them a frame size.
 */
#include "properties.h"

#include "edit/effect_options.h"

#include <hostkit/module_path.h>
#include <hostkit/param_text.h>
#include <hostkit/pool.h>

#include <cmath>
#include <optional>
#include <string_view>

namespace zt::obs {
namespace {

using raycurtain::ParamDesc;

// The locale's text for key, with "{name}" replaced by name. Locale text is
// data, never a format string.
std::string Text(const char* key, std::string_view name = {}) {
    std::string text = obs_module_text(key);
    const std::string token = "{name}";
    // Only the first token is replaced, and text without one is returned as it stands. With name
    // "Center", "{name} X" becomes "Center X".
    if (const size_t at = text.find(token); at != std::string::npos) {
        text.replace(at, token.size(), name);
    }
    return text;
}

void Describe(obs_property_t* property, const std::string& registeredName) {
    const std::string_view text = hostkit::ParamDescription(registeredName);
    // Properties passes null here for a point, whose two sliders it has already described one by
    // one. The view is copied into a string because OBS needs a terminated one.
    if (property && !text.empty()) {
        obs_property_set_long_description(property, std::string(text).c_str());
    }
}

// OBS keeps colours as 0xAABBGGRR.
long long ColorInt(const raycurtain::Value& argb) {
    // The value holds alpha, red, green, blue in that order, so red lands in the lowest byte.
    // {255, 255, 128, 0} gives 0xFF0080FF. Working in long long keeps a high alpha from turning
    // the number negative.
    const auto byte = [&](size_t i) { return static_cast<long long>(std::lround(argb.at(i))) & 0xff; };
    return (byte(0) << 24) | (byte(3) << 16) | (byte(2) << 8) | byte(1);
}

// A range of exactly 10 still gets tenths: 0 to 10 steps by 0.1, 0 to 100 by 1.
double Step(const ParamDesc& desc) {
    // Whole units for the wide ranges, tenths below 10.
    return desc.validMax - desc.validMin > 10.0 ? 1.0 : 0.1;
}

// priv is the Registration that Properties passed in. Returning true makes OBS refresh the shown
// controls.
bool EnablingChanged(void* priv, obs_properties_t* props, obs_property_t*, obs_data_t* settings) {
    return static_cast<const Registration*>(priv)->UpdateEnabled(props, settings);
}

}  // namespace

// These keys are what user settings are stored under, so a different form would leave saved points
// unread.
std::string PointKey(const ParamDesc& desc, char axis) { return desc.option + "-" + axis; }

namespace {

// Called from the constructor's initialiser list with source_ as its argument. That string must
// already be constructed, hence its place before module_ in the class.
standin::Module LoadModule(std::string& source) {
    const hostkit::ModuleLocation location = hostkit::FindModule();
    if (!location.found()) throw standin::HostError(hostkit::NotFoundText(location));
    source = location.source;
    return standin::Module::Load(location.path);
}

}  // namespace

// Members are built in the order the class declares them, whatever the order written here: the
// scratch effect needs both the module and the host to exist first.
Registration::Registration()
    : module_(LoadModule(source_)), host_(hostkit::MakeHost(1)),
      probe_(std::make_unique<standin::Effect>(*host_, module_)) {
    bool haveCompletion = false;
    for (ParamDesc& desc : raycurtain::DescsFromEffect(*probe_)) {
        // Name and kind must both match. A "Completion" of another kind stays in the ordinary
        // list, and the check below then throws.
        if (desc.name == kCompletionName && desc.kind == ParamDesc::Kind::Slider) {
            completion_ = desc;
            haveCompletion = true;
        } else {
            // ReadSettings hands out pointers to the elements of this list, so it must not grow or
            // be reordered once the constructor is done.
            descs_.push_back(std::move(desc));
        }
    }
    if (!haveCompletion) {
        throw standin::HostError(module_.path() + " registers no \"Completion\" slider to animate");
    }
}

Registration::~Registration() = default;

// Creates a new set on each call and hands it to the caller. The set keeps a pointer to this
// Registration for its callbacks, so the Registration must outlive it.
obs_properties_t* Registration::Properties() const {
    obs_properties_t* props = obs_properties_create();
    obs_property_t* easing = obs_properties_add_list(props, kEasingKey, obs_module_text("Easing"),
                                                     OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    for (const char* name : raycurtain::kEasingNames) {
        // The user sees the translated text while the settings store the plain name, which is what
        // ParseEasing reads back whatever the language.
        obs_property_list_add_string(easing, Text((std::string("Easing.") + name).c_str()).c_str(), name);
    }
    obs_property_set_long_description(easing, obs_module_text("EasingDescription"));

    for (const ParamDesc& desc : descs_) {
        const char* key = desc.option.c_str();
        const char* label = desc.name.c_str();
        // Stays null for a point, which makes two controls instead of one; the code after the
        // switch allows for that.
        obs_property_t* property = nullptr;
        switch (desc.kind) {
        case ParamDesc::Kind::Slider:
            property = obs_properties_add_float_slider(props, key, label, desc.validMin, desc.validMax, Step(desc));
            break;
        case ParamDesc::Kind::Angle:
            property = obs_properties_add_float_slider(props, key, label, 0.0, 360.0, 0.1);
            obs_property_float_set_suffix(property, "°");
            break;
        case ParamDesc::Kind::Checkbox:
            property = obs_properties_add_bool(props, key, label);
            break;
        case ParamDesc::Kind::Color:
            property = obs_properties_add_color(props, key, label);
            break;
        case ParamDesc::Kind::Point:
            for (const char axis : {'x', 'y'}) {
                obs_property_t* coordinate = obs_properties_add_float_slider(
                    props, PointKey(desc, axis).c_str(),
                    Text(axis == 'x' ? "PointX" : "PointY", desc.name).c_str(), 0.0, 100.0, 0.1);
                obs_property_float_set_suffix(coordinate, " %");
                Describe(coordinate, desc.name);
            }
            break;
        case ParamDesc::Kind::Popup:
            property = obs_properties_add_list(props, key, label, OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
            for (const std::string& choice : desc.choices) {
                // The choice's text is both label and stored value. ReadSettings looks its number
                // up again by name.
                obs_property_list_add_string(property, choice.c_str(), choice.c_str());
            }
            break;
        }
        Describe(property, desc.name);
        // Whatever the module greys out follows a changed choice at once.
        if (property && (desc.kind == ParamDesc::Kind::Checkbox || desc.kind == ParamDesc::Kind::Popup)) {
            obs_property_set_modified_callback2(property, EnablingChanged, const_cast<Registration*>(this));
        }
    }
    return props;
}

// Each default is set with the type ReadSettings asks for: a double, bool, int or string under the
// same key.
void Registration::Defaults(obs_data_t* settings) const {
    obs_data_set_default_string(settings, kEasingKey, "ease-in-out");
    for (const ParamDesc& desc : descs_) {
        const char* key = desc.option.c_str();
        switch (desc.kind) {
        case ParamDesc::Kind::Slider:
        case ParamDesc::Kind::Angle: obs_data_set_default_double(settings, key, desc.dflt.at(0)); break;
        case ParamDesc::Kind::Checkbox: obs_data_set_default_bool(settings, key, desc.dflt.at(0) != 0.0); break;
        case ParamDesc::Kind::Color: obs_data_set_default_int(settings, key, ColorInt(desc.dflt)); break;
        case ParamDesc::Kind::Point:
            obs_data_set_default_double(settings, PointKey(desc, 'x').c_str(), desc.dflt.at(0));
            obs_data_set_default_double(settings, PointKey(desc, 'y').c_str(), desc.dflt.at(1));
            break;
        case ParamDesc::Kind::Popup: {
            const std::string name(hostkit::ChoiceName(desc, static_cast<int32_t>(desc.dflt.at(0))));
            // When the default number has no name, no default is set, and ReadSettings falls back
            // to the number itself.
            if (!name.empty()) obs_data_set_default_string(settings, key, name.c_str());
            break;
        }
        }
    }
}

bool Registration::UpdateEnabled(obs_properties_t* props, obs_data_t* settings) const {
    // The scratch effect is shared by every instance's properties, so setting its values and
    // reading its flags must happen as one step.
    std::lock_guard lock(mutex_);
    // Every value as set: which controls the module greys out may depend on
    // any of them (Direction on the Shape, Color on Color from Source).
    const TransitionSettings values = ReadSettings(*this, settings);
    for (const SettingValue& setting : values.values) {
        try {
            // No frame exists here, so a fixed size serves to turn points into pixels.
            hostkit::SetValue(*probe_, *setting.desc, ValueForFrame(setting, 1920, 1080));
        } catch (const standin::HostError&) {
            // A value the module refuses changes nothing here; the frame says so.
        }
    }
    bool changed = false;
    for (const ParamDesc& desc : descs_) {
        const standin::ParamInfo* info = probe_->FindParam(desc.name);
        if (!info) continue;
        const auto apply = [&](const std::string& key) {
            obs_property_t* property = obs_properties_get(props, key.c_str());
            // Comparing first keeps the result true only for a real change, so OBS is not asked to
            // refresh for nothing.
            if (property && obs_property_enabled(property) != info->enabled) {
                obs_property_set_enabled(property, info->enabled);
                changed = true;
            }
        };
        if (desc.kind == ParamDesc::Kind::Point) {
            // A point has no control under its bare option name, so both coordinates are switched
            // together.
            apply(PointKey(desc, 'x'));
            apply(PointKey(desc, 'y'));
        } else {
            apply(desc.option);
        }
    }
    return changed;
}

// Gives one value per registered parameter, in the list's order, and replaces unusable input
// instead of failing. The results point into the Registration, which must outlive them.
TransitionSettings ReadSettings(const Registration& registration, obs_data_t* settings) {
    TransitionSettings out;
    try {
        // An unknown name throws, and the fallback is the same easing that Defaults sets.
        out.easing = raycurtain::ParseEasing(obs_data_get_string(settings, kEasingKey));
    } catch (const std::exception&) {
        out.easing = raycurtain::Easing::EaseInOut;
    }
    for (const ParamDesc& desc : registration.descs()) {
        const char* key = desc.option.c_str();
        SettingValue setting{&desc, {}};
        switch (desc.kind) {
        case ParamDesc::Kind::Slider: {
            double v = obs_data_get_double(settings, key);
            // This check comes before the clamp because fmax ignores NaN and would turn it into
            // the minimum rather than the default. In a range of 0 to 200, 250 becomes 200.
            if (!std::isfinite(v)) v = desc.dflt.at(0);
            setting.value = {std::fmin(std::fmax(v, desc.validMin), desc.validMax)};
            break;
        }
        case ParamDesc::Kind::Angle: {
            // Unlike a slider, an angle is not clamped: a stored 400 stays 400.
            const double v = obs_data_get_double(settings, key);
            setting.value = {std::isfinite(v) ? v : desc.dflt.at(0)};
            break;
        }
        case ParamDesc::Kind::Checkbox: setting.value = {obs_data_get_bool(settings, key) ? 1.0 : 0.0}; break;
        case ParamDesc::Kind::Color: {
            // Undoes ColorInt: 0xFF0080FF gives red 255, green 128, blue 0.
            const long long c = obs_data_get_int(settings, key);
            // The picker has no alpha: the colour keeps the registered one's.
            setting.value = {desc.dflt.at(0), static_cast<double>(c & 0xff), static_cast<double>((c >> 8) & 0xff),
                             static_cast<double>((c >> 16) & 0xff)};
            break;
        }
        case ParamDesc::Kind::Point: {
            double x = obs_data_get_double(settings, PointKey(desc, 'x').c_str());
            double y = obs_data_get_double(settings, PointKey(desc, 'y').c_str());
            // Each coordinate falls back by itself, so one bad value does not discard the other.
            // The result is still in percent.
            if (!std::isfinite(x)) x = desc.dflt.at(0);
            if (!std::isfinite(y)) y = desc.dflt.at(1);
            setting.value = {x, y};
            break;
        }
        case ParamDesc::Kind::Popup: {
            // Text that names none of the registered choices gives the default number.
            const std::optional<int32_t> choice = hostkit::ChoiceNumber(desc, obs_data_get_string(settings, key));
            setting.value = {choice ? static_cast<double>(*choice) : desc.dflt.at(0)};
            break;
        }
        }
        out.values.push_back(std::move(setting));
    }
    return out;
}

raycurtain::Value ValueForFrame(const SettingValue& setting, uint32_t width, uint32_t height) {
    // Everything but a point is independent of the frame. For a point, x is a percentage of the
    // width and y of the height, so one set of settings serves any frame size.
    if (setting.desc->kind != ParamDesc::Kind::Point) return setting.value;
    return {hostkit::PointPixels(setting.value.at(0), width), hostkit::PointPixels(setting.value.at(1), height)};
}

}  // namespace zt::obs
