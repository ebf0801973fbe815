// The C API the browser page calls: one instance of the effect on the
// stand-in host, with the module linked in statically and reached only
// through MainEntry, as every other host of it reaches it.
//
// Pixels cross in the file layouts a page decodes and encodes: RGBA, 8 bits
// a channel, or 16 bits a channel (0..65535, native order). They become the
// effect's working pixels (alpha, red, green, blue; 16-bit 0..32768) with the
// same conversions the command line applies to the same files, so a frame
// equals what `raycurtain render` writes.
#include "api.h"
#include "main_entry.h"

#include "hostkit/composite.h"
#include "hostkit/param_text.h"
#include "hostkit/params.h"
#include "hostkit/pixels.h"
#include "media/image.h"
#include "media/resample.h"

#include <standin/host.h>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
// Built natively too, for the benchmark that sets the page beside the
// native render of the same code.
#define EMSCRIPTEN_KEEPALIVE
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One effect instance and the frames it keeps between renders.
struct ZtInstance {
    explicit ZtInstance(unsigned threads) : host(threads), effect(host, &MainEntry) {}

    standin::Host host;
    standin::Effect effect;
    std::optional<standin::Frame> in, out;
    std::string text;   // the last JSON or error handed to the page
    std::string error;
};

namespace {

using raycurtain::Image;


// The threads an instance may use: the threaded build's pool holds
// ZT_WEB_POOL workers, and asking for more would block the first render.
unsigned UsableThreads(int asked) {
#if !defined(__EMSCRIPTEN__)
    if (asked <= 0) return 0;  // natively: all cores
    return static_cast<unsigned>(asked);
#else
#if ZT_WEB_POOL > 0
    const unsigned most = ZT_WEB_POOL;
#else
    const unsigned most = 1;
#endif
    if (asked <= 0) return most;
    return std::min(static_cast<unsigned>(asked), most);
#endif
}

void Quote(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

double Unfix(Fixed value) { return static_cast<double>(value) / 65536.0; }

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

const char* KindName(hostkit::ParamKind kind) {
    switch (kind) {
        case hostkit::ParamKind::Slider: return "slider";
        case hostkit::ParamKind::Angle: return "angle";
        case hostkit::ParamKind::Checkbox: return "checkbox";
        case hostkit::ParamKind::Color: return "color";
        case hostkit::ParamKind::Point: return "point";
        case hostkit::ParamKind::Popup: return "popup";
    }
    return "other";
}

std::string Numbers(const std::vector<double>& values, size_t first) {
    std::string out = "[";
    for (size_t i = first; i < values.size(); ++i) out += (i == first ? "" : ",") + Number(values[i]);
    return out + "]";
}

// The registration as the host keeps it (hostkit reads it), with each
// control's current value and enabled state and a sentence for users.
std::string ParamsJson(const standin::Effect& effect) {
    std::string out = "[";
    bool first = true;
    for (const hostkit::EffectParam& param : hostkit::ReadParams(effect)) {
        const standin::ParamInfo* info = effect.FindParam(param.name);
        const ParamDef& def = effect.param(param.index);
        if (!first) out += ',';
        first = false;
        out += "{\"index\":" + std::to_string(param.index) + ",\"name\":";
        Quote(out, param.name);
        out += ",\"type\":\"";
        out += KindName(param.kind);
        out += "\",\"enabled\":";
        out += info == nullptr || info->enabled ? "true" : "false";
        out += ",\"description\":";
        Quote(out, hostkit::ParamDescription(param.name));
        switch (param.kind) {
            case hostkit::ParamKind::Slider:
                out += ",\"validMin\":" + Number(param.validMin) + ",\"validMax\":" + Number(param.validMax) +
                       ",\"sliderMin\":" + Number(param.sliderMin) + ",\"sliderMax\":" + Number(param.sliderMax) +
                       ",\"default\":" + Number(param.dflt.at(0)) + ",\"precision\":" +
                       std::to_string(def.u.slider.precision) + ",\"value\":" + Number(Unfix(def.u.slider.value));
                break;
            case hostkit::ParamKind::Angle:
                out += ",\"default\":" + Number(param.dflt.at(0)) + ",\"value\":" + Number(Unfix(def.u.angle.value));
                break;
            case hostkit::ParamKind::Checkbox:
                out += ",\"default\":" + Number(param.dflt.at(0)) + ",\"value\":" +
                       std::to_string(def.u.checkbox.value & 0xFF);
                break;
            case hostkit::ParamKind::Color:  // alpha, red, green, blue: the page takes red, green, blue
                out += ",\"default\":" + Numbers(param.dflt, 1);
                break;
            case hostkit::ParamKind::Point:
                out += ",\"default\":" + Numbers(param.dflt, 0) + ",\"unit\":\"percent\"";
                break;
            case hostkit::ParamKind::Popup: {
                out += ",\"default\":" + Number(param.dflt.at(0)) + ",\"value\":" +
                       std::to_string(def.u.popup.value) + ",\"choices\":[";
                for (size_t i = 0; i < param.choices.size(); ++i) {
                    if (i != 0) out += ',';
                    out += "{\"name\":";
                    Quote(out, param.choices[i]);
                    out += ",\"description\":";
                    Quote(out, hostkit::ChoiceDescription(param.name, param.choices[i]));
                    out += '}';
                }
                out += ']';
                break;
            }
        }
        out += '}';
    }
    out += ']';
    return out;
}

// Sets a parameter by its registered name through hostkit's mapping.
bool Set(ZtInstance& instance, const char* name, const std::vector<double>& value) {
    const std::vector<hostkit::EffectParam> params = hostkit::ReadParams(instance.effect);
    const hostkit::EffectParam* param = hostkit::FindParam(params, name == nullptr ? "" : name);
    if (param == nullptr) {
        instance.error = std::string("no parameter named \"") + (name ? name : "") + "\"";
        return false;
    }
    hostkit::SetValue(instance.effect, *param, value);
    return true;
}

// Runs a setter, keeping the host's refusal as the instance's error text.
template <typename F>
int Guarded(ZtInstance* instance, F&& body) {
    if (instance == nullptr) return -1;
    try {
        instance->error.clear();
        return body() ? 0 : -1;
    } catch (const std::exception& e) {
        instance->error = e.what();
        return -1;
    }
}

// The page's buffer as a working frame: 8-bit RGBA as it is, 16-bit RGBA
// from the file's 0..65535 to the effect's 0..32768, then to the working
// depth as `--depth` converts it.
Image FromRgba(const void* pixels, int32_t width, int32_t height, int fileBits, int workBits) {
    Image image = Image::Make(width, height, fileBits);
    const size_t count = image.PixelCount();
    if (fileBits == 16) {
        const auto* p = static_cast<const uint16_t*>(pixels);
        for (size_t i = 0; i < count; ++i, p += 4)
            image.p16[i] = Pixel16{raycurtain::FileToWork16(p[3]), raycurtain::FileToWork16(p[0]),
                                   raycurtain::FileToWork16(p[1]), raycurtain::FileToWork16(p[2])};
    } else {
        hostkit::RgbaToPixels(static_cast<const uint8_t*>(pixels), image.p8.data(), count);
    }
    return raycurtain::ConvertDepth(image, workBits);
}

void ToRgba(const Image& image, void* pixels) {
    const size_t count = image.PixelCount();
    if (image.bits == 16) {
        auto* p = static_cast<uint16_t*>(pixels);
        for (size_t i = 0; i < count; ++i, p += 4) {
            const Pixel16 s = image.p16[i];
            p[0] = raycurtain::WorkToFile16(s.red), p[1] = raycurtain::WorkToFile16(s.green);
            p[2] = raycurtain::WorkToFile16(s.blue), p[3] = raycurtain::WorkToFile16(s.alpha);
        }
    } else {
        hostkit::PixelsToRgba(image.p8.data(), static_cast<uint8_t*>(pixels), count);
    }
}

int Render(ZtInstance& instance, const void* a, const void* b, int32_t width, int32_t height, int fileBits,
           int workBits, int quality, int downsample, void* out) {
    if (width <= 0 || height <= 0 || (fileBits != 8 && fileBits != 16) || (workBits != 8 && workBits != 16) ||
        downsample < 1 || downsample > 64) {
        instance.error = "bad frame size, depth or downsample factor";
        return -1;
    }
    Image layer = raycurtain::Downscale(FromRgba(a, width, height, fileBits, workBits), downsample, downsample);
    const standin::Depth depth = workBits == 16 ? standin::Depth::Bits16 : standin::Depth::Bits8;
    if (!instance.in || instance.in->width() != layer.width || instance.in->height() != layer.height ||
        instance.in->depth() != depth) {
        instance.in.reset();
        instance.out.reset();
        instance.in.emplace(layer.width, layer.height, depth);
        instance.out.emplace(layer.width, layer.height, depth);
    }
    // Rows that already hold the layer stay untouched: the host keeps the
    // layer's area table while no row of it is asked for writing, so
    // scrubbing Completion over one picture sums it once.
    const size_t row = static_cast<size_t>(layer.width);
    for (int32_t y = 0; y < layer.height; ++y) {
        const size_t at = static_cast<size_t>(y) * row;
        if (workBits == 16) {
            if (std::memcmp(std::as_const(*instance.in).Row16(y), &layer.p16[at], row * sizeof(Pixel16)) != 0)
                std::memcpy(instance.in->Row16(y), &layer.p16[at], row * sizeof(Pixel16));
        } else if (std::memcmp(std::as_const(*instance.in).Row8(y), &layer.p8[at], row * sizeof(Pixel8)) != 0) {
            std::memcpy(instance.in->Row8(y), &layer.p8[at], row * sizeof(Pixel8));
        }
    }
    standin::RenderSettings settings;
    settings.quality = quality;
    settings.downsampleX = settings.downsampleY = Rational{1, static_cast<uint32_t>(downsample)};
    const HostErr code = instance.effect.Render(*instance.in, *instance.out, settings);
    if (code != 0) {
        instance.error = "the effect failed with code " + std::to_string(code);
        return static_cast<int>(code);
    }
    Image result = Image::Make(layer.width, layer.height, workBits);
    for (int32_t y = 0; y < layer.height; ++y) {
        const size_t at = static_cast<size_t>(y) * row;
        if (workBits == 16) {
            std::memcpy(&result.p16[at], std::as_const(*instance.out).Row16(y), row * sizeof(Pixel16));
        } else {
            std::memcpy(&result.p8[at], std::as_const(*instance.out).Row8(y), row * sizeof(Pixel8));
        }
    }
    if (b != nullptr) {
        const Image under =
            raycurtain::Downscale(FromRgba(b, width, height, fileBits, workBits), downsample, downsample);
        if (workBits == 16) {
            hostkit::OverRow(result.p16.data(), under.p16.data(), result.p16.data(), result.PixelCount());
        } else {
            hostkit::OverRow(result.p8.data(), under.p8.data(), result.p8.data(), result.PixelCount());
        }
    }
    ToRgba(result, out);
    return 0;
}

}  // namespace

extern "C" {

// A new instance with every parameter at its default; threads 0 = as many
// as the build can use (1 in the single-threaded build).
EMSCRIPTEN_KEEPALIVE ZtInstance* zt_create(int threads) {
    try {
        return new ZtInstance(UsableThreads(threads));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "raycurtain: %s\n", e.what());
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE void zt_destroy(ZtInstance* instance) { delete instance; }

EMSCRIPTEN_KEEPALIVE int zt_threads(ZtInstance* instance) {
    return instance == nullptr ? 0 : static_cast<int>(instance->host.threads());
}

// The parameters as JSON (valid until the next call on this instance).
EMSCRIPTEN_KEEPALIVE const char* zt_params_json(ZtInstance* instance) {
    if (instance == nullptr) return "[]";
    instance->text = ParamsJson(instance->effect);
    return instance->text.c_str();
}

// The reason the last call on this instance failed.
EMSCRIPTEN_KEEPALIVE const char* zt_last_error(ZtInstance* instance) {
    return instance == nullptr ? "no instance" : instance->error.c_str();
}

// Slider and angle values in their own units, popups by choice number from
// 1, checkboxes 0 or 1.
EMSCRIPTEN_KEEPALIVE int zt_set_number(ZtInstance* instance, const char* name, double value) {
    return Guarded(instance, [&] { return Set(*instance, name, {value}); });
}

// A point in full-resolution layer pixels.
EMSCRIPTEN_KEEPALIVE int zt_set_point(ZtInstance* instance, const char* name, double x, double y) {
    return Guarded(instance, [&] { return Set(*instance, name, {x, y}); });
}

EMSCRIPTEN_KEEPALIVE int zt_set_color(ZtInstance* instance, const char* name, int red, int green, int blue) {
    return Guarded(instance, [&] {
        const auto channel = [](int v) { return static_cast<double>(std::clamp(v, 0, 255)); };
        return Set(*instance, name, {255.0, channel(red), channel(green), channel(blue)});
    });
}

// Renders A (and lays the frame over B when b is not null; both width x
// height RGBA at fileBits) into out: RGBA at workBits, the layer's size
// divided by downsample (rounded up). quality 1 = high, 0 = draft.
EMSCRIPTEN_KEEPALIVE int zt_render(ZtInstance* instance, const void* a, const void* b, int width, int height,
                                   int fileBits, int workBits, int quality, int downsample, void* out) {
    if (instance == nullptr || a == nullptr || out == nullptr) return -1;
    try {
        return Render(*instance, a, b, width, height, fileBits, workBits, quality, downsample, out);
    } catch (const std::exception& e) {
        instance->error = e.what();
        return -1;
    }
}

}  // extern "C"
