/*
 * Implements the fake host's services as plain functions and wires them into the records that the
 * shell receives. The functions find their FakeHost through one global pointer, which the
 * constructor sets and the destructor clears. They log suite and parameter calls and return the
 * codes a test has configured. Each service opens a HostScope first, so its own strings and
 * vectors are not counted against the shell.
 */
#include "fake_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "alloc_count.h"

namespace shelltest {
namespace {

FakeHost* active = nullptr;

HostErr Acquire(const char* name, int32_t version, const void** suite) {
    const HostScope scope;
    FakeHost& host = FakeHost::Active();
    host.calls.push_back("Acquire " + std::string(name) + "/" + std::to_string(version));
    // An error leaves *suite unwritten. An unknown name or version instead returns 0 and stores
    // null.
    if (host.acquireResult != 0) return host.acquireResult;
    const bool known = std::strcmp(name, PARAM_UTILS_SUITE_NAME) == 0 && version == PARAM_UTILS_SUITE_VERSION;
    *suite = host.acquireGivesNull || !known ? nullptr : &host.paramUtils;
    return 0;
}

HostErr Release(const char* name, int32_t version) {
    const HostScope scope;
    FakeHost& host = FakeHost::Active();
    host.calls.push_back("Release " + std::string(name) + "/" + std::to_string(version));
    return host.releaseResult;
}

HostErr UpdateParamUI(EffectRef effect, int32_t index, const ParamDef* changed) {
    const HostScope scope;
    FakeHost& host = FakeHost::Active();
    if (effect != host.input.effectRef) throw std::logic_error("wrong effect reference");
    host.calls.push_back("UpdateParamUI " + std::to_string(index));
    host.updates.push_back({index, *changed});
    // The position of this call after the push: the second update has n = 1 and returns
    // updateResults[1].
    const std::size_t n = host.updates.size() - 1;
    return n < host.updateResults.size() ? host.updateResults[n] : 0;
}

HostErr AddParam(EffectRef effect, int32_t index, const ParamDef* def) {
    const HostScope scope;
    FakeHost& host = FakeHost::Active();
    if (effect != host.input.effectRef || index != ParamAddAppend) throw std::logic_error("bad AddParam call");
    host.calls.push_back("AddParam " + std::to_string(def->id));
    // Read before the push, so it counts from 0: addParamFailAt = 2 fails the third call, whose
    // record is still kept. The default -1 matches no call.
    const int call = static_cast<int>(host.added.size());
    host.added.push_back(*def);
    return call == host.addParamFailAt ? host.addParamFailCode : 0;
}

int32_t Format(char* buffer, size_t capacity, const char* format, ...) {
    const HostScope scope;
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, capacity, format, args);
    va_end(args);
    // This is the length of the full text, so it can exceed what the buffer holds.
    return length;
}

char* CopyString(char* dest, size_t capacity, const char* source) {
    const HostScope scope;
    if (capacity == 0) return dest;
    // Leaves room for the terminator: with capacity 4, "abcdef" is stored as "abc".
    const size_t length = std::min(std::strlen(source), capacity - 1);
    std::memcpy(dest, source, length);
    dest[length] = '\0';
    return dest;
}

}  // namespace

FakeHost::FakeHost() {
    // Thrown before active is changed, and a failed constructor runs no destructor, so the first
    // host stays active.
    if (active != nullptr) throw std::logic_error("one FakeHost at a time");
    active = this;
    utils.HostFormat = &Format;
    utils.HostCopyString = &CopyString;
    basic.AcquireSuite = &Acquire;
    basic.ReleaseSuite = &Release;
    paramUtils.UpdateParamUI = &UpdateParamUI;
    // The object's own address serves as the reference that UpdateParamUI and AddParam check.
    input.effectRef = reinterpret_cast<EffectRef>(this);
    input.utils = &utils;
    input.AddParam = &AddParam;
    input.basic = &basic;
    input.quality = 0;
}

FakeHost::~FakeHost() { active = nullptr; }

FakeHost& FakeHost::Active() {
    if (active == nullptr) throw std::logic_error("no FakeHost");
    return *active;
}

int FakeHost::Count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

ParamSet::ParamSet() {
    for (std::size_t i = 0; i < defs.size(); ++i) {
        // Clears padding and unused union bytes too, since tests compare whole records with
        // memcmp.
        std::memset(&defs[i], 0, sizeof defs[i]);
        defs[i].id = static_cast<int32_t>(i);
        pointers[i] = &defs[i];
    }
    defs[0].type = ParamTypeLayer;
    defs[1].type = ParamTypeSlider;
    defs[2].type = ParamTypePoint;
    defs[3].type = ParamTypeSlider;
    defs[4].type = ParamTypePopup;
    defs[4].u.popup.value = 2;
    defs[4].flags = 0x42;
    defs[5].type = ParamTypeAngle;
    defs[5].flags = 0x20;
    defs[6].type = ParamTypeCheckbox;
    defs[6].flags = 0x42;
    defs[7].type = ParamTypeColor;
    defs[7].flags = 0x20;
    defs[8].type = ParamTypeCheckbox;
}

}  // namespace shelltest
