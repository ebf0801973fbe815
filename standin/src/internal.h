// Internal state of the stand-in host shared by its source files.
#pragma once

#include "standin/host.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace standin::detail {

// Summed-area table of one source world: per entry the running sums of
// alpha and of alpha x colour (red, green, blue), 64-bit. Entry (x, y) holds
// the sums over columns [0, x) and rows [0, y).
struct AreaTable {
    const void* pixels = nullptr;  // identity of the source buffer
    int32_t width = 0;
    int32_t height = 0;
    Depth depth = Depth::Bits8;
    std::unique_ptr<uint64_t[]> sums;  // (width + 1) * (height + 1) * 4

    const uint64_t* At(int64_t x, int64_t y) const {
        return sums.get() +
               (static_cast<size_t>(y) * (static_cast<size_t>(width) + 1) + static_cast<size_t>(x)) * 4;
    }
};

// Throws std::bad_alloc when the table does not fit in memory.
std::unique_ptr<AreaTable> BuildAreaTable(const Frame& frame);

// The area tables of one iteration: each source is summed once, on its first
// area sample, whichever thread asks first; later lookups are lock-free.
class AreaCache {
public:
    const AreaTable* Get(const Frame& frame);  // may throw std::bad_alloc

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<AreaTable>> tables_;
    std::atomic<const AreaTable*> last_{nullptr};
};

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
    Impl(Host& h, EntryFunc e) : host(h), entry(e) { self.host = &h.impl(); self.effect = this; }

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
