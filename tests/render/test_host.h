// A small host for the renderer's tests: pixel buffers behind World, serial
// (or threaded) iteration over the extent, sampling services that return a
// known function of the sample point, and a log of the calls it receives.
#pragma once

#include "command_context.h"
#include "host_api.h"
#include "render_frame.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zt_test {

// One host call other than sampling and the kernel calls themselves.
struct HostCall {
    std::string name;       // "CopyWorld", "FillWorld", "HostCos", "HostSin", "HostSqrt", "IteratePixels8/16"
    double value = 0.0;     // the maths services' argument
    bool inIteration = false;
};

struct SampleCall {
    bool area = false;      // SampleArea instead of SampleSubpixel
    int32_t pixelX = 0;     // the pixel being iterated when the call came
    int32_t pixelY = 0;
    Fixed fx = 0;
    Fixed fy = 0;
    SamplingParams params{};
};

// The host's side of the sampled layer: a pure function of the request, so a
// reference can predict every sample.
Pixel8 PatternSample8(Fixed fx, Fixed fy, bool area, Fixed radius);
Pixel16 PatternSample16(Fixed fx, Fixed fy, bool area, Fixed radius);
// Layer contents and the output's contents before a render.
Pixel8 LayerPixel8(int32_t x, int32_t y);
Pixel16 LayerPixel16(int32_t x, int32_t y);
inline Pixel8 Untouched8() { return {7, 7, 7, 7}; }
inline Pixel16 Untouched16() { return {7, 7, 7, 7}; }

template <class Pixel>
struct Image {
    Image(int32_t width, int32_t height);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Pixel& At(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(world.width) + static_cast<size_t>(x)]; }
    std::vector<Pixel> pixels;
    World world{};  // hostData points back to this image
};

// Parameter values as the host delivers them (16.16 where the parameter is).
struct FrameParams {
    Fixed completion = 25 << 16;
    Fixed centerX = 10 << 16;
    Fixed centerY = 6 << 16;
    Fixed intensity = 100 << 16;
    int32_t shape = 2;
    Fixed direction = 0;
    int32_t colorFromSource = 1;
    Pixel8 color{255, 255, 255, 255};
    int32_t reverse = 0;
};

// The nine ParamDef records of a render, index 0 the layer.
struct ParamSet {
    ParamSet(const FrameParams& values, const World& layer);
    ParamDef defs[9]{};
    const ParamDef* ptrs[9]{};
};

class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    InputRecord input{};
    UtilityServices utils{};
    BasicSuite basic{};

    // Configuration.
    int threads = 1;                        // > 1: rows split over threads, nothing recorded
    std::optional<Pixel8> constantSample8;  // instead of the pattern
    std::optional<Pixel16> constantSample16;
    Pixel8 (*sampler8)(Fixed fx, Fixed fy, bool area, Fixed radius) = nullptr;  // instead of the pattern
    Pixel16 (*sampler16)(Fixed fx, Fixed fy, bool area, Fixed radius) = nullptr;
    bool failAtPixel = false;               // the sampling call for this pixel fails
    int32_t failX = 0;
    int32_t failY = 0;
    HostErr failCode = 0;
    HostErr copyResult = 0;
    HostErr fillResult = 0;

    // What the host saw.
    std::vector<HostCall> calls;
    std::vector<SampleCall> samples;
    int iterations = 0;
    HostErr iterResult = -1;  // what the last iteration call returned
    int suiteAcquires = 0;    // basic suite calls
    int suiteReleases = 0;
    int32_t iterBase = -1;
    int32_t iterFinal = -1;
    const World* iterSource = nullptr;
    const Rect* iterArea = nullptr;
    World* iterDest = nullptr;
    const InputRecord* iterInput = nullptr;
    const void* iterRef = nullptr;
    PixelFunc8 iterFn8 = nullptr;
    PixelFunc16 iterFn16 = nullptr;
    std::optional<zt::KernelContext8> context8;  // the KernelContext as it was at the iteration call
    std::optional<zt::KernelContext16> context16;
    const World* copySource = nullptr;
    World* copyDest = nullptr;
    bool copyRectsNull = false;
    World* fillWorld = nullptr;
    bool fillArgsNull = false;
    EffectRef lastEffect = nullptr;

    // The pixel whose kernel call is running (serial iteration).
    int32_t currentX = -1;
    int32_t currentY = -1;
    bool iterating = false;
};

// The KernelContext handed to the iteration, captured by the host.
template <class Pixel>
const zt::KernelContext<Pixel>& Captured(const TestHost& host) {
    if constexpr (sizeof(Pixel) == sizeof(Pixel8)) {
        return *host.context8;
    } else {
        return *host.context16;
    }
}

// A whole render through RenderFrame, or through an entry point given in
// `entry` (command Render, as a host calls the module): layer, output and
// parameters.
template <class Pixel>
struct Frame {
    Frame(int32_t width, int32_t height, const FrameParams& values);
    Image<Pixel> layer;
    Image<Pixel> output;
    FrameParams values;
    Rational downsampleX{1, 1};
    Rational downsampleY{1, 1};
    Rational pixelAspect{1, 1};
    int32_t quality = 0;
    EntryFunc entry = nullptr;         // null: zt::RenderFrame directly
    OutputRecord outputRecord{};
    std::unique_ptr<ParamSet> params;  // the records of the last render
    HostErr Render(TestHost& host);    // fills the InputRecord and renders
};

}  // namespace zt_test
