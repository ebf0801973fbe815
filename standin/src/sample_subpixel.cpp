// Subpixel sampling: bilinear over the four pixels around a 16.16 point.
#include "services.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace standin::detail {

namespace {

// Subpixel results from 64-bit sums: with weights adding up to 2^32 and
// channels below 2^16, sum(w x alpha x colour) + half the alpha sum stays
// below 2^64, so no wider arithmetic is needed.
template <class P>
void StoreBilinear(uint64_t alpha, const uint64_t colour[3], P* result) {
    const uint64_t rounded = (alpha + (uint64_t{1} << 31)) >> 32;
    if (alpha == 0) {
        StorePixel(result, rounded, 0, 0, 0);
        return;
    }
    const uint64_t half = alpha / 2;
    StorePixel(result, rounded, (colour[0] + half) / alpha, (colour[1] + half) / alpha, (colour[2] + half) / alpha);
}

// The four pixels around a sample inside the source with different alphas:
// colour weighted by alpha. Out of line, so that the common path keeps its
// few registers.
template <class P>
[[gnu::noinline]] void BilinearWeighted(const P* top, const P* bottom, const uint64_t w[4], P* result) {
    const P* p[4] = {top, top + 1, bottom, bottom + 1};
    uint64_t alpha = 0;
    uint64_t colour[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const uint64_t wa = w[i] * p[i]->alpha;
        alpha += wa;
        colour[0] += wa * p[i]->red;
        colour[1] += wa * p[i]->green;
        colour[2] += wa * p[i]->blue;
    }
    StoreBilinear(alpha, colour, result);
}

// A sample whose footprint reaches beyond the source: the pixels outside
// count as transparent black.
template <class P>
[[gnu::noinline]] void BilinearAtBorder(const FrameStorage& source, int32_t x0, int32_t y0, uint64_t fx, uint64_t fy,
                                        P* result) {
    if (x0 + 1 < 0 || y0 + 1 < 0 || x0 >= source.width || y0 >= source.height) {
        // The whole 2x2 footprint lies outside: transparent black.
        *result = P{};
        return;
    }
    const P* pixels = reinterpret_cast<const P*>(source.pixels);
    const uint64_t wx[2] = {65536 - fx, fx};
    const uint64_t wy[2] = {65536 - fy, fy};
    uint64_t alpha = 0;
    uint64_t colour[3] = {0, 0, 0};
    for (int j = 0; j < 2; ++j) {
        const int64_t py = y0 + j;
        if (wy[j] == 0 || py < 0 || py >= source.height) continue;
        const P* row = pixels + static_cast<size_t>(py) * source.stride;
        for (int i = 0; i < 2; ++i) {
            const int64_t px = x0 + i;
            if (wx[i] == 0 || px < 0 || px >= source.width) continue;
            const P& p = row[px];
            const uint64_t wa = wx[i] * wy[j] * p.alpha;
            alpha += wa;
            colour[0] += wa * p.red;
            colour[1] += wa * p.green;
            colour[2] += wa * p.blue;
        }
    }
    StoreBilinear(alpha, colour, result);
}

// Bilinear: the four pixels around (x, y) weighted by the 16-bit fractions;
// the weights of one sample add up to exactly 2^32.
template <class P>
HostErr SampleSubpixel(Fixed x, Fixed y, const SamplingParams* params, P* result) noexcept {
    if (!params || !result) return HostErrBadArgument;
    const FrameStorage* source = StorageOf(params->source, DepthOf<P>());
    if (!source) return HostErrBadArgument;
    // 32-bit coordinates: x >> 16 fits, and width - 1 >= -1 keeps the test
    // false for an empty source.
    const int32_t x0 = x >> 16;
    const int32_t y0 = y >> 16;
    const uint64_t fx = static_cast<uint32_t>(x) & 0xFFFFu;
    const uint64_t fy = static_cast<uint32_t>(y) & 0xFFFFu;
    if (!(x0 >= 0 && y0 >= 0 && x0 < source->width - 1 && y0 < source->height - 1)) [[unlikely]] {
        BilinearAtBorder(*source, x0, y0, fx, fy, result);
        return HostErrNone;
    }
    // All four pixels inside: no bounds tests. A zero weight adds nothing,
    // so taking its pixel changes no sum. Channels are read one by one from
    // memory, which is cheaper than taking pixels apart.
    const P* top = reinterpret_cast<const P*>(source->pixels) + static_cast<size_t>(y0) * source->stride +
                   static_cast<size_t>(x0);
    const P* bottom = top + source->stride;
    const uint64_t wx0 = 65536 - fx, wy0 = 65536 - fy;
    const uint64_t w[4] = {wx0 * wy0, fx * wy0, wx0 * fy, fx * fy};
    const uint64_t a = top[0].alpha;
    if (a == 0 || top[1].alpha != a || bottom[0].alpha != a || bottom[1].alpha != a) [[unlikely]] {
        BilinearWeighted(top, bottom, w, result);
        return HostErrNone;
    }
    // One alpha for all four (opaque footage): it cancels from the weighted
    // colour, (a x S + a x 2^31) / (a x 2^32) rounding the same as
    // (S + 2^31) / 2^32.
    const P* p[4] = {top, top + 1, bottom, bottom + 1};
    uint64_t sum[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        sum[0] += w[i] * p[i]->red;
        sum[1] += w[i] * p[i]->green;
        sum[2] += w[i] * p[i]->blue;
    }
    constexpr uint64_t half = uint64_t{1} << 31;
    StorePixel(result, a, (sum[0] + half) >> 32, (sum[1] + half) >> 32, (sum[2] + half) >> 32);
    return HostErrNone;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ZT_SUBPIXEL_AVX2 1
// The paths out of line, from the point itself: what they need is worked
// out there, and the fast path calls them last, as jumps.
[[gnu::noinline]] HostErr BilinearWeightedAt(const Pixel8* top, const Pixel8* bottom, Fixed x, Fixed y,
                                             Pixel8* result) {
    const uint64_t fx = static_cast<uint32_t>(x) & 0xFFFFu;
    const uint64_t fy = static_cast<uint32_t>(y) & 0xFFFFu;
    const uint64_t wx0 = 65536 - fx, wy0 = 65536 - fy;
    const uint64_t w[4] = {wx0 * wy0, fx * wy0, wx0 * fy, fx * fy};
    BilinearWeighted(top, bottom, w, result);
    return HostErrNone;
}
[[gnu::noinline]] HostErr BilinearAtBorderAt(const FrameStorage& source, Fixed x, Fixed y, Pixel8* result) {
    BilinearAtBorder(source, x >> 16, y >> 16, static_cast<uint32_t>(x) & 0xFFFFu, static_cast<uint32_t>(y) & 0xFFFFu,
                     result);
    return HostErrNone;
}

// Two channels of the rows' blends (t, and b - t, as 32-bit lanes 0 and 1)
// blended by y and rounded: (t << 16) + fy (b - t) + 2^31, over 2^32.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i BlendRows(__m128i t, __m128i d, __m128i wy,
                                                                     __m128i half) {
    const __m128i v = _mm_add_epi64(_mm_slli_epi64(_mm_cvtepi32_epi64(t), 16), _mm_mul_epi32(_mm_cvtepi32_epi64(d), wy));
    return _mm_srli_epi64(_mm_add_epi64(v, half), 32);
}

// SampleSubpixel for 8-bit pixels, all four channels at once: each row's
// pair blended by x as (p0 << 16) + fx (p1 - p0), below 2^24 in 32-bit
// lanes, then the rows by y as (t << 16) + fy (b - t) in 64-bit lanes. That
// is the same integer as the sum of the four weighted pixels, so the result
// rounds the same; with one alpha for all four the alpha comes back as it
// is. It takes few registers and keeps to those a call may clobber, so the
// caller's loop around it saves and restores nothing more.
[[gnu::target("avx2")]] HostErr SampleSubpixel8Avx2(EffectRef, Fixed x, Fixed y, const SamplingParams* params,
                                                    Pixel8* result) {
    if (!params || !result) return HostErrBadArgument;
    const FrameStorage* source = StorageOf(params->source, Depth::Bits8);
    if (!source) return HostErrBadArgument;
    const int32_t x0 = x >> 16;
    const int32_t y0 = y >> 16;
    if (!(x0 >= 0 && y0 >= 0 && x0 < source->width - 1 && y0 < source->height - 1)) [[unlikely]]
        return BilinearAtBorderAt(*source, x, y, result);
    const Pixel8* top = reinterpret_cast<const Pixel8*>(source->pixels) + static_cast<size_t>(y0) * source->stride +
                        static_cast<size_t>(x0);
    const Pixel8* bottom = top + source->stride;
    const uint8_t a = top[0].alpha;
    if (a == 0 || top[1].alpha != a || bottom[0].alpha != a || bottom[1].alpha != a) [[unlikely]]
        return BilinearWeightedAt(top, bottom, x, y, result);
    const uint64_t fx = static_cast<uint32_t>(x) & 0xFFFFu;
    const uint64_t fy = static_cast<uint32_t>(y) & 0xFFFFu;
    uint32_t words[4];
    std::memcpy(&words[0], top, 4);
    std::memcpy(&words[1], top + 1, 4);
    std::memcpy(&words[2], bottom, 4);
    std::memcpy(&words[3], bottom + 1, 4);
    const __m128i p00 = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(words[0])));
    const __m128i p01 = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(words[1])));
    const __m128i p10 = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(words[2])));
    const __m128i p11 = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(words[3])));
    const __m128i wx = _mm_set1_epi32(static_cast<int>(fx));
    const __m128i t = _mm_add_epi32(_mm_slli_epi32(p00, 16), _mm_mullo_epi32(_mm_sub_epi32(p01, p00), wx));
    const __m128i b = _mm_add_epi32(_mm_slli_epi32(p10, 16), _mm_mullo_epi32(_mm_sub_epi32(p11, p10), wx));
    // 128-bit registers only: no upper halves to clear on the way out.
    const __m128i d = _mm_sub_epi32(b, t);
    const __m128i wy = _mm_set1_epi64x(static_cast<int64_t>(fy));
    const __m128i half = _mm_set1_epi64x(int64_t{1} << 31);
    const __m128i low = BlendRows(t, d, wy, half);
    const __m128i high = BlendRows(_mm_srli_si128(t, 8), _mm_srli_si128(d, 8), wy, half);
    // Each 64-bit lane now holds one channel below 256: their low words in
    // order, then bytes.
    const __m128i lanes =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(low), _mm_castsi128_ps(high), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(lanes, lanes), lanes);
    const auto word = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(result, &word, sizeof word);
    return HostErrNone;
}
#endif

}  // namespace

HostErr SampleSubpixel8(EffectRef, Fixed x, Fixed y, const SamplingParams* params, Pixel8* result) {
    return SampleSubpixel(x, y, params, result);
}
HostErr SampleSubpixel16(EffectRef, Fixed x, Fixed y, const SamplingParams* params, Pixel16* result) {
    return SampleSubpixel(x, y, params, result);
}

decltype(&SampleSubpixel8) FastestSubpixel8() {
#if defined(ZT_SUBPIXEL_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SampleSubpixel8Avx2;
#endif
    return SampleSubpixel8;
}

}  // namespace standin::detail
