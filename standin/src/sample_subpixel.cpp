// Subpixel sampling: bilinear over the four pixels around a 16.16 point.
#include "services.h"

#include <cstdint>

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

}  // namespace

HostErr SampleSubpixel8(EffectRef, Fixed x, Fixed y, const SamplingParams* params, Pixel8* result) {
    return SampleSubpixel(x, y, params, result);
}
HostErr SampleSubpixel16(EffectRef, Fixed x, Fixed y, const SamplingParams* params, Pixel16* result) {
    return SampleSubpixel(x, y, params, result);
}

}  // namespace standin::detail
