/*
 * Plays the host for the renderer: it supplies the callbacks a frame needs and records how they
 * are used. Constructing a TestHost puts it in a file-level pointer and fills the service tables,
 * which is how plain functions reach its settings and logs. Frame prepares layer and output
 * pixels, copies its settings into the host's input record and starts the render, which calls back
 * for maths, copy, fill, iteration and sampling. Iteration notes the current pixel so that
 * sampling can tag its requests. The host must exist before Render and outlive it.
 */
#include "test_host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

// The effect reference this host hands out; opaque to the module.
struct HostEffect {
    int tag;
};

namespace zt_test {
namespace {

HostEffect gEffect{42};
TestHost* gHost = nullptr;  // one host at a time; the C services find it here

// Deterministic, with 32-bit wrap-around. The inputs are multiplied by different constants, so (3,
// 5) and (5, 3) are mixed differently, and another salt gives another value for the same point.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t salt) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Channel values with the ends of the range well represented.
uint32_t Channel(uint32_t h, uint32_t full) {
    // The low three bits choose the case, so about one value in eight is 0 and one in eight is
    // full. The rest come from the higher bits, and the modulus full + 1 lets full itself occur
    // there too.
    switch (h % 8) {
        case 0: return 0;
        case 1: return full;
        default: return (h >> 3) % (full + 1);
    }
}

// Uses salt to salt + 3, one for each channel, so salts for separate purposes need to be at least
// 4 apart. Subpixel samples take 1 to 4 and layer pixels 7 to 10.
template <class Pixel, class C>
Pixel MakePixel(uint32_t a, uint32_t b, uint32_t salt, uint32_t full) {
    return {static_cast<C>(Channel(Mix(a, b, salt), full)), static_cast<C>(Channel(Mix(a, b, salt + 1), full)),
            static_cast<C>(Channel(Mix(a, b, salt + 2), full)), static_cast<C>(Channel(Mix(a, b, salt + 3), full))};
}

uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// Relies on hostData as set by the Image constructor. A copied World, such as the one in the layer
// parameter, still leads to the same Image. The cast is unchecked, so Pixel must match the World's
// depth.
template <class Pixel>
Image<Pixel>* ImageOf(const World* world) {
    return static_cast<Image<Pixel>*>(world->hostData);
}

// With several threads nothing is logged, since kernels may call the maths services at the same
// time and the vector has no lock. The iterating flag tells kernel calls from setup calls.
void Log(const char* name, double value = 0.0) {
    if (gHost->threads > 1) return;
    gHost->calls.push_back({name, value, gHost->iterating});
}

template <class Pixel>
HostErr Sample(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel* result, bool area) {
    TestHost& host = *gHost;
    if (host.threads <= 1) {
        host.lastEffect = effect;
        host.samples.push_back({area, host.currentX, host.currentY, x, y, *params});
        // Comes after the request is recorded, so the failing call still appears in samples.
        if (host.failAtPixel && host.currentX == host.failX && host.currentY == host.failY) {
            return host.failCode;  // the result pixel is left as it was
        }
    }
    if constexpr (sizeof(Pixel) == sizeof(Pixel8)) {
        *result = host.constantSample8 ? *host.constantSample8
                  : host.sampler8      ? host.sampler8(x, y, area, params->xRadius)
                                       : PatternSample8(x, y, area, params->xRadius);
    } else {
        *result = host.constantSample16 ? *host.constantSample16
                  : host.sampler16      ? host.sampler16(x, y, area, params->xRadius)
                                        : PatternSample16(x, y, area, params->xRadius);
    }
    return 0;
}

HostErr Subpixel8(EffectRef e, Fixed x, Fixed y, const SamplingParams* p, Pixel8* r) { return Sample(e, x, y, p, r, false); }
HostErr Subpixel16(EffectRef e, Fixed x, Fixed y, const SamplingParams* p, Pixel16* r) { return Sample(e, x, y, p, r, false); }
HostErr Area8(EffectRef e, Fixed x, Fixed y, const SamplingParams* p, Pixel8* r) { return Sample(e, x, y, p, r, true); }
HostErr Area16(EffectRef e, Fixed x, Fixed y, const SamplingParams* p, Pixel16* r) { return Sample(e, x, y, p, r, true); }

// Rows top..bottom of the area clipped to dest, row by row; the first
// failing pixel in row order decides the result, every pixel is still run.
template <class Pixel, class Fn>
HostErr Iterate(const InputRecord* input, int32_t base, int32_t final, const World* source, const Rect* area,
                const void* ref, Fn fn, World* dest) {
    TestHost& host = *gHost;
    Log(sizeof(Pixel) == sizeof(Pixel8) ? "IteratePixels8" : "IteratePixels16");
    ++host.iterations;
    host.iterInput = input;
    host.iterBase = base;
    host.iterFinal = final;
    host.iterSource = source;
    host.iterArea = area;
    host.iterRef = ref;
    host.iterDest = dest;
    if constexpr (sizeof(Pixel) == sizeof(Pixel8)) {
        host.iterFn8 = fn;
        // Copied by value so that tests can read the context after Render has returned, when ref
        // may no longer point to a live object.
        host.context8 = *static_cast<const zt::KernelContext8*>(ref);
    } else {
        host.iterFn16 = fn;
        host.context16 = *static_cast<const zt::KernelContext16*>(ref);
    }
    Image<Pixel>& src = *ImageOf<Pixel>(source);
    Image<Pixel>& dst = *ImageOf<Pixel>(dest);
    // Clipped to both images because the same x and y index source and destination. The area (2,
    // 1, 9, 7) in 12 x 8 images stays as it is and gives 6 rows.
    const int32_t left = std::max(area->left, 0);
    const int32_t top = std::max(area->top, 0);
    const int32_t right = std::min({area->right, dest->width, source->width});
    const int32_t bottom = std::min({area->bottom, dest->height, source->height});
    // An empty or inverted area gives 0 rows; a negative count would turn into a huge size in the
    // cast below.
    const int32_t rows = std::max(bottom - top, 0);
    std::vector<HostErr> rowErr(static_cast<size_t>(rows), 0);
    // Takes every step-th row from first on. With 4 threads, thread 1 runs rows 1, 5, 9 and so on
    // below top. A row belongs to one thread, so its pixels and its error slot need no lock.
    const auto runRows = [&](int32_t first, int32_t step) {
        for (int32_t y = top + first; y < bottom; y += step) {
            for (int32_t x = left; x < right; ++x) {
                if (host.threads <= 1) {
                    host.currentX = x;
                    host.currentY = y;
                }
                const HostErr err = fn(ref, x, y, &src.At(x, y), &dst.At(x, y));
                HostErr& slot = rowErr[static_cast<size_t>(y - top)];
                if (err != 0 && slot == 0) slot = err;
            }
        }
    };
    host.iterating = true;
    if (host.threads <= 1) {
        runRows(0, 1);
    } else {
        std::vector<std::thread> pool;
        for (int t = 0; t < host.threads; ++t) pool.emplace_back(runRows, t, host.threads);
        for (auto& th : pool) th.join();
    }
    host.iterating = false;
    host.iterResult = 0;
    // Runs after the threads have joined. Scanning by row makes the reported error independent of
    // which thread hit one first.
    for (HostErr err : rowErr) {
        if (err != 0) {
            host.iterResult = err;
            break;
        }
    }
    return host.iterResult;
}

HostErr IteratePixels8(const InputRecord* input, int32_t base, int32_t final, const World* source,
                       const Rect* area, const void* ref, PixelFunc8 fn, World* dest) {
    return Iterate<Pixel8>(input, base, final, source, area, ref, fn, dest);
}

HostErr IteratePixels16(const InputRecord* input, int32_t base, int32_t final, const World* source,
                        const Rect* area, const void* ref, PixelFunc16 fn, World* dest) {
    return Iterate<Pixel16>(input, base, final, source, area, ref, fn, dest);
}

HostErr CopyWorld(EffectRef effect, const World* source, World* dest, const Rect* sourceRect, const Rect* destRect) {
    Log("CopyWorld");
    TestHost& host = *gHost;
    host.lastEffect = effect;
    host.copySource = source;
    host.copyDest = dest;
    host.copyRectsNull = sourceRect == nullptr && destRect == nullptr;
    const size_t pixel = (source->flags & WorldFlagDeep) ? sizeof(Pixel16) : sizeof(Pixel8);
    const auto* from = static_cast<const unsigned char*>(
        (source->flags & WorldFlagDeep) ? static_cast<const void*>(ImageOf<Pixel16>(source)->pixels.data())
                                        : static_cast<const void*>(ImageOf<Pixel8>(source)->pixels.data()));
    auto* to = static_cast<unsigned char*>((dest->flags & WorldFlagDeep)
                                                ? static_cast<void*>(ImageOf<Pixel16>(dest)->pixels.data())
                                                : static_cast<void*>(ImageOf<Pixel8>(dest)->pixels.data()));
    // Copies the whole buffer whatever the rectangles are; they are just noted as null or not. The
    // destination must have the source's depth and at least its size, as the two images of a Frame
    // do. The configured result is returned after the copy, even if it is an error.
    std::memcpy(to, from, pixel * static_cast<size_t>(source->width) * static_cast<size_t>(source->height));
    return host.copyResult;
}

// Zeroes the whole world without using the colour or the rectangle. It notes whether both were
// null.
HostErr FillWorld(EffectRef effect, const Pixel8* color, const Rect* rect, World* world) {
    Log("FillWorld");
    TestHost& host = *gHost;
    host.lastEffect = effect;
    host.fillWorld = world;
    host.fillArgsNull = color == nullptr && rect == nullptr;
    if (world->flags & WorldFlagDeep) {
        for (auto& p : ImageOf<Pixel16>(world)->pixels) p = {0, 0, 0, 0};
    } else {
        for (auto& p : ImageOf<Pixel8>(world)->pixels) p = {0, 0, 0, 0};
    }
    return host.fillResult;
}

double HostCos(double v) { Log("HostCos", v); return std::cos(v); }
double HostSin(double v) { Log("HostSin", v); return std::sin(v); }
double HostSqrt(double v) { Log("HostSqrt", v); return std::sqrt(v); }

// Refuses each request with 1 and leaves the output pointer unwritten, so a render on this host
// has to manage without suites. The counter shows that one was asked for.
HostErr AcquireSuite(const char*, int32_t, const void**) {
    ++gHost->suiteAcquires;
    return 1;
}
HostErr ReleaseSuite(const char*, int32_t) {
    ++gHost->suiteReleases;
    return 0;
}

}  // namespace

// The radius counts for area samples alone: a radius of 3 gives salt 103, while a subpixel sample
// has salt 1 whatever the radius.
Pixel8 PatternSample8(Fixed fx, Fixed fy, bool area, Fixed radius) {
    return MakePixel<Pixel8, uint8_t>(U(fx), U(fy), area ? 100u + U(radius) : 1u, 255);
}

Pixel16 PatternSample16(Fixed fx, Fixed fy, bool area, Fixed radius) {
    return MakePixel<Pixel16, uint16_t>(U(fx), U(fy), area ? 100u + U(radius) : 1u, 32768);
}

Pixel8 LayerPixel8(int32_t x, int32_t y) { return MakePixel<Pixel8, uint8_t>(U(x), U(y), 7, 255); }

Pixel16 LayerPixel16(int32_t x, int32_t y) { return MakePixel<Pixel16, uint16_t>(U(x), U(y), 7, 32768); }

template <class Pixel>
Image<Pixel>::Image(int32_t width, int32_t height)
    : pixels(static_cast<size_t>(width) * static_cast<size_t>(height)) {
    world.flags = sizeof(Pixel) == sizeof(Pixel16) ? WorldFlagDeep : 0;
    world.width = width;
    world.height = height;
    world.extent = {0, 0, width, height};
    // This back pointer is why Image cannot be copied: a copy's world would still lead to the
    // first image's pixels.
    world.hostData = this;
}

// The constructor is defined in this source file, so both pixel types are instantiated here for
// the tests to link against.
template struct Image<Pixel8>;
template struct Image<Pixel16>;

ParamSet::ParamSet(const FrameParams& v, const World& layer) {
    defs[0].type = ParamTypeLayer;
    // The World is copied, so the renderer sees a different address from the Image's own world,
    // but the same pixels through hostData.
    defs[0].u.layer = layer;
    defs[1].type = ParamTypeSlider;
    defs[1].u.slider.value = v.completion;
    defs[2].type = ParamTypePoint;
    defs[2].u.point.xValue = v.centerX;
    defs[2].u.point.yValue = v.centerY;
    defs[3].type = ParamTypeSlider;
    defs[3].u.slider.value = v.intensity;
    defs[4].type = ParamTypePopup;
    defs[4].u.popup.value = v.shape;
    defs[5].type = ParamTypeAngle;
    defs[5].u.angle.value = v.direction;
    defs[6].type = ParamTypeCheckbox;
    defs[6].u.checkbox.value = v.colorFromSource;
    defs[7].type = ParamTypeColor;
    defs[7].u.color.value = v.color;
    defs[8].type = ParamTypeCheckbox;
    defs[8].u.checkbox.value = v.reverse;
    // The pointers lead into this object's own defs, so the ParamSet has to stay where it was
    // built while they are in use.
    for (int i = 0; i < 9; ++i) {
        defs[i].id = i;
        ptrs[i] = &defs[i];
    }
}

TestHost::TestHost() {
    if (gHost != nullptr) std::abort();  // the services find their host through one pointer
    gHost = this;
    utils.IteratePixels8 = IteratePixels8;
    utils.IteratePixels16 = IteratePixels16;
    utils.SampleSubpixel8 = Subpixel8;
    utils.SampleSubpixel16 = Subpixel16;
    utils.SampleArea8 = Area8;
    utils.SampleArea16 = Area16;
    utils.CopyWorld = CopyWorld;
    utils.FillWorld = FillWorld;
    utils.HostCos = HostCos;
    utils.HostSin = HostSin;
    utils.HostSqrt = HostSqrt;
    basic.AcquireSuite = AcquireSuite;
    basic.ReleaseSuite = ReleaseSuite;
    input.effectRef = &gEffect;
    input.utils = &utils;
    input.basic = &basic;
    input.downsampleX = {1, 1};
    input.downsampleY = {1, 1};
    input.pixelAspect = {1, 1};
}

// Frees the slot so that the next test can create its host.
TestHost::~TestHost() { gHost = nullptr; }

template <class Pixel>
Frame<Pixel>::Frame(int32_t width, int32_t height, const FrameParams& v)
    : layer(width, height), output(width, height), values(v) {
    // The layer gets a pattern that depends on position and the output a constant 7, so pixels the
    // render did not write can be recognised.
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if constexpr (sizeof(Pixel) == sizeof(Pixel8)) {
                layer.At(x, y) = LayerPixel8(x, y);
                output.At(x, y) = Untouched8();
            } else {
                layer.At(x, y) = LayerPixel16(x, y);
                output.At(x, y) = Untouched16();
            }
        }
    }
}

// The settings are read at the time of the call, so tests can change the Frame after building it.
// The new ParamSet replaces that of the last render and stays alive afterwards, which lets tests
// compare addresses inside it.
template <class Pixel>
HostErr Frame<Pixel>::Render(TestHost& host) {
    host.input.downsampleX = downsampleX;
    host.input.downsampleY = downsampleY;
    host.input.pixelAspect = pixelAspect;
    host.input.quality = quality;
    params = std::make_unique<ParamSet>(values, layer.world);
    if (entry != nullptr) return entry(CommandRender, &host.input, &outputRecord, params->ptrs, &output.world);
    const zt::CommandContext context{host.input, params->ptrs, &output.world, zt::SuiteCache(host.input.basic),
                                     static_cast<uint8_t>(quality == 1 ? 1 : 0)};
    return zt::RenderFrame(context);
}

template struct Frame<Pixel8>;
template struct Frame<Pixel16>;

}  // namespace zt_test
