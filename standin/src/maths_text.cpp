// Maths and text services.
#include "services.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace standin::detail {

double HostCos(double radians) { return std::cos(radians); }
double HostSin(double radians) { return std::sin(radians); }
// One sqrtsd: this file is built without errno, and std::sqrt is correctly
// rounded either way.
double HostSqrt(double value) { return std::sqrt(value); }

int32_t HostFormat(char* buffer, size_t capacity, const char* format, ...) {
    if (!buffer) capacity = 0;
    if (!format) {
        if (capacity > 0) buffer[0] = '\0';
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(capacity > 0 ? buffer : nullptr, capacity, format, args);
    va_end(args);
    if (n < 0 && capacity > 0) buffer[0] = '\0';
    return n;
}

char* HostCopyString(char* dest, size_t capacity, const char* source) {
    if (!dest || capacity == 0) return dest;
    const size_t n = source ? strnlen(source, capacity - 1) : 0;
    if (n > 0) std::memcpy(dest, source, n);
    dest[n] = '\0';
    return dest;
}

}  // namespace standin::detail
