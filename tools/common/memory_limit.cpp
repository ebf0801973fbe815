#include "common/memory_limit.h"

#include "common/error.h"

#include <atomic>
#include <cstdio>
#include <limits>

namespace raycurtain {

namespace {

// Set once from the command line before any file is opened.
std::atomic<uint64_t> limitMiB{kDefaultMaxMemoryMiB};

std::string Amount(double bytes) {
    static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 6) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[48];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

}  // namespace

void SetMemoryLimitMiB(uint64_t mib) {
    if (mib < 1 || mib > kMaxMemoryMiBLimit)
        throw ToolError("--max-memory", std::to_string(mib) + " MiB is outside 1.." + std::to_string(kMaxMemoryMiBLimit));
    limitMiB.store(mib);
}

uint64_t MemoryLimitMiB() { return limitMiB.load(); }

void CheckFrameMemory(const std::string& what, int64_t width, int64_t height, uint64_t decodeBytesPerPixel) {
    if (width <= 0 || height <= 0) return;
    const uint64_t mib = MemoryLimitMiB();
    const uint64_t limit = mib << 20;  // at most 2^50
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);  // below 2^63
    const uint64_t perPixel = decodeBytesPerPixel > std::numeric_limits<uint64_t>::max() - kWorkingBytesPerPixel
                                  ? std::numeric_limits<uint64_t>::max()
                                  : decodeBytesPerPixel + kWorkingBytesPerPixel;
    if (pixels <= limit / perPixel) return;  // pixels x perPixel <= limit, without overflow
    const double need = static_cast<double>(pixels) * static_cast<double>(perPixel);
    throw ToolError(what, std::to_string(width) + "x" + std::to_string(height) + " frames would need about " +
                              Amount(need) + " of memory, more than the limit of " + std::to_string(mib) +
                              " MiB (raise it with --max-memory MiB)");
}

}  // namespace raycurtain
