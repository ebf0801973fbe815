// The transition's OBS properties, built from the parameter list the module
// registers: names, ranges, defaults and choices from the registration,
// descriptions from hostkit, which controls a checkbox disables from the
// module's own answer. "Completion" is not a property: it follows the
// transition's time, through the easing chosen here.
#pragma once

#include "edit/keyframes.h"

#include <hostkit/params.h>
#include <obs-module.h>
#include <standin/host.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt::obs {

// Settings keys beyond the registered parameters.
inline constexpr const char* kEasingKey = "easing";
inline constexpr const char* kCompletionName = "Completion";

// What the module registers, read once when the plug-in loads. Owns the
// module: every transition instance is made from it.
class Registration {
public:
    // Throws standin::HostError when the module cannot be loaded or lacks
    // the parameter the transition animates.
    Registration();
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    const standin::Module& module() const { return module_; }
    const std::string& name() const { return module_.properties().name; }
    // How the module was found: "installed", "build tree", "ZT_RAYCURTAIN_MODULE".
    const std::string& source() const { return source_; }
    // Every registered parameter but Completion, in the module's order.
    const std::vector<raycurtain::ParamDesc>& descs() const { return descs_; }
    const raycurtain::ParamDesc& completion() const { return completion_; }

    obs_properties_t* Properties() const;
    void Defaults(obs_data_t* settings) const;
    // Greys out what the module disables for these settings (Color while
    // Color from Source is on, Direction for Round); true when a property
    // changed.
    bool UpdateEnabled(obs_properties_t* props, obs_data_t* settings) const;

private:
    std::string source_;  // before module_: LoadModule fills it
    standin::Module module_;
    std::unique_ptr<standin::Host> host_;
    // A scratch instance that answers which controls are enabled.
    mutable std::mutex mutex_;
    std::unique_ptr<standin::Effect> probe_;
    std::vector<raycurtain::ParamDesc> descs_;
    raycurtain::ParamDesc completion_;
};

// One registered parameter's value as the settings hold it; points in
// percent of the frame.
struct SettingValue {
    const raycurtain::ParamDesc* desc = nullptr;
    raycurtain::Value value;
};

struct TransitionSettings {
    std::vector<SettingValue> values;
    raycurtain::Easing easing = raycurtain::Easing::EaseInOut;
};

TransitionSettings ReadSettings(const Registration& registration, obs_data_t* settings);

// The value to apply to a frame of width x height (points to pixels).
raycurtain::Value ValueForFrame(const SettingValue& setting, uint32_t width, uint32_t height);

// The settings key of a point's coordinate: "center-x", "center-y".
std::string PointKey(const raycurtain::ParamDesc& desc, char axis);

}  // namespace zt::obs
