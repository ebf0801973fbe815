// The per-command state of the shell: the command context and its suite
// cache. Both live in MainEntry's own storage for one call; nothing outlives
// it. The renderer receives the context and reads it; it never touches the
// suite cache.
#pragma once

#include "host_api.h"

#include <array>
#include <cstdint>

namespace zt {

// The one exception type of the module: carries the host error code that
// MainEntry returns.
struct HostCodeError {
    HostErr code;
};

// Host suites acquired during one command, released together at its end.
class SuiteCache {
public:
    // The suites this effect knows, one slot each (name and version).
    enum Slot : uint8_t { ParamUtils2, SlotCount };

    // Raises HostCodeError{HostErrInternal} when the host gave no basic suite.
    explicit SuiteCache(const BasicSuite* basic);
    SuiteCache(const SuiteCache&) = delete;
    SuiteCache& operator=(const SuiteCache&) = delete;

    // The slot's suite, acquired at its first use in the command; raises
    // HostCodeError{HostErrInternal} when the host cannot provide it.
    const void* GetSuite(Slot slot);

    // Gives back every acquired suite once, in slot order; results ignored.
    void ReleaseAll() noexcept;

private:
    const BasicSuite* basic_;
    std::array<const void*, SlotCount> slots_{};
};

// One Render, Parameter changed or Update parameter UI call.
struct CommandContext {
    const InputRecord& input;
    const ParamDef* const* params;  // one record per parameter index, 0 = input layer
    World* outputWorld;             // Render: the output world; null otherwise
    SuiteCache suites;
    uint8_t highQuality;            // 1 when the render quality is 1
};

}  // namespace zt
