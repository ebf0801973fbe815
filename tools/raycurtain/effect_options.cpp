/*
 * Turns the parameters an effect registers into command line options, and option text into host
 * settings. SpecsFromEffect builds one ParamSpec per supported parameter; DescribeSpec words it
 * for the help, and ApplyValue uses its index and kind to hand a parsed value back to an effect,
 * so a spec belongs with an effect that registered the same parameters. ParseDepth and
 * ParseRenderSettings check text and range before narrowing a number, and report bad input as a
 * ToolError that names the option. ResolveModulePath chooses which module file to load.
 */
#include "effect_options.h"

#include "error.h"
#include "text.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#ifndef ZT_RAYCURTAIN_BUILD_MODULE
// The build may define this itself; ResolveModulePath returns it as the last resort.
#define ZT_RAYCURTAIN_BUILD_MODULE "ZTRaycurtain.so"
#endif

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

// Fixed carries 16 fractional bits, so 65536 is 1.0 and 98304 gives 1.5.
double FromFixed(Fixed v) { return static_cast<double>(v) / 65536.0; }

// Prints up to ten significant digits without trailing zeros: 50.0 becomes "50", 0.25 stays
// "0.25".
std::string Number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// Succeeds only if the whole text is one decimal integer that fits 64 bits. A false result can
// still leave out changed: "12px" stores 12 and then fails because parsing stopped before the end.
bool ParseInt(const std::string& text, int64_t& out) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars accepts no leading plus, so one is skipped here; a lone "+" then leaves nothing
    // to parse and fails.
    if (begin != end && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end && begin != end;
}

// Option names that a parameter may not take. SpecsFromEffect prefixes a parameter that lands on
// one, so "depth" becomes "effect-depth".
const std::set<std::string>& ReservedOptions() {
    static const std::set<std::string> names = {"a", "b", "i", "o", "help", "module", "quiet", "depth",
                                                "quality", "downsample", "pixel-aspect", "threads", "extent",
                                                "frames", "seconds", "fps", "easing", "output-dir"};
    return names;
}

}  // namespace

// Keeps the effect's order but leaves out unsupported types, so a position in the result can
// differ from the parameter's number. Address the effect through spec.index, not through the
// position.
std::vector<ParamSpec> SpecsFromEffect(const standin::Effect& effect) {
    std::vector<ParamSpec> specs;
    for (const standin::ParamInfo& info : effect.params()) {
        ParamSpec spec;
        spec.index = info.index;
        spec.name = info.name;
        spec.option = OptionName(info.name);
        // A name that yields no option text falls back to the index: parameter 7 becomes
        // "param-7".
        if (spec.option.empty()) spec.option = "param-" + std::to_string(info.index);
        if (ReservedOptions().count(spec.option) != 0) spec.option = "effect-" + spec.option;
        const ParamValue& u = info.registered.u;
        switch (info.type) {
        case ParamTypeSlider:
            spec.kind = ParamSpec::Kind::Slider;
            spec.validMin = FromFixed(u.slider.validMin);
            spec.validMax = FromFixed(u.slider.validMax);
            spec.sliderMin = FromFixed(u.slider.sliderMin);
            spec.sliderMax = FromFixed(u.slider.sliderMax);
            spec.dflt = {FromFixed(u.slider.dflt)};
            break;
        case ParamTypeAngle:
            spec.kind = ParamSpec::Kind::Angle;
            spec.dflt = {FromFixed(u.angle.dflt)};
            break;
        case ParamTypeCheckbox:
            spec.kind = ParamSpec::Kind::Checkbox;
            spec.dflt = {static_cast<double>(u.checkbox.dflt != 0)};
            break;
        case ParamTypeColor:
            spec.kind = ParamSpec::Kind::Color;
            // Alpha comes first, the same order in which ApplyValue fills Pixel8; change both
            // together.
            spec.dflt = {static_cast<double>(u.color.dflt.alpha), static_cast<double>(u.color.dflt.red),
                         static_cast<double>(u.color.dflt.green), static_cast<double>(u.color.dflt.blue)};
            break;
        case ParamTypePoint:
            spec.kind = ParamSpec::Kind::Point;
            // Percent of the layer; resolved against the layer at render time.
            spec.dflt = {FromFixed(u.point.xDflt), FromFixed(u.point.yDflt)};
            break;
        case ParamTypePopup:
            spec.kind = ParamSpec::Kind::Popup;
            spec.choices = info.choices;
            spec.dflt = {static_cast<double>(u.popup.dflt)};
            break;
        default:
            // This continues the for loop, not the switch, so the half-filled spec is dropped
            // before push_back.
            continue;  // layers and host types are not set from the command line
        }
        specs.push_back(std::move(spec));
    }
    return specs;
}

// Compares the registered name, not the option. The first match wins, null means none, and the
// pointer lasts only as long as the vector is left unchanged.
const ParamSpec* FindSpec(const std::vector<ParamSpec>& specs, const std::string& name) {
    for (const ParamSpec& spec : specs) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

// The value needs as many numbers as its kind reads: four for a colour, two for a point, otherwise
// one. at() throws std::out_of_range on a shorter one, which passes through; only a HostError is
// turned into a ToolError naming the option.
void ApplyValue(standin::Effect& effect, const ParamSpec& spec, const Value& value) {
    try {
        switch (spec.kind) {
        case ParamSpec::Kind::Slider: effect.SetSlider(spec.index, value.at(0)); break;
        case ParamSpec::Kind::Angle: effect.SetAngle(spec.index, value.at(0)); break;
        case ParamSpec::Kind::Checkbox: effect.SetCheckbox(spec.index, value.at(0) != 0.0); break;
        case ParamSpec::Kind::Point: effect.SetPoint(spec.index, value.at(0), value.at(1)); break;
        case ParamSpec::Kind::Popup: effect.SetPopup(spec.index, static_cast<int32_t>(value.at(0))); break;
        case ParamSpec::Kind::Color: {
            // Rounds to the nearest integer, so 127.6 becomes 128. Nothing is clamped, so channels
            // have to arrive within 0 to 255.
            auto ch = [&](size_t i) { return static_cast<uint8_t>(std::lround(value.at(i))); };
            effect.SetColor(spec.index, Pixel8{ch(0), ch(1), ch(2), ch(3)});
            break;
        }
        }
    } catch (const standin::HostError& e) {
        throw ToolError("--" + spec.option, e.what());
    }
}

const char* KindName(ParamSpec::Kind kind) {
    switch (kind) {
    case ParamSpec::Kind::Slider: return "slider";
    case ParamSpec::Kind::Angle: return "angle";
    case ParamSpec::Kind::Checkbox: return "checkbox";
    case ParamSpec::Kind::Color: return "colour";
    case ParamSpec::Kind::Point: return "point";
    case ParamSpec::Kind::Popup: return "popup";
    }
    return "?";
}

std::string DescribeSpec(const ParamSpec& spec, bool keyframes) {
    std::string text = "\"" + spec.name + "\" (" + KindName(spec.kind) + "): ";
    switch (spec.kind) {
    case ParamSpec::Kind::Slider:
        text += Number(spec.validMin) + " to " + Number(spec.validMax) + ", default " + FormatValue(spec, spec.dflt);
        break;
    case ParamSpec::Kind::Angle:
        text += "degrees, default " + FormatValue(spec, spec.dflt);
        break;
    case ParamSpec::Kind::Checkbox:
        text += "flag, off unless given";
        break;
    case ParamSpec::Kind::Color:
        text += "RRGGBB[AA] or r,g,b[,a] (0..255), default " + FormatValue(spec, spec.dflt);
        break;
    case ParamSpec::Kind::Point:
        text += "X,Y in full-resolution layer pixels, default " + Number(spec.dflt.at(0)) + "%," +
                Number(spec.dflt.at(1)) + "% of the layer";
        break;
    case ParamSpec::Kind::Popup: {
        std::string names;
        for (size_t i = 0; i < spec.choices.size(); ++i) {
            // Popup values count from 1 while choices is indexed from 0, so choices[0] is
            // formatted as value 1.
            names += (i ? "|" : "") + FormatValue(spec, {static_cast<double>(i + 1)});
        }
        text += names + " (or 1.." + std::to_string(spec.choices.size()) + "), default " + FormatValue(spec, spec.dflt);
        break;
    }
    }
    // A checkbox is a flag without value text, so the keyframe syntax has no place in its
    // description.
    if (keyframes && spec.kind != ParamSpec::Kind::Checkbox) text += "; keyframes: value@frame,value@frame";
    return text;
}

// Returns 0 when no depth was asked for. The match is on exact text, so "08" is refused.
int ParseDepth(const std::string& text) {
    if (text.empty()) return 0;
    if (text == "8") return 8;
    if (text == "16") return 16;
    throw ToolError("--depth", "'" + text + "' is not 8 or 16");
}

// Empty text leaves a setting at its RenderSettings default, except for quality, which has to be
// "high" or "draft".
standin::RenderSettings ParseRenderSettings(const HostOptions& options) {
    standin::RenderSettings settings;
    if (options.quality == "high") {
        settings.quality = 1;
    } else if (options.quality == "draft") {
        settings.quality = 0;
    } else {
        throw ToolError("--quality", "'" + options.quality + "' is not high or draft");
    }
    if (!options.downsample.empty()) {
        const std::vector<std::string> parts = Split(options.downsample, ',');
        int64_t f[2] = {0, 0};
        // The size is tested before parts[1] is touched, so a single factor never reads past the
        // end.
        if (parts.size() > 2 || !ParseInt(parts[0], f[0]) || (parts.size() == 2 && !ParseInt(parts[1], f[1]))) {
            throw ToolError("--downsample", "'" + options.downsample + "' is not a factor N or NX,NY (1 = full size)");
        }
        // One factor serves both axes: "2" renders at 1/2 by 1/2, while "4,2" gives 1/4 by 1/2.
        if (parts.size() == 1) f[1] = f[0];
        for (const int64_t v : f) {
            if (v < 1 || v > 1024) throw ToolError("--downsample", "factors run from 1 to 1024");
        }
        settings.downsampleX = Rational{1, static_cast<uint32_t>(f[0])};
        settings.downsampleY = Rational{1, static_cast<uint32_t>(f[1])};
    }
    if (!options.pixelAspect.empty()) {
        const std::vector<std::string> parts = Split(options.pixelAspect, '/');
        // The denominator starts at 1, so a bare "2" means 2/1.
        int64_t n = 0, d = 1;
        if (parts.size() > 2 || !ParseInt(parts[0], n) || (parts.size() == 2 && !ParseInt(parts[1], d))) {
            throw ToolError("--pixel-aspect", "'" + options.pixelAspect + "' is not a ratio N/D");
        }
        if (n < 1 || d < 1 || n > 65536 || d > 65536) {
            throw ToolError("--pixel-aspect", "numerator and denominator run from 1 to 65536");
        }
        settings.pixelAspect = Rational{static_cast<int32_t>(n), static_cast<uint32_t>(d)};
    }
    if (!options.extent.empty()) {
        const std::vector<std::string> parts = Split(options.extent, ',');
        int64_t v[4] = {0, 0, 0, 0};
        bool ok = parts.size() == 4;
        // Keeping each edge below 2^30 in magnitude means that right minus left is at most 2^31 -
        // 2, which still fits a signed 32-bit integer.
        for (size_t i = 0; ok && i < 4; ++i) ok = ParseInt(parts[i], v[i]) && std::llabs(v[i]) < (int64_t{1} << 30);
        if (!ok) throw ToolError("--extent", "'" + options.extent + "' is not L,T,R,B in pixels");
        if (v[2] <= v[0] || v[3] <= v[1]) throw ToolError("--extent", "right must exceed left and bottom top");
        settings.extent = Rect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                               static_cast<int32_t>(v[3])};
    }
    return settings;
}

// The first source that applies wins: the option, a non-empty environment variable, the installed
// file, the build's path. Only the installed file is checked for existence, so a wrong path from
// the others shows up when the module is loaded.
std::string ResolveModulePath(const std::string& fromOption, const char* argv0) {
    if (!fromOption.empty()) return fromOption;
    if (const char* env = std::getenv("ZT_RAYCURTAIN_MODULE"); env != nullptr && *env != '\0') return env;
    std::error_code ec;
    // On Linux this link names the running program whatever the working directory is; argv0 is
    // used only when the link cannot be read.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec && argv0 != nullptr) exe = fs::absolute(argv0, ec);
    if (!exe.empty()) {
        // A program at /opt/x/bin/tool looks for /opt/x/lib/zt-raycurtain/ZTRaycurtain.so;
        // lexically_normal removes the "bin/.." from the result.
        const fs::path installed = exe.parent_path() / ".." / "lib" / "zt-raycurtain" / "ZTRaycurtain.so";
        if (fs::exists(installed, ec)) return installed.lexically_normal().string();
    }
    return ZT_RAYCURTAIN_BUILD_MODULE;
}

}  // namespace raycurtain
