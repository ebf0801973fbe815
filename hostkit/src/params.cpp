/*
 * Translates between the module's registered parameters and plain doubles a host can work with.
 * ReadParams copies the registration into a list, FindParam and RequireParam look entries up in
 * it, and SetValue sends a value back through the setter that fits the entry's kind. The popup
 * helpers convert between a choice's name and its number from 1. Pointers, references and views
 * returned by the lookups refer to the caller's list, which must outlive them unchanged.
 */
#include "hostkit/params.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace hostkit {
namespace {

// Fixed values carry 16 fraction bits, so 65536 is 1.0 and 3276800 is 50.0.
double FromFixed(Fixed v) { return static_cast<double>(v) / 65536.0; }

// Only the view's ends move; nothing is copied, and text of blanks alone becomes empty. The casts
// matter because isspace is undefined for negative char values.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::vector<EffectParam> ReadParams(const standin::Effect& effect) {
    std::vector<EffectParam> params;
    for (const standin::ParamInfo& info : effect.params()) {
        EffectParam p;
        // The index is the module's own, not the position in this list; the two differ once an
        // entry is skipped, and the setters need the module's.
        p.index = info.index;
        p.name = info.name;
        const ParamValue& u = info.registered.u;
        switch (info.type) {
        case ParamTypeSlider:
            p.kind = ParamKind::Slider;
            p.validMin = FromFixed(u.slider.validMin);
            p.validMax = FromFixed(u.slider.validMax);
            p.sliderMin = FromFixed(u.slider.sliderMin);
            p.sliderMax = FromFixed(u.slider.sliderMax);
            p.dflt = {FromFixed(u.slider.dflt)};
            break;
        case ParamTypeAngle:
            p.kind = ParamKind::Angle;
            p.dflt = {FromFixed(u.angle.dflt)};
            break;
        case ParamTypeCheckbox:
            p.kind = ParamKind::Checkbox;
            // Any nonzero default becomes exactly 1.
            p.dflt = {static_cast<double>(u.checkbox.dflt != 0)};
            break;
        case ParamTypeColor:
            p.kind = ParamKind::Color;
            p.dflt = {static_cast<double>(u.color.dflt.alpha), static_cast<double>(u.color.dflt.red),
                      static_cast<double>(u.color.dflt.green), static_cast<double>(u.color.dflt.blue)};
            break;
        case ParamTypePoint:
            p.kind = ParamKind::Point;
            p.dflt = {FromFixed(u.point.xDflt), FromFixed(u.point.yDflt)};
            break;
        case ParamTypePopup:
            p.kind = ParamKind::Popup;
            p.choices = info.choices;
            p.dflt = {static_cast<double>(u.popup.dflt)};
            break;
        default:
            // This continues the loop over the parameters, so the push_back below is skipped as
            // well.
            continue;  // layers and host-only types have no value to set
        }
        params.push_back(std::move(p));
    }
    return params;
}

// If two parameters share a name, the one registered first is returned.
const EffectParam* FindParam(const std::vector<EffectParam>& params, std::string_view name) {
    for (const EffectParam& p : params) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

const EffectParam& RequireParam(const std::vector<EffectParam>& params, std::string_view name, ParamKind kind) {
    const EffectParam* p = FindParam(params, name);
    if (p == nullptr) throw standin::HostError("the module has no parameter \"" + std::string(name) + "\"");
    // Checking the kind here lets callers read the fields of that kind and pass the right number
    // of components to SetValue.
    if (p->kind != kind) {
        throw standin::HostError("the module's parameter \"" + std::string(name) + "\" is of another kind");
    }
    return *p;
}

// Names are tried before numbers, so a choice whose name is itself a number wins over the choice
// at that position. With choices Doors, Round, Square, " round " and "2" both give 2, while "4"
// and "2nd" give none.
std::optional<int32_t> ChoiceNumber(const EffectParam& popup, std::string_view text) {
    text = Trim(text);
    for (size_t i = 0; i < popup.choices.size(); ++i) {
        if (EqualsIgnoringCase(text, popup.choices[i])) return static_cast<int32_t>(i + 1);
    }
    int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character that is not part of the number, so the end must be
    // compared with the end of the text to refuse trailing characters.
    if (error == std::errc() && end == text.data() + text.size() && number >= 1 &&
        static_cast<size_t>(number) <= popup.choices.size()) {
        return number;
    }
    return std::nullopt;
}

std::string_view ChoiceName(const EffectParam& popup, int32_t number) {
    // The lower bound is tested first: a negative number cast to size_t would become huge, and 0
    // would wrap around in the subtraction below.
    if (number < 1 || static_cast<size_t>(number) > popup.choices.size()) return {};
    return popup.choices[static_cast<size_t>(number) - 1];
}

// For example, 25 percent of a layer 1920 pixels wide is 480.
double PointPixels(double percent, double layerSize) { return percent * layerSize / 100.0; }

void SetValue(standin::Effect& effect, const EffectParam& param, const std::vector<double>& value) {
    // Indexed by the enum's value, so a new or moved ParamKind needs the same change here.
    static constexpr size_t kComponents[] = {1, 1, 1, 4, 2, 1};  // in ParamKind's order
    // This check must come before the switch, which reads value[0] to value[3] without looking at
    // the size again.
    if (value.size() != kComponents[static_cast<size_t>(param.kind)]) {
        throw standin::HostError(param.name + ": " + std::to_string(value.size()) + " components given, " +
                                 std::to_string(kComponents[static_cast<size_t>(param.kind)]) + " expected");
    }
    switch (param.kind) {
    case ParamKind::Slider: effect.SetSlider(param.index, value[0]); break;
    case ParamKind::Angle: effect.SetAngle(param.index, value[0]); break;
    case ParamKind::Checkbox: effect.SetCheckbox(param.index, value[0] != 0.0); break;
    case ParamKind::Point: effect.SetPoint(param.index, value[0], value[1]); break;
    case ParamKind::Popup: effect.SetPopup(param.index, static_cast<int32_t>(value[0])); break;
    case ParamKind::Color: {
        // Clamping comes before rounding so the result fits a byte: 127.5 becomes 128 and 300
        // becomes 255. Colours out of range are therefore limited, not refused.
        auto ch = [&](size_t i) { return static_cast<uint8_t>(std::lround(std::clamp(value[i], 0.0, 255.0))); };
        effect.SetColor(param.index, Pixel8{ch(0), ch(1), ch(2), ch(3)});
        break;
    }
    }
}

}  // namespace hostkit
