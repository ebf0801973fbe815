#include "hostkit/pixels.h"

#include <bit>
#include <cstring>

namespace hostkit {
namespace {

static_assert(sizeof(Pixel8) == 4, "a pixel is one 32-bit word");

// R, G, B, A as a native word turned left by this many bits is A, R, G, B.
// (Written out rather than std::rotl, whose count type differs between the
// standard libraries the native and the browser builds use.)
constexpr uint32_t kRgbaToPixel = std::endian::native == std::endian::little ? 8u : 24u;

void Rotate(const uint8_t* from, uint8_t* to, size_t count, uint32_t left) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, from + 4 * i, 4);
        word = (word << left) | (word >> (32u - left));
        std::memcpy(to + 4 * i, &word, 4);
    }
}

}  // namespace

void RgbaToPixels(const uint8_t* rgba, Pixel8* pixels, size_t count) {
    Rotate(rgba, reinterpret_cast<uint8_t*>(pixels), count, kRgbaToPixel);
}

void PixelsToRgba(const Pixel8* pixels, uint8_t* rgba, size_t count) {
    Rotate(reinterpret_cast<const uint8_t*>(pixels), rgba, count, 32u - kRgbaToPixel);
}

}  // namespace hostkit
