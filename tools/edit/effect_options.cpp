/*
 * Connects the command line to an effect and its render settings. DescsFromEffect gives each
 * effect parameter an option name, FindDesc looks a parameter up, DescribeParam writes its help
 * text and ApplyValue sets its value. ParseRenderSettings turns option strings into settings
 * without knowing any frame; ResolvePercent and CheckExtent then combine those settings with a
 * frame size. Option text that is refused here raises a UsageError naming the option.
 */
#include "edit/effect_options.h"

#include <hostkit/param_text.h>

#include "common/error.h"
#include "common/text.h"

#include <hostkit/module_path.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace raycurtain {

namespace {

// Ten significant digits with trailing zeros dropped: 100.0 prints as "100" and 0.1 as "0.1".
std::string Number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// The whole text must be consumed, so "2x" fails, as do an empty text and a lone "+". The plus is
// skipped by hand because std::from_chars does not take one. Negative numbers pass, so callers
// check their own ranges.
bool ParseInt(const std::string& text, int64_t& out) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end && begin != end;
}

// Names an effect parameter may not take as its option. A new host option has to be added here as
// well, or a parameter of the same name would clash with it.
const std::set<std::string>& ReservedOptions() {
    static const std::set<std::string> names = {"a", "b", "i", "o", "help", "module", "quiet", "depth",
                                                "quality", "downsample", "pixel-aspect", "threads", "extent",
                                                "frames", "seconds", "fps", "easing", "output-dir", "edit",
                                                "a-start", "b-start", "no-audio", "codec", "crf", "bitrate",
                                                "pix-fmt", "encoder-args", "start-number", "a-start-number",
                                                "b-start-number", "format", "max-memory", "version"};
    return names;
}

}  // namespace

std::vector<ParamDesc> DescsFromEffect(const standin::Effect& effect) {
    std::vector<ParamDesc> descs;
    for (hostkit::EffectParam& param : hostkit::ReadParams(effect)) {
        ParamDesc desc;
        // Fills only the base part of desc. After this param is moved from, so name and index are
        // read through desc.
        static_cast<hostkit::EffectParam&>(desc) = std::move(param);
        desc.option = OptionName(desc.name);
        // A name that yields no option text falls back on the index: index 3 becomes "param-3".
        if (desc.option.empty()) desc.option = "param-" + std::to_string(desc.index);
        // A parameter whose option would be "quality" is offered as "effect-quality", which leaves
        // the host's own option its name.
        if (ReservedOptions().count(desc.option) != 0) desc.option = "effect-" + desc.option;
        descs.push_back(std::move(desc));
    }
    return descs;
}

// Matches the effect's parameter name exactly, not the option. The pointer refers into descs, so
// it lasts only while that vector is neither destroyed nor reallocated; null means no such name.
const ParamDesc* FindDesc(const std::vector<ParamDesc>& descs, const std::string& name) {
    for (const ParamDesc& desc : descs) {
        if (desc.name == name) return &desc;
    }
    return nullptr;
}

// Rethrowing the host's error as a UsageError ties its text to the option the user typed and to
// exit code 2.
void ApplyValue(standin::Effect& effect, const ParamDesc& desc, const Value& value) {
    try {
        hostkit::SetValue(effect, desc, value);
    } catch (const standin::HostError& e) {
        throw UsageError(desc.option, e.what());
    }
}

const char* KindName(ParamDesc::Kind kind) {
    switch (kind) {
    case ParamDesc::Kind::Slider: return "slider";
    case ParamDesc::Kind::Angle: return "angle";
    case ParamDesc::Kind::Checkbox: return "checkbox";
    case ParamDesc::Kind::Color: return "colour";
    case ParamDesc::Kind::Point: return "point";
    case ParamDesc::Kind::Popup: return "popup";
    }
    return "?";
}

// Popup values count from 1, so the choice at index 0 is formatted as value 1, in step with the
// "1.." range DescribeParam prints.
std::string ChoiceList(const ParamDesc& desc) {
    std::string names;
    for (size_t i = 0; i < desc.choices.size(); ++i) names += (i ? "|" : "") + FormatValue(desc, {static_cast<double>(i + 1)});
    return names;
}

std::string DescribeParam(const ParamDesc& desc, bool keyframes) {
    const std::string_view sentence = hostkit::ParamDescription(desc.name);
    std::string text = (sentence.empty() ? std::string() : std::string(sentence) + " ") + "\"" + desc.name + "\" (" +
                       KindName(desc.kind) + "): ";
    switch (desc.kind) {
    case ParamDesc::Kind::Slider:
        text += Number(desc.validMin) + " to " + Number(desc.validMax) + ", default " + FormatValue(desc, desc.dflt);
        break;
    case ParamDesc::Kind::Angle:
        text += "degrees, default " + FormatValue(desc, desc.dflt);
        break;
    case ParamDesc::Kind::Checkbox:
        text += "flag, off unless given";
        break;
    case ParamDesc::Kind::Color:
        text += "RRGGBB[AA] or r,g,b[,a] (0..255), default " + FormatValue(desc, desc.dflt);
        break;
    case ParamDesc::Kind::Point:
        text += "X,Y in full-resolution layer pixels (960,540) or in percent of the layer (50%,50%), default " +
                Number(desc.dflt.at(0)) + "%," + Number(desc.dflt.at(1)) + "%";
        break;
    case ParamDesc::Kind::Popup: {
        text += ChoiceList(desc) + " (or 1.." + std::to_string(desc.choices.size()) + "), default " + FormatValue(desc, desc.dflt);
        break;
    }
    }
    // A checkbox is a bare flag, with no value to attach a frame to.
    if (keyframes && desc.kind != ParamDesc::Kind::Checkbox) text += "; keyframes: value@frame,value@frame";
    return text;
}

void ResolvePercent(std::vector<std::pair<const ParamDesc*, Track>>& tracks, const standin::RenderSettings& settings,
                    int32_t width, int32_t height) {
    // Dividing by the downsample ratio recovers the full-resolution size: a frame 960 wide at 1/2
    // gives 960 * 2 / 1 = 1920, so percentages refer to the full layer and not to the reduced
    // frame.
    const double fullWidth = width * static_cast<double>(settings.downsampleX.den) / settings.downsampleX.num;
    const double fullHeight = height * static_cast<double>(settings.downsampleY.den) / settings.downsampleY.num;
    for (auto& entry : tracks) entry.second = entry.second.InPixels(fullWidth, fullHeight);
}

// An empty text gives 0, which stands for no depth chosen.
int ParseDepth(const std::string& text) {
    if (text.empty()) return 0;
    if (text == "8") return 8;
    if (text == "16") return 16;
    throw UsageError("depth", "'" + text + "' is not 8 or 16");
}

standin::RenderSettings ParseRenderSettings(const HostOptions& options) {
    standin::RenderSettings settings;
    if (options.quality == "high") {
        settings.quality = 1;
    } else if (options.quality == "draft") {
        settings.quality = 0;
    } else {
        throw UsageError("quality", "'" + options.quality + "' is not high or draft");
    }
    if (!options.downsample.empty()) {
        const std::vector<std::string> parts = Split(options.downsample, ',');
        int64_t f[2] = {0, 0};
        // Split returns at least one part, so parts[0] exists; parts[1] is read only when there
        // are exactly two.
        if (parts.size() > 2 || !ParseInt(parts[0], f[0]) || (parts.size() == 2 && !ParseInt(parts[1], f[1]))) {
            throw UsageError("downsample", "'" + options.downsample + "' is not a factor N or NX,NY (1 = full size)");
        }
        // A single factor serves both axes: "2" gives 1/2 by 1/2, while "2,1" reduces the width
        // alone.
        if (parts.size() == 1) f[1] = f[0];
        for (const int64_t v : f) {
            if (v < 1 || v > kMaxDownsample) {
                throw UsageError("downsample", "factors run from 1 to " + std::to_string(kMaxDownsample));
            }
        }
        settings.downsampleX = Rational{1, static_cast<uint32_t>(f[0])};
        settings.downsampleY = Rational{1, static_cast<uint32_t>(f[1])};
    }
    if (!options.pixelAspect.empty()) {
        const std::vector<std::string> parts = Split(options.pixelAspect, '/');
        int64_t n = 0, d = 1;
        if (parts.size() > 2 || !ParseInt(parts[0], n) || (parts.size() == 2 && !ParseInt(parts[1], d))) {
            throw UsageError("pixel-aspect", "'" + options.pixelAspect + "' is not a ratio N/D");
        }
        if (n < 1 || d < 1 || n > 65536 || d > 65536) {
            throw UsageError("pixel-aspect", "numerator and denominator run from 1 to 65536");
        }
        // Multiplying out compares the ratio without rounding. The range check above has to come
        // first, since it bounds both products.
        if (n > d * kMaxPixelAspect || d > n * kMaxPixelAspect) {
            throw UsageError("pixel-aspect", options.pixelAspect + " is outside 1/" + std::to_string(kMaxPixelAspect) +
                                                  " to " + std::to_string(kMaxPixelAspect) + "/1");
        }
        settings.pixelAspect = Rational{static_cast<int32_t>(n), static_cast<uint32_t>(d)};
    }
    if (!options.extent.empty()) {
        const std::vector<std::string> parts = Split(options.extent, ',');
        int64_t v[4] = {0, 0, 0, 0};
        bool ok = parts.size() == 4;
        // Edges smaller than 2^30 in magnitude keep right minus left at 2^31 - 2 or less, which
        // still fits an int32_t. The loop stops at the first part that fails.
        for (size_t i = 0; ok && i < 4; ++i) ok = ParseInt(parts[i], v[i]) && std::llabs(v[i]) < (int64_t{1} << 30);
        if (!ok) throw UsageError("extent", "'" + options.extent + "' is not L,T,R,B in pixels");
        // Equal edges are refused as well, so an accepted extent covers at least one pixel.
        if (v[2] <= v[0] || v[3] <= v[1]) throw UsageError("extent", "right must exceed left and bottom top");
        settings.extent = Rect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                               static_cast<int32_t>(v[3])};
    }
    return settings;
}

// Kept apart from ParseRenderSettings because it needs the frame size. Right and bottom may equal
// width and height, so an extent of the whole frame passes, as does an unset one.
void CheckExtent(const standin::RenderSettings& settings, int32_t width, int32_t height) {
    if (!settings.extent) return;
    const Rect& e = *settings.extent;
    if (e.left < 0 || e.top < 0 || e.right > width || e.bottom > height) {
        throw UsageError("extent", std::to_string(e.left) + "," + std::to_string(e.top) + "," +
                                        std::to_string(e.right) + "," + std::to_string(e.bottom) +
                                        " reaches outside the " + std::to_string(width) + "x" + std::to_string(height) +
                                        " frame (0,0," + std::to_string(width) + "," + std::to_string(height) + ")");
    }
}

// Returns a path even when the search fails, so a result does not prove that the module exists.
// With no place tried it is the bare file name.
std::string ResolveModulePath(const std::string& fromOption) {
    const hostkit::ModuleLocation location = hostkit::FindModule(fromOption);
    // Nothing found: the last place looked, so that the load names it.
    if (!location.found()) return location.tried.empty() ? std::string(hostkit::kModuleFileName) : location.tried.back();
    return location.path;
}

}  // namespace raycurtain
