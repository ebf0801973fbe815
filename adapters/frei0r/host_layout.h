// What the calling host does with the frames it hands over, found from the
// library the call comes from. frei0r frames are packed (a row is width x 4
// bytes) and carry the frame time, but ffmpeg's frei0r filter (libavfilter)
// bends both rules:
//   - libavfilter 8 (ffmpeg 5.x) allocates frei0r frames from a pool whose
//     rows are padded to a multiple of 16 pixels, so a packed reading of any
//     other width shears the picture;
//   - whenever the incoming frame's rows are laid out differently from that
//     pool's (its producer aligns them to the CPU's widest vector: 64 pixels
//     with AVX-512, 32 with AVX), the filter copies the frame first and the
//     copy has no timestamp, so the time passed is INT64_MIN x time base.
#pragma once

#include <cstddef>

namespace zt::frei0r {

struct HostLayout {
    bool ffmpeg = false;   // called from ffmpeg's frei0r filter
    size_t rowPixels = 0;  // pixels from one row's start to the next's
};

// `caller` is the return address of the entry point the host called.
HostLayout LayoutOfCaller(const void* caller, unsigned width);

}  // namespace zt::frei0r
