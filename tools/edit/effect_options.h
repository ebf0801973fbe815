// The bridge between the module's registered parameters and the command
// line: descs read from the registration, values applied through the
// stand-in host's setters, host settings parsed from their options.
#pragma once

#include "edit/keyframes.h"

#include <standin/host.h>

#include <string>
#include <vector>

namespace raycurtain {

// One desc per registered parameter the tool can set (layers are skipped).
// Option names are made from the names ("Center" -> "center"); a name taken
// by a host option gets the prefix "effect-".
std::vector<ParamDesc> DescsFromEffect(const standin::Effect& effect);
const ParamDesc* FindDesc(const std::vector<ParamDesc>& descs, const std::string& name);

// Throws UsageError("option", ...) when the host refuses the value.
void ApplyValue(standin::Effect& effect, const ParamDesc& desc, const Value& value);

const char* KindName(ParamDesc::Kind kind);
// A popup's choices as its option takes them: "doors|round|square".
std::string ChoiceList(const ParamDesc& desc);
// Help text of an option: what the parameter does (hostkit's sentence),
// type, range, default, choices.
std::string DescribeParam(const ParamDesc& desc, bool keyframes);

// Point values given in percent become pixels of the full-resolution layer
// (the input is the downsampled layer when the settings downsample).
void ResolvePercent(std::vector<std::pair<const ParamDesc*, Track>>& tracks, const standin::RenderSettings& settings,
                    int32_t width, int32_t height);

// Host settings as given on the command line (empty = not given).
struct HostOptions {
    std::string depth, quality = "high", downsample, pixelAspect, extent;
    unsigned threads = 0;
};
// What hosts use: proxy resolutions of 1/1 to 1/kMaxDownsample per axis,
// pixel aspect ratios from 1/kMaxPixelAspect to kMaxPixelAspect (the
// anamorphic and video formats lie between 0.9 and 2), and a render thread
// count up to kMaxThreads.
inline constexpr int64_t kMaxDownsample = 64;
inline constexpr int64_t kMaxPixelAspect = 4;
inline constexpr unsigned kMaxThreads = 256;

// Parses the settings; throws ToolError naming the option.
standin::RenderSettings ParseRenderSettings(const HostOptions& options);
// The whole factor N of a parsed downsample ratio 1/N.
inline int DownsampleFactor(const Rational& ratio) { return static_cast<int>(ratio.den / static_cast<uint32_t>(ratio.num)); }
// Throws UsageError("extent", ...) when the extent reaches outside a
// width x height frame.
void CheckExtent(const standin::RenderSettings& settings, int32_t width, int32_t height);
// 0 when not given, else 8 or 16.
int ParseDepth(const std::string& text);

// The module to load (hostkit/module_path.h): --module, else
// $ZT_RAYCURTAIN_MODULE, else the installed layout beside the program, else
// the module of the build tree.
std::string ResolveModulePath(const std::string& fromOption);

}  // namespace raycurtain
