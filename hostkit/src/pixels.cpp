#include "hostkit/pixels.h"

#include <bit>
#include <cstring>

namespace hostkit {
namespace {

static_assert(sizeof(Pixel8) == 4, "a pixel is one 32-bit word");

// R, G, B, A as a native word turned by this many bits is A, R, G, B.
constexpr int kRgbaToPixel = std::endian::native == std::endian::little ? 8 : -8;

void Rotate(const uint8_t* from, uint8_t* to, size_t count, int by) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        std::memcpy(&word, from + 4 * i, 4);
        word = std::rotl(word, by);
        std::memcpy(to + 4 * i, &word, 4);
    }
}

}  // namespace

void RgbaToPixels(const uint8_t* rgba, Pixel8* pixels, size_t count) {
    Rotate(rgba, reinterpret_cast<uint8_t*>(pixels), count, kRgbaToPixel);
}

void PixelsToRgba(const Pixel8* pixels, uint8_t* rgba, size_t count) {
    Rotate(reinterpret_cast<const uint8_t*>(pixels), rgba, count, -kRgbaToPixel);
}

}  // namespace hostkit
