// Fuzzes the command line's value parsers on arbitrary text: host settings
// (--downsample, --pixel-aspect, --extent, --quality, --depth, --threads),
// effect values and keyframe tracks of every parameter kind, easing names
// and sequence patterns. The first byte picks the parser, the rest is split
// at NUL bytes into its fields. Every parser must return a value that keeps
// its documented range or throw the tool's own error naming what was wrong;
// anything else (another exception, a crash, a sanitizer report) is a find.
#include "common/error.h"
#include "edit/effect_options.h"
#include "edit/job_options.h"
#include "edit/keyframes.h"
#include "media/atomic_output.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace raycurtain;

// Aborts rather than throws, so a broken invariant can't be caught by Expect and pass for a
// refusal; the fuzzer sees the abort as a crash.
[[noreturn]] void Violated(const char* what) {
    std::fprintf(stderr, "fuzz_command_line: invariant violated: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Violated(what);
}

// Splits at each NUL and keeps empty fields: the bytes of "16", NUL, NUL, "2" give "16", "", "2"
// and then three empty strings of padding.
std::vector<std::string> Fields(const uint8_t* data, size_t size) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            fields.emplace_back();
        } else {
            fields.back().push_back(static_cast<char>(data[i]));
        }
    }
    // At least six fields, so f[0] to f[5] can be indexed without a size check. The max keeps
    // longer input from being cut; fields past the sixth go unread.
    fields.resize(std::max<size_t>(fields.size(), 6));
    return fields;
}

// The module's parameter kinds, with ranges like its registration's.
std::vector<ParamDesc> Descs() {
    std::vector<ParamDesc> descs(6);
    descs[0].kind = ParamDesc::Kind::Slider, descs[0].option = "completion", descs[0].validMax = 100, descs[0].dflt = {0};
    descs[1].kind = ParamDesc::Kind::Angle, descs[1].option = "direction", descs[1].dflt = {0};
    descs[2].kind = ParamDesc::Kind::Checkbox, descs[2].option = "reverse", descs[2].dflt = {0};
    descs[3].kind = ParamDesc::Kind::Color, descs[3].option = "color", descs[3].dflt = {255, 255, 255, 255};
    descs[4].kind = ParamDesc::Kind::Point, descs[4].option = "center", descs[4].dflt = {50, 50};
    // Popup values count from 1, so the default 1 is "Doors" and 3 is the last valid choice.
    descs[5].kind = ParamDesc::Kind::Popup, descs[5].option = "shape", descs[5].choices = {"Doors", "Round", "Square"},
    descs[5].dflt = {1};
    return descs;
}

// Applied to parsed values and to those a track yields between keys, so interpolation must keep
// the same ranges: a checkbox halfway between 0 and 1 still has to come out as one of them.
void CheckValue(const ParamDesc& desc, const Value& value) {
    // For points and angles this is the only check on the numbers themselves; below, only their
    // count is checked.
    for (double v : value) Check(std::isfinite(v), "a parsed value is finite");
    switch (desc.kind) {
    case ParamDesc::Kind::Slider:
        Check(value.size() == 1 && value[0] >= desc.validMin && value[0] <= desc.validMax, "a slider keeps its range");
        break;
    case ParamDesc::Kind::Checkbox: Check(value.size() == 1 && (value[0] == 0 || value[0] == 1), "a checkbox is 0 or 1"); break;
    case ParamDesc::Kind::Color:
        Check(value.size() == 4, "a colour has four channels");
        for (double v : value) Check(v >= 0 && v <= 255, "colour channels run 0..255");
        break;
    case ParamDesc::Kind::Point: Check(value.size() == 2, "a point has two coordinates"); break;
    case ParamDesc::Kind::Popup:
        Check(value.size() == 1 && value[0] >= 1 && value[0] <= static_cast<double>(desc.choices.size()),
              "a popup choice is one of its choices");
        break;
    case ParamDesc::Kind::Angle: Check(value.size() == 1, "an angle has one value"); break;
    }
}

// Runs one parse and its checks. Only ToolError counts as a refusal; any other exception leaves
// the fuzz target and is reported. A throw also skips the rest of fn, so independent parses need
// separate calls.
template <class Fn>
void Expect(Fn&& fn) {
    try {
        fn();
    } catch (const ToolError& e) {
        Check(!e.thing().empty() && !e.reason().empty(), "a refusal names its thing and reason");
        Check(e.reason().find('\n') == std::string::npos, "a refusal is one line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::vector<std::string> f = Fields(data + 1, size - 1);
    static const std::vector<ParamDesc> descs = Descs();
    switch (data[0] % 5) {
    case 0:
        Expect([&] {
            HostOptions options;
            options.depth = f[0], options.quality = f[1], options.downsample = f[2], options.pixelAspect = f[3],
            options.extent = f[4];
            const standin::RenderSettings s = ParseRenderSettings(options);
            Check(s.downsampleX.num == 1 && s.downsampleX.den >= 1 && s.downsampleX.den <= kMaxDownsample,
                  "downsampling keeps its range");
            Check(s.downsampleY.num == 1 && s.downsampleY.den >= 1 && s.downsampleY.den <= kMaxDownsample,
                  "downsampling keeps its range");
            // Cross-multiplied in 64 bits, which avoids both division and 32-bit overflow. With a
            // limit of 4, 1/4 passes (4 <= 4) and 1/5 fails (5 <= 4).
            const int64_t n = s.pixelAspect.num, d = s.pixelAspect.den;
            Check(n >= 1 && d >= 1 && n <= d * kMaxPixelAspect && d <= n * kMaxPixelAspect, "the pixel aspect keeps its range");
            if (s.extent) Check(s.extent->right > s.extent->left && s.extent->bottom > s.extent->top, "an extent has pixels");
            const int depth = ParseDepth(options.depth);
            Check(depth == 0 || depth == 8 || depth == 16, "a depth is 8 or 16");
            if (s.extent) {
                // The frame size comes from the length of f[5]: empty gives 1x1, three bytes give
                // 22x16. Unequal factors make width and height differ, so swapping them can show
                // up.
                const int32_t w = 1 + static_cast<int32_t>(f[5].size()) * 7, h = 1 + static_cast<int32_t>(f[5].size()) * 5;
                CheckExtent(s, w, h);
                Check(s.extent->left >= 0 && s.extent->top >= 0 && s.extent->right <= w && s.extent->bottom <= h,
                      "an accepted extent lies inside the frame");
            }
            // f[5] serves again, now as the thread count's text. This is reached only if none of
            // the settings above was refused.
            JobOptions job;
            ApplyOption(*FindOption("threads", kUseRender), f[5], job);
            Check(job.host.threads <= kMaxThreads, "a thread count keeps its range");
        });
        break;
    case 1:
    case 2: {
        // The quotient picks the parameter, since the remainder already picked the parser. Bytes
        // 11 and 12 both give 11 / 5 = 12 / 5 = 2, the checkbox.
        const ParamDesc& desc = descs[static_cast<size_t>(data[0] / 5) % descs.size()];
        Expect([&] { CheckValue(desc, ParseValue(desc, f[0])); });
        Expect([&] {
            const Track track = Track::Parse(desc, f[1]);
            Check(!track.keys().empty(), "a track has a key");
            // Keys that share a frame pass; only a step backwards fails.
            for (size_t i = 1; i < track.keys().size(); ++i) {
                Check(track.keys()[i - 1].frame <= track.keys()[i].frame, "keys are sorted by frame");
            }
            for (const Keyframe& key : track.keys()) CheckValue(desc, key.value);
            const double first = track.keys().front().frame, last = track.keys().back().frame;
            // Samples before, on, between and after the keys: for keys at 0 and 10, frames -1, 0,
            // 5, 10 and 11.
            for (double at : {first - 1, first, (first + last) / 2, last, last + 1}) CheckValue(desc, track.At(at));
        });
        break;
    }
    case 3:
        Expect([&] {
            const Easing easing = ParseEasing(f[0]);
            for (int64_t i = 0; i < 5; ++i) {
                const double c = CompletionAt(i, 5, easing);
                Check(c >= 0 && c <= 100, "completion runs 0..100");
            }
        });
        break;
    case 4:
        Expect([&] {
            // Leaves only the lambda: text that doesn't look like a pattern isn't an error, so
            // there is nothing to check.
            if (!SequencePattern::Looks(f[0])) return;
            const SequencePattern pattern = SequencePattern::Parse(f[0]);
            const std::string name = pattern.Format(12);
            const size_t fixed = pattern.prefix.size() + pattern.suffix.size();
            // The length test must come first: it keeps the subtraction for the suffix from
            // wrapping below zero and leaves at least two characters for the 12.
            Check(name.size() >= fixed + 2 && name.compare(0, pattern.prefix.size(), pattern.prefix) == 0 &&
                      name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) == 0,
                  "a frame name is the prefix, the number and the suffix");
            // With prefix "a_" and suffix ".png", fixed is 6, so "a_0012.png" leaves "0012", which
            // stoll reads in base 10 as 12. If no number starts there, stoll throws an exception
            // that Expect doesn't catch.
            const std::string number = name.substr(pattern.prefix.size(), name.size() - fixed);
            Check(std::stoll(number) == 12, "a frame name holds its number");
        });
        break;
    }
    return 0;
}
