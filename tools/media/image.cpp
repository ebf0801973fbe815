/*
 * Allocates working frames, converts them between the two channel depths and lays them over one
 * another or over opaque black. An image's bits selects which of its two pixel vectors is used,
 * and the pixel blending itself is left to hostkit. The whole-frame composites delegate to the row
 * versions, which check nothing and touch only their own band of out.
 */
#include "media/image.h"

#include <hostkit/composite.h>

#include <stdexcept>

namespace raycurtain {

Image Image::Make(int32_t width, int32_t height, int bits) {
    // Tested before PixelCount casts to size_t, where a negative side would turn into a huge
    // count.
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
    // Equal depths must leave here: the loops below read the other depth's vector, which Make
    // leaves empty.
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
    // Each channel is rescaled on its own, alpha included: 8-bit 128 becomes 16448, and 16448
    // comes back as 128.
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

Pixel8 OverByDefinition(const Pixel8& top, const Pixel8& bottom) { return hostkit::OverByDefinition(top, bottom); }
Pixel16 OverByDefinition(const Pixel16& top, const Pixel16& bottom) { return hostkit::OverByDefinition(top, bottom); }

void CompositeOver(const Image& top, const Image& bottom, Image& out) {
    if (!top.SameSize(bottom) || top.bits != bottom.bits) {
        throw std::invalid_argument("composite: frames differ in size or depth");
    }
    // When out is top itself this never reallocates, so the source pixels survive until they are
    // blended.
    if (!out.SameSize(top) || out.bits != top.bits) out = Image::Make(top.width, top.height, top.bits);
    CompositeOverRows(top, bottom, out, 0, top.height);
}

void CompositeOverRows(const Image& top, const Image& bottom, Image& out, int32_t firstRow, int32_t endRow) {
    // Pixel offsets, widened before multiplying: at width 1920, rows 2 to 4 cover pixels 3840 up
    // to 7680.
    const size_t begin = static_cast<size_t>(firstRow) * static_cast<size_t>(top.width);
    const size_t end = static_cast<size_t>(endRow) * static_cast<size_t>(top.width);
    if (top.bits == 16) {
        hostkit::OverRow(&top.p16[begin], &bottom.p16[begin], &out.p16[begin], end - begin);
    } else {
        hostkit::OverRow(&top.p8[begin], &bottom.p8[begin], &out.p8[begin], end - begin);
    }
}

void CompositeOverBlack(Image& image) { CompositeOverBlackRows(image, 0, image.height); }

void CompositeOverBlackRows(Image& image, int32_t firstRow, int32_t endRow) {
    const size_t begin = static_cast<size_t>(firstRow) * static_cast<size_t>(image.width);
    const size_t end = static_cast<size_t>(endRow) * static_cast<size_t>(image.width);
    if (image.bits == 16) {
        // Full alpha is 32768 at this depth, not 65535; source and destination are the same row.
        hostkit::OverColorRow(&image.p16[begin], Pixel16{32768, 0, 0, 0}, &image.p16[begin], end - begin);
    } else {
        hostkit::OverColorRow(&image.p8[begin], Pixel8{255, 0, 0, 0}, &image.p8[begin], end - begin);
    }
}

}  // namespace raycurtain
