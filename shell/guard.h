// The guard at the C boundary: exceptions inside, host codes outside.
#pragma once

#include "command_context.h"

#include <new>

namespace zt {

// Runs handler() and turns whatever leaves it into the host code MainEntry
// returns: our HostCodeError carries its code, an allocation failure is 4,
// anything else 516.
template <typename Handler>
HostErr RunGuarded(Handler&& handler) noexcept {
    try {
        return handler();
    } catch (const HostCodeError& error) {
        return error.code;
    } catch (const std::bad_alloc&) {
        return HostErrOutOfMemory;
    } catch (...) {
        return HostErrInternal;
    }
}

// Gives back the cache's suites when the command ends, however it ends.
class ReleaseSuitesAtExit {
public:
    explicit ReleaseSuitesAtExit(SuiteCache& suites) : suites_(suites) {}
    ReleaseSuitesAtExit(const ReleaseSuitesAtExit&) = delete;
    ReleaseSuitesAtExit& operator=(const ReleaseSuitesAtExit&) = delete;
    ~ReleaseSuitesAtExit() { suites_.ReleaseAll(); }

private:
    SuiteCache& suites_;
};

// Makes the command context in the caller's storage, runs handler(context)
// and releases every suite the handler acquired, also when it throws. Making
// the cache throws 516 when the host gave no basic suite; then the handler is
// not called and nothing is released. Run it inside RunGuarded.
template <typename Handler>
HostErr RunWithContext(const InputRecord& input, const ParamDef* const* params, World* outputWorld,
                       Handler&& handler) {
    CommandContext context{input, params, outputWorld, SuiteCache(input.basic),
                           static_cast<uint8_t>(input.quality == 1 ? 1 : 0)};
    const ReleaseSuitesAtExit release(context.suites);
    return handler(context);
}

}  // namespace zt
