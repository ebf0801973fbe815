#include "pixels.h"

#include <hostkit/composite.h>

#include <cstring>

namespace zt::obs {
namespace {

uint8_t Divide(uint32_t c, uint32_t a) {
    const uint32_t v = (c * 255u + a / 2u) / a;
    return static_cast<uint8_t>(v > 255u ? 255u : v);
}

uint8_t Multiply(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127u) / 255u); }

// Bytes R, G, B, A and the effect's A, R, G, B as 32-bit words in memory
// order (little endian: byte 0 lowest): one is the other rotated by a byte,
// which the compiler does for many pixels at once.
static_assert(sizeof(Pixel8) == 4);
constexpr uint32_t FromRgbaWord(uint32_t rgba) { return (rgba << 8) | (rgba >> 24); }
constexpr uint32_t ToRgbaWord(uint32_t argb) { return (argb >> 8) | (argb << 24); }

Pixel8 Unpremultiplied(const uint8_t* p) {
    const uint32_t a = p[3];
    if (a == 255u) return Pixel8{255, p[0], p[1], p[2]};
    if (a == 0u) return Pixel8{0, 0, 0, 0};
    return Pixel8{static_cast<uint8_t>(a), Divide(p[0], a), Divide(p[1], a), Divide(p[2], a)};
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
        if (t.alpha == 255u) {
            out[0] = t.red;
            out[1] = t.green;
            out[2] = t.blue;
            out[3] = 255;
        } else if (t.alpha == 0u && b[3] == 255u) {
            std::memcpy(out, b, 4);
        } else {
            Premultiplied(hostkit::Over(t, Unpremultiplied(b)), out);
        }
    }
}

void UnpremultiplyRow(const uint8_t* rgba, Pixel8* out, size_t pixels) {
    // Opaque pixels (nearly all) only change byte order: a pass without
    // branches, then the few others.
    uint32_t partial = 0xffu;
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t w;
        std::memcpy(&w, rgba + i * 4, 4);
        partial &= w >> 24;
        w = FromRgbaWord(w);
        std::memcpy(&out[i], &w, 4);
    }
    if (partial == 0xffu) return;
    for (size_t i = 0; i < pixels; ++i) {
        if (rgba[i * 4 + 3] != 255u) out[i] = Unpremultiplied(rgba + i * 4);
    }
}

void PremultiplyRow(const Pixel8* in, uint8_t* rgba, size_t pixels) {
    uint32_t partial = 0xffu;
    for (size_t i = 0; i < pixels; ++i) {
        uint32_t w;
        std::memcpy(&w, &in[i], 4);
        partial &= w & 0xffu;
        w = ToRgbaWord(w);
        std::memcpy(rgba + i * 4, &w, 4);
    }
    if (partial == 0xffu) return;
    for (size_t i = 0; i < pixels; ++i) {
        if (in[i].alpha != 255u) Premultiplied(in[i], rgba + i * 4);
    }
}

}  // namespace zt::obs
