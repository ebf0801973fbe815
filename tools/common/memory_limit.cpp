/*
 * Holds one process-wide memory limit and refuses work whose estimated size exceeds it.
 * CheckFrameMemory adds the working bytes to a reader's decode bytes and hands the result to
 * CheckRenderMemory, which compares TotalBytes with the limit and throws a ToolError naming both
 * amounts. The sums saturate at the largest uint64_t, so an oversized request cannot wrap round to
 * a small number and pass.
 */
#include "common/memory_limit.h"

#include "common/error.h"

#include <atomic>
#include <cstdio>
#include <limits>

namespace raycurtain {

namespace {

// Set once from the command line before any file is opened.
std::atomic<uint64_t> limitMiB{kDefaultMaxMemoryMiB};

// 1536 gives "1.5 KiB"; the division stops at EiB, the last unit in the table.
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
        throw UsageError("max-memory", std::to_string(mib) + " MiB is outside 1.." + std::to_string(kMaxMemoryMiBLimit));
    limitMiB.store(mib);
}

uint64_t MemoryLimitMiB() { return limitMiB.load(); }

uint64_t TotalBytes(const RenderMemory& need) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (need.width <= 0 || need.height <= 0) return need.hostBytes;
    const uint64_t pixels = static_cast<uint64_t>(need.width) * static_cast<uint64_t>(need.height);  // below 2^63
    // Dividing the maximum tests the product before it is formed; the zero test keeps the division
    // valid.
    if (need.bytesPerPixel != 0 && pixels > kMax / need.bytesPerPixel) return kMax;
    const uint64_t frames = pixels * need.bytesPerPixel;
    return frames > kMax - need.hostBytes ? kMax : frames + need.hostBytes;
}

void CheckRenderMemory(const std::string& what, const RenderMemory& need) {
    const uint64_t mib = MemoryLimitMiB();
    const uint64_t total = TotalBytes(need);
    if (total <= (mib << 20)) return;  // the limit is at most 2^50
    // A saturated total no longer tells the real size, so the message works the frames out again
    // in double, which has the range for it.
    const double shown = total == std::numeric_limits<uint64_t>::max()
                             ? static_cast<double>(need.width) * static_cast<double>(need.height) *
                                   static_cast<double>(need.bytesPerPixel)
                             : static_cast<double>(total);
    throw ToolError(what, std::to_string(need.width) + "x" + std::to_string(need.height) + " frames would need about " +
                              Amount(shown) + " of memory, more than the limit of " + std::to_string(mib) +
                              " MiB (raise it with --max-memory MiB)");
}

// A 1920x1080 image decoded at 16 bytes per pixel counts 24 with the working frame: 49,766,400
// bytes, far below the default 4096 MiB.
void CheckFrameMemory(const std::string& what, int64_t width, int64_t height, uint64_t decodeBytesPerPixel) {
    if (width <= 0 || height <= 0) return;
    const uint64_t perPixel = decodeBytesPerPixel > std::numeric_limits<uint64_t>::max() - kWorkingBytesPerPixel
                                  ? std::numeric_limits<uint64_t>::max()
                                  : decodeBytesPerPixel + kWorkingBytesPerPixel;
    CheckRenderMemory(what, RenderMemory{width, height, perPixel, 0});
}

}  // namespace raycurtain
