// Small helpers shared by the stand-in host tests.
#pragma once

#include "standin/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace standin::test {

template <class P>
std::ostream& PrintPixel(std::ostream& os, const P& p) {
    // The unary plus promotes each channel to int, so an 8-bit value of 65 prints as 65 and not as
    // the character A.
    return os << "(" << +p.alpha << ", " << +p.red << ", " << +p.green << ", " << +p.blue << ")";
}

// 8-bit frame from rows of pixels.
inline Frame Frame8(const std::vector<std::vector<Pixel8>>& rows, int32_t padding = 0) {
    const auto h = static_cast<int32_t>(rows.size());
    // The first row sets the width, and an empty list gives a 0 by 0 frame without touching
    // rows[0]. Later rows must be at least as long as the first, because the copy indexes them
    // unchecked.
    const auto w = h ? static_cast<int32_t>(rows[0].size()) : 0;
    Frame f(w, h, Depth::Bits8, padding);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) f.Row8(y)[x] = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
    return f;
}

inline Frame Frame16(const std::vector<std::vector<Pixel16>>& rows, int32_t padding = 0) {
    const auto h = static_cast<int32_t>(rows.size());
    const auto w = h ? static_cast<int32_t>(rows[0].size()) : 0;
    Frame f(w, h, Depth::Bits16, padding);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) f.Row16(y)[x] = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
    return f;
}

// Deterministic pseudo-random bytes (no global state).
struct Lcg {
    uint64_t state;
    uint32_t Next() {
        // Unsigned arithmetic wraps modulo 2^64, so a given seed yields the same sequence on every
        // platform.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of such a generator repeat after short periods; the shift keeps the upper
        // 31, so results stay below 2^31.
        return static_cast<uint32_t>(state >> 33);
    }
};

// A pattern with varying alpha and colour.
inline Frame Pattern(int32_t w, int32_t h, Depth depth, uint64_t seed, int32_t padding = 0) {
    Frame f(w, h, depth, padding);
    Lcg rng{seed};
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (depth == Depth::Bits8) {
                // Braced initializers are evaluated left to right, which fixes the order of the
                // four draws and so the frame a seed produces.
                f.Row8(y)[x] = Pixel8{static_cast<uint8_t>(rng.Next() % 256), static_cast<uint8_t>(rng.Next() % 256),
                                      static_cast<uint8_t>(rng.Next() % 256), static_cast<uint8_t>(rng.Next() % 256)};
            } else {
                // The remainder by 32769 makes 32768 itself a possible value.
                f.Row16(y)[x] =
                    Pixel16{static_cast<uint16_t>(rng.Next() % 32769), static_cast<uint16_t>(rng.Next() % 32769),
                            static_cast<uint16_t>(rng.Next() % 32769), static_cast<uint16_t>(rng.Next() % 32769)};
            }
        }
    }
    return f;
}

inline SamplingParams Sampling(const Frame& source, Fixed xRadius = 0, Fixed yRadius = 0) {
    SamplingParams p{};
    // Only a pointer is kept, so the frame must outlive the returned parameters.
    p.source = &source.world();
    p.xRadius = xRadius;
    p.yRadius = yRadius;
    return p;
}

// Scales by 65536: Fx(1.5) is 98304.
constexpr Fixed Fx(double v) { return static_cast<Fixed>(v * 65536.0); }

}  // namespace standin::test

// These operators sit in the global namespace beside the pixel types, where GoogleTest finds them
// by argument-dependent lookup.
inline std::ostream& operator<<(std::ostream& os, const Pixel8& p) { return standin::test::PrintPixel(os, p); }
inline std::ostream& operator<<(std::ostream& os, const Pixel16& p) { return standin::test::PrintPixel(os, p); }
inline bool operator==(const Pixel8& a, const Pixel8& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator==(const Pixel16& a, const Pixel16& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}
