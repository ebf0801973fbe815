// The host object, its suite access and its parameter bookkeeping.
#include "internal.h"

#include <cstring>

namespace standin {

namespace detail {

// Supplies the callbacks a module reaches through the host's tables, and the host object that owns
// those tables. Suite calls find their host through the thread's current call, while parameter
// calls find their instance through the effect reference. Acquire and release keep a balance count
// on the host; parameter registration grows the instance's lists, which later commands read. Each
// thread has its own slot, null until a scope sets it.
ActiveCall*& CurrentCall() {
    thread_local ActiveCall* call = nullptr;
    return call;
}

namespace {

// Only the exact version matches, newer or older ones do not. The name must not be null; both
// callers test it first.
bool IsParamUtils(const char* name, int32_t version) {
    return std::strcmp(name, PARAM_UTILS_SUITE_NAME) == 0 && version == PARAM_UTILS_SUITE_VERSION;
}

// Module constants (labels, choice texts) are read only up to this length.
constexpr size_t kMaxModuleText = 4096;

// Stops at the limit when the module's text has no terminator before it; null gives an empty
// string.
std::string BoundedText(const char* text, size_t limit) { return text ? std::string(text, strnlen(text, limit)) : std::string(); }

}  // namespace

HostErr HonestAcquireSuite(const char* name, int32_t version, const void** suite) {
    // Cleared before any test, so each failure leaves the caller with null instead of a stale
    // pointer.
    if (suite) *suite = nullptr;
    if (!name || !suite) return HostErrBadArgument;
    ActiveCall* call = CurrentCall();
    if (!call || !call->host) return HostErrNoActiveCall;
    if (!IsParamUtils(name, version)) return HostErrUnknownSuite;
    *suite = &call->host->paramUtils;
    // Counts successful acquires only; each needs one release to bring the balance back.
    call->host->outstandingSuites.fetch_add(1);
    return HostErrNone;
}

HostErr HonestReleaseSuite(const char* name, int32_t version) {
    if (!name) return HostErrBadArgument;
    ActiveCall* call = CurrentCall();
    if (!call || !call->host) return HostErrNoActiveCall;
    if (!IsParamUtils(name, version)) return HostErrUnknownSuite;
    int64_t outstanding = call->host->outstandingSuites.load();
    // A separate test and subtraction would let two threads both release the last reference. When
    // the exchange fails it reloads outstanding, so the test runs again: from a count of 1, one
    // thread gets to 0 and the other returns HostErrNotBalanced.
    do {
        if (outstanding <= 0) return HostErrNotBalanced;  // never below zero
    } while (!call->host->outstandingSuites.compare_exchange_weak(outstanding, outstanding - 1));
    return HostErrNone;
}

// Index 0, the layer, has no entry in params and is refused, as is a record whose type differs
// from the registered one.
HostErr HonestUpdateParamUI(EffectRef effect, int32_t index, const ParamDef* changed) {
    Effect::Impl* e = EffectOf(effect);
    if (!e || !changed || index < 1 || static_cast<size_t>(index) > e->params.size()) return HostErrBadArgument;
    ParamInfo& info = e->params[static_cast<size_t>(index) - 1];
    if (changed->type != info.type) return HostErrBadArgument;
    // The host keeps only the interface state; the module's copy is not
    // taken over as the parameter's record.
    info.enabled = (changed->uiFlags & ParamUiFlagDisabled) == 0;
    return HostErrNone;
}

HostErr HonestAddParam(EffectRef effect, int32_t index, const ParamDef* def) {
    constexpr size_t kMaxParams = 1024;
    Effect::Impl* e = EffectOf(effect);
    if (!e || !def || !e->inParamSetup || e->params.size() >= kMaxParams) return HostErrBadArgument;
    // Parameters are numbered without gaps: with two registered, the next must be given as 3 or as
    // ParamAddAppend.
    const auto next = static_cast<int32_t>(e->params.size() + 1);
    if (index != ParamAddAppend && index != next) return HostErrBadArgument;
    try {
        ParamInfo info;
        info.index = next;
        info.type = def->type;
        info.registered = *def;
        // The name may fill its array without a terminator, so the read is bounded by the array
        // size.
        info.name = std::string(def->name, strnlen(def->name, ParamNameSize));
        if (info.name.empty() && def->type == ParamTypeCheckbox)
            info.name = BoundedText(def->u.checkbox.label, kMaxModuleText);
        if (def->type == ParamTypePopup) {
            const std::string text = BoundedText(def->u.popup.choices, kMaxModuleText);
            size_t start = 0;
            // Splits at each bar and keeps empty pieces: "A|B|" gives three choices, and empty
            // text gives one. The declared count must equal that number.
            for (;;) {
                const size_t bar = text.find('|', start);
                info.choices.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
            const int32_t dflt = def->u.popup.dflt;
            if (def->u.popup.numChoices < 1 || static_cast<size_t>(def->u.popup.numChoices) != info.choices.size() ||
                dflt < 1 || dflt > def->u.popup.numChoices)
                return HostErrBadArgument;
        }
        if (def->type == ParamTypeSlider && def->u.slider.validMin > def->u.slider.validMax) return HostErrBadArgument;
        // Reached only after the checks, so a refused parameter adds nothing. All three lists must
        // grow together, since values and points are indexed one above params.
        e->params.push_back(std::move(info));
        e->values.push_back(*def);
        e->points.emplace_back();
    } catch (const std::bad_alloc&) {
        // Reported as a code, so the exception does not travel through the module that made the
        // call.
        return HostErrNoMemory;
    }
    return HostErrNone;
}

}  // namespace detail

// The tables are members of this host, so changing one through its accessor affects neither other
// hosts nor the defaults.
Host::Impl::Impl(unsigned threads)
    : pool(threads),
      utils(detail::HonestUtilities()),
      basic{detail::HonestAcquireSuite, detail::HonestReleaseSuite},
      paramUtils{detail::HonestUpdateParamUI},
      addParam(detail::HonestAddParam) {}

Host::Host(unsigned threads) : Host(threads, std::make_shared<TableShelf>()) {}
// A shelf passed in can be shared between hosts. Null is replaced by a new one because each Effect
// dereferences it.
Host::Host(unsigned threads, std::shared_ptr<TableShelf> shelf) : impl_(std::make_unique<Impl>(threads)) {
    impl_->shelf = shelf ? std::move(shelf) : std::make_shared<TableShelf>();
}

TableShelf::TableShelf() : impl_(std::make_unique<Impl>()) {}
TableShelf::~TableShelf() = default;
TableShelf::Impl& TableShelf::impl() { return *impl_; }
Host::~Host() = default;

unsigned Host::threads() const { return impl_->pool.size(); }
ThreadPool& Host::pool() { return impl_->pool; }
UtilityServices& Host::utilities() { return impl_->utils; }
const UtilityServices& Host::DefaultUtilities() { return detail::HonestUtilities(); }
BasicSuite& Host::basicSuite() { return impl_->basic; }
ParamUtilsSuite2& Host::paramUtilsSuite() { return impl_->paramUtils; }
decltype(InputRecord::AddParam)& Host::addParam() { return impl_->addParam; }

// Serves no particular host: the functions look up the calling thread's host at each call.
const BasicSuite& Host::DefaultBasicSuite() {
    static const BasicSuite suite{detail::HonestAcquireSuite, detail::HonestReleaseSuite};
    return suite;
}
const ParamUtilsSuite2& Host::DefaultParamUtilsSuite() {
    static const ParamUtilsSuite2 suite{detail::HonestUpdateParamUI};
    return suite;
}
decltype(InputRecord::AddParam) Host::DefaultAddParam() { return detail::HonestAddParam; }

void Host::SetProgress(std::function<void(int32_t current, int32_t total)> progress) {
    impl_->progress = std::move(progress);
}

// Successful acquires minus releases, so 0 means the module gave back all it took.
int64_t Host::OutstandingSuites() const { return impl_->outstandingSuites.load(); }

void Host::UsePlainPaths(bool plain) { impl_->plainPaths.store(plain, std::memory_order_relaxed); }

Host::Impl& Host::impl() { return *impl_; }

}  // namespace standin
