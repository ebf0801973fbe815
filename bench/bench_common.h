// What the benchmarks share: the configurations they render, the layer they
// render from, and setting a configuration on an effect.
#pragma once

#include "standin/host.h"

#include <cstdint>
#include <string>

namespace bench {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

struct Config {
    int32_t shape = 2;  // 1 Doors, 2 Round, 3 Square
    bool reverse = false;
    standin::Depth depth = standin::Depth::Bits8;
    double completion = 50.0;
    bool high = false;
};

const char* ShapeName(int32_t shape);
// "Render/Round/forward/8bit/c50/draft"
std::string Name(const Config& c);

// A layer the same on every run: colour gradients with some texture, opaque
// over its left three quarters like most footage, and with scattered alpha
// (transparent pixels included) over the right quarter, so that the samplers'
// and blends' partial-alpha paths take their share.
standin::Frame MakeLayer(standin::Depth depth, int32_t width = kWidth, int32_t height = kHeight);

// Takes a row of the frame for writing and puts it back unchanged, as a
// decoder delivering the next video frame into the same buffer would: the
// host must take the pixels as new, so a render after it sums its area
// tables again. Renders that time video call it before every frame.
void MarkChanged(standin::Frame& frame);

int32_t ParamIndex(const standin::Effect& effect, const char* name);
void Configure(standin::Effect& effect, const Config& c);

}  // namespace bench
