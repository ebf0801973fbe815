// Pictures the tool tests make.
#pragma once

#include "media/image.h"

#include <cstdint>
#include <random>

namespace tooltest {

// Opaque noise: it compresses badly, so that outputs are large (and fill a
// small disk, or a pipe).
inline raycurtain::Image Noise(int32_t w, int32_t h, unsigned seed) {
    raycurtain::Image image = raycurtain::Image::Make(w, h, 8);
    std::mt19937 random(seed);
    for (Pixel8& p : image.p8) {
        const auto v = static_cast<uint32_t>(random());
        p = Pixel8{255, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
    }
    return image;
}

}  // namespace tooltest
