#include "frei0r_reference.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zt::frei0r::test {

// The effect built here lives only long enough for its parameters to be read into map; renders
// build their own.
Reference::Reference(const std::string& modulePath)
    : module(standin::Module::Load(modulePath)), host(4) {
    const standin::Effect effect(host, module);
    map = MapEffect(hostkit::ReadParams(effect));
}

// Fractional quantities are fixed point with 65536 as one, so an intensity of 100 is stored as
// 6553600 and Render divides it back to 100.0.
EffectValues Defaults() {
    EffectValues v;
    v.intensity = 100 * 65536;
    v.shape = 2;
    v.color = Pixel8{255, 255, 255, 255};
    return v;
}

Rgba Reference::Render(const Rgba& input, int32_t width, int32_t height,
                       const EffectValues& v) {
    // A new effect for each call keeps the parameter values of one render from leaking into the
    // next.
    standin::Effect effect(host, module);
    const auto index = [&](const char* name) {
        const standin::ParamInfo* info = effect.FindParam(name);
        // Parameters are found by their registered names, so a name the module lacks stops the
        // test here instead of setting some other parameter.
        if (!info) throw std::runtime_error(std::string("no parameter ") + name);
        return info->index;
    };
    // Dividing by a double keeps the fraction: a stored 32768 reaches the host as 0.5.
    effect.SetSlider(index("Completion"), v.completion / 65536.0);
    effect.SetPoint(index("Center"), v.centerX / 65536.0, v.centerY / 65536.0);
    effect.SetSlider(index("Intensity"), v.intensity / 65536.0);
    effect.SetPopup(index("Shape"), v.shape);
    effect.SetAngle(index("Direction"), v.direction / 65536.0);
    effect.SetCheckbox(index("Color from Source"), v.colorFromSource);
    effect.SetColor(index("Color"), v.color);
    effect.SetCheckbox(index("Reverse Transition"), v.reverse);

    standin::Frame in(width, height, standin::Depth::Bits8);
    standin::Frame out(width, height, standin::Depth::Bits8);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 4;
            // Pixel8 starts with alpha, so the fourth input byte goes first and R, G, B follow.
            in.Row8(y)[x] = Pixel8{input[at + 3], input[at], input[at + 1], input[at + 2]};
        }
    }
    standin::RenderSettings settings;
    settings.quality = 1;
    // Without this check a failed render could pass as the expected picture.
    if (effect.Render(in, out, settings) != 0) throw std::runtime_error("render failed");
    Rgba result(rowBytes * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Pixel8 p = out.Row8(y)[x];
            const size_t at = static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 4;
            result[at] = p.red;
            result[at + 1] = p.green;
            result[at + 2] = p.blue;
            result[at + 3] = p.alpha;
        }
    }
    return result;
}

Rgba Reference::Transition(const Rgba& top, const Rgba& bottom, int32_t width, int32_t height,
                           const EffectValues& values) {
    Rgba result = Render(top, width, height, values);
    // Blends in place, pixel by pixel, with the rendered frame on top; bottom must hold at least
    // as many bytes as the result.
    for (size_t at = 0; at + 3 < result.size(); at += 4) {
        ToRgba(Over(FromRgba(&result[at]), FromRgba(&bottom[at])), &result[at]);
    }
    return result;
}

Rgba ReadFile(const std::string& path) {
    // Opening at the end makes tellg give the file's size, which is why the position is set back
    // to 0 before reading.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error("cannot read " + path);
    Rgba bytes(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes;
}

Rgba FrameOf(const Rgba& stream, int32_t width, int32_t height, size_t index) {
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // The whole frame must be there: with 16-byte frames, a 40-byte stream has frames 0 and 1, but
    // frame 2 would need 48 bytes.
    if ((index + 1) * size > stream.size()) {
        throw std::runtime_error("stream has no frame " + std::to_string(index));
    }
    const auto first = stream.begin() + static_cast<std::ptrdiff_t>(index * size);
    return Rgba(first, first + static_cast<std::ptrdiff_t>(size));
}

std::string Difference(const Rgba& expected, const Rgba& actual, int32_t width) {
    if (expected.size() != actual.size()) {
        return "sizes differ: " + std::to_string(expected.size()) + " vs " +
               std::to_string(actual.size());
    }
    size_t count = 0;
    // The size is no valid index, so it marks that no difference has been found yet.
    size_t first = expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != actual[i]) {
            ++count;
            if (first == expected.size()) first = i;
        }
    }
    if (count == 0) return "";
    // With width 4, a first difference at byte 22 is pixel 5, reported as (1, 1) channel 2, which
    // is blue.
    const size_t pixel = first / 4;
    std::ostringstream text;
    text << count << " bytes differ; first at pixel (" << pixel % static_cast<size_t>(width)
         << ", " << pixel / static_cast<size_t>(width) << ") channel " << first % 4
         << ": expected " << int{expected[first]} << ", got " << int{actual[first]};
    return text.str();
}

bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string MakeTestFolder(const std::string& name) {
    std::string pattern = "/tmp/zt-frei0r-" + name + "-XXXXXX";
    // mkdtemp replaces the X's inside pattern itself, so on success pattern is the real folder
    // name.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

void RemoveTestFolder(const std::string& dir) {
    if (dir.empty() || std::getenv("ZT_KEEP_TEST_FILES")) return;
    // With an error code, remove_all reports a failed cleanup without throwing.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

bool MakeLosslessClip(const std::string& source, int32_t width, int32_t height, size_t frames,
                      const std::string& path) {
    const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i " + source +
                             "=size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt rgb24 -c:v png " +
                             Quote(path);
    return std::system(make.c_str()) == 0;
}

}  // namespace zt::frei0r::test
