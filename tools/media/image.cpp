#include "media/image.h"

#include <cmath>
#include <stdexcept>

namespace raycurtain {

Image Image::Make(int32_t width, int32_t height, int bits) {
    if (width <= 0 || height <= 0) throw std::invalid_argument("image size must be positive");
    Image image;
    image.width = width;
    image.height = height;
    image.bits = bits;
    const size_t count = image.PixelCount();
    if (bits == 16) {
        image.p16.assign(count, Pixel16{});
    } else {
        image.p8.assign(count, Pixel8{});
    }
    return image;
}

Image ConvertDepth(const Image& image, int bits) {
    if (image.bits == bits) {
        Image copy;
        copy.width = image.width;
        copy.height = image.height;
        copy.bits = image.bits;
        copy.p8 = image.p8;
        copy.p16 = image.p16;
        return copy;
    }
    Image out = Image::Make(image.width, image.height, bits);
    const size_t count = image.PixelCount();
    if (bits == 16) {
        for (size_t i = 0; i < count; ++i) {
            const Pixel8& s = image.p8[i];
            out.p16[i] = Pixel16{Work8To16(s.alpha), Work8To16(s.red), Work8To16(s.green),
                                 Work8To16(s.blue)};
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            const Pixel16& s = image.p16[i];
            out.p8[i] = Pixel8{Work16To8(s.alpha), Work16To8(s.red), Work16To8(s.green),
                               Work16To8(s.blue)};
        }
    }
    return out;
}

namespace {

// The definition of "over" in double, as the header gives it.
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
Pixel Over(const Pixel& top, const Pixel& bottom) {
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

Pixel8 Over8(const Pixel8& top, const Pixel8& bottom) { return Over<Pixel8, uint8_t, uint32_t, 255>(top, bottom); }
Pixel16 Over16(const Pixel16& top, const Pixel16& bottom) {
    return Over<Pixel16, uint16_t, uint64_t, 32768>(top, bottom);
}

}  // namespace

Pixel8 OverByDefinition(const Pixel8& top, const Pixel8& bottom) {
    return OverInDoubles<Pixel8, uint8_t>(top, bottom, 255.0);
}
Pixel16 OverByDefinition(const Pixel16& top, const Pixel16& bottom) {
    return OverInDoubles<Pixel16, uint16_t>(top, bottom, 32768.0);
}

void CompositeOver(const Image& top, const Image& bottom, Image& out) {
    if (!top.SameSize(bottom) || top.bits != bottom.bits) {
        throw std::invalid_argument("composite: frames differ in size or depth");
    }
    if (!out.SameSize(top) || out.bits != top.bits) out = Image::Make(top.width, top.height, top.bits);
    CompositeOverRows(top, bottom, out, 0, top.height);
}

void CompositeOverRows(const Image& top, const Image& bottom, Image& out, int32_t firstRow, int32_t endRow) {
    const size_t begin = static_cast<size_t>(firstRow) * static_cast<size_t>(top.width);
    const size_t end = static_cast<size_t>(endRow) * static_cast<size_t>(top.width);
    if (top.bits == 16) {
        for (size_t i = begin; i < end; ++i) out.p16[i] = Over16(top.p16[i], bottom.p16[i]);
    } else {
        for (size_t i = begin; i < end; ++i) out.p8[i] = Over8(top.p8[i], bottom.p8[i]);
    }
}

void CompositeOverBlack(Image& image) { CompositeOverBlackRows(image, 0, image.height); }

void CompositeOverBlackRows(Image& image, int32_t firstRow, int32_t endRow) {
    const size_t begin = static_cast<size_t>(firstRow) * static_cast<size_t>(image.width);
    const size_t end = static_cast<size_t>(endRow) * static_cast<size_t>(image.width);
    if (image.bits == 16) {
        const Pixel16 black{32768, 0, 0, 0};
        for (size_t i = begin; i < end; ++i) image.p16[i] = Over16(image.p16[i], black);
    } else {
        const Pixel8 black{255, 0, 0, 0};
        for (size_t i = begin; i < end; ++i) image.p8[i] = Over8(image.p8[i], black);
    }
}

}  // namespace raycurtain
