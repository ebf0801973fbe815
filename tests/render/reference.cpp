/*
 * Builds the expected output of a radial or linear wipe pixel by pixel, in double-precision
 * geometry with 64-bit integer channels. ReferenceFrame settles the completion end points first,
 * then derives an edge radius R from the farthest image corner. Each pixel inside the extent is
 * cleared or kept if it lies well within R; otherwise it takes a ray sample from a point scaled
 * towards the edge. The forward wipe merges that ray through ReferenceUnion, the reverse wipe
 * through Over. Samples and band counts are recorded along the way, so a comparison can look at
 * sampling positions as well as pixels.
 */
#include "reference.h"

#include <cmath>

namespace zt_test {
namespace {

// Truncates toward zero. NaN and values outside the int32 range give INT32_MIN, because a plain
// cast would be undefined for them. The range test uses the truncated value, so 2147483647.9 still
// converts.
int32_t Trunc32(double v) {
    if (std::isnan(v)) return INT32_MIN;
    const double t = std::trunc(v);
    if (t < -2147483648.0 || t > 2147483647.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

// Puts the ray over the layer with straight alpha, weighting colours by coverage. In 8 bits, ray
// alpha 128 over layer alpha 255 gives weights 32640 and 32385 and a result alpha of 255. The
// early returns also keep the divisor above zero.
RefPixel Over(RefPixel ray, RefPixel layer, int64_t full) {
    const int64_t a = layer.a;
    const int64_t b = ray.a;
    if (full == 255) {
        if (a == 0 || b == 255) return ray;
        if (b == 0) return layer;
        const int64_t wr = 255 * b;
        const int64_t wl = a * (255 - b);
        const auto channel = [&](int64_t l, int64_t r) { return (wr * r + wl * l) / (wr + wl); };
        return {b + a - a * b / 255, channel(layer.r, ray.r), channel(layer.g, ray.g), channel(layer.b, ray.b)};
    }
    if (a == 0) return ray;
    if (b == 0) return layer;
    // No shortcut is needed for an opaque ray here: b = 32768 makes c zero, and the ray comes back
    // unchanged.
    const int64_t c = ((32768 - b) * a) >> 15;
    const auto channel = [&](int64_t l, int64_t r) { return (b * r + c * l) / (b + c); };
    return {b + a - ((a * b) >> 15), channel(layer.r, ray.r), channel(layer.g, ray.g), channel(layer.b, ray.b)};
}

}  // namespace

// Each colour is weighted by its own full alpha, so overlapping pixels add light. In 8 bits, two
// pixels with alpha 128 and channel 200 give s of about 191.75 and a channel near 267, which
// clamps to 255.
RefPixel ReferenceUnion(RefPixel ray, RefPixel layer, int64_t full) {
    if (layer.a == 0) return ray;
    if (ray.a == 0) return layer;
    const float factor = full == 255 ? 0.0039215688593685627f : 0.000030517578125f;
    const float fullF = static_cast<float>(full);
    const float a = static_cast<float>(layer.a);
    const float b = static_cast<float>(ray.a);
    const float ab = a * b;
    const float scaled = ab * factor;
    const float sum = a + b;
    const float s = sum - scaled;
    const float q = 1.0f / s;
    const auto channel = [&](int64_t l, int64_t r) -> int64_t {
        const float lw = static_cast<float>(l) * a;
        const float rw = static_cast<float>(r) * b;
        const float w = lw + rw;
        const float v = w * q;
        if (v <= 0.0f) return 0;
        if (v >= fullF) return full;
        return static_cast<int64_t>(v);
    };
    return {static_cast<int64_t>(s), channel(layer.r, ray.r), channel(layer.g, ray.g), channel(layer.b, ray.b)};
}

template <class Pixel>
RefFrame ReferenceFrame(const Frame<Pixel>& frame, const Rect& extent, bool hasFail, int32_t failX,
                        int32_t failY) {
    constexpr bool deep = sizeof(Pixel) == sizeof(Pixel16);
    const int64_t full = deep ? 32768 : 255;
    const int32_t w = frame.layer.world.width;
    const int32_t h = frame.layer.world.height;
    const FrameParams& v = frame.values;
    RefFrame ref;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Pixels outside the extent, and whole frames with an unsupported shape, keep this
            // fill.
            ref.pixels.push_back(deep ? ToRef(Untouched16()) : ToRef(Untouched8()));
        }
    }
    const auto layerAt = [&](int32_t x, int32_t y) {
        return deep ? ToRef(LayerPixel16(x, y)) : ToRef(LayerPixel8(x, y));
    };

    // Scale factors.
    const double p = static_cast<double>(frame.pixelAspect.den) / static_cast<double>(frame.pixelAspect.num);
    const double bx = static_cast<double>(frame.downsampleX.num) * p / static_cast<double>(frame.downsampleX.den);
    const double by = static_cast<double>(frame.downsampleY.num) / static_cast<double>(frame.downsampleY.den);
    const double scaleX = 1.0 / bx;
    const double scaleY = 1.0 / by;
    const double toFixedX = bx * 65536.0;
    const double toFixedY = by * 65536.0;

    const double lw = static_cast<double>(w) * scaleX;
    const double lh = static_cast<double>(h) * scaleY;
    // Completion is a 16.16 percentage: 3276800 is 50 percent and gives 0.5.
    const double c = static_cast<double>(v.completion) / 65536.0 * 0.01;
    const double cx = static_cast<double>(v.centerX) / 65536.0 * scaleX;
    const double cy = static_cast<double>(v.centerY) / 65536.0 * scaleY;
    const double intensity = static_cast<double>(v.intensity) / 65536.0 * 0.01;
    // Both end points ignore the extent, the shape and the reverse flag, and return with iterates
    // still false.
    if (c == 0.0) {
        for (int32_t i = 0; i < w * h; ++i) ref.pixels[static_cast<size_t>(i)] = layerAt(i % w, i / w);
        return ref;
    }
    if (c == 1.0) {
        for (auto& px : ref.pixels) px = {0, 0, 0, 0};
        return ref;
    }
    if (v.shape < 1 || v.shape > 3) return ref;

    RefPixel color = {v.color.alpha, v.color.red, v.color.green, v.color.blue};
    if (deep) {
        // Adding 128 before dividing rounds to nearest: 255 becomes 32768 and 128 becomes 16448.
        color = {(color.a * 32768 + 128) / 255, (color.r * 32768 + 128) / 255, (color.g * 32768 + 128) / 255,
                 (color.b * 32768 + 128) / 255};
    }
    const double t = static_cast<double>(v.direction) / 65536.0 * -0.017453292519943295;
    const double cosT = std::cos(t);
    const double sinT = std::sin(t);
    const double r0 = cosT, r1 = -sinT, r2 = sinT, r3 = cosT;

    // Starting at 1 keeps the extent from collapsing on tiny images. Shape 1 measures corners
    // across its line, the other shapes straight from the centre.
    double e = 1.0;
    const double cornerX[4] = {0.0, lw, 0.0, lw};
    const double cornerY[4] = {0.0, 0.0, lh, lh};
    for (int i = 0; i < 4; ++i) {
        const double ox = cornerX[i] - cx;
        const double oy = cornerY[i] - cy;
        const double dist = v.shape == 1 ? std::fabs(oy * cosT + ox * sinT) : std::sqrt(oy * oy + ox * ox);
        if (dist > e) e = dist;
    }
    const bool reverse = (v.reverse & 0xFF) != 0;
    // With e = 400 and c = 0.25, R is 100 forward and 300 in reverse.
    const double R = reverse ? e * (1.0 - c) : e * c;
    const bool fromSource = (v.colorFromSource & 0xFF) != 0;
    const bool hq = frame.quality == 1;
    ref.iterates = true;
    ref.radius = R;
    ref.extent = e;

    const int32_t top = std::max(extent.top, 0);
    const int32_t bottom = std::min(extent.bottom, h);
    const int32_t left = std::max(extent.left, 0);
    const int32_t right = std::min(extent.right, w);
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = left; x < right; ++x) {
            RefPixel out = layerAt(x, y);
            const double dx = static_cast<double>(x) * scaleX - cx;
            const double dy = static_cast<double>(y) * scaleY - cy;
            double d = 0.0;
            if (v.shape == 1) {
                // The small offset keeps d above zero for the division R / d.
                d = std::fabs(dy * r3 + dx * r2) + 0.001;
            } else if (v.shape == 2) {
                d = std::sqrt(dy * dy + dx * dx) + 0.001;
            } else {
                const double a = std::fabs(dy * r3 + dx * r2);
                const double b = std::fabs(dy * r1 + dx * r0);
                d = a > b ? a : b;
            }
            RefPixel& dest = ref.pixels[static_cast<size_t>(y * w + x)];
            // Well inside the edge no ray is sampled. The forward wipe clears only alpha and
            // leaves the layer's colour in place.
            if (R - 1.5 > d) {
                if (!reverse) out.a = 0;
                dest = out;
                ++ref.bands[0];
                continue;
            }
            ++ref.bands[d < R ? 1 : (d < R + 1.0 ? 2 : 3)];
            if (reverse) {
                if (R + 1.0 > d) {
                    // Fades the layer over 1.5 units, from full at d = R - 0.5 to nothing at d = R
                    // + 1; at R + 0.25 it is half.
                    double f = (R + 1.0 - d) * 0.6666667;
                    if (f >= 1.0) f = 1.0;
                    else if (f <= 0.0) f = 0.0;
                    out.a = Trunc32(static_cast<double>(out.a) * f);
                } else {
                    out.a = 0;
                }
            }
            // Scaling the offset by k moves the sample point to distance R: with R = 100 and d =
            // 200 it lies halfway to the centre. Shape 1 caps k, so pixels inside the edge sample
            // their own position.
            double k = R / d;
            if (v.shape == 1 && k > 1.0) k = 1.0;
            const double sx = k * dx + cx;
            const double sy = k * dy + cy;
            RefSample sample{x, y, false, Trunc32(sx * toFixedX), Trunc32(sy * toFixedY), 0, 0};
            if (v.shape == 1 && hq) {
                double slope = std::fabs((sy * r1 + sx * r0) / d);
                if (slope > 10.0) slope = 10.0;
                // The radius is 16.16 and never below half a pixel. That minimum, 32768, gives a
                // boxArea of 65536, or 1.0.
                const int64_t radius = static_cast<int64_t>(Trunc32(toFixedX * slope)) + 32768;
                sample.area = true;
                sample.radius = static_cast<Fixed>(radius);
                sample.boxArea = static_cast<Fixed>(radius * radius / 65536 * 4);
            }
            // Recorded before the failure check, so a failing pixel is listed too.
            ref.samples.push_back(sample);
            RefPixel ray{0, 0, 0, 0};
            if (!(hasFail && x == failX && y == failY)) {
                ray = deep ? ToRef(PatternSample16(sample.fx, sample.fy, sample.area, sample.radius))
                           : ToRef(PatternSample8(sample.fx, sample.fy, sample.area, sample.radius));
            }
            // Strength comes from the sampled alpha even when the fixed colour replaces the ray,
            // so this must precede the swap. NaN arises when a zero alpha meets an infinite k,
            // possible for shape 3 at d = 0.
            const float f = static_cast<float>(static_cast<double>(ray.a) * k * intensity);
            if (!fromSource) ray = color;
            if (std::isnan(f) || f <= 0.0f) ray.a = 0;
            else if (f >= static_cast<float>(full)) ray.a = full;
            else ray.a = static_cast<int64_t>(f);

            if (!reverse) {
                out = ReferenceUnion(ray, out, full);
                // Fades the merged pixel to zero at 1.5 units inside the edge, meeting the cleared
                // area; at 0.75 units half remains. In reverse only the ray fades, since the layer
                // stays visible inside.
                if (R > d) out.a = Trunc32((1.0 - (R - d) * 0.6666667) * static_cast<double>(out.a));
            } else {
                if (R > d) ray.a = Trunc32((1.0 - (R - d) * 0.6666667) * static_cast<double>(ray.a));
                out = Over(ray, out, full);
            }
            dest = out;
        }
    }
    return ref;
}

// The template body is defined in this source file, so each pixel type used elsewhere needs an
// instantiation here to link.
template RefFrame ReferenceFrame<Pixel8>(const Frame<Pixel8>&, const Rect&, bool, int32_t, int32_t);
template RefFrame ReferenceFrame<Pixel16>(const Frame<Pixel16>&, const Rect&, bool, int32_t, int32_t);

}  // namespace zt_test
