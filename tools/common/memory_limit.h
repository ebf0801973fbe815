// The tool's memory limit: input whose frames would need more memory than
// the limit is refused with a clear message before anything is allocated for
// its pixels, instead of failing (or swapping) halfway through.
//
// Two checks: each command counts everything its render holds at the peak
// (RenderMemory, before the first frame is read), and every reader checks
// the frame it is about to decode, as
//   width x height x (decode bytes per pixel + kWorkingBytesPerPixel)
// where the decode buffer is the reader's (4 bytes per file channel for
// images, the image library's own where it keeps one, the raw pipe frame
// for video) and the working part is the frame it makes.
#pragma once

#include <cstdint>
#include <string>

namespace raycurtain {

inline constexpr uint64_t kDefaultMaxMemoryMiB = 4096;
inline constexpr uint64_t kMaxMemoryMiBLimit = uint64_t{1} << 30;  // 1 PiB: the option's upper bound
inline constexpr uint64_t kWorkingBytesPerPixel = 8;  // one 16-bit working frame

// Sets the limit (--max-memory), in MiB, 1 to kMaxMemoryMiBLimit; the
// default is kDefaultMaxMemoryMiB.
void SetMemoryLimitMiB(uint64_t mib);
uint64_t MemoryLimitMiB();

// Throws ToolError(what, ...) when a width x height frame with the given
// decode bytes per pixel needs more than the limit. Negative sizes count as
// empty frames (the readers refuse those themselves).
void CheckFrameMemory(const std::string& what, int64_t width, int64_t height, uint64_t decodeBytesPerPixel);

// Everything one render holds at its peak, beyond the process's fixed
// footprint (code and libraries): per pixel of its width x height frames
// (the tool's frames in flight, decode and encode buffers) plus what the
// host allocates for it (its frames, area tables).
struct RenderMemory {
    int64_t width = 0, height = 0;
    uint64_t bytesPerPixel = 0;
    uint64_t hostBytes = 0;
};
uint64_t TotalBytes(const RenderMemory& need);  // saturates instead of wrapping
// Throws ToolError(what, ...) when the render needs more than the limit.
void CheckRenderMemory(const std::string& what, const RenderMemory& need);

}  // namespace raycurtain
