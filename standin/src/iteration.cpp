// Pixel iteration: bands of rows on the pool, progress, the first failing
// code in row order.
#include "services.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace standin::detail {

namespace {

thread_local AreaCache* tlsIterationAreaCache = nullptr;

template <class P, class Fn>
HostErr Iterate(const InputRecord* input, int32_t progressBase, int32_t progressFinal, const World* source,
                const Rect* area, const void* ref, Fn fn, World* dest) noexcept {
    try {
        if (!fn || !dest) return HostErrBadArgument;
        Frame* out = FrameOfDepth<P>(dest);
        if (!out) return HostErrBadArgument;
        const Frame* in = nullptr;
        if (source) {
            in = FrameOfDepth<P>(source);
            if (!in) return HostErrBadArgument;
        }
        const Rect r = area ? *area : WholeOf(*out);
        const int32_t left = std::max(r.left, 0);
        const int32_t top = std::max(r.top, 0);
        const int32_t right = std::min(r.right, out->width());
        const int32_t bottom = std::min(r.bottom, out->height());
        if (left >= right || top >= bottom) return HostErrNone;

        Effect::Impl* effect = input ? EffectOf(input->effectRef) : nullptr;
        Host::Impl* host = effect ? effect->self.host : nullptr;
        const bool threaded = effect && (effect->global.flags2 & HostFlags2MultiThreadedRender) != 0 &&
                              host->pool.size() > 1;

        const int64_t width = int64_t{right} - left;
        const int64_t rows = int64_t{bottom} - top;
        const RowBands bands = CutIntoBands(width, top, bottom);
        const size_t tasks = bands.count();
        std::vector<HostErr> codes(tasks, HostErrNone);

        // Area tables hold for this iteration (no source is written while it
        // runs), those of the render's input layer for as long as its pixels
        // stay the same (AreaCache); a nested iteration shares its parent's.
        // Their storage stays with the instance, so the next render sums
        // into memory already mapped.
        bool ownsCache = false;
        if (effect) {
            AreaCache* none = nullptr;
            ownsCache = effect->areaCache.compare_exchange_strong(none, &effect->areaTables);
            if (ownsCache) effect->areaTables.Begin(effect->layer);
        }
        struct DropCache {
            Effect::Impl* effect;
            bool owns;
            ~DropCache() {
                if (owns) effect->areaCache.store(nullptr);
            }
        } dropCache{effect, ownsCache};
        // Without an effect the tables live as long as the iteration (or its
        // outermost parent), so that a sampler called without an effect
        // reference still sums each source once, not once per call.
        std::optional<AreaCache> ownTables;
        AreaCache* tables = effect ? &effect->areaTables : IterationAreaCache();
        if (!tables) {
            ownTables.emplace();
            ownTables->Begin();
            tables = &*ownTables;
        }

        ActiveCall call{host, effect};
        ActiveCall* callerCall = CurrentCall();
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int64_t> rowsDone{0};
        int64_t reported = -1;  // written by the calling thread only
        auto report = [&](int64_t done) {
            if (!host || !host->progress || done == reported) return;
            reported = done;
            const int64_t span = int64_t{progressFinal} - progressBase;
            host->progress(static_cast<int32_t>(progressBase + span * done / rows), progressFinal);
        };

        const int32_t sourceWidth = in ? in->width() : 0;
        const int32_t sourceHeight = in ? in->height() : 0;
        auto body = [&](size_t task) {
            const bool onCaller = std::this_thread::get_id() == caller;
            ActiveCallScope scope(onCaller ? callerCall : &call);
            struct TablesScope {
                AreaCache* saved;
                explicit TablesScope(AreaCache* tables) : saved(IterationAreaCache()) { IterationAreaCache() = tables; }
                ~TablesScope() { IterationAreaCache() = saved; }
                TablesScope(const TablesScope&) = delete;
                TablesScope& operator=(const TablesScope&) = delete;
            } tablesScope(tables);
            static constexpr P kBlack{};
            const int64_t first = bands.BandFirst(task);
            const int64_t last = bands.BandEnd(task);
            HostErr code = HostErrNone;
            // The per-pixel loop is a call and pointer increments; a failing
            // pixel keeps the first code of the band.
            const auto keep = [&code](HostErr c) {
                if (c != HostErrNone) [[unlikely]] {
                    if (code == HostErrNone) code = c;
                }
            };
            // Locals, not captures: the loop keeps them in registers across
            // the calls instead of reading them back through the closure.
            const Fn pixel = fn;
            const void* const pixelRef = ref;
            const int32_t begin = left;
            const int32_t end = right;
            for (auto y = static_cast<int32_t>(first); y < last; ++y) {
                P* dst = RowOf<P>(*out, y) + begin;
                const P* row = in && y < sourceHeight ? RowOf<P>(*in, y) : nullptr;
                const int32_t split = row ? std::clamp(sourceWidth, begin, end) : begin;
                const P* src = split > begin ? row + begin : nullptr;
                int32_t x = begin;
                for (; x < split; ++x, ++src, ++dst) keep(pixel(pixelRef, x, y, src, dst));
                for (; x < end; ++x, ++dst) keep(pixel(pixelRef, x, y, &kBlack, dst));
            }
            codes[task] = code;
            const int64_t done = rowsDone.fetch_add(last - first) + (last - first);
            if (onCaller) report(done);
        };

        if (threaded) {
            host->pool.Run(tasks, body);
        } else {
            for (size_t task = 0; task < tasks; ++task) body(task);
        }
        report(rows);
        // Tasks are bands in row order, so the first failing band holds the
        // first failing pixel in row order.
        for (HostErr c : codes)
            if (c != HostErrNone) return c;
        return HostErrNone;
    } catch (const std::bad_alloc&) {
        return HostErrNoMemory;
    } catch (...) {
        return HostErrHostFailure;
    }
}

}  // namespace

AreaCache*& IterationAreaCache() { return tlsIterationAreaCache; }

size_t IterationBytes(int64_t width, int64_t rows) {
    if (width <= 0 || rows <= 0) return 0;
    return CutIntoBands(width, 0, rows).count() * sizeof(HostErr);
}

HostErr IteratePixels8(const InputRecord* input, int32_t progressBase, int32_t progressFinal, const World* source,
                       const Rect* area, const void* ref, PixelFunc8 fn, World* dest) {
    return Iterate<Pixel8>(input, progressBase, progressFinal, source, area, ref, fn, dest);
}

HostErr IteratePixels16(const InputRecord* input, int32_t progressBase, int32_t progressFinal, const World* source,
                        const Rect* area, const void* ref, PixelFunc16 fn, World* dest) {
    return Iterate<Pixel16>(input, progressBase, progressFinal, source, area, ref, fn, dest);
}

}  // namespace standin::detail

namespace standin {

RowBands CutIntoBands(int64_t width, int64_t first, int64_t end) {
    RowBands bands;
    bands.first = first;
    bands.end = end;
    bands.rowsPerBand = width > 0 ? std::max<int64_t>(1, (kPixelsPerBand + width - 1) / width) : 1;
    return bands;
}

}  // namespace standin
