// The OBS transition's cost per frame in real libobs (headless, Mesa's
// software OpenGL), beside OBS's own Fade under the same conditions: both
// held at half way on the same two image sources, alternating Fade, ours
// with a synchronous readback, ours with a one-frame-late readback, for a
// number of rounds. Prints, per frame and as medians with their spread over
// the rounds:
//   - OBS's own graphics-thread time per frame (obs_get_average_frame_time_ns)
//     for each, and what ours adds over Fade;
//   - our module's own parts (readback, render, upload) from the plug-in's
//     zt_frame_times procedure.
// Mesa draws every source on the processor here: its cost is in OBS's frame
// time for Fade too, and in our readback when the readback waits for it.
// Usage: zt_obs_bench WIDTH HEIGHT [ROUNDS] (under Xvfb: bench/obs_bench.sh)
#include "obs_harness.h"
#include "pixels.h"


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The plug-in's own part times (milliseconds, summed since it was made).
constexpr const char* kParts[] = {"stage", "convert", "render", "compose", "unmap"};
constexpr size_t kPartCount = sizeof kParts / sizeof kParts[0];

struct Parts {
    double ms[kPartCount] = {};
    long long frames = 0;
};

Parts TimesOf(obs_source_t* transition) {
    calldata_t call{};
    proc_handler_call(obs_source_get_proc_handler(transition), "zt_frame_times", &call);
    Parts p;
    for (size_t i = 0; i < kPartCount; ++i) p.ms[i] = calldata_float(&call, kParts[i]);
    p.frames = calldata_int(&call, "frames");
    calldata_free(&call);
    return p;
}

// What one staging copy of a finished width x height texture costs on this
// OpenGL, without any drawing to wait for: the copy alone, median of 15.
double CopyAlone(uint32_t width, uint32_t height) {
    obs_enter_graphics();
    gs_texture_t* texture = gs_texture_create(width, height, GS_RGBA, 1, nullptr, GS_RENDER_TARGET);
    gs_stagesurf_t* stage = gs_stagesurface_create(width, height, GS_RGBA);
    std::vector<double> times;
    for (int i = 0; i < 16; ++i) {
        const auto start = std::chrono::steady_clock::now();
        gs_stage_texture(stage, texture);
        uint8_t* data = nullptr;
        uint32_t linesize = 0;
        if (gs_stagesurface_map(stage, &data, &linesize)) gs_stagesurface_unmap(stage);
        if (i > 0) {
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    gs_stagesurface_destroy(stage);
    gs_texture_destroy(texture);
    obs_leave_graphics();
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Spread {
    double median, low, high;
};

Spread Of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

void Print(const char* what, const std::vector<double>& values) {
    const Spread s = Of(values);
    std::printf("  %-44s %7.2f ms  (%.2f .. %.2f)\n", what, s.median, s.low, s.high);
}

obstest::Picture Pattern(uint32_t width, uint32_t height, unsigned seed) {
    obstest::Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* px = &p.rgba[(static_cast<size_t>(y) * width + x) * 4];
            px[0] = static_cast<uint8_t>((x * 255u / width + seed * 90u) % 256u);
            px[1] = static_cast<uint8_t>(((x / 40u + y / 40u + seed) % 2u) * 200u + 30u);
            px[2] = static_cast<uint8_t>(y * 255u / height);
            px[3] = 255;
        }
    }
    return p;
}

// The host's own passes over one frame on one thread, without OBS: A to
// straight colour, then A over B into premultiplied bytes, for an A half
// opaque and half transparent (as the effect leaves it half way). Median of
// 7, in milliseconds. On all cores they share the frame's rows.
double HostPassesOneThread(uint32_t width, uint32_t height) {
    const size_t n = static_cast<size_t>(width) * height;
    const obstest::Picture a = Pattern(width, height, 1), b = Pattern(width, height, 2);
    std::vector<Pixel8> top(n), effect(n);
    for (size_t i = 0; i < n; ++i) effect[i] = Pixel8{static_cast<uint8_t>(i % width < width / 2 ? 255 : 0), 1, 2, 3};
    std::vector<uint8_t> out(n * 4);
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = std::chrono::steady_clock::now();
        zt::obs::UnpremultiplyRow(a.rgba.data(), top.data(), n);
        zt::obs::ComposeRow(effect.data(), b.rgba.data(), out.data(), n);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT [ROUNDS]\n", argv[0]);
        return 2;
    }
    const auto width = static_cast<uint32_t>(std::atoi(argv[1]));
    const auto height = static_cast<uint32_t>(std::atoi(argv[2]));
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const fs::path folder = fs::temp_directory_path() / ("zt-obs-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    obstest::WritePicture((folder / "a.png").string(), Pattern(width, height, 1));
    obstest::WritePicture((folder / "b.png").string(), Pattern(width, height, 2));

    // 10 fps leaves room for Mesa's software drawing, so that no frame is
    // skipped and the frame time is the work alone.
    obstest::Obs obs(width, height, 10);
    obs_source_t* a = obs.ImageSource("A", (folder / "a.png").string());
    obs_source_t* b = obs.ImageSource("B", (folder / "b.png").string());
    obs_source_t* fade = obs.Transition("fade_transition", "Fade");
    setenv("ZT_RAYCURTAIN_OBS_READBACK", "sync", 1);
    obs_source_t* sync = obs.Transition("zt_raycurtain_transition", "ZT sync");
    setenv("ZT_RAYCURTAIN_OBS_READBACK", "delayed", 1);
    obs_source_t* delayed = obs.Transition("zt_raycurtain_transition", "ZT delayed");
    unsetenv("ZT_RAYCURTAIN_OBS_READBACK");

    struct Entry {
        const char* name;
        obs_source_t* transition;
        std::vector<double> frame;
        std::vector<double> parts[kPartCount];
    };
    std::vector<Entry> entries = {{"Fade", fade, {}, {}},
                                  {"ZT Raycurtain, synchronous readback", sync, {}, {}},
                                  {"ZT Raycurtain, readback one frame late", delayed, {}, {}}};
    std::vector<double> addedSync, addedDelayed, copies;
    for (int round = 0; round < rounds; ++round) {
        for (Entry& e : entries) {
            obs_transition_set(e.transition, a);
            obs_set_output_source(0, e.transition);
            obs_transition_start(e.transition, OBS_TRANSITION_MODE_MANUAL, 0, b);
            obs_transition_set_manual_time(e.transition, 0.5f);
            obs.WaitFrames(5);
            const Parts before = std::string(e.name) == "Fade" ? Parts{} : TimesOf(e.transition);
            // OBS averages its frame time over each second: two whole seconds
            // in this state give a window of this transition alone.
            std::this_thread::sleep_for(std::chrono::milliseconds(2300));
            e.frame.push_back(static_cast<double>(obs_get_average_frame_time_ns()) / 1e6);
            if (std::string(e.name) != "Fade") {
                const Parts after = TimesOf(e.transition);
                const double n = static_cast<double>(std::max(1LL, after.frames - before.frames));
                for (size_t i = 0; i < kPartCount; ++i) e.parts[i].push_back((after.ms[i] - before.ms[i]) / n);
            }
            obs_transition_set(e.transition, a);
        }
        addedSync.push_back(entries[1].frame.back() - entries[0].frame.back());
        addedDelayed.push_back(entries[2].frame.back() - entries[0].frame.back());
        copies.push_back(CopyAlone(width, height));
    }
    obs_set_output_source(0, nullptr);

    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("\n%ux%u, %d rounds alternating, %u cores, LP_NUM_THREADS=%s (Mesa llvmpipe)\n", width, height,
                rounds, cores, std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "(all)");
    std::printf("the host's conversions and composite on one thread, without OBS: %.2f ms a frame\n",
                HostPassesOneThread(width, height));
    const Spread copy = Of(copies);
    std::printf("one staging copy of a finished %ux%u texture alone: %.2f ms (%.2f .. %.2f)\n", width, height,
                copy.median, copy.low, copy.high);
    for (const Entry& e : entries) {
        std::printf("%s\n", e.name);
        Print("OBS graphics-thread time per frame", e.frame);
        if (e.parts[0].empty()) continue;
        static const char* const kLabels[] = {"stage both sources (with Mesa's drawing of them)",
                                              "A to straight colour", "the effect (module)",
                                              "A over B, premultiplied, into the texture",
                                              "texture upload (unmap)"};
        for (size_t i = 0; i < kPartCount; ++i) Print(kLabels[i], e.parts[i]);
        // Ours without Mesa's drawing of the two sources: two copies
        // instead of the whole staging time.
        std::vector<double> ours, host;
        for (size_t r = 0; r < e.parts[0].size(); ++r) {
            double sum = 2.0 * copies[r];
            for (size_t i = 1; i < kPartCount; ++i) sum += e.parts[i][r];
            ours.push_back(sum);
            host.push_back(sum - e.parts[2][r]);
        }
        Print("ours added (2 copies + the rest), Mesa excluded", ours);
        Print("  of which the host's work (all but the module)", host);
    }
    std::printf("Frame time added over Fade (includes Mesa drawing our texture)\n");
    Print("synchronous readback", addedSync);
    Print("readback one frame late", addedDelayed);
    std::printf("load average while measuring: see uptime; machine shared\n");

    for (obs_source_t* s : {fade, sync, delayed, a, b}) obs_source_release(s);
    fs::remove_all(folder);
    return 0;
}
