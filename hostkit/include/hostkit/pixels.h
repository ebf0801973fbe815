// 8-bit pixels between the byte order R, G, B, A in memory (frei0r's
// RGBA8888, ffmpeg's "rgba", OBS's RGBA textures) and the effect's Pixel8
// (alpha, red, green, blue). A pixel is one 32-bit word turned by a byte, so
// the loops compile to vector rotations: a few hundred microseconds for a
// 1080p frame on one core.
#pragma once

#include "host_api.h"

#include <cstddef>
#include <cstdint>

namespace hostkit {

// count pixels; in place is allowed (rgba and pixels the same memory).
void RgbaToPixels(const uint8_t* rgba, Pixel8* pixels, size_t count);
void PixelsToRgba(const Pixel8* pixels, uint8_t* rgba, size_t count);

}  // namespace hostkit
