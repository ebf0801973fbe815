// zt_bench: renders 1920x1080 frames through the module's MainEntry, driven
// by the stand-in host as a compositing host drives it, for every shape,
// direction and depth at several completions, draft and high quality, at one
// thread and at several thread counts. The floor is a parallel copy of the
// same frame through the host's CopyWorld, banded over the same pool.
//
// Counters: fps (frames per second) and time_px_thread (seconds per pixel
// per thread: wall time x threads / pixels, so perfect scaling keeps it flat).
//
// Besides the Google Benchmark flags:
//   --module=PATH        the module to load (default: the one built here)
//   --threads=LIST       thread counts, e.g. 1,8,15 (default 1 and all cores)
//   --scaling=LIST       extra thread counts for Round forward 8-bit at 50 %
//                        and the copy floor (default 2,4,8)
//   --hashes             print a hash of every frame instead of timing it
//   --render-once=REQUEST   render one frame and exit, no timing (for callgrind):
//                        REQUEST = shape,direction,depth,completion,quality,threads[,empty]
//                        e.g. round,forward,8,50,draft,1 ; "empty" renders a
//                        0x0 extent, so the difference of two counts is the
//                        per-pixel cost alone.
#include "bench_common.h"
#include "standin/host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Config;
using bench::kHeight;
using bench::kWidth;
using bench::MakeLayer;
using bench::Name;

constexpr double kPixels = double{kWidth} * kHeight;

// What every benchmark shares: the module, one host per thread count (each
// with its pool, living for the whole run) and the two layers.
struct Shared {
    std::string modulePath = ZT_BENCH_MODULE;
    std::unique_ptr<standin::Module> module;
    std::map<unsigned, std::unique_ptr<standin::Host>> hosts;
    standin::Frame layer8;
    standin::Frame layer16;

    standin::Host& HostFor(unsigned threads) {
        auto& host = hosts[threads];
        if (!host) host = std::make_unique<standin::Host>(threads);
        return *host;
    }
    standin::Frame& Layer(standin::Depth depth) {
        standin::Frame& layer = depth == standin::Depth::Bits16 ? layer16 : layer8;
        if (layer.width() == 0) layer = MakeLayer(depth);
        return layer;
    }
};

Shared& State() {
    static Shared shared;
    return shared;
}

using bench::Configure;
using bench::ParamIndex;

void RenderBench(benchmark::State& state, Config c, unsigned threads) {
    Shared& shared = State();
    standin::Host& host = shared.HostFor(threads);
    standin::Effect effect(host, *shared.module);
    Configure(effect, c);
    standin::Frame& input = shared.Layer(c.depth);
    standin::Frame output(kWidth, kHeight, c.depth);
    standin::RenderSettings settings;
    settings.quality = c.high ? 1 : 0;
    for (auto _ : state) {
        bench::MarkChanged(input);  // a new video frame each time: no table kept
        const HostErr code = effect.Render(input, output, settings);
        if (code != HostErrNone) {
            state.SkipWithError(("render failed with code " + std::to_string(code)).c_str());
            break;
        }
        benchmark::ClobberMemory();
    }
    const auto frames = static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["time_px_thread"] = benchmark::Counter(frames * kPixels / host.threads(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The floor: the same frame copied through CopyWorld, in as many row bands
// as the render's iteration would use, on the same pool.
void CopyBench(benchmark::State& state, standin::Depth depth, unsigned threads) {
    Shared& shared = State();
    standin::Host& host = shared.HostFor(threads);
    const standin::Frame& input = shared.Layer(depth);
    standin::Frame output(kWidth, kHeight, depth);
    const UtilityServices& utils = host.utilities();
    const size_t bands = std::max<size_t>(1, host.threads() * 4);
    const int32_t rowsPerBand = static_cast<int32_t>((kHeight + bands - 1) / bands);
    std::vector<HostErr> codes(bands, HostErrNone);
    const std::function<void(size_t)> body = [&](size_t band) {
        const int32_t top = static_cast<int32_t>(band) * rowsPerBand;
        const Rect rect{0, top, kWidth, std::min(kHeight, top + rowsPerBand)};
        if (rect.top >= rect.bottom) return;
        codes[band] = utils.CopyWorld(nullptr, &input.world(), &output.world(), &rect, &rect);
    };
    for (auto _ : state) {
        host.pool().Run(bands, body);
        for (HostErr code : codes) {
            if (code != HostErrNone) {
                state.SkipWithError(("CopyWorld failed with code " + std::to_string(code)).c_str());
                return;
            }
        }
        benchmark::ClobberMemory();
    }
    const auto frames = static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["time_px_thread"] = benchmark::Counter(frames * kPixels / host.threads(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<unsigned> ParseList(const std::string& text) {
    std::vector<unsigned> values;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ',')) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || v == 0 || v > 1024)
            throw standin::HostError("not a thread count: \"" + item + "\"");
        values.push_back(static_cast<unsigned>(v));
    }
    return values;
}

void AddUnique(std::vector<unsigned>& list, unsigned v) {
    if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

uint64_t Fnv(const standin::Frame& frame) {
    uint64_t h = 1469598103934665603ull;
    const size_t pixelBytes = frame.depth() == standin::Depth::Bits16 ? sizeof(Pixel16) : sizeof(Pixel8);
    for (int32_t y = 0; y < frame.height(); ++y) {
        const auto* p = frame.depth() == standin::Depth::Bits16
                            ? reinterpret_cast<const unsigned char*>(frame.Row16(y))
                            : reinterpret_cast<const unsigned char*>(frame.Row8(y));
        for (size_t i = 0; i < static_cast<size_t>(frame.width()) * pixelBytes; ++i) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    return h;
}

// One hash per benchmarked frame, at one thread and at all cores, plus a
// variant with the other parameters moved off their defaults and one that
// also keeps the sampled colour ("Color from Source"), so the samplers'
// colour is guarded too: a fast host must not change a bit, and neither may
// the thread count.
int PrintHashes(const std::vector<Config>& configs, unsigned cores) {
    Shared& shared = State();
    int status = 0;
    for (const Config& c : configs) {
        for (int variant = 0; variant < 3; ++variant) {
            uint64_t first = 0;
            for (unsigned threads : {1u, cores}) {
                standin::Effect effect(shared.HostFor(threads), *shared.module);
                Configure(effect, c);
                if (variant >= 1) {
                    effect.SetAngle(ParamIndex(effect, "Direction"), 33.0);
                    effect.SetPoint(ParamIndex(effect, "Center"), 700.25, 400.75);
                    effect.SetSlider(ParamIndex(effect, "Intensity"), 150.0);
                    effect.SetCheckbox(ParamIndex(effect, "Color from Source"), variant == 2);
                }
                const standin::Frame& input = shared.Layer(c.depth);
                standin::Frame output(kWidth, kHeight, c.depth);
                standin::RenderSettings settings;
                settings.quality = c.high ? 1 : 0;
                const HostErr code = effect.Render(input, output, settings);
                const uint64_t h = Fnv(output) ^ static_cast<uint32_t>(code);
                if (threads == 1) {
                    first = h;
                    std::printf("%s/v%d %016llx\n", Name(c).c_str(), variant, static_cast<unsigned long long>(h));
                } else if (h != first) {
                    std::printf("%s/v%d differs at %u threads: %016llx\n", Name(c).c_str(), variant, threads,
                                static_cast<unsigned long long>(h));
                    status = 1;
                }
            }
        }
    }
    return status;
}

// shape,direction,depth,completion,quality,threads[,empty]
int RenderOnce(const std::string& desc) {
    std::vector<std::string> f;
    std::stringstream s(desc);
    std::string item;
    while (std::getline(s, item, ',')) f.push_back(item);
    if (f.size() < 6 || f.size() > 7) throw standin::HostError("--render-once needs 6 or 7 fields: " + desc);
    Config c;
    c.shape = f[0] == "doors" ? 1 : f[0] == "round" ? 2 : f[0] == "square" ? 3 : 0;
    if (c.shape == 0) throw standin::HostError("unknown shape \"" + f[0] + "\"");
    if (f[1] != "forward" && f[1] != "reverse") throw standin::HostError("unknown direction \"" + f[1] + "\"");
    c.reverse = f[1] == "reverse";
    if (f[2] != "8" && f[2] != "16") throw standin::HostError("depth must be 8 or 16");
    c.depth = f[2] == "16" ? standin::Depth::Bits16 : standin::Depth::Bits8;
    c.completion = std::atof(f[3].c_str());
    if (f[4] != "draft" && f[4] != "high") throw standin::HostError("quality must be draft or high");
    c.high = f[4] == "high";
    const unsigned threads = ParseList(f[5]).at(0);
    const bool empty = f.size() == 7 && f[6] == "empty";
    if (f.size() == 7 && !empty) throw standin::HostError("the seventh field can only be \"empty\"");

    Shared& shared = State();
    standin::Host host(threads);
    standin::Effect effect(host, *shared.module);
    Configure(effect, c);
    const standin::Frame& input = shared.Layer(c.depth);
    standin::Frame output(kWidth, kHeight, c.depth);
    standin::RenderSettings settings;
    settings.quality = c.high ? 1 : 0;
    if (empty) settings.extent = Rect{0, 0, 0, 0};
    const HostErr code = effect.Render(input, output, settings);
    if (code != HostErrNone) {
        std::fprintf(stderr, "zt_bench: render failed with code %d\n", code);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        std::vector<unsigned> threads{1, cores};
        std::vector<unsigned> scaling{2, 4, 8};
        std::string once;
        bool hashes = false;
        std::vector<char*> rest{argv[0]};
        Shared& shared = State();
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("--module=", 0) == 0)
                shared.modulePath = arg.substr(9);
            else if (arg.rfind("--threads=", 0) == 0)
                threads = ParseList(arg.substr(10));
            else if (arg.rfind("--scaling=", 0) == 0)
                scaling = arg.size() > 10 ? ParseList(arg.substr(10)) : std::vector<unsigned>{};
            else if (arg == "--hashes")
                hashes = true;
            else if (arg.rfind("--render-once=", 0) == 0)
                once = arg.substr(14);
            else
                rest.push_back(argv[i]);
        }
        shared.module = std::make_unique<standin::Module>(standin::Module::Load(shared.modulePath));
        if (!once.empty()) return RenderOnce(once);

        std::vector<Config> configs;
        for (int32_t shape = 1; shape <= 3; ++shape)
            for (bool reverse : {false, true})
                for (auto depth : {standin::Depth::Bits8, standin::Depth::Bits16})
                    for (double completion : {25.0, 50.0, 75.0})
                        for (bool high : {false, true}) {
                            if (high && shape != 1) continue;  // only Doors samples differently
                            configs.push_back({shape, reverse, depth, completion, high});
                        }
        if (hashes) return PrintHashes(configs, cores);

        int restCount = static_cast<int>(rest.size());
        benchmark::Initialize(&restCount, rest.data());
        if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;

        auto addRender = [](const Config& c, unsigned t) {
            benchmark::RegisterBenchmark((Name(c) + "/threads:" + std::to_string(t)).c_str(),
                                         [c, t](benchmark::State& state) { RenderBench(state, c, t); })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        };
        auto addCopy = [](standin::Depth depth, unsigned t) {
            const std::string name = std::string("Copy/") + (depth == standin::Depth::Bits16 ? "16" : "8") +
                                     "bit/threads:" + std::to_string(t);
            benchmark::RegisterBenchmark(name.c_str(), [depth, t](benchmark::State& state) {
                CopyBench(state, depth, t);
            })->UseRealTime()->Unit(benchmark::kMillisecond);
        };

        std::vector<unsigned> all = threads;
        for (unsigned t : scaling) AddUnique(all, t);
        std::sort(all.begin(), all.end());
        for (unsigned t : all) {
            const bool main = std::find(threads.begin(), threads.end(), t) != threads.end();
            for (const Config& c : configs) {
                const bool scalingCase =
                    c.shape == 2 && !c.reverse && c.depth == standin::Depth::Bits8 && c.completion == 50.0;
                if (main || scalingCase) addRender(c, t);
            }
            for (auto depth : {standin::Depth::Bits8, standin::Depth::Bits16}) addCopy(depth, t);
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zt_bench: %s\n", e.what());
        return 1;
    }
}
