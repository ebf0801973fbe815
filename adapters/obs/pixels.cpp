/*
 * Converts rows between premultiplied R, G, B, A bytes and straight-alpha Pixel8, and composes the
 * effect's row over B. The work is per pixel, with short cuts for alpha 0 and 255, so separate
 * rows can be handled independently.
 */
#include "pixels.h"

#include <hostkit/composite.h>
#include <hostkit/pixels.h>

#include <cstring>

namespace zt::obs {
namespace {

// Rounds to nearest; a must not be 0, which Unpremultiplied rules out. Colour 64 at alpha 128
// gives (16320 + 64) / 128 = 128. A colour above its alpha would pass 255, hence the clamp: 200 at
// alpha 100 gives 510, stored as 255.
uint8_t Divide(uint32_t c, uint32_t a) {
    const uint32_t v = (c * 255u + a / 2u) / a;
    return static_cast<uint8_t>(v > 255u ? 255u : v);
}

uint8_t Multiply(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127u) / 255u); }

// A pixel whose colour is still multiplied by its alpha, straightened.
Pixel8 Unpremultiplied(const Pixel8& p) {
    if (p.alpha == 255u) return p;
    if (p.alpha == 0u) return Pixel8{0, 0, 0, 0};
    return Pixel8{p.alpha, Divide(p.red, p.alpha), Divide(p.green, p.alpha), Divide(p.blue, p.alpha)};
}

void Premultiplied(const Pixel8& p, uint8_t* out) {
    if (p.alpha == 255u) {
        out[0] = p.red;
        out[1] = p.green;
        out[2] = p.blue;
    } else {
        out[0] = Multiply(p.red, p.alpha);
        out[1] = Multiply(p.green, p.alpha);
        out[2] = Multiply(p.blue, p.alpha);
    }
    out[3] = p.alpha;
}

}  // namespace

void ComposeRow(const Pixel8* top, const uint8_t* bRgba, uint8_t* outRgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        const Pixel8 t = top[i];
        const uint8_t* b = bRgba + i * 4;
        uint8_t* out = outRgba + i * 4;
        // An opaque top pixel hides B, so B is not even read.
        if (t.alpha == 255u) {
            out[0] = t.red;
            out[1] = t.green;
            out[2] = t.blue;
            out[3] = 255;
        } else if (t.alpha == 0u && b[3] == 255u) {
            std::memcpy(out, b, 4);
        } else {
            // Over is given straight colours, so B is divided by its alpha first and the result
            // multiplied again.
            Premultiplied(hostkit::Over(t, Unpremultiplied(Pixel8{b[3], b[0], b[1], b[2]})), out);
        }
    }
}

void UnpremultiplyRow(const uint8_t* rgba, Pixel8* out, size_t pixels) {
    // Opaque pixels (nearly all) only change byte order; the few others are
    // divided after.
    hostkit::RgbaToPixels(rgba, out, pixels);
    for (size_t i = 0; i < pixels; ++i) {
        if (out[i].alpha != 255u) out[i] = Unpremultiplied(out[i]);
    }
}

void PremultiplyRow(const Pixel8* in, uint8_t* rgba, size_t pixels) {
    hostkit::PixelsToRgba(in, rgba, pixels);
    for (size_t i = 0; i < pixels; ++i) {
        if (in[i].alpha != 255u) Premultiplied(in[i], rgba + i * 4);
    }
}

}  // namespace zt::obs
