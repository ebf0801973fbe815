// The replacement operators stay in a file of their own: inlined into code
// that allocates, the compiler would take their malloc/free for a mismatch.
#include "alloc_bytes.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> calls{0};
std::atomic<size_t> bytes{0};
}  // namespace

standin::test::AllocationCount standin::test::Allocations() { return {calls.load(), bytes.load()}; }

void* operator new(std::size_t size) {
    calls.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
