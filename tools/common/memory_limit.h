// The tool's memory limit: input whose frames would need more memory than
// the limit is refused with a clear message before anything is allocated for
// its pixels, instead of failing (or swapping) halfway through.
//
// A frame of width x height pixels is counted as
//   width x height x (decode bytes per pixel + kWorkingBytesPerPixel)
// where the decode buffer is the reader's (4 bytes per file channel for
// images, the raw pipe frame for video) and the working part covers the
// tool's own copies of a frame (inputs A and B, the host's input and output
// frames, the composite, the encoder's copy: six 16-bit frames).
#pragma once

#include <cstdint>
#include <string>

namespace raycurtain {

inline constexpr uint64_t kDefaultMaxMemoryMiB = 4096;
inline constexpr uint64_t kMaxMemoryMiBLimit = uint64_t{1} << 30;  // 1 PiB: the option's upper bound
inline constexpr uint64_t kWorkingBytesPerPixel = 6 * 8;

// Sets the limit (--max-memory), in MiB, 1 to kMaxMemoryMiBLimit; the
// default is kDefaultMaxMemoryMiB.
void SetMemoryLimitMiB(uint64_t mib);
uint64_t MemoryLimitMiB();

// Throws ToolError(what, ...) when a width x height frame with the given
// decode bytes per pixel needs more than the limit. Negative sizes count as
// empty frames (the readers refuse those themselves).
void CheckFrameMemory(const std::string& what, int64_t width, int64_t height, uint64_t decodeBytesPerPixel);

}  // namespace raycurtain
