// Internal state of the stand-in host shared by its source files.
#pragma once

#include "standin/host.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace standin::detail {

// Waiting for other threads of the same render: their next step is
// microseconds away, and waking a sleeping thread takes longer, so poll.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Polls `ready` for up to 50 microseconds; true once it holds.
template <class Ready>
bool SpinFor(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) return ready();
    }
}

// Waits until `ready` holds: polls, and gives the processor away between
// rounds when that takes long.
template <class Ready>
void WaitFor(Ready ready) {
    while (!SpinFor(ready)) std::this_thread::yield();
}

// What a Frame's World points at (World.hostData): the buffer and its shape,
// readable by the services without a call per pixel.
constexpr uint64_t kFrameMagic = 0x5a54'4672'616d'6531ull;

struct FrameStorage {
    uint64_t magic = kFrameMagic;
    Frame* owner = nullptr;
    const uint8_t* pixels = nullptr;  // read only: writes go through Frame's rows
    int32_t width = 0;
    int32_t height = 0;
    Depth depth = Depth::Bits8;
    size_t stride = 0;  // pixels per row
    // Which contents the pixels hold: a number drawn from one process-wide
    // sequence whenever it is asked for after a change, so no two states of
    // any two frames share one; 0 while the pixels may have changed since.
    // Every writable row access clears it (MarkWritten), so a number still
    // set proves the pixels are the ones it was drawn for.
    mutable std::atomic<uint64_t> contents{0};
};

// Every path that hands out writable pixels calls this first.
inline void MarkWritten(const FrameStorage& storage) {
    if (storage.contents.load(std::memory_order_relaxed) != 0) storage.contents.store(0, std::memory_order_relaxed);
}

// The number of the pixels' current contents, drawn when they changed since
// it was last asked for. Callers that ask at the same time agree on one.
uint64_t ContentsOf(const FrameStorage& storage);

// The storage behind a World made by this library, if it has `depth` and the
// World's size and depth match it; else null (zeroed or foreign records).
inline const FrameStorage* StorageOf(const World* world, Depth depth) {
    if (!world || !world->hostData) return nullptr;
    const auto* storage = static_cast<const FrameStorage*>(world->hostData);
    if (storage->magic != kFrameMagic || !storage->owner || storage->depth != depth) return nullptr;
    const bool deep = (world->flags & WorldFlagDeep) != 0;
    if (world->width != storage->width || world->height != storage->height || deep != (depth == Depth::Bits16))
        return nullptr;
    return storage;
}

// Summed-area tables of one source world, in bands of kBandRows rows. Entry
// (x, r) of band b holds the running sums of alpha and of alpha x colour
// (red, green, blue), 64-bit, over columns [0, x) and rows [top, top + r),
// top = b x kBandRows. A band is summed on the first area sample that needs
// it, once per summing (generation), by every thread that asks for it while
// it is being summed: rows first, then columns, in small pieces. Samples far
// from each other never wait for each other's rows. A table holds for one
// iteration, or, for a render's input layer, for as long as the layer's
// contents number stays the one it was summed for (AreaCache).
class AreaTable {
public:
    static constexpr int32_t kBandRows = 32;

    // Throws std::bad_alloc when the table does not fit in memory.
    AreaTable(const FrameStorage& source);
    // The bytes a table of a width x height source allocates (its sums and
    // band states), or SIZE_MAX when that does not fit in size_t.
    static size_t StorageBytes(int32_t width, int32_t height);
    AreaTable(const AreaTable&) = delete;
    AreaTable& operator=(const AreaTable&) = delete;

    bool Matches(const FrameStorage& source) const {
        return source_ == &source && width_ == source.width && height_ == source.height &&
               depth_ == source.depth;
    }
    bool SameShape(const FrameStorage& source) const {
        return width_ == source.width && height_ == source.height && depth_ == source.depth;
    }
    // Starts summing afresh: every band is summed again when next needed.
    // `contents` is the source's contents number the sums stay valid for
    // after this iteration, or 0 when they hold for this iteration only.
    void Restart(const FrameStorage& source, uint64_t generation, uint64_t contents);
    uint64_t generation() const { return generation_; }
    uint64_t contents() const { return contents_; }
    // The iteration (AreaCache generation) that last used the table.
    uint64_t usedIn = 0;

    // The band holding row y, summed for this generation. The check is
    // inline: nearly every call finds the band summed.
    const uint64_t* Band(int64_t band) {
        const auto b = static_cast<size_t>(band);
        if (bands_[b].ready.load(std::memory_order_acquire) != generation_) [[unlikely]]
            Sum(band);
        return sums_.get() + b * bandEntries_;
    }
    static int64_t BandOf(int64_t row) { return row / kBandRows; }
    const uint64_t* Entry(const uint64_t* band, int64_t x, int64_t localRow) const {
        return band + (static_cast<size_t>(localRow) * (static_cast<size_t>(width_) + 1) + static_cast<size_t>(x)) * 4;
    }
    // Bands summed since the table was made or taken over (tests read it).
    uint64_t bandsSummed() const { return bandsSummed_.load(std::memory_order_relaxed); }
    // Makes a table another cache used (its generations are that cache's)
    // one that holds no summed band, for a cache starting at generation 1.
    // The storage, and the zero row each band keeps, stay.
    void TakeOver();

private:
    // Per band: who opened it for which generation, and the pieces handed
    // out and done.
    struct BandState {
        std::atomic<uint64_t> claimed{0};  // generation a thread opened the band for
        std::atomic<uint64_t> open{0};     // generation the counters below are set for
        std::atomic<uint64_t> ready{0};    // generation the band was summed for
        std::atomic<int64_t> nextRow{0};
        std::atomic<int64_t> rowsDone{0};
        std::atomic<int64_t> nextColumns{0};
        std::atomic<int64_t> columnsDone{0};
        // The band's table row 0 holds its zeros: written by the thread that
        // sums the band's first row, the first time, and never after.
        bool topZeroed = false;
    };
    static constexpr int64_t kColumnsPerPiece = 128;

    void Sum(int64_t band);  // sums the band, with whoever else asks for it now
    void Help(int64_t band, BandState& state);
    void MarkReady(BandState& state);

    const FrameStorage* source_;
    int32_t width_;
    int32_t height_;
    Depth depth_;
    size_t bandEntries_;  // (kBandRows + 1) x (width + 1) x 4
    uint64_t generation_ = 0;
    uint64_t contents_ = 0;
    std::atomic<uint64_t> bandsSummed_{0};
    // Not cleared when allocated: summing a band writes every entry a sample
    // reads (its zero row and column included), so a new instance's first
    // frame does not wait for the whole table to be zeroed, and memory is
    // touched band by band, by the threads that sum it.
    std::unique_ptr<uint64_t[]> sums_;
    std::unique_ptr<BandState[]> bands_;
};

// The area tables of one effect instance (or of one iteration without an
// effect). Begin starts an iteration; a table's storage is kept from
// iteration to iteration so that summing does not allocate.
//
// Tables of the render's input layer outlive the iteration: the module gets
// the layer read-only, and the host clears the layer's contents number on
// every writable access to its rows, so a table summed for the number the
// layer still carries holds its very pixels. Every other source (the output
// world, a world the module writes through the host's copies, fills or
// iterations, or through the row pointers an iteration hands it) is summed
// again in each iteration that samples it, as nothing but the iteration's
// own extent promises that it stays unchanged.
class SpareTables;

class AreaCache {
public:
    static constexpr size_t kMaxTables = 4;

    // `spares`: where the tables go when the cache ends and where it looks
    // for storage before allocating (the host's), or null.
    explicit AreaCache(SpareTables* spares = nullptr) : spares_(spares) {}
    ~AreaCache();
    AreaCache(const AreaCache&) = delete;
    AreaCache& operator=(const AreaCache&) = delete;

    // `layer`: the input layer of the render this iteration belongs to, or
    // null (no render, or one whose layer is also its output).
    void Begin(const FrameStorage* layer = nullptr);
    // The table of `source` for this iteration; may throw std::bad_alloc.
    // Inline for the table the last call found, which nearly every call
    // asks for again.
    AreaTable* Get(const FrameStorage& source) {
        AreaTable* last = last_.load(std::memory_order_acquire);
        if (last && last->Matches(source)) [[likely]]
            return last;
        return Find(source);
    }
    // Bands summed by all tables of this cache so far (tests read it).
    uint64_t BandsSummed();

private:
    AreaTable* Find(const FrameStorage& source);

    std::mutex mutex_;
    uint64_t generation_ = 0;  // guarded by mutex_, as are the three below
    const FrameStorage* layer_ = nullptr;
    uint64_t layerContents_ = 0;
    uint64_t retiredBands_ = 0;  // summed by tables since dropped
    std::vector<std::unique_ptr<AreaTable>> tables_;
    std::atomic<AreaTable*> last_{nullptr};
    SpareTables* spares_;
};

// The table storage of an effect instance that ended, kept by its host for
// the next instance: a new instance's first high-quality frame then sums
// into memory already mapped instead of faulting tens of megabytes in. One
// table, the most recently given back, whatever its shape.
class SpareTables {
public:
    void Keep(std::unique_ptr<AreaTable> table);
    // The spare, if it has the shape of `source`; taken over (TakeOver).
    std::unique_ptr<AreaTable> Take(const FrameStorage& source);

private:
    std::mutex mutex_;
    std::unique_ptr<AreaTable> spare_;
};

// The area tables of the iteration whose tasks this thread is running, or
// null outside one: SampleArea finds them here when it is called without an
// effect reference.
AreaCache*& IterationAreaCache();

// The bytes an iteration over an area of this size allocates.
size_t IterationBytes(int64_t width, int64_t rows);

}  // namespace standin::detail

namespace standin {

struct PointState {
    bool set = false;
    double x = 0.0;  // full-resolution layer pixels
    double y = 0.0;
};

struct Host::Impl {
    explicit Impl(unsigned threads);

    ThreadPool pool;
    UtilityServices utils;
    BasicSuite basic;
    ParamUtilsSuite2 paramUtils;
    decltype(InputRecord::AddParam) addParam;
    std::function<void(int32_t, int32_t)> progress;
    std::atomic<int64_t> outstandingSuites{0};
    std::atomic<bool> plainPaths{false};  // UsePlainPaths
    std::shared_ptr<TableShelf> shelf;   // for the Effects of this host
};

struct TableShelf::Impl {
    detail::SpareTables spares;
};

}  // namespace standin

// The object behind an EffectRef: the C callbacks that carry an effectRef
// find their host and instance through it.
struct HostEffect {
    standin::Host::Impl* host = nullptr;
    standin::Effect::Impl* effect = nullptr;
};

namespace standin {

struct Effect::Impl {
    Impl(Host& h, EntryFunc e) : host(h), entry(e), shelf(h.impl().shelf), areaTables(&shelf->impl().spares) {
        self.host = &h.impl();
        self.effect = this;
    }

    Host& host;
    EntryFunc entry;
    std::optional<PropertyList> expected;
    HostEffect self;

    OutputRecord global{};
    OutputRecord last{};
    std::vector<ParamInfo> params;      // registered, index order (1..n)
    std::vector<ParamDef> values;       // current records, [0] = layer
    std::vector<PointState> points;     // per index
    bool inParamSetup = false;
    std::mutex callMutex;               // one command of this instance at a time

    // The area tables of the running iteration, or null outside one.
    std::atomic<detail::AreaCache*> areaCache{nullptr};
    std::shared_ptr<TableShelf> shelf;  // outlives areaTables, which shelves its table on it
    detail::AreaCache areaTables;       // storage kept between renders
    // The running render's input layer, when the module may reuse its area
    // tables across iterations and renders; null outside Render.
    const detail::FrameStorage* layer = nullptr;
};

namespace detail {

// The Host and effect of the MainEntry call running on this thread.
// AcquireSuite/ReleaseSuite carry no effectRef, so this is the only way for
// them to find the host whose suites and balance count they serve; Effect
// sets it around every MainEntry call and the iteration sets it on its
// worker threads for the duration of their tasks.
struct ActiveCall {
    Host::Impl* host = nullptr;
    Effect::Impl* effect = nullptr;
};
ActiveCall*& CurrentCall();

class ActiveCallScope {
public:
    explicit ActiveCallScope(ActiveCall* call) : saved_(CurrentCall()) { CurrentCall() = call; }
    ~ActiveCallScope() { CurrentCall() = saved_; }
    ActiveCallScope(const ActiveCallScope&) = delete;
    ActiveCallScope& operator=(const ActiveCallScope&) = delete;

private:
    ActiveCall* saved_;
};

inline Effect::Impl* EffectOf(EffectRef ref) { return ref ? ref->effect : nullptr; }

// The honest services.
const UtilityServices& HonestUtilities();
HostErr HonestAcquireSuite(const char* name, int32_t version, const void** suite);
HostErr HonestReleaseSuite(const char* name, int32_t version);
HostErr HonestUpdateParamUI(EffectRef effect, int32_t index, const ParamDef* changed);
HostErr HonestAddParam(EffectRef effect, int32_t index, const ParamDef* def);

}  // namespace detail
}  // namespace standin
