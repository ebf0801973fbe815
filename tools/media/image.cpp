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

template <typename Pixel, typename Channel>
Pixel Over(const Pixel& top, const Pixel& bottom, double full) {
    const double a = top.alpha;
    const double b = bottom.alpha;
    if (top.alpha == static_cast<Channel>(full) || bottom.alpha == 0) return top;
    if (top.alpha == 0) return bottom;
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

}  // namespace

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
        for (size_t i = begin; i < end; ++i) out.p16[i] = Over<Pixel16, uint16_t>(top.p16[i], bottom.p16[i], 32768.0);
    } else {
        for (size_t i = begin; i < end; ++i) out.p8[i] = Over<Pixel8, uint8_t>(top.p8[i], bottom.p8[i], 255.0);
    }
}

void CompositeOverBlack(Image& image) { CompositeOverBlackRows(image, 0, image.height); }

void CompositeOverBlackRows(Image& image, int32_t firstRow, int32_t endRow) {
    const size_t begin = static_cast<size_t>(firstRow) * static_cast<size_t>(image.width);
    const size_t end = static_cast<size_t>(endRow) * static_cast<size_t>(image.width);
    if (image.bits == 16) {
        const Pixel16 black{32768, 0, 0, 0};
        for (size_t i = begin; i < end; ++i) image.p16[i] = Over<Pixel16, uint16_t>(image.p16[i], black, 32768.0);
    } else {
        const Pixel8 black{255, 0, 0, 0};
        for (size_t i = begin; i < end; ++i) image.p8[i] = Over<Pixel8, uint8_t>(image.p8[i], black, 255.0);
    }
}

}  // namespace raycurtain
