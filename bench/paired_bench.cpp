// zt_paired: pairs of renders timed alternately in one process, frame by
// frame, so that both sides of every ratio see the same machine at the same
// moment (on a shared machine two separate runs of one frame can differ by
// 2x). Ours renders through MainEntry and the stand-in host; the peer is
// libavfilter's xfade on the same layer in planar RGB + alpha, with the
// same thread count. Ours is also paired with ours: high against draft
// quality (from a layer that changes every frame, as video does, and from a
// still one, whose area tables the host keeps), 16 against 8 bit, all cores
// against one. Every other render of ours takes its layer as changed.
//
//   zt_paired [--module=PATH] [--rounds=N] [--threads=N] [--quick] [--only=TEXT]
//
//   --rounds=N    measured rounds per pair, after two warm-up rounds (15);
//                 a round renders each side once, in A B and B A order in turn
//   --threads=N   the "all cores" thread count (default: hardware threads)
//   --quick       forward direction only, and no 1080p scaling pair
//   --only=TEXT   only the pairs whose label contains TEXT
//
// Prints per pair the median wall time per pixel of each side (and cycles
// per pixel, where the hardware counters can be read), the processors it
// kept busy (process CPU time per wall time), the median of the
// per-round ratios with their interquartile range, and at the end every
// target as measured / target with met or MISS. Exit code 0, 1 on failure.
#include "bench_common.h"
#include "standin/host.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Config;
using standin::Depth;

// ---- Cycles ----------------------------------------------------------------

// User-space cycles of this process and every thread it starts later
// (opened before any pool exists); unavailable on machines without
// hardware counters, such as most virtual machines.
class Cycles {
public:
    Cycles() {
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_CPU_CYCLES;
        attr.inherit = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        if (fd_ >= 0 && !Read()) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Cycles() {
        if (fd_ >= 0) close(fd_);
    }
    Cycles(const Cycles&) = delete;
    Cycles& operator=(const Cycles&) = delete;
    std::optional<uint64_t> Read() const {
        uint64_t value = 0;
        if (fd_ < 0 || read(fd_, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return std::nullopt;
        return value;
    }

private:
    int fd_ = -1;
};

// ---- The two sides ---------------------------------------------------------

// One side of a pair: renders one frame of `pixels` pixels per call.
struct Side {
    std::string label;
    double pixels = 0;
    std::function<void()> frame;
};

struct Shared {
    std::unique_ptr<standin::Module> module;
    // For the new hosts that share one, as a frei0r plug-in's instances do.
    std::shared_ptr<standin::TableShelf> shelf = std::make_shared<standin::TableShelf>();
    std::map<std::pair<unsigned, bool>, std::unique_ptr<standin::Host>> hosts;
    std::map<std::tuple<Depth, int32_t, int32_t>, std::unique_ptr<standin::Frame>> layers;

    // plain: a host whose services take the plain form of their speed-ups.
    standin::Host& HostFor(unsigned threads, bool plain = false) {
        auto& host = hosts[{threads, plain}];
        if (!host) {
            host = std::make_unique<standin::Host>(threads);
            host->UsePlainPaths(plain);
        }
        return *host;
    }
    standin::Frame& Layer(Depth depth, int32_t width, int32_t height) {
        auto& layer = layers[{depth, width, height}];
        if (!layer) layer = std::make_unique<standin::Frame>(bench::MakeLayer(depth, width, height));
        return *layer;
    }
};

std::string Describe(const Config& c) {
    return std::string(bench::ShapeName(c.shape)) + (c.reverse ? " rev " : " fwd ") +
           (c.depth == Depth::Bits16 ? "16-bit " : "8-bit ") + (c.high ? "high" : "draft");
}

// What ours renders from: a new video frame every time (the layer marked
// changed before each render, so the host sums its area tables again), or
// one still image whose tables the host may keep.
// A new effect instance for every frame: what a command-line render, a
// preview request, a batch task or a new frei0r instance pays for its first
// frame (the instance's setup and its first area tables).
// NewHost: the same with a new host too (its threads and no table memory
// to reuse), as in a process's first render. NewHostSharedShelf: a new
// host that shares its table shelf with the hosts before it, as each
// frei0r instance has a host of its own on the plug-in's one shelf.
enum class Source { Video, Still, NewInstance, NewHost, NewHostSharedShelf };

// How the host runs: its services' speed-ups, or their plain forms.
enum class Paths { Fast, Plain };

Side Ours(Shared& shared, const Config& c, unsigned threads, Source source = Source::Video,
          int32_t width = bench::kWidth, int32_t height = bench::kHeight, Paths paths = Paths::Fast) {
    struct State {
        std::unique_ptr<standin::Effect> effect;
        standin::Frame* input = nullptr;
        standin::Frame output;
        standin::RenderSettings settings;
    };
    auto state = std::make_shared<State>();
    standin::Host& host = shared.HostFor(threads, paths == Paths::Plain);
    state->effect = std::make_unique<standin::Effect>(host, *shared.module);
    bench::Configure(*state->effect, c);
    state->input = &shared.Layer(c.depth, width, height);
    state->output = standin::Frame(width, height, c.depth);
    state->settings.quality = c.high ? 1 : 0;
    Side side;
    side.label = "ours " + Describe(c) + (source == Source::Still ? " still" : "") +
                 (source == Source::NewInstance ? " new instance" : "") +
                 (source == Source::NewHost ? " new host" : "") +
                 (source == Source::NewHostSharedShelf ? " new host, shared shelf" : "") +
                 (paths == Paths::Plain ? " plain" : "") +
                 " t=" + std::to_string(threads);
    side.pixels = double{static_cast<double>(width)} * height;
    const standin::Module* module = shared.module.get();
    auto own = std::make_shared<std::unique_ptr<standin::Host>>();
    const std::shared_ptr<standin::TableShelf> shelf =
        source == Source::NewHostSharedShelf ? shared.shelf : nullptr;
    side.frame = [state, source, c, &host, module, own, threads, shelf] {
        if (source != Source::Still) bench::MarkChanged(*state->input);
        const bool newHost = source == Source::NewHost || source == Source::NewHostSharedShelf;
        if (source == Source::NewInstance || newHost) {
            state->effect.reset();
            if (newHost) {
                own->reset();
                *own = shelf ? std::make_unique<standin::Host>(threads, shelf) : std::make_unique<standin::Host>(threads);
            }
            state->effect = std::make_unique<standin::Effect>(newHost ? **own : host, *module);
            bench::Configure(*state->effect, c);
        }
        const HostErr code = state->effect->Render(*state->input, state->output, state->settings);
        if (code != HostErrNone) throw standin::HostError("render failed with code " + std::to_string(code));
    };
    return side;
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void Check(int code, const std::string& what) {
    if (code < 0) throw std::runtime_error("libavfilter: " + what + ": " + AvError(code));
}

// xfade between two fixed frames, held at half way: the first frame starts
// the transition at time 0 and every later one is half its duration on.
class Xfade {
public:
    Xfade(const std::string& transition, const standin::Frame& layer, unsigned threads) {
        graph_ = avfilter_graph_alloc();
        if (!graph_) throw std::bad_alloc();
        graph_->nb_threads = static_cast<int>(threads);
        graph_->thread_type = AVFILTER_THREAD_SLICE;
        const std::string size = std::to_string(layer.width()) + "x" + std::to_string(layer.height());
        const std::string source = "video_size=" + size + ":pix_fmt=gbrap:time_base=1/" +
                                   std::to_string(kTicksPerSecond) + ":pixel_aspect=1/1:frame_rate=25/1";
        for (int i = 0; i < 2; ++i)
            Check(avfilter_graph_create_filter(&sources_[i], avfilter_get_by_name("buffer"), i ? "b" : "a",
                                               source.c_str(), nullptr, graph_),
                  "buffer source");
        const std::string options = "transition=" + transition + ":duration=" + std::to_string(kDurationSeconds) +
                                    ":offset=0";
        AVFilterContext* xfade = nullptr;
        Check(avfilter_graph_create_filter(&xfade, avfilter_get_by_name("xfade"), "xfade", options.c_str(), nullptr,
                                           graph_),
              "xfade " + transition);
        Check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                           graph_),
              "buffer sink");
        Check(avfilter_link(sources_[0], 0, xfade, 0), "link");
        Check(avfilter_link(sources_[1], 0, xfade, 1), "link");
        Check(avfilter_link(xfade, 0, sink_, 0), "link");
        Check(avfilter_graph_config(graph_, nullptr), "graph");
        if (av_buffersink_get_format(sink_) != AV_PIX_FMT_GBRAP)
            throw std::runtime_error("libavfilter: xfade converts the frames; the pairing would time the conversion");
        for (int i = 0; i < 2; ++i) inputs_[i] = MakeInput(layer, i == 1);
        output_ = av_frame_alloc();
        if (!output_) throw std::bad_alloc();
        Frame();  // time 0: the transition starts
        pts_ = kTicksPerSecond * kDurationSeconds / 2;
    }
    ~Xfade() {
        for (AVFrame*& f : inputs_) av_frame_free(&f);
        av_frame_free(&output_);
        avfilter_graph_free(&graph_);
    }
    Xfade(const Xfade&) = delete;
    Xfade& operator=(const Xfade&) = delete;

    void Frame() {
        for (int i = 0; i < 2; ++i) {
            inputs_[i]->pts = pts_;
            Check(av_buffersrc_add_frame_flags(sources_[i], inputs_[i], AV_BUFFERSRC_FLAG_KEEP_REF), "push");
        }
        ++pts_;
        av_frame_unref(output_);
        Check(av_buffersink_get_frame(sink_, output_), "pull");
    }

    // The share of output pixels nearer the second input than the first:
    // half way, neither none nor all.
    double ShareOfSecond() const {
        int64_t second = 0;
        for (int y = 0; y < output_->height; ++y)
            for (int x = 0; x < output_->width; ++x) {
                int toFirst = 0, toSecond = 0;
                for (int p = 0; p < 4; ++p) {
                    const auto at = [&](const AVFrame* f) { return int{f->data[p][y * f->linesize[p] + x]}; };
                    toFirst += std::abs(at(output_) - at(inputs_[0]));
                    toSecond += std::abs(at(output_) - at(inputs_[1]));
                }
                second += toSecond < toFirst ? 1 : 0;
            }
        return static_cast<double>(second) / (double{static_cast<double>(output_->width)} * output_->height);
    }

private:
    static constexpr int64_t kTicksPerSecond = 1000000;
    static constexpr int64_t kDurationSeconds = 60;

    // The layer as G, B, R, A planes; the second input is its opaque negative.
    static AVFrame* MakeInput(const standin::Frame& layer, bool negative) {
        AVFrame* f = av_frame_alloc();
        if (!f) throw std::bad_alloc();
        f->format = AV_PIX_FMT_GBRAP;
        f->width = layer.width();
        f->height = layer.height();
        Check(av_frame_get_buffer(f, 0), "frame");
        for (int32_t y = 0; y < layer.height(); ++y) {
            const Pixel8* row = layer.Row8(y);
            for (int32_t x = 0; x < layer.width(); ++x) {
                const Pixel8 p = row[x];
                const uint8_t planes[4] = {p.green, p.blue, p.red, p.alpha};
                for (int k = 0; k < 4; ++k) {
                    uint8_t v = planes[k];
                    if (negative) v = k == 3 ? 255 : static_cast<uint8_t>(255 - v);
                    f->data[k][y * f->linesize[k] + x] = v;
                }
            }
        }
        return f;
    }

    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* sources_[2] = {nullptr, nullptr};
    AVFilterContext* sink_ = nullptr;
    AVFrame* inputs_[2] = {nullptr, nullptr};
    AVFrame* output_ = nullptr;
    int64_t pts_ = 0;
};

Side Peer(Shared& shared, const std::string& transition, unsigned threads) {
    auto xfade = std::make_shared<Xfade>(transition, shared.Layer(Depth::Bits8, bench::kWidth, bench::kHeight), threads);
    xfade->Frame();
    const double share = xfade->ShareOfSecond();
    if (share <= 0.02 || share >= 0.98)
        throw std::runtime_error("xfade " + transition + " is not half way: " + std::to_string(share * 100) +
                                 " % of its pixels are the second input's");
    Side side;
    side.label = "xfade " + transition + " t=" + std::to_string(threads);
    side.pixels = double{bench::kWidth} * bench::kHeight;
    side.frame = [xfade] { xfade->Frame(); };
    return side;
}

// ---- The machine's own scaling ---------------------------------------------

// What the processors give work like a ray pixel's (a chain of divisions
// and square roots, no memory traffic, nothing shared): the same steps on
// one thread, or split over N threads that wait between frames. On these
// virtual machines the division and square root units are shared between
// some of the processors, so such work scales worse than additions do.
class DivideSqrtChain {
public:
    static constexpr int64_t kSteps = 8'000'000;  // per frame, all threads together

    explicit DivideSqrtChain(unsigned threads) : threads_(threads) {
        for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { Worker(i); });
    }
    ~DivideSqrtChain() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    DivideSqrtChain(const DivideSqrtChain&) = delete;
    DivideSqrtChain& operator=(const DivideSqrtChain&) = delete;

    void Frame() {
        {
            std::lock_guard lock(mutex_);
            pending_ = threads_ - 1;
            ++generation_;
        }
        start_.notify_all();
        sink_ += Chain(0);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    double Chain(unsigned index) const {
        const int64_t steps = kSteps / threads_ + (index < kSteps % threads_ ? 1 : 0);
        double a = 1.1 + index, b = 1.2, c = 1.3;
        for (int64_t i = 0; i < steps; ++i) {
            a = 1.0 / (a + 1e-9) + std::sqrt(b);
            b = 2.0 / (b + 1.0) + 0.3;
            c = 3.0 / (c + 0.5);
        }
        return a + b + c;
    }
    void Worker(unsigned index) {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                start_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            const double r = Chain(index);
            std::lock_guard lock(mutex_);
            sink_ += r;
            if (--pending_ == 0) done_.notify_one();
        }
    }

    const unsigned threads_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    uint64_t generation_ = 0;
    unsigned pending_ = 0;
    bool stop_ = false;
    double sink_ = 0;  // keeps the chains from being optimised away
    std::vector<std::thread> workers_;
};

Side Floor(unsigned threads) {
    auto chain = std::make_shared<DivideSqrtChain>(threads);
    Side side;
    side.label = "floor divide+sqrt chain t=" + std::to_string(threads);
    side.pixels = static_cast<double>(DivideSqrtChain::kSteps);
    side.frame = [chain] { chain->Frame(); };
    return side;
}

// ---- Pairs, rounds and targets ---------------------------------------------

struct Target {
    double limit;
    bool atLeast;  // the measured value must be >= limit (else <=)
};

// ratio = time(num) / time(den) per round, divided by `divisor` (the thread
// count, for a scaling efficiency).
struct Pair {
    std::string label;
    std::function<Side()> num;
    std::function<Side()> den;
    double divisor = 1.0;
    std::optional<Target> target;
};

struct Stats {
    double median, q1, q3;
};

Stats Quartiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        const double pos = q * static_cast<double>(v.size() - 1);
        const auto lo = static_cast<size_t>(pos);
        const size_t hi = std::min(lo + 1, v.size() - 1);
        return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
    };
    return {at(0.5), at(0.25), at(0.75)};
}

struct Measured {
    std::vector<double> seconds;
    std::vector<double> cycles;
    std::vector<double> busy;  // processor seconds of the process per wall second
};

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Time(const Side& side, const Cycles& cycles, Measured& into) {
    const auto c0 = cycles.Read();
    const double p0 = ProcessSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    side.frame();
    const auto t1 = std::chrono::steady_clock::now();
    const double p1 = ProcessSeconds();
    const auto c1 = cycles.Read();
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    into.seconds.push_back(wall);
    into.busy.push_back((p1 - p0) / wall);
    if (c0 && c1) into.cycles.push_back(static_cast<double>(*c1 - *c0));
}

// Per-pixel time, and how many processors the side kept busy on average
// (below its thread count when the machine's other work took them).
std::string PerPixel(const Side& side, const Measured& m) {
    char text[128];
    const double ns = Quartiles(m.seconds).median * 1e9 / side.pixels;
    const double busy = Quartiles(m.busy).median;
    if (m.cycles.empty())
        std::snprintf(text, sizeof text, "%7.2f ns/px  %5.1f cores busy", ns, busy);
    else
        std::snprintf(text, sizeof text, "%7.2f ns/px %7.1f cycles/px  %5.1f cores busy", ns,
                      Quartiles(m.cycles).median / side.pixels, busy);
    return text;
}

struct Result {
    std::string label;
    double value;
    Target target;
};

std::optional<Result> RunPair(const Pair& pair, int rounds, const Cycles& cycles) {
    const Side num = pair.num();
    const Side den = pair.den();
    Measured mn, md;
    for (int r = 0; r < 2; ++r) {  // warm-up: caches, tables, pools
        num.frame();
        den.frame();
    }
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            Time(num, cycles, mn);
            Time(den, cycles, md);
        } else {
            Time(den, cycles, md);
            Time(num, cycles, mn);
        }
    }
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r)
        ratios.push_back(mn.seconds[static_cast<size_t>(r)] / md.seconds[static_cast<size_t>(r)] / pair.divisor);
    const Stats s = Quartiles(ratios);
    std::printf("%-52s %6.3f  [%5.3f .. %5.3f]\n", pair.label.c_str(), s.median, s.q1, s.q3);
    std::printf("    %-40s %s\n    %-40s %s\n", num.label.c_str(), PerPixel(num, mn).c_str(), den.label.c_str(),
                PerPixel(den, md).c_str());
    if (pair.divisor != 1.0) {
        // Processor time of the one-thread side over the all-threads side:
        // 1 when sharing the work costs nothing, whatever the machine's
        // other work leaves of the wall time.
        std::vector<double> cpu;
        for (size_t r = 0; r < static_cast<size_t>(rounds); ++r)
            cpu.push_back(mn.seconds[r] * mn.busy[r] / (md.seconds[r] * md.busy[r]));
        const Stats c = Quartiles(cpu);
        // The labels without their first word ("ours", "floor").
        const auto bare = [](const std::string& label) { return label.substr(label.find(' ') + 1); };
        std::printf("    processor time, %s / %s: %.3f [%.3f .. %.3f]\n", bare(num.label).c_str(), bare(den.label).c_str(),
                    c.median, c.q1, c.q3);
    }
    std::fflush(stdout);
    if (!pair.target) return std::nullopt;
    return Result{pair.label, s.median, *pair.target};
}

std::vector<Pair> MakePairs(Shared& shared, unsigned all, bool quick) {
    std::vector<Pair> pairs;
    const std::vector<unsigned> counts = all > 1 ? std::vector<unsigned>{1, all} : std::vector<unsigned>{1};
    const auto ours = [&shared](Config c, unsigned t, int32_t w = bench::kWidth, int32_t h = bench::kHeight,
                                Source source = Source::Video) {
        return [&shared, c, t, w, h, source] { return Ours(shared, c, t, source, w, h); };
    };
    const auto still = [&ours](Config c, unsigned t) { return ours(c, t, bench::kWidth, bench::kHeight, Source::Still); };
    const auto fresh = [&ours](Config c, unsigned t) {
        return ours(c, t, bench::kWidth, bench::kHeight, Source::NewInstance);
    };
    const auto plain = [&shared](Config c, unsigned t) {
        return [&shared, c, t] { return Ours(shared, c, t, Source::Video, bench::kWidth, bench::kHeight, Paths::Plain); };
    };
    const auto peer = [&shared](std::string transition, unsigned t) {
        return [&shared, transition, t] { return Peer(shared, transition, t); };
    };
    const Config round{2, false, Depth::Bits8, 50.0, false};
    const Config doors{1, false, Depth::Bits8, 50.0, false};
    const Config square{3, false, Depth::Bits8, 50.0, false};

    // ours fps / theirs fps = their time / our time.
    for (unsigned t : counts) {
        const std::string at = " t=" + std::to_string(t);
        pairs.push_back({"Round fwd 8-bit 50 % fps / xfade circleopen fps" + at, peer("circleopen", t), ours(round, t), 1.0,
                         Target{1.3, true}});
        pairs.push_back({"Doors fwd 8-bit 50 % fps / xfade horzopen fps" + at, peer("horzopen", t), ours(doors, t), 1.0, std::nullopt});
        pairs.push_back({"Doors fwd 8-bit 50 % fps / xfade vertopen fps" + at, peer("vertopen", t), ours(doors, t), 1.0, std::nullopt});
        pairs.push_back({"Square fwd 8-bit 50 % fps / xfade rectcrop fps" + at, peer("rectcrop", t), ours(square, t), 1.0, std::nullopt});
    }
    const std::vector<bool> directions = quick ? std::vector<bool>{false} : std::vector<bool>{false, true};
    for (unsigned t : counts) {
        const std::string at = " t=" + std::to_string(t);
        for (bool reverse : directions)
            for (Depth depth : {Depth::Bits8, Depth::Bits16}) {
                Config draft{1, reverse, depth, 50.0, false};
                Config high = draft;
                high.high = true;
                std::string name = Describe(draft).substr(6);
                name.erase(name.rfind(" draft"));
                // The target is for video; a still layer (a title card, a
                // preview re-rendering one frame) keeps its area tables.
                pairs.push_back({"Doors high / draft time, " + name + at, ours(high, t),
                                 ours(draft, t), 1.0, Target{1.5, false}});
                pairs.push_back({"Doors high / draft time, still layer, " + name + at, still(high, t),
                                 still(draft, t), 1.0, std::nullopt});
            }
    }
    for (unsigned t : counts) {
        const std::string at = " t=" + std::to_string(t);
        for (Depth depth : {Depth::Bits8, Depth::Bits16}) {
            const Config high{1, false, depth, 50.0, true};
            const std::string name = Describe(high).substr(6);
            // A new instance's first frame against a kept instance's next
            // one (both from a new video frame).
            pairs.push_back({"Doors high new instance / kept instance time, " + name + at, fresh(high, t),
                             ours(high, t), 1.0, Target{1.2, false}});
            pairs.push_back({"Doors high new host and instance / kept instance time, " + name + at,
                             ours(high, t, bench::kWidth, bench::kHeight, Source::NewHost), ours(high, t), 1.0,
                             std::nullopt});
            pairs.push_back({"Doors high new host on a shared shelf / kept instance time, " + name + at,
                             ours(high, t, bench::kWidth, bench::kHeight, Source::NewHostSharedShelf), ours(high, t),
                             1.0, std::nullopt});
            // What the area sampler's speed-ups buy: its plain forms (the
            // same frames) against them.
            pairs.push_back({"Doors high host plain paths / fast paths time, " + name + at, plain(high, t),
                             ours(high, t), 1.0, std::nullopt});
        }
    }
    for (unsigned t : counts) {
        const std::string at = " t=" + std::to_string(t);
        for (int32_t shape = 1; shape <= 3; ++shape)
            for (bool reverse : directions)
                for (bool high : {false, true}) {
                    if (high && shape != 1) continue;
                    Config eight{shape, reverse, Depth::Bits8, 50.0, high};
                    Config deep = eight;
                    deep.depth = Depth::Bits16;
                    std::string name = Describe(eight);
                    name.replace(name.find("8-bit "), 6, "");
                    pairs.push_back(
                        {"16-bit / 8-bit time, " + name + at, ours(deep, t), ours(eight, t), 1.0, Target{1.25, false}});
                }
    }
    if (all > 1) {
        const std::string label = " at " + std::to_string(all) + " threads";
        pairs.push_back({"Scaling efficiency, Round fwd 8-bit 3840x2160" + label, ours(round, 1, 3840, 2160),
                         ours(round, all, 3840, 2160), static_cast<double>(all), Target{0.85, true}});
        if (!quick)
            pairs.push_back({"Scaling efficiency, Round fwd 8-bit 1920x1080" + label, ours(round, 1), ours(round, all),
                             static_cast<double>(all), std::nullopt});
        // Beside the target: what the machine gives a division and square
        // root chain with nothing shared, which bounds the kernel's scaling.
        pairs.push_back({"Scaling efficiency, machine floor (divide+sqrt)" + label, [] { return Floor(1); },
                         [all] { return Floor(all); }, static_cast<double>(all), std::nullopt});
    }
    return pairs;
}

unsigned Number(const std::string& text, const char* what, unsigned max) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v == 0 || v > max)
        throw std::invalid_argument(std::string("not a ") + what + ": \"" + text + "\"");
    return static_cast<unsigned>(v);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Cycles cycles;  // before any thread exists, so that it follows them all
        std::string modulePath = ZT_BENCH_MODULE;
        int rounds = 15;
        unsigned all = std::max(1u, std::thread::hardware_concurrency());
        bool quick = false;
        std::string only;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("--module=", 0) == 0)
                modulePath = arg.substr(9);
            else if (arg.rfind("--rounds=", 0) == 0)
                rounds = static_cast<int>(Number(arg.substr(9), "round count", 10000));
            else if (arg.rfind("--threads=", 0) == 0)
                all = Number(arg.substr(10), "thread count", 1024);
            else if (arg == "--quick")
                quick = true;
            else if (arg.rfind("--only=", 0) == 0)
                only = arg.substr(7);
            else {
                std::fprintf(stderr, "zt_paired: unknown argument \"%s\" (see the head of paired_bench.cpp)\n", argv[i]);
                return 2;
            }
        }
        av_log_set_level(AV_LOG_ERROR);
        Shared shared;
        shared.module = std::make_unique<standin::Module>(standin::Module::Load(modulePath));

        std::printf("Paired in one process, alternating frame by frame; %d rounds per pair; %u threads = all cores.\n",
                    rounds, all);
        std::printf("Cycles: %s\n", cycles.Read() ? "user-space hardware cycles of all threads"
                                                  : "not available here (no hardware counters)");
        std::printf("%-52s %6s  [interquartile range]\n", "ratio, median of the rounds", "median");
        std::vector<Result> results;
        for (const Pair& pair : MakePairs(shared, all, quick)) {
            if (!only.empty() && pair.label.find(only) == std::string::npos) continue;
            if (auto r = RunPair(pair, rounds, cycles)) results.push_back(*r);
        }
        std::printf("\nTargets (measured / target)\n");
        for (const Result& r : results) {
            const bool met = r.target.atLeast ? r.value >= r.target.limit : r.value <= r.target.limit;
            std::printf("  %s %-60s %6.3f / %s %.2f\n", met ? "met " : "MISS", r.label.c_str(), r.value,
                        r.target.atLeast ? ">=" : "<=", r.target.limit);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zt_paired: %s\n", e.what());
        return 1;
    }
}
