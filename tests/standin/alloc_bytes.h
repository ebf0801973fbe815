// Every operator new of the test binary that links alloc_bytes.cpp, counted.
#pragma once

#include <cstddef>

namespace standin::test {

struct AllocationCount {
    long calls;
    size_t bytes;
};
AllocationCount Allocations();  // so far, all threads

}  // namespace standin::test
