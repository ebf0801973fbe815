#include "command_context.h"

namespace zt {
namespace {

struct SuiteName {
    const char* name;
    int32_t version;
};

// Name and version of each slot, in slot order; release uses the same pair.
constexpr std::array<SuiteName, SuiteCache::SlotCount> kSuiteNames{{
    {PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION},
}};

}  // namespace

SuiteCache::SuiteCache(const BasicSuite* basic) : basic_(basic) {
    if (basic_ == nullptr) throw HostCodeError{HostErrInternal};
}

const void* SuiteCache::GetSuite(Slot slot) {
    if (slot >= SlotCount) throw HostCodeError{HostErrInternal};
    const void*& held = slots_[slot];
    if (held != nullptr) return held;
    if (basic_->AcquireSuite == nullptr) throw HostCodeError{HostErrInternal};

    // The host's own code is not passed on: a missing suite is our failure.
    const void* suite = nullptr;
    const HostErr err = basic_->AcquireSuite(kSuiteNames[slot].name, kSuiteNames[slot].version, &suite);
    if (err != HostErrNone || suite == nullptr) throw HostCodeError{HostErrInternal};
    held = suite;
    return held;
}

void SuiteCache::ReleaseAll() noexcept {
    for (std::size_t slot = 0; slot < SlotCount; ++slot) {
        if (slots_[slot] == nullptr) continue;
        slots_[slot] = nullptr;  // a second pass releases nothing twice
        if (basic_->ReleaseSuite != nullptr) {
            static_cast<void>(basic_->ReleaseSuite(kSuiteNames[slot].name, kSuiteNames[slot].version));
        }
    }
}

}  // namespace zt
