/*
 * Shrinks a frame by whole-number factors. Downscale checks the factors, sizes the result and
 * picks the pixel array of the frame's depth; BoxMean then fills each output pixel from its box of
 * input pixels, summing in whole numbers and dividing once at the end.
 */
#include "media/resample.h"

#include <stdexcept>

namespace raycurtain {

namespace {

// Colour is summed times alpha and divided by the alpha sum, so the result is straight colour
// again. For an 8-bit box holding an opaque pixel of red 200 and a transparent one of red 50, red
// is 200 * 255 / 255 = 200 and alpha is 255 / 2, rounded to 128.
template <typename Pixel>
void BoxMean(const std::vector<Pixel>& in, int32_t width, int32_t height, int fx, int fy, std::vector<Pixel>& out,
             int32_t outWidth, int32_t outHeight) {
    using Channel = decltype(Pixel::alpha);
    for (int32_t oy = 0; oy < outHeight; ++oy) {
        const int32_t y0 = oy * fy, y1 = std::min(height, y0 + fy);
        for (int32_t ox = 0; ox < outWidth; ++ox) {
            const int32_t x0 = ox * fx, x1 = std::min(width, x0 + fx);
            uint64_t n = 0, alpha = 0, red = 0, green = 0, blue = 0;
            for (int32_t y = y0; y < y1; ++y) {
                const Pixel* row = &in[static_cast<size_t>(y) * static_cast<size_t>(width)];
                for (int32_t x = x0; x < x1; ++x) {
                    const Pixel& p = row[x];
                    ++n;
                    alpha += p.alpha;
                    red += uint64_t{p.red} * p.alpha;
                    green += uint64_t{p.green} * p.alpha;
                    blue += uint64_t{p.blue} * p.alpha;
                }
            }
            // Adding count before dividing by 2 * count rounds halves up: 255 over 2 gives (510 +
            // 2) / 4 = 128. A wholly transparent box has an alpha sum of 0, and its colour becomes
            // 0 instead of a division by zero.
            auto mean = [](uint64_t sum, uint64_t count) {
                return count == 0 ? Channel{0} : static_cast<Channel>((2 * sum + count) / (2 * count));
            };
            out[static_cast<size_t>(oy) * static_cast<size_t>(outWidth) + static_cast<size_t>(ox)] =
                Pixel{mean(alpha, n), mean(red, alpha), mean(green, alpha), mean(blue, alpha)};
        }
    }
}

}  // namespace

Image Downscale(const Image& image, int fx, int fy) {
    if (fx < 1 || fy < 1) throw std::invalid_argument("downscale factors must be at least 1");
    if (fx == 1 && fy == 1) return ConvertDepth(image, image.bits);
    // Rounded up in 64 bits, so that adding fx - 1 cannot overflow: 1921 columns at fx 2 give 961,
    // the last box holding one column.
    const int32_t width = static_cast<int32_t>((int64_t{image.width} + fx - 1) / fx);
    const int32_t height = static_cast<int32_t>((int64_t{image.height} + fy - 1) / fy);
    Image out = Image::Make(width, height, image.bits);
    if (image.bits == 16) {
        BoxMean(image.p16, image.width, image.height, fx, fy, out.p16, width, height);
    } else {
        BoxMean(image.p8, image.width, image.height, fx, fy, out.p8, width, height);
    }
    return out;
}

}  // namespace raycurtain
