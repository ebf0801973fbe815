#include "pixels.h"

namespace zt::obs {
namespace {

uint8_t Divide(uint32_t c, uint32_t a) {
    const uint32_t v = (c * 255u + a / 2u) / a;
    return static_cast<uint8_t>(v > 255u ? 255u : v);
}

uint8_t Multiply(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127u) / 255u); }

}  // namespace

void UnpremultiplyRow(const uint8_t* rgba, Pixel8* out, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, rgba += 4) {
        const uint32_t a = rgba[3];
        if (a == 255u) {
            out[i] = Pixel8{255, rgba[0], rgba[1], rgba[2]};
        } else if (a == 0u) {
            out[i] = Pixel8{0, 0, 0, 0};
        } else {
            out[i] = Pixel8{static_cast<uint8_t>(a), Divide(rgba[0], a), Divide(rgba[1], a),
                            Divide(rgba[2], a)};
        }
    }
}

void PremultiplyRow(const Pixel8* in, uint8_t* rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, rgba += 4) {
        const Pixel8 p = in[i];
        if (p.alpha == 255u) {
            rgba[0] = p.red;
            rgba[1] = p.green;
            rgba[2] = p.blue;
        } else {
            rgba[0] = Multiply(p.red, p.alpha);
            rgba[1] = Multiply(p.green, p.alpha);
            rgba[2] = Multiply(p.blue, p.alpha);
        }
        rgba[3] = p.alpha;
    }
}

}  // namespace zt::obs
