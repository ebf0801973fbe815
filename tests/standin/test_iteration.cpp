// Pixel iteration and the thread pool: coverage, result codes, threading by
// the module's flag, progress and the area tables shared by worker threads.
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace standin::test {
namespace {

// A module that only declares its flags.
template <uint32_t Flags2>
HostErr FlagsOnly(uint32_t command, const InputRecord*, OutputRecord* out, const ParamDef* const*, void*) {
    if (command == CommandGlobalSetup) {
        out->flags |= HostFlagsDeepColor;
        // Both variants declare deep colour, so the threading flag is the only difference between
        // kThreaded and kSingle.
        out->flags2 |= Flags2;
    }
    if (command == CommandParamsSetup) out->numParams = 1;
    return 0;
}
constexpr auto kThreaded = FlagsOnly<HostFlags2MultiThreadedRender>;
constexpr auto kSingle = FlagsOnly<0>;

// Builds the record a module would get with a command, so that tests can call the services
// directly. It stores pointers into the host, which must therefore outlive it.
InputRecord InputFor(Host& host, const Effect& effect) {
    InputRecord in{};
    in.effectRef = effect.effectRef();
    in.utils = &host.utilities();
    in.basic = &host.basicSuite();
    return in;
}

// Gives the kernels both frames, so they can compare addresses and not just values. A null source
// stands for an iteration without one.
struct Probe {
    const Frame* source;
    Frame* dest;
};

// Counts its calls in the alpha channel and marks wrong pixel references.
HostErr Count8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out) {
    const Probe& p = *static_cast<const Probe*>(ref);
    const bool inSource = p.source && x < p.source->width() && y < p.source->height();
    // Outside the source, or without one, the kernel still gets a readable pixel whose channels
    // are all zero, never a null pointer.
    const bool inOk = inSource ? in == &p.source->Row8(y)[x] : (*in == Pixel8{0, 0, 0, 0});
    const bool outOk = out == &p.dest->Row8(y)[x];
    // Adds instead of setting, so a second visit leaves 2 and is caught; a skipped pixel stays at
    // 0.
    out->alpha = static_cast<uint8_t>(out->alpha + 1);
    // 1 means both references were right. 0xEE merely has to differ from 1 and from the 0 of a
    // pixel that was not visited.
    out->green = inOk && outOk ? 1 : 0xEE;
    return 0;
}

HostErr Count16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out) {
    const Probe& p = *static_cast<const Probe*>(ref);
    const bool inSource = p.source && x < p.source->width() && y < p.source->height();
    // Same rule as in Count8, with the 16-bit rows.
    const bool inOk = inSource ? in == &p.source->Row16(y)[x] : (*in == Pixel16{0, 0, 0, 0});
    const bool outOk = out == &p.dest->Row16(y)[x];
    out->alpha = static_cast<uint16_t>(out->alpha + 1);
    out->green = inOk && outOk ? 1 : 0xEE;
    return 0;
}

struct CoverageCase {
    const char* what;
    bool hasArea;
    Rect area;
    int32_t sourceW, sourceH;  // 0: no source
    Rect expected;             // pixels visited, destination 300 x 200
};

// The visited pixels are the area clipped to the destination: {-5, -7, 305, 260} becomes {0, 0,
// 300, 200}. The source size does not clip anything, as the smaller source shows. An inverted area
// counts as empty here, whereas CopyWorld and FillWorld refuse such a rectangle.
const CoverageCase kCoverage[] = {
    {"inner rectangle", true, {3, 2, 290, 195}, 300, 200, {3, 2, 290, 195}},
    {"clipped to the destination", true, {-5, -7, 305, 260}, 300, 200, {0, 0, 300, 200}},
    {"no area: whole destination", false, {}, 300, 200, {0, 0, 300, 200}},
    {"one row", true, {0, 199, 300, 200}, 300, 200, {0, 199, 300, 200}},
    {"empty", true, {100, 100, 100, 150}, 300, 200, {0, 0, 0, 0}},
    {"outside", true, {400, 0, 500, 10}, 300, 200, {0, 0, 0, 0}},
    {"inverted", true, {50, 60, 40, 50}, 300, 200, {0, 0, 0, 0}},
    {"smaller source", true, {0, 0, 300, 200}, 120, 90, {0, 0, 300, 200}},
    {"no source", true, {10, 10, 20, 20}, 0, 0, {10, 10, 20, 20}},
};

// Runs the whole table for one pixel type and one entry function. The counts are exact because
// each case gets a new destination that starts at zero.
template <class P>
void CheckCoverage(Host& host, EntryFunc entry) {
    Effect effect(host, entry);
    const InputRecord input = InputFor(host, effect);
    const Depth depth = std::is_same_v<P, Pixel16> ? Depth::Bits16 : Depth::Bits8;
    for (const CoverageCase& c : kCoverage) {
        Frame dest(300, 200, depth, 3);
        const Frame source = c.sourceW ? Pattern(c.sourceW, c.sourceH, depth, 3) : Frame();
        // The probe and src must agree on whether there is a source, or the kernel would expect
        // the wrong kind of input pixel.
        const Probe probe{c.sourceW ? &source : nullptr, &dest};
        const World* src = c.sourceW ? &source.world() : nullptr;
        const Rect* area = c.hasArea ? &c.area : nullptr;
        HostErr code;
        if constexpr (std::is_same_v<P, Pixel16>)
            code = host.utilities().IteratePixels16(&input, 0, 200, src, area, &probe, Count16, &dest.world());
        else
            code = host.utilities().IteratePixels8(&input, 0, 200, src, area, &probe, Count8, &dest.world());
        // Empty, outside and inverted areas must report success too.
        ASSERT_EQ(code, HostErrNone) << c.what;
        for (int32_t y = 0; y < 200; ++y) {
            // 303 is the width plus the 3 pixels of padding. Every expected rectangle ends at
            // column 300 or before, so the padding has to stay zero.
            for (int32_t x = 0; x < 303; ++x) {  // the row padding included
                P p;
                if constexpr (std::is_same_v<P, Pixel16>)
                    p = dest.Row16(y)[x];
                else
                    p = dest.Row8(y)[x];
                const bool inside =
                    x >= c.expected.left && x < c.expected.right && y >= c.expected.top && y < c.expected.bottom;
                ASSERT_EQ(p.alpha, inside ? 1 : 0) << c.what << " at " << x << ", " << y;
                ASSERT_EQ(p.green, inside ? 1 : 0) << c.what << " wrong pixel reference at " << x << ", " << y;
            }
        }
    }
}

TEST(IteratePixels, VisitsEachPixelOfTheClippedAreaOnce) {
    Host single(1);
    CheckCoverage<Pixel8>(single, kSingle);
    // Four threads and the threading flag together allow the work to be split, which is where a
    // row could be skipped or done twice.
    Host pooled(4);
    CheckCoverage<Pixel8>(pooled, kThreaded);
    CheckCoverage<Pixel16>(pooled, kThreaded);
}

TEST(IteratePixels, RefusesBadArguments) {
    Host host(2);
    Effect effect(host, kThreaded);
    const InputRecord input = InputFor(host, effect);
    Frame f8(4, 4, Depth::Bits8);
    Frame f16(4, 4, Depth::Bits16);
    World foreign{};
    const Probe probe{nullptr, &f8};
    const auto& u = host.utilities();
    // Each refused call has one thing wrong: no pixel function, no destination, a destination of
    // the wrong depth, a source of the wrong depth, and a destination that no Frame owns.
    EXPECT_EQ(u.IteratePixels8(&input, 0, 1, nullptr, nullptr, &probe, nullptr, &f8.world()), HostErrBadArgument);
    EXPECT_EQ(u.IteratePixels8(&input, 0, 1, nullptr, nullptr, &probe, Count8, nullptr), HostErrBadArgument);
    EXPECT_EQ(u.IteratePixels8(&input, 0, 1, nullptr, nullptr, &probe, Count8, &f16.world()), HostErrBadArgument);
    EXPECT_EQ(u.IteratePixels8(&input, 0, 1, &f16.world(), nullptr, &probe, Count8, &f8.world()), HostErrBadArgument);
    EXPECT_EQ(u.IteratePixels8(&input, 0, 1, nullptr, nullptr, &probe, Count8, &foreign), HostErrBadArgument);
    // Without an InputRecord the host still iterates, on the calling thread.
    EXPECT_EQ(u.IteratePixels8(nullptr, 0, 1, nullptr, nullptr, &probe, Count8, &f8.world()), HostErrNone);
    // Exactly 1 shows that the accepted call reached the last pixel and that the refused calls
    // before it did not run the kernel there.
    EXPECT_EQ(f8.Row8(3)[3].alpha, 1);
}

// Fails at a few pixels; every pixel still counts its call.
HostErr FailSome(const void*, int32_t x, int32_t y, const Pixel8*, Pixel8* out) {
    // Counts before any return, so failing pixels are included in the check for full coverage.
    out->alpha = static_cast<uint8_t>(out->alpha + 1);
    if (x == 10 && y == 190) return 9;
    if (x == 250 && y == 150) return 7;
    if (x == 0 && y == 21) return 3;
    // (299, 20) comes before (0, 21) because the row decides first, even though its column is the
    // highest. Other threads may meet 3, 7 or 9 sooner in time, but 5 must win.
    if (x == 299 && y == 20) return 5;  // first in row order
    return 0;
}

TEST(IteratePixels, ReturnsTheFirstFailingCodeInRowOrder) {
    for (unsigned threads : {1u, 3u, 8u}) {
        Host host(threads);
        Effect effect(host, kThreaded);
        const InputRecord input = InputFor(host, effect);
        // Thread timing differs from run to run, so repeating makes a result that depends on
        // timing more likely to show.
        for (int run = 0; run < 10; ++run) {
            Frame dest(300, 200, Depth::Bits8);
            ASSERT_EQ(host.utilities().IteratePixels8(&input, 0, 200, nullptr, nullptr, nullptr, FailSome,
                                                      &dest.world()),
                      5)
                << threads << " threads";
            // A failure does not cut the iteration short: each pixel is still visited once, those
            // after the failing one included.
            for (int32_t y = 0; y < 200; ++y)
                for (int32_t x = 0; x < 300; ++x) ASSERT_EQ(dest.Row8(y)[x].alpha, 1) << x << ", " << y;
        }
    }
}

// Records which threads ran pixels; the first pixel of each band waits a
// little for a second thread to show up, so a pool that shares work is seen
// doing so.
struct ThreadLog {
    // Guards ids, which several threads insert into.
    std::mutex mutex;
    std::set<std::thread::id> ids;
    // Mirrors the size of ids, so the waiting loop can read it without taking the lock.
    std::atomic<int> seen{0};
    bool wait = false;
};

HostErr LogThread(const void* ref, int32_t x, int32_t, const Pixel8*, Pixel8*) {
    // The service passes the reference as const. Removing that is allowed because the logs in the
    // tests are not const objects.
    auto& log = *static_cast<ThreadLog*>(const_cast<void*>(ref));
    // Only column 0 does any logging, which is once per row for a full-width area and keeps
    // locking rare.
    if (x != 0) return 0;
    {
        // The lock ends with this block, before the wait. If it were held longer, a second thread
        // could not register and the wait would run to its deadline.
        std::lock_guard lock(log.mutex);
        // insert reports true only for a new id, so a thread is counted once however many rows it
        // runs.
        if (log.ids.insert(std::this_thread::get_id()).second) log.seen.fetch_add(1);
    }
    // The deadline lets the loop end when no second thread arrives, so the test can fail instead
    // of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (log.wait && log.seen.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return 0;
}

TEST(IteratePixels, ThreadsOnlyWhenTheModuleDeclaresIt) {
    // All three blocks share this host with four threads, so only the module's flag and the size
    // of the area can change the outcome.
    Host host(4);
    {
        Effect effect(host, kSingle);
        const InputRecord input = InputFor(host, effect);
        Frame dest(512, 512, Depth::Bits8);
        ThreadLog log;
        ASSERT_EQ(host.utilities().IteratePixels8(&input, 0, 1, nullptr, nullptr, &log, LogThread, &dest.world()), 0);
        ASSERT_EQ(log.ids.size(), 1u);
        // A single id is not enough: it has to be the caller's, not that of one worker.
        EXPECT_EQ(*log.ids.begin(), std::this_thread::get_id());
    }
    {
        Effect effect(host, kThreaded);
        const InputRecord input = InputFor(host, effect);
        Frame dest(512, 512, Depth::Bits8);
        ThreadLog log;
        log.wait = true;
        ASSERT_EQ(host.utilities().IteratePixels8(&input, 0, 1, nullptr, nullptr, &log, LogThread, &dest.world()), 0);
        // Two is the least that proves sharing. The scheduler may leave the other threads without
        // a band, so 4 cannot be demanded.
        EXPECT_GE(log.ids.size(), 2u);
    }
    {
        // A small area is one band: no threads for a few pixels.
        Effect effect(host, kThreaded);
        const InputRecord input = InputFor(host, effect);
        // 900 pixels, against 262144 in the blocks above.
        Frame dest(30, 30, Depth::Bits8);
        ThreadLog log;
        ASSERT_EQ(host.utilities().IteratePixels8(&input, 0, 1, nullptr, nullptr, &log, LogThread, &dest.world()), 0);
        EXPECT_EQ(log.ids.size(), 1u);
    }
}

HostErr Nothing(const void*, int32_t, int32_t, const Pixel8*, Pixel8*) { return 0; }

TEST(IteratePixels, ReportsProgressFromTheCallingThread) {
    Host host(4);
    Effect effect(host, kThreaded);
    const InputRecord input = InputFor(host, effect);
    std::vector<std::pair<int32_t, int32_t>> calls;
    bool offThread = false;
    const auto caller = std::this_thread::get_id();
    host.SetProgress([&](int32_t current, int32_t total) {
        // Recorded in a flag and checked after the iteration, on the test's own thread.
        if (std::this_thread::get_id() != caller) offThread = true;
        calls.emplace_back(current, total);
    });
    Frame dest(400, 300, Depth::Bits8);
    // The iteration covers the stretch from 10 to 110 of a larger progress, as one of several
    // passes would.
    ASSERT_EQ(host.utilities().IteratePixels8(&input, 10, 110, nullptr, nullptr, nullptr, Nothing, &dest.world()), 0);
    EXPECT_FALSE(offThread);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::pair<int32_t, int32_t>{110, 110}));
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].second, 110);
        EXPECT_GE(calls[i].first, 10);
        if (i > 0) {
            // Values must rise strictly. Whole numbers from 10 to 110 allow at most 101 reports
            // for the 300 rows, so equal values may not be sent again.
            EXPECT_GT(calls[i].first, calls[i - 1].first);
        }
    }
    // A failing progress callback is reported, not thrown through the module.
    host.SetProgress([](int32_t, int32_t) { throw std::runtime_error("abort"); });
    // The exception is caught on the host side and comes back as a code.
    EXPECT_EQ(host.utilities().IteratePixels8(&input, 0, 1, nullptr, nullptr, nullptr, Nothing, &dest.world()),
              HostErrHostFailure);
}

// Area samples taken by kernels on worker threads (through the iteration's
// shared tables) equal samples taken alone.
struct AreaProbe {
    // The kernel reaches the sampler through this record, as a module would, and passes its effect
    // reference along.
    const InputRecord* input;
    SamplingParams a;
    SamplingParams b;
};

HostErr SampleBoth(const void* ref, int32_t x, int32_t y, const Pixel8*, Pixel8* out) {
    const AreaProbe& p = *static_cast<const AreaProbe*>(ref);
    // Even rows sample a and odd rows sample b, so the tables of two sources are in use during the
    // same iteration.
    const SamplingParams& params = (y & 1) ? p.b : p.a;
    // The offsets put the samples between pixels. In row 0 the y position is -777, just above the
    // first row, so the edge of the source is covered too.
    return p.input->utils->SampleArea8(p.input->effectRef, x * 65536 + 12345, y * 65536 - 777, &params, out);
}

TEST(SampleArea, SharedTablesDuringAnIterationGiveTheSameSamples) {
    const Frame a = Pattern(257, 131, Depth::Bits8, 11);
    const Frame b = Pattern(64, 300, Depth::Bits8, 12);
    Host host(6);
    Effect effect(host, kThreaded);
    const InputRecord input = InputFor(host, effect);
    const AreaProbe probe{&input, Sampling(a, 85000, 46000), Sampling(b, 300000, 20000)};
    // Larger than either source in one direction: rows from 131 on lie below a, and columns from
    // 64 on lie right of b.
    Frame dest(257, 300, Depth::Bits8);
    ASSERT_EQ(host.utilities().IteratePixels8(&input, 0, 1, nullptr, nullptr, &probe, SampleBoth, &dest.world()), 0);
    // Alone, each sample sums its source again: check a grid of them.
    for (int32_t y = 0; y < 300; y += 7) {
        for (int32_t x = 0; x < 257; x += 5) {
            Pixel8 alone{};
            const SamplingParams& params = (y & 1) ? probe.b : probe.a;
            // The null reference keeps this call apart from the effect. Position and choice of
            // source must match SampleBoth exactly, or the comparison means nothing.
            ASSERT_EQ(Host::DefaultUtilities().SampleArea8(nullptr, x * 65536 + 12345, y * 65536 - 777, &params, &alone),
                      0);
            ASSERT_EQ(dest.Row8(y)[x], alone) << x << ", " << y;
        }
    }
}

TEST(ThreadPool, RunsEveryTaskOnceAcrossThreads) {
    ThreadPool pool(4);
    EXPECT_EQ(pool.size(), 4u);
    // Sized once here, since atomics cannot be moved and the vector could not grow later.
    std::vector<std::atomic<int>> hits(1000);
    // 50 rounds on one pool also test the hand-over from one Run to the next. A lost or doubled
    // task shifts a count away from 50.
    for (int round = 0; round < 50; ++round) pool.Run(hits.size(), [&](size_t t) { hits[t].fetch_add(1); });
    for (auto& h : hits) EXPECT_EQ(h.load(), 50);

    // All four take part at once: each task waits for the others.
    std::atomic<int> arrived{0};
    std::atomic<bool> together{true};
    // A thread that holds one task cannot take another until all four have arrived, so this
    // succeeds only if four threads each hold one.
    pool.Run(4, [&](size_t) {
        arrived.fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (arrived.load() < 4)
            if (std::chrono::steady_clock::now() > until) {
                // Gives up after 5 seconds, so a pool with too few active threads fails the test
                // instead of blocking it.
                together = false;
                break;
            }
    });
    EXPECT_TRUE(together.load());
}

TEST(ThreadPool, NestedRunsAndExceptions) {
    ThreadPool pool(3);
    std::atomic<int> inner{0};
    // 6 outer tasks times 5 inner ones make 30. With three threads, all of them can be inside
    // outer tasks, so an inner Run that merely waited for a free thread would deadlock.
    pool.Run(6, [&](size_t) { pool.Run(5, [&](size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 30);
    // An exception that left a thread's function would end the process. The pool has to carry it
    // back to the caller of Run.
    EXPECT_THROW(pool.Run(8, [](size_t t) { if (t == 5) throw std::runtime_error("task"); }), std::runtime_error);
    std::atomic<int> after{0};
    pool.Run(8, [&](size_t) { after.fetch_add(1); });  // still usable
    EXPECT_EQ(after.load(), 8);
}

}  // namespace
}  // namespace standin::test
