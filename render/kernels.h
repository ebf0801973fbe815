// The twelve per-pixel kernels (shape x direction x depth) and the two
// blends. Kernels have the host's pixel-function signature; `ref` is the
// frame's KernelContext of the same depth.
#pragma once

#include "host_api.h"
#include "render_frame.h"

#include <cstdint>
#include <type_traits>

// A few steps have an SSE2 form beside the plain C++ one, with the same
// bits. ZT_PORTABLE_KERNELS builds the plain forms on any CPU; the tests
// build the renderer both ways and compare (zt_render_portable).
#if defined(__SSE2__) && !defined(ZT_PORTABLE_KERNELS)
#define ZT_KERNELS_SSE2 1
#include <emmintrin.h>
#endif

namespace zt {

HostErr ForwardDoors8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out);
HostErr ForwardRound8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out);
HostErr ForwardSquare8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out);
HostErr ReverseDoors8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out);
HostErr ReverseRound8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out);
HostErr ReverseSquare8(const void* ref, int32_t x, int32_t y, const Pixel8* in, Pixel8* out);

HostErr ForwardDoors16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out);
HostErr ForwardRound16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out);
HostErr ForwardSquare16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out);
HostErr ReverseDoors16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out);
HostErr ReverseRound16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out);
HostErr ReverseSquare16(const void* ref, int32_t x, int32_t y, const Pixel16* in, Pixel16* out);

// The shared geometry of one pixel: shape distance d, ray ratio k, the
// sample point in units and in 16.16 layer coordinates. Shape 1 Doors,
// 2 Round, anything else Square. For inspection; the kernels compute the
// same steps inline.
struct RayPoint {
    double d;
    double k;
    double sx;
    double sy;
    Fixed fx;
    Fixed fy;
};
RayPoint TraceRay8(const KernelContext8& ctx, int32_t shape, int32_t x, int32_t y);
RayPoint TraceRay16(const KernelContext16& ctx, int32_t shape, int32_t x, int32_t y);

// The ray pixel from a sample taken with ray ratio k (the last shared step
// of every kernel); `ray` holds the sample on entry.
void FinishRayPixel8(const KernelContext8& ctx, double k, Pixel8* ray);
void FinishRayPixel16(const KernelContext16& ctx, double k, Pixel16* ray);

// Union of ray and layer (forward). `layer` and `out` may be the same pixel.
void BlendUnion8(const Pixel8* ray, const Pixel8* layer, Pixel8* out);
void BlendUnion16(const Pixel16* ray, const Pixel16* layer, Pixel16* out);

// Ray laid over the layer (reverse). `layer` and `out` may be the same pixel.
void BlendOver8(const Pixel8* ray, const Pixel8* layer, Pixel8* out);
void BlendOver16(const Pixel16* ray, const Pixel16* layer, Pixel16* out);

// Double to signed 32-bit, truncating toward zero; NaN and values whose
// truncation does not fit give INT32_MIN. The range test comes before the
// cast, so no value is undefined behaviour.
// On x86-64 the hardware conversion does exactly this (INT32_MIN is its
// answer for NaN and out-of-range values) in one instruction.
constexpr int32_t TruncToInt32(double value) {
#if defined(ZT_KERNELS_SSE2)
    if (!std::is_constant_evaluated()) {
        return _mm_cvttsd_si32(_mm_set_sd(value));
    }
#endif
    if (!(value > -2147483649.0 && value < 2147483648.0)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// Kernel choice: [shape - 1][reverse], shape 1 Doors, 2 Round, 3 Square.
enum { ShapeCount = 3, DirectionCount = 2 };

template <class Pixel>
struct KernelTable;

template <>
struct KernelTable<Pixel8> {
    static constexpr PixelFunc8 entries[ShapeCount][DirectionCount] = {
        {ForwardDoors8, ReverseDoors8},
        {ForwardRound8, ReverseRound8},
        {ForwardSquare8, ReverseSquare8},
    };
};

template <>
struct KernelTable<Pixel16> {
    static constexpr PixelFunc16 entries[ShapeCount][DirectionCount] = {
        {ForwardDoors16, ReverseDoors16},
        {ForwardRound16, ReverseRound16},
        {ForwardSquare16, ReverseSquare16},
    };
};

}  // namespace zt
