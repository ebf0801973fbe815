#include "preview/session.h"

#include "common/text.h"

#include "common/error.h"
#include "edit/transition.h"
#include "media/image_io.h"
#include "media/resample.h"
#include "media/sources.h"

#include <hostkit/bands.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <set>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace raycurtain::preview {

namespace {

// Host settings a query may give, by their command-line names.
constexpr const char* kDepthKey = "depth";
constexpr const char* kQualityKey = "quality";
constexpr const char* kDownsampleKey = "downsample";

// The resolutions and settings the page offers; the server takes any value
// the command line takes.
constexpr int kPageDownsamples[] = {1, 2, 4};

// Pictures kept at other depths and resolutions (each depth at each
// resolution of the page fits).
constexpr size_t kPreparedKept = 6;

// Transition commands stay short enough to run.
constexpr int64_t kMaxCommandFrames = 1001;

Image ReadStill(const std::string& path) {
    if (SinkKindFor(path) != SinkKind::Image) {
        throw ToolError(path, "the preview shows still images; give one picture (a frame of the clip)");
    }
    return ReadImage(path);
}

std::string Absolute(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

Json DescJson(const ParamDesc& desc) {
    Json j = {{"index", desc.index}, {"name", desc.name}, {"option", desc.option}, {"kind", KindName(desc.kind)},
              {"default", desc.dflt}};
    if (desc.kind == ParamDesc::Kind::Slider) {
        j["validMin"] = desc.validMin;
        j["validMax"] = desc.validMax;
        j["sliderMin"] = desc.sliderMin;
        j["sliderMax"] = desc.sliderMax;
    }
    if (desc.kind == ParamDesc::Kind::Popup) j["choices"] = desc.choices;
    return j;
}

// The factor a downsample ratio 1/N stands for.
int Factor(const Rational& r) { return static_cast<int>(r.den / static_cast<uint32_t>(r.num)); }

}  // namespace

TransitionFrame TransitionFrameFor(double completion, int64_t maxFrames) {
    // 100 * i / n with whole i and n is the completion when it is the
    // decimal m / D reduced: i / n = m / (100 D). The division is correctly
    // rounded, so it gives the same double as the value's decimal text.
    for (int64_t d = 1; d <= 1000000; d *= 10) {
        const int64_t m = std::llround(completion * static_cast<double>(d));
        const int64_t g = std::gcd(m, 100 * d);
        const int64_t i = g == 0 ? 0 : m / g;
        const int64_t n = g == 0 ? 1 : 100 * d / g;
        if (n + 1 > maxFrames) break;
        if (100.0 * static_cast<double>(i) / static_cast<double>(n) == completion) return {i, n + 1, true};
    }
    const int64_t n = maxFrames - 1;
    return {std::llround(completion / 100.0 * static_cast<double>(n)), maxFrames, false};
}

std::string ShellQuote(const std::string& word) {
    static const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./,:@%+=-";
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    return SingleQuoted(word);
}

Session::Session(const standin::Module& module, SessionInputs inputs)
    : module_(module), inputs_(std::move(inputs)), renderHost_(inputs_.threads) {
    {
        standin::Effect effect(stateHost_, module_);
        descs_ = DescsFromEffect(effect);
        deepColor_ = (effect.globalSetup().flags & HostFlagsDeepColor) != 0;
    }
    completion_ = FindDesc(descs_, kAnimatedParam);
    a_ = ReadStill(inputs_.a);
    if (!inputs_.b.empty()) {
        b_ = ReadStill(inputs_.b);
        if (!b_->SameSize(a_)) {
            throw ToolError(inputs_.b, "B is " + std::to_string(b_->width) + "x" + std::to_string(b_->height) +
                                           ", A is " + std::to_string(a_.width) + "x" + std::to_string(a_.height) +
                                           "; they must be the same size");
        }
    }
    if (a_.bits == 16 && !deepColor_) throw ToolError(inputs_.a, "a 16-bit picture, and the module renders 8-bit only");

    Json params = Json::array();
    for (const ParamDesc& desc : descs_) params.push_back(DescJson(desc));
    Json depths = deepColor_ ? Json::array({8, 16}) : Json::array({8});
    Json description = {
        {"layer",
         {{"width", a_.width}, {"height", a_.height}, {"bits", a_.bits}, {"a", fs::path(inputs_.a).filename().string()},
          {"b", b_ ? Json(fs::path(inputs_.b).filename().string()) : Json(nullptr)}}},
        {"animated", completion_ ? Json(completion_->option) : Json(nullptr)},
        {"params", params},
        {"host",
         {{"keys", {{"depth", kDepthKey}, {"quality", kQualityKey}, {"downsample", kDownsampleKey}}},
          {"downsample", kPageDownsamples},
          {"quality", {"high", "draft"}},
          {"depth", depths},
          {"defaults", {{"downsample", 1}, {"quality", HostOptions{}.quality}, {"depth", a_.bits}}}}},
    };
    description_ = description.dump();
}

FrameRequest Session::Parse(const Query& query) const {
    FrameRequest request;
    std::vector<std::optional<GivenValue>> byDesc(descs_.size());
    std::set<std::string> seen;
    for (const auto& [key, text] : query) {
        if (!seen.insert(key).second) throw ToolError(key, "given twice");
        if (key == kDepthKey) {
            request.host.depth = text;
        } else if (key == kQualityKey) {
            request.host.quality = text;
        } else if (key == kDownsampleKey) {
            request.host.downsample = text;
        } else {
            size_t i = 0;
            while (i < descs_.size() && descs_[i].option != key) ++i;
            if (i == descs_.size()) throw ToolError(key, "no such parameter or setting");
            const Track track = Track::Parse(descs_[i], text);
            if (track.keys().size() != 1) {
                throw UsageError(descs_[i].option, "one value: the preview shows one frame, not keyframes");
            }
            // Points in percent are pixels of the full-resolution layer, as on the command line.
            byDesc[i] = GivenValue{&descs_[i], text, track.InPixels(a_.width, a_.height).At(0.0)};
        }
    }
    for (auto& given : byDesc) {
        if (given) request.values.push_back(std::move(*given));
    }
    request.settings = ParseRenderSettings(request.host);
    const int depth = ParseDepth(request.host.depth);
    request.bits = depth != 0 ? depth : a_.bits;
    if (request.bits == 16 && !deepColor_) throw UsageError("depth", "the module renders 8-bit frames only");
    request.downsampleX = Factor(request.settings.downsampleX);
    request.downsampleY = Factor(request.settings.downsampleY);
    return request;
}

const Session::Prepared& Session::PreparedFor(const FrameRequest& request) {
    const std::tuple<int, int, int> key{request.bits, request.downsampleX, request.downsampleY};
    for (const auto& [k, prepared] : prepared_) {
        if (k == key) return prepared;
    }
    auto prepare = [&](const Image& image) {
        return Downscale(ConvertDepth(image, request.bits), request.downsampleX, request.downsampleY);
    };
    Prepared prepared{prepare(a_), b_ ? std::optional<Image>(prepare(*b_)) : std::nullopt};
    if (prepared_.size() >= kPreparedKept) prepared_.erase(prepared_.begin());
    prepared_.emplace_back(key, std::move(prepared));
    return prepared_.back().second;
}

void Session::Apply(standin::Effect& effect, const FrameRequest& request) const {
    for (const GivenValue& given : request.values) ApplyValue(effect, *given.desc, given.value);
}

RenderedFrame Session::Render(const FrameRequest& request) {
    std::lock_guard lock(renderMutex_);
    const Prepared& input = PreparedFor(request);
    // A fresh instance per frame, as the command line makes one: parameters
    // the request leaves out keep their registered defaults.
    standin::Effect effect(renderHost_, module_);
    Apply(effect, request);
    FrameRenderer renderer(effect, request.settings);
    RenderedFrame frame;
    const auto start = std::chrono::steady_clock::now();
    frame.image = renderer.Render(input.a);
    frame.renderMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (input.b) {
        InBands(frame.image.width, frame.image.height, [&](int32_t first, int32_t end) {
            CompositeOverRows(frame.image, *input.b, frame.image, first, end);
        });
    }
    return frame;
}

std::string Session::Rgba8(const Image& image) {
    std::string bytes(image.PixelCount() * 4, '\0');
    std::lock_guard lock(renderMutex_);
    InBands(image.width, image.height, [&](int32_t first, int32_t end) {
        const size_t begin = static_cast<size_t>(first) * static_cast<size_t>(image.width);
        const size_t stop = static_cast<size_t>(end) * static_cast<size_t>(image.width);
        for (size_t i = begin; i < stop; ++i) {
            const Pixel8 p = image.bits == 8 ? image.p8[i]
                                             : Pixel8{Work16To8(image.p16[i].alpha), Work16To8(image.p16[i].red),
                                                      Work16To8(image.p16[i].green), Work16To8(image.p16[i].blue)};
            char* d = &bytes[i * 4];
            d[0] = static_cast<char>(p.red), d[1] = static_cast<char>(p.green), d[2] = static_cast<char>(p.blue);
            d[3] = static_cast<char>(p.alpha);
        }
    });
    return bytes;
}

void Session::InBands(int32_t width, int32_t rows, const std::function<void(int32_t first, int32_t end)>& body) {
    hostkit::ForRowBands(renderHost_, width, rows, body);
}

std::string Session::StateJson(const FrameRequest& request) {
    Json enabled = Json::object();
    {
        std::lock_guard lock(stateMutex_);
        standin::Effect effect(stateHost_, module_);
        Apply(effect, request);
        for (const ParamDesc& desc : descs_) {
            for (const standin::ParamInfo& info : effect.params()) {
                if (info.index == desc.index) enabled[desc.option] = info.enabled;
            }
        }
    }
    const CopyCommand command = Command(request);
    return Json{{"enabled", enabled}, {"command", command.text}, {"note", command.note}}.dump();
}

CopyCommand Session::Command(const FrameRequest& request) const {
    std::vector<std::string> words = {"raycurtain"};
    CopyCommand command;
    auto add = [&](std::initializer_list<std::string> more) {
        for (const std::string& w : more) words.push_back(ShellQuote(w));
    };
    const GivenValue* completion = nullptr;
    if (!b_) {
        add({"render", "-i", Absolute(inputs_.a), "-o", "frame.png"});
    } else {
        for (const GivenValue& given : request.values) {
            if (given.desc == completion_) completion = &given;
        }
        const double at = completion ? completion->value.at(0) : completion_ ? completion_->dflt.at(0) : 0.0;
        const TransitionFrame frame = TransitionFrameFor(at, kMaxCommandFrames);
        const int digits = std::max<int>(4, static_cast<int>(std::to_string(frame.frames - 1).size()));
        const std::string pattern = "frame_%0" + std::to_string(digits) + "d.png";
        add({"transition", "-a", Absolute(inputs_.a), "-b", Absolute(inputs_.b), "-o", pattern, "--frames",
             std::to_string(frame.frames)});
        std::string name = std::to_string(frame.frame);
        name = "frame_" + std::string(static_cast<size_t>(digits) - std::min(name.size(), static_cast<size_t>(digits)), '0') +
               name + ".png";
        command.note = "writes " + std::to_string(frame.frames) + " frames; the one shown is " + name;
        if (!frame.exact) {
            command.note += " (the nearest frame: \"" + completion_->name + "\" " +
                            std::to_string(100.0 * static_cast<double>(frame.frame) / static_cast<double>(frame.frames - 1)) + ")";
        }
    }
    if (!inputs_.moduleOption.empty()) add({"--module", Absolute(inputs_.moduleOption)});
    if (request.bits != a_.bits) add({"--depth", std::to_string(request.bits)});
    if (request.settings.quality == 0) add({"--quality", "draft"});
    for (const GivenValue& given : request.values) {
        if (&given == completion) continue;  // the frame number carries it
        if (given.desc->kind == ParamDesc::Kind::Checkbox) {
            if (given.value.at(0) != 0.0) add({"--" + given.desc->option});
            continue;
        }
        add({"--" + given.desc->option, given.text});
    }
    if (request.downsampleX != 1 || request.downsampleY != 1) {
        if (!command.note.empty()) command.note += "; ";
        command.note += "renders at full resolution (the preview shows 1/" + std::to_string(request.downsampleX) +
                        (request.downsampleX != request.downsampleY ? " by 1/" + std::to_string(request.downsampleY) : "") + ")";
    }
    command.text = words.front();
    for (size_t i = 1; i < words.size(); ++i) command.text += " " + words[i];
    return command;
}

}  // namespace raycurtain::preview
