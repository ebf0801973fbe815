// A straightforward second reading of the wipe, written pixel by pixel from
// the formulas with plain integers and a runtime full alpha, for comparing
// whole frames. It shares no code with the renderer.
#pragma once

#include "test_host.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zt_test {

struct RefPixel {
    int64_t a, r, g, b;
    bool operator==(const RefPixel&) const = default;
};

struct RefSample {
    int32_t x, y;  // the pixel
    bool area;
    Fixed fx, fy, radius, boxArea;
};

struct RefFrame {
    bool iterates = false;            // false: the frame is a copy, a fill or untouched
    std::vector<RefPixel> pixels;     // the whole output image, row by row
    std::vector<RefSample> samples;   // row order
    std::array<int, 4> bands{};       // d < R-1.5, [R-1.5, R), [R, R+1), >= R+1
    double radius = 0.0;
    double extent = 0.0;
};

// The union of a ray and a layer pixel (full: 255 or 32768), every float
// operation by itself.
RefPixel ReferenceUnion(RefPixel ray, RefPixel layer, int64_t full);

// failAt: the pixel whose sampling call fails and leaves the ray pixel at
// its initial (all zero) value.
template <class Pixel>
RefFrame ReferenceFrame(const Frame<Pixel>& frame, const Rect& extent, bool hasFail, int32_t failX,
                        int32_t failY);

template <class Pixel>
RefPixel ToRef(const Pixel& p) {
    return {p.alpha, p.red, p.green, p.blue};
}

}  // namespace zt_test
