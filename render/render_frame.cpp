// Render setup: all per-frame work, done once before the host iterates.
#include "render_frame.h"

#include "kernels.h"
#include "param_index.h"

#include <cmath>
#include <cstdint>

namespace zt {
namespace {

constexpr double kFixedOne = 1.0 / 65536.0;               // 2^-16, exact
constexpr double kPercent = 0.01;
// The minus sign turns the angle control's degrees into a negated angle in radians, so a setting
// of 90 gives t of about -1.5708.
constexpr double kNegDegreesToRadians = -0.017453292519943295;  // -pi/180

double FixedToDouble(Fixed value) { return static_cast<double>(value) * kFixedOne; }

// The "Color" bytes in the output depth: 0..255 onto 0..32768, rounded.
template <class Pixel>
Pixel ColorInDepth(Pixel8 color);

template <>
Pixel8 ColorInDepth<Pixel8>(Pixel8 color) { return color; }

template <>
Pixel16 ColorInDepth<Pixel16>(Pixel8 color) {
    // Adding 128, about half the divisor, before the integer division does the rounding. 255 gives
    // exactly 32768, and 1 gives 32896 / 255 = 129, where plain truncation would give 128. The
    // largest product is 8355840, well inside 32 bits.
    const auto widen = [](uint8_t b) {
        return static_cast<uint16_t>((static_cast<uint32_t>(b) * 32768u + 128u) / 255u);
    };
    return {widen(color.alpha), widen(color.red), widen(color.green), widen(color.blue)};
}

// Overloaded with the 16-bit form below on the context and kernel types, so RenderDepth can make
// one call for both depths and a kernel of the wrong depth does not compile.
HostErr Iterate(const UtilityServices& utils, const InputRecord* input, int32_t progressFinal,
                const World* source, const Rect* area, const KernelContext8* ref, PixelFunc8 fn,
                World* dest) {
    return utils.IteratePixels8(input, 0, progressFinal, source, area, ref, fn, dest);
}

HostErr Iterate(const UtilityServices& utils, const InputRecord* input, int32_t progressFinal,
                const World* source, const Rect* area, const KernelContext16* ref, PixelFunc16 fn,
                World* dest) {
    return utils.IteratePixels16(input, 0, progressFinal, source, area, ref, fn, dest);
}

// The services a kernel of this depth calls: the subpixel sampler, or the
// area sampler for Doors in high quality. A host that leaves the one needed
// out gets the internal-failure code instead of a jump through null.
template <class Pixel>
bool HasSampler(const UtilityServices& u, bool area) {
    // Pixel8 and Pixel16 differ in size, so the size picks the depth at compile time.
    if constexpr (sizeof(Pixel) == sizeof(Pixel8)) {
        return area ? u.SampleArea8 != nullptr : u.SampleSubpixel8 != nullptr;
    } else {
        return area ? u.SampleArea16 != nullptr : u.SampleSubpixel16 != nullptr;
    }
}

template <class Pixel>
bool HasIteration(const UtilityServices& u) {
    if constexpr (sizeof(Pixel) == sizeof(Pixel8)) {
        return u.IteratePixels8 != nullptr;
    } else {
        return u.IteratePixels16 != nullptr;
    }
}

// Has to pass before RenderDepth touches the context: after it, the utils pointer and every params
// entry below ParamCount can be dereferenced without a further test.
bool HasRecords(const CommandContext& context) {
    if (context.outputWorld == nullptr || context.params == nullptr || context.input.utils == nullptr) {
        return false;
    }
    for (int i = 0; i < ParamCount; ++i) {
        if (context.params[i] == nullptr) {
            return false;
        }
    }
    return true;
}

template <class Pixel>
HostErr RenderDepth(const CommandContext& context) {
    if (!HasRecords(context)) {
        return HostErrInternal;
    }
    const InputRecord& input = context.input;
    const UtilityServices& utils = *input.utils;
    const ParamDef* const* params = context.params;
    World* output = context.outputWorld;
    const World* layer = &params[ParamInput]->u.layer;

    const ScaleFactors scale = ComputeScaleFactors(input);

    KernelContext<Pixel> kc{};
    // Layer pixels become units here. At half horizontal resolution with square pixels scaleX is
    // 2, so a 960-pixel layer is 1920 units wide. The center gets the same scaling, which keeps
    // the distances below consistent.
    kc.layerWidth = static_cast<double>(layer->width) * scale.scaleX;
    kc.layerHeight = static_cast<double>(layer->height) * scale.scaleY;
    // The slider is 16.16 percent: 50% is stored as 3276800, which becomes 50.0 and then 0.5.
    const double completion = FixedToDouble(params[ParamCompletion]->u.slider.value) * kPercent;
    kc.centerX = FixedToDouble(params[ParamCenter]->u.point.xValue) * scale.scaleX;
    kc.centerY = FixedToDouble(params[ParamCenter]->u.point.yValue) * scale.scaleY;
    kc.intensity = FixedToDouble(params[ParamIntensity]->u.slider.value) * kPercent;

    // The two ends of the transition need no kernel, in either direction.
    if (completion == 0.0) {
        if (utils.CopyWorld == nullptr) return HostErrInternal;
        return utils.CopyWorld(input.effectRef, layer, output, nullptr, nullptr);
    }
    // Exact comparison works: 100% is 6553600, which converts to exactly 100.0, and 100.0 * 0.01
    // rounds to exactly 1.0. Both ends return before the shape is looked at, so an unknown shape
    // still gets its copy or fill.
    if (completion == 1.0) {
        if (utils.FillWorld == nullptr) return HostErrInternal;
        return utils.FillWorld(input.effectRef, nullptr, nullptr, output);
    }

    kc.color = ColorInDepth<Pixel>(params[ParamColor]->u.color.value);

    // Needed for every shape, since the rotation is filled in before the shape is known.
    if (utils.HostCos == nullptr || utils.HostSin == nullptr) return HostErrInternal;
    const double t = FixedToDouble(params[ParamDirection]->u.angle.value) * kNegDegreesToRadians;
    const double cosT = utils.HostCos(t);
    const double sinT = utils.HostSin(t);
    kc.rotation[0] = cosT;
    kc.rotation[1] = -sinT;
    kc.rotation[2] = sinT;
    kc.rotation[3] = cosT;

    // An unknown shape has no extent and no kernel: nothing is written.
    const int32_t shape = params[ParamShape]->u.popup.value;
    // This range test also guards the kernel table lookup below, which indexes by shape.
    if (shape < ShapeDoors || shape > ShapeSquare) {
        return HostErrNone;
    }
    const bool areaSampling = shape == ShapeDoors && context.highQuality != 0;
    // The square root is required only for Round and Square, because the Doors extent uses fabs.
    // Testing all services here means a missing one fails before any pixel is written.
    if ((shape != ShapeDoors && utils.HostSqrt == nullptr) || !HasIteration<Pixel>(utils) ||
        !HasSampler<Pixel>(utils, areaSampling)) {
        return HostErrInternal;
    }

    // Extent: the farthest layer corner, by the shape's own measure
    // (Euclidean for Square too), never below 1 unit.
    const double corners[4][2] = {
        {0.0, 0.0}, {kc.layerWidth, 0.0}, {0.0, kc.layerHeight}, {kc.layerWidth, kc.layerHeight}};
    // Both measures are convex, so their maximum over the layer lies at a corner, even with the
    // center outside the layer. For 1920 x 1080 units centered at (960, 540), Round gives about
    // 1101.5, and Doors at angle 0 gives 540.
    double extent = 1.0;
    for (const auto& corner : corners) {
        const double dx = corner[0] - kc.centerX;
        const double dy = corner[1] - kc.centerY;
        const double v = shape == ShapeDoors ? std::fabs(dy * cosT + dx * sinT)
                                             : utils.HostSqrt(dy * dy + dx * dx);
        if (v > extent) {
            extent = v;
        }
    }
    kc.extent = extent;

    // Only the low byte of the checkbox value counts, so 256 reads as off.
    const bool reverse = (params[ParamReverse]->u.checkbox.value & 0xFF) != 0;
    // Forward grows the radius with completion and reverse shrinks it: with extent 1000 and
    // completion 0.25 the radius is 250 forward and 750 in reverse.
    kc.radius = reverse ? extent * (1.0 - completion) : extent * completion;
    kc.colorFromSource = static_cast<uint8_t>(params[ParamColorFromSource]->u.checkbox.value & 0xFF);
    kc.scaleX = scale.scaleX;
    kc.scaleY = scale.scaleY;
    kc.toFixedX = scale.toFixedX;
    kc.toFixedY = scale.toFixedY;
    kc.highQuality = context.highQuality;
    kc.effectRef = input.effectRef;
    kc.sampling = SamplingParams{};
    kc.sampling.source = layer;
    // Borrowed, like the layer pointer above. The kernel context is itself a local, so the pointer
    // handed to the iteration is good only until this function returns.
    kc.input = &input;

    const auto kernel = KernelTable<Pixel>::entries[shape - ShapeDoors][reverse ? 1 : 0];
    // Progress counts rows; the subtraction wraps instead of overflowing.
    const Rect* area = &output->extent;
    const auto rows = static_cast<int32_t>(static_cast<uint32_t>(area->bottom) -
                                           static_cast<uint32_t>(area->top));
    return Iterate(utils, &input, rows, layer, area, &kc, kernel, output);
}

}  // namespace

// bx and by are layer pixels per unit, with pixel aspect folded into x only. Downsampling 1/2 with
// aspect 2/1 gives bx = 0.25, so scaleX is 4 units per pixel and toFixedX is 16384, a quarter
// pixel in 16.16.
ScaleFactors ComputeScaleFactors(const InputRecord& input) {
    const double p = static_cast<double>(input.pixelAspect.den) / static_cast<double>(input.pixelAspect.num);
    const double bx = (static_cast<double>(input.downsampleX.num) * p) / static_cast<double>(input.downsampleX.den);
    const double by = static_cast<double>(input.downsampleY.num) / static_cast<double>(input.downsampleY.den);
    return {1.0 / bx, 1.0 / by, bx * 65536.0, by * 65536.0};
}

HostErr RenderFrame8(const CommandContext& context) { return RenderDepth<Pixel8>(context); }

HostErr RenderFrame16(const CommandContext& context) { return RenderDepth<Pixel16>(context); }

// The output world's deep flag alone chooses the depth. The null test has to come first because
// the flag is read before HasRecords runs.
HostErr RenderFrame(const CommandContext& context) {
    if (context.outputWorld == nullptr) {
        return HostErrInternal;
    }
    return (context.outputWorld->flags & WorldFlagDeep) != 0 ? RenderFrame16(context)
                                                             : RenderFrame8(context);
}

}  // namespace zt
