// Render setup: turns the parameter values of one Render call into the
// geometry of the frame and hands the host's pixel iteration one kernel.
#pragma once

#include "command_context.h"
#include "host_api.h"

#include <cstdint>

namespace zt {

// Layer pixels <-> full-resolution square-pixel units ("units"), per axis.
struct ScaleFactors {
    double scaleX;    // layer pixels to units
    double scaleY;
    double toFixedX;  // units to 16.16 layer coordinates
    double toFixedY;
};

// Everything a kernel needs, computed once per frame and only read by the
// kernels (possibly on several threads). Lengths are in units. The 8-bit and
// 16-bit records differ only in the width of `color`.
template <class Pixel>
struct KernelContext {
    double layerWidth;
    double layerHeight;
    double centerX;
    double centerY;
    double extent;           // at least 1
    double radius;           // edge distance R
    double intensity;        // factor on the ray alpha
    Pixel color;             // ray colour when colorFromSource is 0, output depth
    uint8_t colorFromSource; // non-zero: rays keep the sampled colour
    double rotation[4];      // cos t, -sin t, sin t, cos t (t = -direction)
    double scaleX;
    double scaleY;
    double toFixedX;
    double toFixedY;
    uint8_t highQuality;     // Doors: area sampling instead of subpixel
    EffectRef effectRef;
    SamplingParams sampling; // template: all zero but the source layer
    const InputRecord* input;
};

using KernelContext8 = KernelContext<Pixel8>;
using KernelContext16 = KernelContext<Pixel16>;

ScaleFactors ComputeScaleFactors(const InputRecord& input);

// One frame: the 16-bit path when the output world is deep, else 8-bit.
// Returns 0 or the code of the host service that failed.
HostErr RenderFrame(const CommandContext& context);
HostErr RenderFrame8(const CommandContext& context);
HostErr RenderFrame16(const CommandContext& context);

}  // namespace zt
