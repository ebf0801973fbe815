// The honest utility services, one file per concern: iteration.cpp,
// sample_subpixel.cpp, sample_area.cpp (with its summed-area tables),
// world_ops.cpp (copy and fill), maths_text.cpp. What they share lives here.
//
// Conventions (the module relies on none of them beyond what the interface
// header states; they are this host's choices):
//   - Pixel (x, y)'s value sits at the integer coordinate (x, y); for area
//     sampling the pixel covers [x - 1/2, x + 1/2) x [y - 1/2, y + 1/2).
//   - Everything outside a source world is transparent black (0, 0, 0, 0):
//     sampling interpolates toward it at the border, and the iteration hands
//     it as the source pixel where the area reaches beyond a smaller source.
//   - Sampling weights colour by alpha (the premultiplied result, divided by
//     the resulting alpha again), so transparent neighbours do not darken
//     the colour. A result whose weighted alpha is 0 is transparent black.
//   - Integer weights only; every result is rounded to nearest, halves up.
#pragma once

#include "internal.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace standin::detail {

template <class P>
constexpr Depth DepthOf() {
    return std::is_same_v<P, Pixel16> ? Depth::Bits16 : Depth::Bits8;
}

template <class P>
const P* RowOf(const Frame& frame, int32_t y) {
    if constexpr (std::is_same_v<P, Pixel16>)
        return frame.Row16(y);
    else
        return frame.Row8(y);
}

template <class P>
P* RowOf(Frame& frame, int32_t y) {
    if constexpr (std::is_same_v<P, Pixel16>)
        return frame.Row16(y);
    else
        return frame.Row8(y);
}

template <class P>
Frame* FrameOfDepth(const World* world) {
    Frame* frame = Frame::FromWorld(world);
    return frame && frame->depth() == DepthOf<P>() ? frame : nullptr;
}

inline Rect WholeOf(const Frame& frame) { return Rect{0, 0, frame.width(), frame.height()}; }

inline bool Inverted(const Rect& r) { return r.right < r.left || r.bottom < r.top; }

// The result in one store of the whole pixel: a caller that reads the pixel
// back as one word would stall on four narrow stores.
template <class P>
inline void StorePixel(P* result, uint64_t alpha, uint64_t red, uint64_t green, uint64_t blue) {
    using C = decltype(P{}.alpha);
    using Word = std::conditional_t<sizeof(P) == 4, uint32_t, uint64_t>;
    static_assert(sizeof(P) == sizeof(Word));
    Word word;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr int bits = 8 * sizeof(C);
        constexpr uint64_t mask = static_cast<C>(~0u);
        word = static_cast<Word>((alpha & mask) | (red & mask) << bits | (green & mask) << 2 * bits |
                                 (blue & mask) << 3 * bits);
    } else {
        const P p{static_cast<C>(alpha), static_cast<C>(red), static_cast<C>(green), static_cast<C>(blue)};
        std::memcpy(&word, &p, sizeof word);
    }
    std::memcpy(result, &word, sizeof word);
}


// The services, as the table in HonestUtilities lists them.
HostErr IteratePixels8(const InputRecord* input, int32_t progressBase, int32_t progressFinal, const World* source,
                       const Rect* area, const void* ref, PixelFunc8 fn, World* dest);
HostErr IteratePixels16(const InputRecord* input, int32_t progressBase, int32_t progressFinal, const World* source,
                        const Rect* area, const void* ref, PixelFunc16 fn, World* dest);
HostErr SampleSubpixel8(EffectRef, Fixed x, Fixed y, const SamplingParams* params, Pixel8* result);
HostErr SampleSubpixel16(EffectRef, Fixed x, Fixed y, const SamplingParams* params, Pixel16* result);
HostErr SampleArea8(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel8* result);
HostErr SampleArea16(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel16* result);
// The same with the plain form of every speed-up (Host::UsePlainPaths), for
// the tests that compare the two forms call by call.
HostErr SampleAreaPlain8(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel8* result);
HostErr SampleAreaPlain16(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel16* result);
// The same with the SSE2 forms only, where the processor would take wider
// ones: every form is compared by the tests on every machine that has it.
HostErr SampleAreaSse2_8(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel8* result);
HostErr SampleAreaSse2_16(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel16* result);
HostErr CopyWorld(EffectRef, const World* source, World* dest, const Rect* sourceRect, const Rect* destRect);
HostErr FillWorld(EffectRef, const Pixel8* color, const Rect* rect, World* world);
double HostCos(double radians);
double HostSin(double radians);
double HostSqrt(double value);
int32_t HostFormat(char* buffer, size_t capacity, const char* format, ...);
char* HostCopyString(char* dest, size_t capacity, const char* source);

}  // namespace standin::detail
