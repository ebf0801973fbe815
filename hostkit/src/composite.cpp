#include "hostkit/composite.h"

#include <cmath>
#include <cstdint>

namespace hostkit {
namespace {

// The definition in double, as the header gives it.
template <typename Pixel, typename Channel>
Pixel OverInDoubles(const Pixel& top, const Pixel& bottom, double full) {
    if (top.alpha == static_cast<Channel>(full) || bottom.alpha == 0) return top;
    if (top.alpha == 0) return bottom;
    const double a = top.alpha;
    const double b = bottom.alpha;
    const double weightBottom = b * (full - a) / full;
    const double alpha = a + weightBottom;
    auto round = [full](double v) {
        const double r = std::floor(v + 0.5);
        return static_cast<Channel>(r < 0.0 ? 0.0 : (r > full ? full : r));
    };
    auto mix = [&](double ct, double cb) { return round((ct * a + cb * weightBottom) / alpha); };
    Pixel out;
    out.alpha = round(alpha);
    out.red = mix(top.red, bottom.red);
    out.green = mix(top.green, bottom.green);
    out.blue = mix(top.blue, bottom.blue);
    return out;
}

// The same values in integers, a few times faster. Scaled by F, alpha is
// D / F and a colour N / D with D = F a + b (F - a) and N = F ct a +
// cb b (F - a), rounded half up as (2N + D) / 2D. The double form agrees
// with the exact quotients: for 16 bits (F = 2^15) every step before the
// one division is exact in a double and the division is correctly
// rounded, so it rounds exact halves up too; for 8 bits a quotient that is
// not an exact half lies at least 1 / 2D (> 7e-6) from one, far beyond
// the doubles' error (< 1e-12), and alpha is never an exact half. Only
// the 8-bit exact halves, where the doubles' rounding of b (F - a) / F
// decides, take the double form. Checked on all 2^32 8-bit cases.
template <typename Pixel, typename Channel, typename Wide, uint32_t F>
Pixel OverInIntegers(const Pixel& top, const Pixel& bottom) {
    if (top.alpha == F || bottom.alpha == 0) return top;
    if (top.alpha == 0) return bottom;
    const Wide a = top.alpha;
    const Wide weightBottom = Wide{bottom.alpha} * (F - a);
    const Wide d = F * a + weightBottom;
    const Wide twoD = 2 * d;
    bool half = false;
    const auto mix = [&](Wide ct, Wide cb) {
        const Wide twoN = 2 * (F * ct * a + cb * weightBottom) + d;
        if constexpr (F == 255) half |= twoN % twoD == 0;
        return static_cast<Channel>(twoN / twoD);
    };
    Pixel out;
    out.alpha = static_cast<Channel>((twoD + F) / (2 * F));
    out.red = mix(top.red, bottom.red);
    out.green = mix(top.green, bottom.green);
    out.blue = mix(top.blue, bottom.blue);
    if (half) return OverInDoubles<Pixel, Channel>(top, bottom, F);
    return out;
}

}  // namespace

Pixel8 Over(const Pixel8& top, const Pixel8& bottom) {
    return OverInIntegers<Pixel8, uint8_t, uint32_t, 255>(top, bottom);
}
Pixel16 Over(const Pixel16& top, const Pixel16& bottom) {
    return OverInIntegers<Pixel16, uint16_t, uint64_t, 32768>(top, bottom);
}

Pixel8 OverByDefinition(const Pixel8& top, const Pixel8& bottom) {
    return OverInDoubles<Pixel8, uint8_t>(top, bottom, 255.0);
}
Pixel16 OverByDefinition(const Pixel16& top, const Pixel16& bottom) {
    return OverInDoubles<Pixel16, uint16_t>(top, bottom, 32768.0);
}

void OverRow(const Pixel8* top, const Pixel8* bottom, Pixel8* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = Over(top[i], bottom[i]);
}
void OverRow(const Pixel16* top, const Pixel16* bottom, Pixel16* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = Over(top[i], bottom[i]);
}

void OverColorRow(const Pixel8* top, const Pixel8& bottom, Pixel8* out, size_t count) {
    const Pixel8 under = bottom;  // a copy: bottom may be a pixel of out
    for (size_t i = 0; i < count; ++i) out[i] = Over(top[i], under);
}
void OverColorRow(const Pixel16* top, const Pixel16& bottom, Pixel16* out, size_t count) {
    const Pixel16 under = bottom;
    for (size_t i = 0; i < count; ++i) out[i] = Over(top[i], under);
}

}  // namespace hostkit
