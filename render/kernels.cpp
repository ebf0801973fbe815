// Per-pixel work of the wipe: the shared edge metrics and ray sample, the
// forward and reverse bodies (one template each) and the two blends.
//
// The arithmetic is bit-exact by construction: every double and float
// operation is rounded by itself (this file is built with zt_exact_fp), and
// every conversion to an integer goes through a range test first.
#include "kernels.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>


// Float and double operations must round to their own type, never wider.
static_assert(FLT_EVAL_METHOD == 0, "the renderer needs float/double evaluation without excess precision");

namespace zt {
namespace {

constexpr double kInnerMargin = 1.5;    // units inside the edge that still get rays
constexpr double kRampSlope = 0.6666667; // the decimal's double, deliberately not 2/3
constexpr double kOuterWidth = 1.0;     // reverse: layer fringe beyond the edge
constexpr double kShapeOffset = 0.001;  // keeps Doors and Round distances above 0
constexpr double kDoorsRatioCap = 1.0;
constexpr double kDoorsSlopeCap = 10.0;
constexpr int64_t kHalfPixelFixed = 0x8000; // half a layer pixel, 16.16

enum class Shape { Doors, Round, Square };

// The shared steps are inlined into each kernel: they run once per pixel,
// and a call per step would cost as much as the arithmetic. The blends are
// reached through these internal templates rather than the exported
// functions, which a shared-library build may not inline.
#define ZT_KERNEL_INLINE [[gnu::always_inline]] inline

// A pixel as one machine word, so that the hot path keeps it in a register:
// writing one channel of a pixel in memory and reading the whole pixel back
// stalls the store buffer on every ray pixel.
template <class Pixel>
using Word = std::conditional_t<sizeof(Pixel) == 4, uint32_t, uint64_t>;
static_assert(sizeof(Pixel8) == sizeof(Word<Pixel8>) && sizeof(Pixel16) == sizeof(Word<Pixel16>));

template <class Pixel>
ZT_KERNEL_INLINE Word<Pixel> ToWord(const Pixel& p) {
    Word<Pixel> w;
    std::memcpy(&w, &p, sizeof w);
    return w;
}

template <class Pixel>
ZT_KERNEL_INLINE Pixel FromWord(Word<Pixel> w) {
    Pixel p;
    std::memcpy(&p, &w, sizeof p);
    return p;
}

// Alpha is the first channel: the low bits of the word on a little-endian
// machine.
template <class Pixel>
ZT_KERNEL_INLINE auto AlphaOf(Word<Pixel> w) {
    using Channel = decltype(Pixel{}.alpha);
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<Channel>(w);
    } else {
        return FromWord<Pixel>(w).alpha;
    }
}

template <class Pixel>
ZT_KERNEL_INLINE Word<Pixel> WithAlpha(Word<Pixel> w, decltype(Pixel{}.alpha) alpha) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr Word<Pixel> mask = static_cast<decltype(Pixel{}.alpha)>(~0u);
        return (w & ~mask) | Word<Pixel>{alpha};
    } else {
        Pixel p = FromWord<Pixel>(w);
        p.alpha = alpha;
        return ToWord(p);
    }
}

template <class Pixel, class Channel>
ZT_KERNEL_INLINE Word<Pixel> BlendUnion(Word<Pixel> ray, Word<Pixel> layer, float alphaFactor, Channel full,
                                        float fullF);
ZT_KERNEL_INLINE void BlendOver8Impl(const Pixel8* ray, const Pixel8* layer, Pixel8* out);
ZT_KERNEL_INLINE void BlendOver16Impl(const Pixel16* ray, const Pixel16* layer, Pixel16* out);

// What differs between the two pixel depths.
struct Depth8 {
    using Pixel = Pixel8;
    using Channel = uint8_t;
    static constexpr Channel full = 255;
    static constexpr float fullF = 255.0f;

    static HostErr Subpixel(const UtilityServices& utils, EffectRef effect, Fixed x, Fixed y,
                            const SamplingParams* params, Pixel* result) {
        return utils.SampleSubpixel8(effect, x, y, params, result);
    }
    static HostErr Area(const UtilityServices& utils, EffectRef effect, Fixed x, Fixed y,
                        const SamplingParams* params, Pixel* result) {
        return utils.SampleArea8(effect, x, y, params, result);
    }
    static Word<Pixel> Union(Word<Pixel> ray, Word<Pixel> layer) {
        return BlendUnion<Pixel8, uint8_t>(ray, layer, 0.0039215688593685627f, full, fullF);
    }
    static void Over(const Pixel* ray, const Pixel* layer, Pixel* out) { BlendOver8Impl(ray, layer, out); }
};

struct Depth16 {
    using Pixel = Pixel16;
    using Channel = uint16_t;
    static constexpr Channel full = 32768;
    static constexpr float fullF = 32768.0f;

    static HostErr Subpixel(const UtilityServices& utils, EffectRef effect, Fixed x, Fixed y,
                            const SamplingParams* params, Pixel* result) {
        return utils.SampleSubpixel16(effect, x, y, params, result);
    }
    static HostErr Area(const UtilityServices& utils, EffectRef effect, Fixed x, Fixed y,
                        const SamplingParams* params, Pixel* result) {
        return utils.SampleArea16(effect, x, y, params, result);
    }
    static Word<Pixel> Union(Word<Pixel> ray, Word<Pixel> layer) {
        return BlendUnion<Pixel16, uint16_t>(ray, layer, 0.000030517578125f, full, fullF);
    }
    static void Over(const Pixel* ray, const Pixel* layer, Pixel* out) { BlendOver16Impl(ray, layer, out); }
};

// A product that lies in (-1, 65536) back to a channel, truncated toward 0.
template <class Channel>
ZT_KERNEL_INLINE Channel TruncToChannel(double value) {
    return static_cast<Channel>(TruncToInt32(value));
}

// S1: the pixel's offset from the centre, in units. Pixels stand at their
// integer coordinates.
struct Offset {
    double dx;
    double dy;
};

template <class Pixel>
ZT_KERNEL_INLINE Offset PixelOffset(const KernelContext<Pixel>& ctx, int32_t x, int32_t y) {
    return {static_cast<double>(x) * ctx.scaleX - ctx.centerX,
            static_cast<double>(y) * ctx.scaleY - ctx.centerY};
}

// S2: the shape distance d of the pixel from the centre.
template <Shape S, class Pixel>
ZT_KERNEL_INLINE double ShapeDistance(const KernelContext<Pixel>& ctx, Offset o) {
    const double* r = ctx.rotation;
    if constexpr (S == Shape::Doors) {
        return std::fabs(o.dy * r[3] + o.dx * r[2]) + kShapeOffset;
    } else if constexpr (S == Shape::Round) {
        return ctx.input->utils->HostSqrt(o.dy * o.dy + o.dx * o.dx) + kShapeOffset;
    } else {
        const double a = std::fabs(o.dy * r[3] + o.dx * r[2]);
        const double b = std::fabs(o.dy * r[1] + o.dx * r[0]);
        return a > b ? a : b;
    }
}

// S6 step 3: the ray alpha from f, rounded once to single precision, then
// clamped to 0..F and truncated. Doubles far beyond F are decided without
// the float conversion, which would overflow.
template <class D>
ZT_KERNEL_INLINE typename D::Channel RayAlpha(double product) {
#if defined(ZT_KERNELS_SSE2)
    // The hardware conversion rounds like the cast and gives an infinity
    // beyond the float range (NaN stays NaN); max sends NaN, negatives and
    // -inf to 0 (it returns its second operand for a NaN), min sends F and
    // above to F. The same answers as the tests below, without branches.
    const __m128 f = _mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(product));
    const __m128 clamped = _mm_min_ss(_mm_max_ss(f, _mm_setzero_ps()), _mm_set_ss(D::fullF));
    return static_cast<typename D::Channel>(_mm_cvttss_si32(clamped));
#else
    if (std::isnan(product) || product < -1.0e30) {
        return 0;
    }
    if (product > 1.0e30) {
        return D::full;
    }
    const float f = static_cast<float>(product);
    if (!(f > 0.0f)) {
        return 0;
    }
    if (f >= D::fullF) {
        return D::full;
    }
    return static_cast<typename D::Channel>(static_cast<int32_t>(f));
#endif
}

// S6: the sample becomes the ray pixel. Its alpha is the sampled alpha
// times k times `intensity`; its colour is the sample's or `color`'s.
template <class D>
ZT_KERNEL_INLINE Word<typename D::Pixel> FinishRayPixel(const KernelContext<typename D::Pixel>& ctx, double k,
                                                        Word<typename D::Pixel> ray) {
    using Pixel = typename D::Pixel;
    const double product = (static_cast<double>(AlphaOf<Pixel>(ray)) * k) * ctx.intensity;
    if (ctx.colorFromSource == 0) {
        ray = ToWord(ctx.color);
    }
    return WithAlpha<Pixel>(ray, RayAlpha<D>(product));
}

// The Doors area request's radius and area, 16.16. It does not saturate: a
// product beyond the 32-bit range (a downsample factor above about 3000, or
// a pixel aspect ratio far from 1 with Direction near 90) converts to
// INT32_MIN, so the radius becomes INT32_MIN + 1/2 pixel, negative, and the
// host decides what a negative radius means. Only a product within half a
// pixel of the top of the range is capped at INT32_MAX.
struct AreaSize {
    Fixed radius;
    Fixed area;
};

ZT_KERNEL_INLINE AreaSize DoorsAreaSize(double toFixedX, double slope) {
    constexpr int64_t kMax = INT32_MAX;
    int64_t radius = static_cast<int64_t>(TruncToInt32(toFixedX * slope)) + kHalfPixelFixed;
    if (radius > kMax) {
        radius = kMax;
    }
    // The area is stored as a 32-bit value as it is (modulo 2^32); only a
    // pixel aspect ratio below about 1/9 makes it wrap.
    const int64_t area = radius * radius / 65536 * 4;
    return {static_cast<Fixed>(radius), static_cast<Fixed>(static_cast<uint32_t>(area))};
}

// S3 and S4: where the ray from the centre through the pixel meets the
// edge, in units and in 16.16 layer coordinates.
template <Shape S, class Pixel>
ZT_KERNEL_INLINE RayPoint TraceRay(const KernelContext<Pixel>& ctx, Offset o, double d) {
    double k = ctx.radius / d;
    if constexpr (S == Shape::Doors) {
        if (k > kDoorsRatioCap) {
            k = kDoorsRatioCap;
        }
    }
    const double sx = k * o.dx + ctx.centerX;
    const double sy = k * o.dy + ctx.centerY;
    return {d, k, sx, sy, TruncToInt32(sx * ctx.toFixedX), TruncToInt32(sy * ctx.toFixedY)};
}

// S3 to S6: sample the layer where the ray meets the edge and turn the
// sample into the ray pixel. Returns the sampling service's code; the ray
// pixel is completed whatever it is.
template <class D, Shape S>
ZT_KERNEL_INLINE HostErr SampleRay(const KernelContext<typename D::Pixel>& ctx, Offset o, double d,
                                   Word<typename D::Pixel>& rayWord) {
    // A sampling call that fails without writing leaves the pixel all zero.
    typename D::Pixel ray{};
    const RayPoint point = TraceRay<S>(ctx, o, d);
    const double k = point.k;
    const double sx = point.sx;
    const double sy = point.sy;
    const Fixed fx = point.fx;
    const Fixed fy = point.fy;

    const InputRecord& input = *ctx.input;
    const UtilityServices& utils = *input.utils;
    HostErr err = HostErrNone;
    bool sampled = false;
    if constexpr (S == Shape::Doors) {
        if (ctx.highQuality != 0) {
            // The box grows with v (capped at 10); both radii scale by toFixedX.
            const double* r = ctx.rotation;
            double slope = std::fabs((sy * r[1] + sx * r[0]) / d);
            if (slope > kDoorsSlopeCap) {
                slope = kDoorsSlopeCap;
            }
            const AreaSize size = DoorsAreaSize(ctx.toFixedX, slope);
            SamplingParams request = ctx.sampling;
            request.xRadius = size.radius;
            request.yRadius = size.radius;
            request.area = size.area;
            err = D::Area(utils, input.effectRef, fx, fy, &request, &ray);
            sampled = true;
        }
    }
    if (!sampled) {
        err = D::Subpixel(utils, input.effectRef, fx, fy, &ctx.sampling, &ray);
    }

    rayWord = FinishRayPixel<D>(ctx, k, ToWord(ray));
    return err;
}

// Forward: the hole inside the edge, the union of ray and layer outside,
// and a soft rim over the last 1.5 units inside the edge.
template <class D, Shape S>
HostErr ForwardKernel(const void* ref, int32_t x, int32_t y, const typename D::Pixel* in,
                      typename D::Pixel* out) {
    using Pixel = typename D::Pixel;
    const auto& ctx = *static_cast<const KernelContext<Pixel>*>(ref);
    const Word<Pixel> layer = ToWord(*in);
    const Offset o = PixelOffset(ctx, x, y);
    const double d = ShapeDistance<S>(ctx, o);
    const double radius = ctx.radius;
    if (radius - kInnerMargin > d) {
        *out = FromWord<Pixel>(WithAlpha<Pixel>(layer, 0));
        return HostErrNone;
    }
    Word<Pixel> ray;
    const HostErr err = SampleRay<D, S>(ctx, o, d, ray);
    Word<Pixel> result = D::Union(ray, layer);
    if (radius > d) {
        // No clamp: at the inner margin the factor is a hair below 0 and the
        // product truncates to 0.
        const double factor = 1.0 - (radius - d) * kRampSlope;
        result = WithAlpha<Pixel>(
            result, TruncToChannel<typename D::Channel>(factor * static_cast<double>(AlphaOf<Pixel>(result))));
    }
    *out = FromWord<Pixel>(result);
    return err;
}

// Reverse: the layer unchanged well inside the edge, a fringe of fading
// layer alpha across it, and the ray laid over everything outside.
template <class D, Shape S>
HostErr ReverseKernel(const void* ref, int32_t x, int32_t y, const typename D::Pixel* in,
                      typename D::Pixel* out) {
    using Pixel = typename D::Pixel;
    using Channel = typename D::Channel;
    const auto& ctx = *static_cast<const KernelContext<Pixel>*>(ref);
    Word<Pixel> layer = ToWord(*in);
    const Offset o = PixelOffset(ctx, x, y);
    const double d = ShapeDistance<S>(ctx, o);
    const double radius = ctx.radius;
    if (radius - kInnerMargin > d) {
        *out = FromWord<Pixel>(layer);
        return HostErrNone;
    }
    if (radius + kOuterWidth > d) {
        double f = ((radius + kOuterWidth) - d) * kRampSlope;
        if (f >= 1.0) {
            f = 1.0;
        } else if (f <= 0.0) {
            f = 0.0;
        }
        layer = WithAlpha<Pixel>(layer, TruncToChannel<Channel>(static_cast<double>(AlphaOf<Pixel>(layer)) * f));
    } else {
        layer = WithAlpha<Pixel>(layer, 0);
    }
    Word<Pixel> ray;
    const HostErr err = SampleRay<D, S>(ctx, o, d, ray);
    if (radius > d) {
        const double factor = 1.0 - (radius - d) * kRampSlope;
        ray = WithAlpha<Pixel>(ray, TruncToChannel<Channel>(factor * static_cast<double>(AlphaOf<Pixel>(ray))));
    }
    const Pixel rayPixel = FromWord<Pixel>(ray);
    const Pixel layerPixel = FromWord<Pixel>(layer);
    Pixel result;
    D::Over(&rayPixel, &layerPixel, &result);
    *out = result;
    return err;
}

// Union in single precision, every operation rounded to float by itself.
// alphaFactor is 1/F as a float (2^-15, or the float just above 1/255).
template <class Pixel, class Channel>
Word<Pixel> BlendUnion(Word<Pixel> ray, Word<Pixel> layer, float alphaFactor, [[maybe_unused]] Channel full,
                       float fullF) {
    const Channel layerAlpha = AlphaOf<Pixel>(layer);
    const Channel rayAlpha = AlphaOf<Pixel>(ray);
    if (layerAlpha == 0) {
        return ray;
    }
    if (rayAlpha == 0) {
        return layer;
    }
#if defined(ZT_KERNELS_SSE2)
    // The four channels side by side: each lane runs the scalar sequence
    // below (exact int->float, multiply, multiply, add, multiply, clamp,
    // truncate), and SSE2 lanes round each operation to single precision,
    // so the bits are the same. The alphas come from lane 0 of the
    // converted pixels; lane 0 of the result carries s for the alpha.
    static_assert(sizeof(Pixel) == 4 * sizeof(Channel));
    const __m128i zero = _mm_setzero_si128();
    __m128i li;
    __m128i ri;
    if constexpr (sizeof(Channel) == 1) {
        li = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(layer)), zero), zero);
        ri = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(ray)), zero), zero);
    } else {
        li = _mm_unpacklo_epi16(_mm_set_epi64x(0, static_cast<long long>(layer)), zero);
        ri = _mm_unpacklo_epi16(_mm_set_epi64x(0, static_cast<long long>(ray)), zero);
    }
    const __m128 lf = _mm_cvtepi32_ps(li);
    const __m128 rf = _mm_cvtepi32_ps(ri);
    const float a = _mm_cvtss_f32(lf);
    const float b = _mm_cvtss_f32(rf);
    const float product = a * b;
    const float s = (a + b) - product * alphaFactor;
    const float q = 1.0f / s;
    const __m128 weighted = _mm_add_ps(_mm_mul_ps(lf, _mm_shuffle_ps(lf, lf, 0)),
                                       _mm_mul_ps(rf, _mm_shuffle_ps(rf, rf, 0)));
    // The clamps apply to the colour lanes only: s goes into lane 0
    // afterwards and is truncated as it is. The mixed values are finite
    // and not negative (s > 0), so max and min clamp exactly as the
    // scalar tests do.
    const __m128 mixed = _mm_mul_ps(weighted, _mm_set1_ps(q));
    const __m128 colour = _mm_min_ps(_mm_max_ps(mixed, _mm_setzero_ps()), _mm_set1_ps(fullF));
    const __m128 clamped = _mm_move_ss(colour, _mm_set_ss(s));
    // Truncation, then the low bits of each lane as the channel (what
    // the scalar cast keeps).
    const __m128i lanes = _mm_cvttps_epi32(clamped);
    if constexpr (sizeof(Channel) == 1) {
        const __m128i bytes = _mm_and_si128(lanes, _mm_set1_epi32(0xff));
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bytes, zero), zero);
        return static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
    } else {
        const __m128i words = _mm_srai_epi32(_mm_slli_epi32(lanes, 16), 16);
        Word<Pixel> result;
        _mm_storel_epi64(static_cast<__m128i*>(static_cast<void*>(&result)), _mm_packs_epi32(words, zero));
        return result;
    }
#else
    const float a = static_cast<float>(layerAlpha);
    const float b = static_cast<float>(rayAlpha);
    const float product = a * b;
    const float s = (a + b) - product * alphaFactor;
    const float q = 1.0f / s;
    const Pixel r = FromWord<Pixel>(ray);
    const Pixel l = FromWord<Pixel>(layer);
    const auto mix = [&](Channel layerChannel, Channel rayChannel) -> Channel {
        const float weighted = static_cast<float>(layerChannel) * a + static_cast<float>(rayChannel) * b;
        const float v = weighted * q;
        if (v <= 0.0f) {
            return 0;
        }
        if (v >= fullF) {
            return full;
        }
        return static_cast<Channel>(static_cast<int32_t>(v));
    };
    // s stays within 0..65535 for any channel values of the pixel types.
    Pixel out;
    out.alpha = static_cast<Channel>(static_cast<int32_t>(s));
    out.red = mix(l.red, r.red);
    out.green = mix(l.green, r.green);
    out.blue = mix(l.blue, r.blue);
    return ToWord(out);
#endif
}

void BlendOver16Impl(const Pixel16* ray, const Pixel16* layer, Pixel16* out) {
    const Pixel16 r = *ray;
    const Pixel16 l = *layer;
    const uint32_t a = l.alpha;
    const uint32_t b = r.alpha;
    if (a == 0) {
        *out = r;
        return;
    }
    if (b == 0) {
        *out = l;
        return;
    }
    // The layer's weight on the 32768 scale; b >= 1 keeps the divisor >= 1
    // even for channel values outside 0..32768.
    const uint32_t c = ((32768u - b) * a) >> 15;
    const uint32_t divisor = b + c;
    const auto mix = [&](uint32_t layerChannel, uint32_t rayChannel) {
        return static_cast<uint16_t>((b * rayChannel + c * layerChannel) / divisor);
    };
    out->alpha = static_cast<uint16_t>(b + a - ((a * b) >> 15));
    out->red = mix(l.red, r.red);
    out->green = mix(l.green, r.green);
    out->blue = mix(l.blue, r.blue);
}

void BlendOver8Impl(const Pixel8* ray, const Pixel8* layer, Pixel8* out) {
    const Pixel8 r = *ray;
    const Pixel8 l = *layer;
    const int32_t a = l.alpha;
    const int32_t b = r.alpha;
    if (a == 0 || b == 255) {
        *out = r;
        return;
    }
    if (b == 0) {
        *out = l;
        return;
    }
    const int32_t rayWeight = 255 * b;
    const int32_t layerWeight = a * (255 - b);
    const int32_t divisor = rayWeight + layerWeight;  // >= 255
    const auto mix = [&](int32_t layerChannel, int32_t rayChannel) {
        return static_cast<uint8_t>((rayWeight * rayChannel + layerWeight * layerChannel) / divisor);
    };
    out->alpha = static_cast<uint8_t>(b + a - a * b / 255);
    out->red = mix(l.red, r.red);
    out->green = mix(l.green, r.green);
    out->blue = mix(l.blue, r.blue);
}

}  // namespace

template <class Pixel>
RayPoint TraceRayAt(const KernelContext<Pixel>& ctx, int32_t shape, int32_t x, int32_t y) {
    const Offset o = PixelOffset(ctx, x, y);
    switch (shape) {
        case 1: return TraceRay<Shape::Doors>(ctx, o, ShapeDistance<Shape::Doors>(ctx, o));
        case 2: return TraceRay<Shape::Round>(ctx, o, ShapeDistance<Shape::Round>(ctx, o));
        default: return TraceRay<Shape::Square>(ctx, o, ShapeDistance<Shape::Square>(ctx, o));
    }
}

RayPoint TraceRay8(const KernelContext8& ctx, int32_t shape, int32_t x, int32_t y) { return TraceRayAt(ctx, shape, x, y); }

RayPoint TraceRay16(const KernelContext16& ctx, int32_t shape, int32_t x, int32_t y) { return TraceRayAt(ctx, shape, x, y); }

void FinishRayPixel8(const KernelContext8& ctx, double k, Pixel8* ray) {
    *ray = FromWord<Pixel8>(FinishRayPixel<Depth8>(ctx, k, ToWord(*ray)));
}

void FinishRayPixel16(const KernelContext16& ctx, double k, Pixel16* ray) {
    *ray = FromWord<Pixel16>(FinishRayPixel<Depth16>(ctx, k, ToWord(*ray)));
}

void BlendUnion8(const Pixel8* ray, const Pixel8* layer, Pixel8* out) {
    *out = FromWord<Pixel8>(Depth8::Union(ToWord(*ray), ToWord(*layer)));
}

void BlendUnion16(const Pixel16* ray, const Pixel16* layer, Pixel16* out) {
    *out = FromWord<Pixel16>(Depth16::Union(ToWord(*ray), ToWord(*layer)));
}

void BlendOver16(const Pixel16* ray, const Pixel16* layer, Pixel16* out) { BlendOver16Impl(ray, layer, out); }

void BlendOver8(const Pixel8* ray, const Pixel8* layer, Pixel8* out) { BlendOver8Impl(ray, layer, out); }

// The twelve kernels the host calls, one line each.
HostErr ForwardDoors8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out) { return ForwardKernel<Depth8, Shape::Doors>(ref, x, y, in, out); }
HostErr ForwardRound8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out) { return ForwardKernel<Depth8, Shape::Round>(ref, x, y, in, out); }
HostErr ForwardSquare8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out) { return ForwardKernel<Depth8, Shape::Square>(ref, x, y, in, out); }
HostErr ReverseDoors8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out) { return ReverseKernel<Depth8, Shape::Doors>(ref, x, y, in, out); }
HostErr ReverseRound8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out) { return ReverseKernel<Depth8, Shape::Round>(ref, x, y, in, out); }
HostErr ReverseSquare8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out) { return ReverseKernel<Depth8, Shape::Square>(ref, x, y, in, out); }
HostErr ForwardDoors16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out) { return ForwardKernel<Depth16, Shape::Doors>(ref, x, y, in, out); }
HostErr ForwardRound16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out) { return ForwardKernel<Depth16, Shape::Round>(ref, x, y, in, out); }
HostErr ForwardSquare16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out) { return ForwardKernel<Depth16, Shape::Square>(ref, x, y, in, out); }
HostErr ReverseDoors16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out) { return ReverseKernel<Depth16, Shape::Doors>(ref, x, y, in, out); }
HostErr ReverseRound16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out) { return ReverseKernel<Depth16, Shape::Round>(ref, x, y, in, out); }
HostErr ReverseSquare16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out) { return ReverseKernel<Depth16, Shape::Square>(ref, x, y, in, out); }

static_assert(std::is_same_v<decltype(&ForwardDoors8), PixelFunc8>);
static_assert(std::is_same_v<decltype(&ForwardRound8), PixelFunc8>);
static_assert(std::is_same_v<decltype(&ForwardSquare8), PixelFunc8>);
static_assert(std::is_same_v<decltype(&ReverseDoors8), PixelFunc8>);
static_assert(std::is_same_v<decltype(&ReverseRound8), PixelFunc8>);
static_assert(std::is_same_v<decltype(&ReverseSquare8), PixelFunc8>);
static_assert(std::is_same_v<decltype(&ForwardDoors16), PixelFunc16>);
static_assert(std::is_same_v<decltype(&ForwardRound16), PixelFunc16>);
static_assert(std::is_same_v<decltype(&ForwardSquare16), PixelFunc16>);
static_assert(std::is_same_v<decltype(&ReverseDoors16), PixelFunc16>);
static_assert(std::is_same_v<decltype(&ReverseRound16), PixelFunc16>);
static_assert(std::is_same_v<decltype(&ReverseSquare16), PixelFunc16>);

}  // namespace zt
