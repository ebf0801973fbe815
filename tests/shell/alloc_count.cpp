/*
 * Replaces the global operator new and delete with versions built on malloc and free, and counts
 * the allocations made while the calling thread is outside any HostScope.
 */
#include "alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace shelltest {
namespace {
std::atomic<long> allocations{0};
// A depth, not a flag, so nested scopes work; per thread, so one thread's host call does not hide
// another's allocations.
thread_local int hostDepth = 0;
}  // namespace

long ShellAllocations() { return allocations.load(); }
HostScope::HostScope() { ++hostDepth; }
HostScope::~HostScope() { --hostDepth; }

}  // namespace shelltest

void* operator new(std::size_t size) {
    if (shelltest::hostDepth == 0) ++shelltest::allocations;
    // malloc(0) may return null, which would be taken for a failure.
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
