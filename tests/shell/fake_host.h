// A small recording host for the shell tests: its services log every call in
// order and can be told to fail. One FakeHost is active at a time (the host's
// C function pointers carry no user data).
#pragma once

#include "host_api.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace shelltest {

struct UpdateCall {
    int32_t index;
    ParamDef record;
};

class FakeHost {
public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    static FakeHost& Active();

    InputRecord input{};
    UtilityServices utils{};
    BasicSuite basic{};
    ParamUtilsSuite2 paramUtils{};

    // Behaviour.
    HostErr acquireResult = 0;      // code AcquireSuite returns
    bool acquireGivesNull = false;  // AcquireSuite succeeds but stores null
    HostErr releaseResult = 0;
    int addParamFailAt = -1;        // 0-based AddParam call that fails
    HostErr addParamFailCode = 0;
    std::vector<HostErr> updateResults;  // per UpdateParamUI call; 0 beyond

    // Records, in call order: "Acquire <name>/<version>", "Release ...",
    // "AddParam <id>", "UpdateParamUI <index>".
    std::vector<std::string> calls;
    std::vector<ParamDef> added;
    std::vector<UpdateCall> updates;

    int Count(const std::string& call) const;
};

// The nine parameter records a host hands to commands 11, 13 and 14, with
// the registered defaults.
struct ParamSet {
    ParamSet();
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;
    std::array<ParamDef, 9> defs{};
    std::array<const ParamDef*, 9> pointers{};
    const ParamDef* const* data() const { return pointers.data(); }
};

inline const std::string kAcquireParamUtils = "Acquire PF Param Utils Suite/2";
inline const std::string kReleaseParamUtils = "Release PF Param Utils Suite/2";

}  // namespace shelltest
