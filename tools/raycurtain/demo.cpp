// The demo: no input files. Two generated test cards, a short transition
// for every shape in both directions, one video of them all and a contact
// sheet of a few completion values per transition.
#include "commands.h"
#include "label_font.h"

#include "media/atomic_output.h"
#include "common/console.h"
#include "common/error.h"
#include "media/ffmpeg.h"
#include "media/image_io.h"
#include "common/progress.h"
#include "media/sources.h"
#include "edit/transition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

// Draws two cards in memory, runs a transition between them for each choice of the module's shape
// parameter, forward and reverse, then lays out still frames of the same runs on one sheet.
// RunDemo drives it: the list of runs it builds sets the order of the video, the PNG sequences and
// the sheet's rows alike. One effect object serves every render, so both stages set shape and
// reverse again for each run. With ffmpeg all runs share one video sink; without it each has a
// sequence of its own.
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 180;
constexpr int64_t kFrames = 24;
constexpr int64_t kFps = 24;
const double kSheetCompletions[] = {0.0, 25.0, 50.0, 75.0, 100.0};

// Halves round away from zero: 0.5 gives 127.5 and so 128. The clamp comes before the narrowing
// cast, so a value slightly outside 0..1 saturates instead of wrapping round.
uint8_t Byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L)); }

// Hue in degrees, saturation and value 0..1.
Pixel8 Hsv(double hue, double sat, double val, uint8_t alpha) {
    // c is the spread between the strongest and the weakest channel, h the sixth of the colour
    // circle, x the middle channel, and m lifts all three to val. Hue 90, saturation 0.85, value
    // 1: c = 0.85, h = 1.5, x = 0.425, m = 0.15, so red is 147, green 255, blue 38.
    const double c = val * sat;
    const double h = std::fmod(hue, 360.0) / 60.0;
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    if (h < 1) r = c, g = x;
    else if (h < 2) r = x, g = c;
    else if (h < 3) g = c, b = x;
    else if (h < 4) g = x, b = c;
    else if (h < 5) r = x, b = c;
    else r = c, b = x;
    const double m = val - c;
    return Pixel8{alpha, Byte(r + m), Byte(g + m), Byte(b + m)};
}

// A: a hue sweep with a checker over it and a soft transparent border, so
// that the rays and the kept alpha both show.
Image CardA() {
    Image image = Image::Make(kWidth, kHeight, 8);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const bool light = ((x / 20) + (y / 20)) % 2 == 0;
            const double val = (light ? 1.0 : 0.75) * (1.0 - 0.4 * y / kHeight);
            // Distance to the nearest edge, 0 on the outermost pixels. Alpha follows it: 127 at 6
            // pixels and 255 from 12 on, where the min keeps larger results from overflowing the
            // byte.
            const int32_t edge = std::min({x, y, kWidth - 1 - x, kHeight - 1 - y});
            const uint8_t alpha = static_cast<uint8_t>(std::min(255, edge * 255 / 12));
            image.p8[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] =
                Hsv(360.0 * x / kWidth, 0.85, val, alpha);
        }
    }
    return image;
}

// B: opaque dark diagonal stripes with a light grid.
Image CardB() {
    Image image = Image::Make(kWidth, kHeight, 8);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            // x + y is constant along a diagonal, so the division gives a stripe number and its
            // parity the colour: x + y = 20 is stripe 1, the lighter one.
            Pixel8 p = ((x + y) / 16) % 2 == 0 ? Pixel8{255, 20, 30, 70} : Pixel8{255, 35, 55, 115};
            if (x % 40 == 0 || y % 40 == 0) p = Pixel8{255, 140, 150, 190};
            image.p8[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] = p;
        }
    }
    return image;
}

// Half size by 2x2 box averaging, rounded.
Image Half(const Image& image) {
    // An odd last row or column is dropped, which keeps 2 * x + 1 and 2 * y + 1 inside the source.
    Image out = Image::Make(image.width / 2, image.height / 2, 8);
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            int sum[4] = {0, 0, 0, 0};
            for (int32_t dy = 0; dy < 2; ++dy) {
                for (int32_t dx = 0; dx < 2; ++dx) {
                    const Pixel8& p = image.p8[static_cast<size_t>(2 * y + dy) * static_cast<size_t>(image.width) +
                                               static_cast<size_t>(2 * x + dx)];
                    sum[0] += p.alpha, sum[1] += p.red, sum[2] += p.green, sum[3] += p.blue;
                }
            }
            // Adding 2 rounds to nearest: a sum of 6 gives 2, and the largest, 1020, gives 255.
            auto avg = [](int s) { return static_cast<uint8_t>((s + 2) / 4); };
            out.p8[static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x)] =
                Pixel8{avg(sum[0]), avg(sum[1]), avg(sum[2]), avg(sum[3])};
        }
    }
    return out;
}

// Turns a missing parameter into a ToolError, so callers need no null check. The result is a
// reference, so the list must stay alive and unchanged while it is used.
const ParamDesc& NeedDesc(const std::vector<ParamDesc>& descs, const char* name) {
    const ParamDesc* desc = FindDesc(descs, name);
    if (desc == nullptr) throw ToolError("module", std::string("registers no \"") + name + "\" parameter");
    return *desc;
}

SinkOptions DemoSink(const DemoArgs& args) {
    SinkOptions options;
    options.width = kWidth;
    options.height = kHeight;
    options.bits = 8;
    options.rate = FrameRate{kFps, 1};
    options.output = args.write;
    // Set after the assignment above, which replaces the whole of output and would overwrite the
    // thread count.
    options.output.threads = args.threads;
    return options;
}

}  // namespace

// Failures leave as exceptions, so the summary is printed only once the video or sequences and the
// sheet have been written.
int RunDemo(const standin::Module& module, const DemoArgs& args, std::ostream& out) {
    const fs::path dir(args.outputDir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw ToolError(args.outputDir, "cannot create the directory: " + ErrnoText(ec.value()));
    const std::string videoPath = (dir / "demo.mp4").string();
    const std::string sheetPath = (dir / "contact_sheet.png").string();
    // The sheet is written last, so its path is checked here, before time goes into rendering.
    CheckOutput(sheetPath, args.write, {});

    standin::Host host(args.threads);
    standin::Effect effect(host, module);
    const std::vector<ParamDesc> descs = DescsFromEffect(effect);
    const ParamDesc& completion = NeedDesc(descs, kAnimatedParam);
    const ParamDesc& shape = NeedDesc(descs, "Shape");
    const ParamDesc& reverse = NeedDesc(descs, "Reverse Transition");
    const ParamDesc& direction = NeedDesc(descs, "Direction");
    // Not changed again, so the video and the sheet show the same direction.
    ApplyValue(effect, direction, {30.0});

    std::unique_ptr<FrameSource> a = StillSource(CardA());
    std::unique_ptr<FrameSource> b = StillSource(CardB());
    const std::shared_ptr<const Image> cardB = b->At(0, 8);
    standin::RenderSettings settings;
    settings.quality = 1;
    FrameRenderer renderer(effect, settings);

    // shape is the parameter's value, not an index into its choices; label names the PNG folder as
    // well as the sheet row.
    struct Run {
        double shape;
        bool reverse;
        std::string label;
    };
    std::vector<Run> runs;
    for (size_t s = 0; s < shape.choices.size(); ++s) {
        for (const bool rev : {false, true}) {
            // Choice values count from 1 and the list from 0, hence s + 1. labelLines later splits
            // at the dash.
            std::string label = FormatValue(shape, {static_cast<double>(s + 1)}) + (rev ? "-reverse" : "-forward");
            runs.push_back({static_cast<double>(s + 1), rev, label});
        }
    }

    const bool video = HaveFfmpeg();
    // The plan only points at the cards, which a and b own. It stays the same for every run; what
    // differs is set on the effect.
    TransitionPlan plan;
    plan.a = a.get();
    plan.b = b.get();
    plan.frames = kFrames;
    plan.completion = &completion;
    plan.bits = 8;
    plan.rate = FrameRate{kFps, 1};
    Progress progress("raycurtain demo:", kFrames * static_cast<int64_t>(runs.size()),
                      Progress::ModeFor(args.quiet, Console()), Console());
    std::vector<std::string> written;
    // progress must be finished on both ways out: the handler does it before passing the error on,
    // the call after the block does it on success.
    try {
        std::unique_ptr<FrameSink> videoSink;
        if (video) {
            CheckOutput(videoPath, args.write, {});
            videoSink = OpenSink(videoPath, DemoSink(args));
        }
        int64_t base = 0;
        // Sequences stay open until all runs have rendered, so an error in a late run leaves none
        // of them finished.
        std::vector<std::unique_ptr<FrameSink>> sequences;
        for (const Run& run : runs) {
            ApplyValue(effect, shape, {run.shape});
            ApplyValue(effect, reverse, {run.reverse ? 1.0 : 0.0});
            if (video) {
                RunTransition(renderer, effect, plan, *videoSink, progress, base);
            } else {
                const fs::path sub = dir / run.label;
                fs::create_directories(sub, ec);
                if (ec) throw ToolError(sub.string(), "cannot create the directory: " + ErrnoText(ec.value()));
                const std::string pattern = (sub / "frame_%04d.png").string();
                sequences.push_back(OpenSink(pattern, DemoSink(args)));
                RunTransition(renderer, effect, plan, *sequences.back(), progress, base);
                written.push_back(pattern);
            }
            base += kFrames;
        }
        progress.Finishing();
        if (videoSink) {
            videoSink->Finish();
            written.push_back(videoPath);
        }
        for (auto& sink : sequences) sink->Finish();
    } catch (...) {
        progress.Finish();
        throw;
    }
    progress.Finish();

    // Contact sheet: one row per transition, one column per completion,
    // the rows labelled on the left ("doors" over "forward"), the columns
    // on top.
    constexpr int32_t gap = 4;
    constexpr int32_t scale = 2;
    // Must equal the size Half returns, since the copy loop reads cellW by cellH pixels from its
    // result.
    const int32_t cellW = kWidth / 2, cellH = kHeight / 2;
    const int32_t columns = static_cast<int32_t>(std::size(kSheetCompletions));
    const int32_t rows = static_cast<int32_t>(runs.size());
    // "doors-reverse" gives "doors" and "reverse". Without a dash the whole label is the first
    // line and the second is empty.
    const auto labelLines = [](const std::string& label) {
        const size_t dash = label.find('-');
        return std::pair{label.substr(0, dash), dash == std::string::npos ? std::string() : label.substr(dash + 1)};
    };
    int32_t labelW = 0;
    for (const Run& run : runs) {
        const auto [first, second] = labelLines(run.label);
        labelW = std::max({labelW, TextWidth(first, scale), TextWidth(second, scale)});
    }
    const int32_t left = gap + labelW + gap, top = gap + kGlyphHeight * scale + gap;
    // Each cell brings a gap on its right and below, so five columns add 5 * 164 = 820 pixels and
    // the last gap is the margin.
    Image sheet = Image::Make(left + columns * (cellW + gap), top + rows * (cellH + gap), 8);
    std::fill(sheet.p8.begin(), sheet.p8.end(), Pixel8{255, 24, 24, 24});
    const Pixel8 ink{255, 220, 220, 220};
    for (int32_t c = 0; c < columns; ++c) {
        char text[16];
        std::snprintf(text, sizeof text, "%g%%", kSheetCompletions[c]);
        DrawText(sheet, left + c * (cellW + gap) + (cellW - TextWidth(text, scale)) / 2, gap, text, scale, ink);
    }
    for (int32_t r = 0; r < rows; ++r) {
        const auto [first, second] = labelLines(runs[static_cast<size_t>(r)].label);
        // The two lines sit 2 pixels above and below the cell's middle: in row 0 that is 22 + 45 =
        // 67, so they start at 51 and 69.
        const int32_t middle = top + r * (cellH + gap) + cellH / 2;
        DrawText(sheet, gap, middle - kGlyphHeight * scale - scale, first, scale, ink);
        DrawText(sheet, gap, middle + scale, second, scale, ink);
    }
    for (int32_t r = 0; r < rows; ++r) {
        // The loop above left the effect at the last run's values, so each row sets its own again.
        ApplyValue(effect, shape, {runs[static_cast<size_t>(r)].shape});
        ApplyValue(effect, reverse, {runs[static_cast<size_t>(r)].reverse ? 1.0 : 0.0});
        for (int32_t c = 0; c < columns; ++c) {
            ApplyValue(effect, completion, {kSheetCompletions[c]});
            Image frame;
            CompositeOver(renderer.Render(*a->At(0, 8)), *cardB, frame);
            const Image cell = Half(frame);
            for (int32_t y = 0; y < cellH; ++y) {
                for (int32_t x = 0; x < cellW; ++x) {
                    const size_t to = static_cast<size_t>(top + r * (cellH + gap) + y) * static_cast<size_t>(sheet.width) +
                                      static_cast<size_t>(left + c * (cellW + gap) + x);
                    sheet.p8[to] = cell.p8[static_cast<size_t>(y) * static_cast<size_t>(cellW) + static_cast<size_t>(x)];
                }
            }
        }
    }
    WriteImage(sheetPath, sheet, args.write);

    if (video) {
        out << "Demo video:    " << videoPath << " (" << runs.size() << " transitions of " << kFrames
            << " frames, " << kWidth << "x" << kHeight << ")\n";
    } else {
        out << "Note: ffmpeg was not found on PATH, so there is no demo.mp4; each transition is a PNG sequence:\n";
        for (const std::string& w : written) out << "  " << w << "\n";
    }
    out << "Contact sheet: " << sheetPath << "\n  rows:";
    for (const Run& run : runs) out << " " << run.label;
    out << "\n  columns: completion";
    for (const double c : kSheetCompletions) out << " " << c << "%";
    out << "\n";
    return 0;
}

}  // namespace raycurtain
