// Worked examples of the kernels, blends and conversions, to the bit.
#include "kernels.h"
#include "reference.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace zt_test {
namespace {

using zt::KernelContext;

// One overload per depth, so the templated checks below can call Same on either pixel type. All
// four channels must match exactly, with no tolerance, because the examples are meant to hold to
// the bit.
bool Same(const Pixel8& a, const Pixel8& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}
bool Same(const Pixel16& a, const Pixel16& b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}
template <class Pixel>
std::string Show(const Pixel& p) {
    std::ostringstream text;
    // The unary plus promotes each channel to int. Without it a stream prints the uint8_t channels
    // of a Pixel8 as characters, and a failure message would be unreadable.
    text << '(' << +p.alpha << ", " << +p.red << ", " << +p.green << ", " << +p.blue << ')';
    return text.str();
}

// A context with the centre at the origin, "Direction" 0 and unit scales;
// each test changes what its example needs.
template <class Pixel>
KernelContext<Pixel> BaseContext(const TestHost& host, double radius) {
    // Fields not set below keep their value-initialised state, so high quality is off, the centre
    // is (0, 0) and the sampling template is empty until a test fills it in.
    KernelContext<Pixel> kc{};
    kc.radius = radius;
    kc.intensity = 1.0;
    kc.colorFromSource = 1;
    kc.rotation[0] = 1.0;
    kc.rotation[1] = -0.0;
    kc.rotation[2] = 0.0;
    kc.rotation[3] = 1.0;
    kc.scaleX = 1.0;
    kc.scaleY = 1.0;
    // Sample points are 16.16 fixed point, so at unit scale one pixel is 65536 steps.
    kc.toFixedX = 65536.0;
    kc.toFixedY = 65536.0;
    kc.effectRef = host.input.effectRef;
    // The context points into the host's input record, so the host must outlive every kernel call
    // made with this context. That is why the tests declare the host before the context.
    kc.input = &host.input;
    return kc;
}

// The range test has to act on the truncated value: 2147483647.9 still gives 2147483647, while
// 2147483648.0 does not fit. NaN, the infinities and overflow in either direction all give
// INT32_MIN, and the centre pixel and out of range tests further down rely on that result.
TEST(TruncToInt32, TruncatesAndMapsEverythingElseToMinimum) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        {1.9, 1},
        {-1.9, -1},
        {-0.4, 0},
        {2147483647.0, 2147483647},
        {2147483647.9, 2147483647},
        {2147483648.0, INT32_MIN},
        {-2147483648.0, INT32_MIN},
        {-2147483648.9, INT32_MIN},  // truncates to -2147483648, which fits
        {-2147483649.0, INT32_MIN},
        {1e300, INT32_MIN},
        {nan, INT32_MIN},
        {inf, INT32_MIN},
        {-inf, INT32_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zt::TruncToInt32(c.in), c.out) << c.in;
    }
    // A double still holds halves at this size, so this shows truncation just below the limit
    // where rounding would give 2147483647.
    EXPECT_EQ(zt::TruncToInt32(2147483646.5), 2147483646);
}

// Each blend case runs twice: into a separate pixel and in place over the
// layer, as the kernels call it.
template <class Pixel, class Blend>
void CheckBlend(Blend blend, Pixel layer, Pixel ray, Pixel expected) {
    // The blends take the ray first and the layer second, the reverse of the order in the case
    // tables. The output starts as zeros, so a channel the blend failed to write would show.
    Pixel out{};
    blend(&ray, &layer, &out);
    EXPECT_TRUE(Same(out, expected)) << "layer " << Show(layer) << " ray " << Show(ray) << " gave " << Show(out)
                                     << ", expected " << Show(expected);
    // Here the layer and the output are one pixel. A blend that stored a channel before it had
    // finished reading the layer would pass the first check and fail this one.
    Pixel inPlace = layer;
    blend(&ray, &inPlace, &inPlace);
    EXPECT_TRUE(Same(inPlace, expected)) << "in place: layer " << Show(layer) << " ray " << Show(ray) << " gave "
                                         << Show(inPlace);
}

// Pixels are written alpha first, then red, green and blue.
struct Blend8Case {
    Pixel8 layer, ray, expected;
};
struct Blend16Case {
    Pixel16 layer, ray, expected;
};

// With a = b = 128 the alpha is 256 - 128 x 128 / 255 = 191.75, cut to 191, and a colour of 255 on
// one side gives 128 x 255 / 191.75 = 170. The weights add up to more than the alpha, so equal
// colours brighten: 256 x 200 / 191.75 = 267, clamped to 255.
TEST(BlendUnion8, WorkedExamples) {
    const Blend8Case cases[] = {
        {{255, 0, 0, 0}, {255, 255, 255, 255}, {254, 255, 255, 255}},
        {{255, 0, 0, 0}, {129, 0, 0, 0}, {255, 0, 0, 0}},
        {{255, 0, 0, 0}, {130, 0, 0, 0}, {254, 0, 0, 0}},
        {{128, 0, 255, 0}, {128, 255, 0, 0}, {191, 170, 170, 0}},
        {{128, 200, 200, 200}, {128, 200, 200, 200}, {191, 255, 255, 255}},
        {{1, 0, 255, 0}, {1, 255, 0, 0}, {1, 127, 127, 0}},
        {{0, 1, 2, 3}, {0, 9, 8, 7}, {0, 9, 8, 7}},          // layer alpha 0: the ray, even at alpha 0
        {{0, 1, 2, 3}, {200, 9, 8, 7}, {200, 9, 8, 7}},
        {{90, 1, 2, 3}, {0, 9, 8, 7}, {90, 1, 2, 3}},         // ray alpha 0: the layer
    };
    for (const auto& c : cases) CheckBlend(zt::BlendUnion8, c.layer, c.ray, c.expected);
}

// On paper an opaque layer stays at 255 for any ray alpha, since 255 + b - b = 255. In single
// precision the sum falls just short from b = 130 on, and truncation makes it 254. Several
// expected alphas of 254 in the forward tests come from this. The loop starts at 1 because a ray
// alpha of 0 returns the layer unblended.
TEST(BlendUnion8, AlphaThresholdAt130) {
    for (int b = 1; b <= 255; ++b) {
        Pixel8 layer{255, 0, 0, 0};
        const Pixel8 ray{static_cast<uint8_t>(b), 0, 0, 0};
        zt::BlendUnion8(&ray, &layer, &layer);
        EXPECT_EQ(layer.alpha, b <= 129 ? 255 : 254) << b;
    }
}

// Full alpha is 32768, a power of two, so opaque over opaque stays exactly 32768 and has no
// counterpart to the 8-bit 254. Two halves give 32768 - 8192 = 24576, and the colour 16384 x 32768
// / 24576 = 21845.
TEST(BlendUnion16, WorkedExamples) {
    const Blend16Case cases[] = {
        {{16384, 0, 32768, 0}, {16384, 32768, 0, 0}, {24576, 21845, 21845, 0}},
        {{16384, 20000, 20000, 20000}, {16384, 20000, 20000, 20000}, {24576, 26666, 26666, 26666}},
        {{32768, 0, 32768, 0}, {32768, 32768, 0, 0}, {32768, 32768, 32768, 0}},
        {{1, 0, 32768, 0}, {1, 32768, 0, 0}, {1, 16384, 16384, 0}},
        {{0, 1, 2, 3}, {0, 9, 8, 7}, {0, 9, 8, 7}},
        {{500, 1, 2, 3}, {0, 9, 8, 7}, {500, 1, 2, 3}},
    };
    for (const auto& c : cases) CheckBlend(zt::BlendUnion16, c.layer, c.ray, c.expected);
}

// The union runs four channels side by side; every 8-bit alpha pair with a
// spread of colours, and 16-bit pairs incl. values above 32768, must give
// the scalar reading's bits.
TEST(BlendUnion, AgreesWithTheScalarReadingEverywhere) {
    const uint8_t colours[] = {0, 1, 2, 63, 127, 128, 129, 200, 253, 254, 255};
    // Mismatches are counted and checked once at the end. The 8-bit part alone makes 256 x 256 x
    // 11 x 11 = 7929856 blends, far too many for a check and a message each.
    int64_t mismatches = 0;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            for (uint8_t lc : colours) {
                for (uint8_t rc : colours) {
                    // The two colours are swapped between layer and ray and blue holds a
                    // complement, so the channels mostly carry different values and a mix-up
                    // between them changes the result.
                    const Pixel8 layer{static_cast<uint8_t>(a), lc, rc, static_cast<uint8_t>(255 - lc)};
                    const Pixel8 ray{static_cast<uint8_t>(b), rc, lc, static_cast<uint8_t>(255 - rc)};
                    Pixel8 out{};
                    zt::BlendUnion8(&ray, &layer, &out);
                    if (ToRef(out) != ReferenceUnion(ToRef(ray), ToRef(layer), 255)) ++mismatches;
                }
            }
        }
    }
    // A fixed seed for a xorshift generator, so every run tests the same pairs and a failure can
    // be repeated. The seed must not be 0, because the shifts and xors would then yield 0 forever.
    uint64_t state = 88172645463325252ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 2000000; ++i) {
        const uint64_t x = next();
        const uint64_t y = next();
        const uint64_t limit = i % 2 == 0 ? 32769 : 65536;  // in range, then any value
        // Takes the k-th 16-bit slice of v and folds it below the limit. With 32769 the result
        // runs from 0 to 32768 inclusive, for example 40000 becomes 7231; with 65536 the slice is
        // left as it is.
        const auto ch = [&](uint64_t v, int k) { return static_cast<uint16_t>((v >> (16 * k) & 0xFFFF) % limit); };
        const Pixel16 layer{ch(x, 0), ch(x, 1), ch(x, 2), ch(x, 3)};
        const Pixel16 ray{ch(y, 0), ch(y, 1), ch(y, 2), ch(y, 3)};
        Pixel16 out{};
        zt::BlendUnion16(&ray, &layer, &out);
        // The reference is given 32768 as full alpha in the odd passes too, where the channels may
        // lie above it, so the two must agree bit for bit outside the normal range as well.
        if (ToRef(out) != ReferenceUnion(ToRef(ray), ToRef(layer), 32768)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
}

// Alpha is rounded here, where the union truncates: 128 + 128 x 127 / 255 = 191.7 gives 192, and
// alpha 1 over alpha 1 gives 2, against 191 and 1 in the union.
TEST(BlendOver8, WorkedExamples) {
    const Blend8Case cases[] = {
        {{128, 0, 255, 0}, {128, 255, 0, 0}, {192, 170, 84, 0}},
        {{1, 0, 255, 0}, {1, 255, 0, 0}, {2, 127, 127, 0}},
        {{0, 1, 2, 3}, {0, 9, 8, 7}, {0, 9, 8, 7}},
        {{77, 1, 2, 3}, {0, 9, 8, 7}, {77, 1, 2, 3}},
        {{77, 1, 2, 3}, {255, 9, 8, 7}, {255, 9, 8, 7}},  // an opaque ray is the ray
    };
    for (const auto& c : cases) CheckBlend(zt::BlendOver8, c.layer, c.ray, c.expected);
}

// Unlike the union, over is not symmetric. With both alphas at 16384 the layer keeps 16384 x 0.5 =
// 8192, so alpha is 24576, the ray's red 32768 x 16384 / 24576 = 21845 and the layer's green 32768
// x 8192 / 24576 = 10922.
TEST(BlendOver16, WorkedExamples) {
    const Blend16Case cases[] = {
        {{16384, 0, 32768, 0}, {16384, 32768, 0, 0}, {24576, 21845, 10922, 0}},
        {{1, 0, 32768, 0}, {1, 32768, 0, 0}, {2, 32768, 0, 0}},  // the layer's weight truncates to 0
        {{0, 1, 2, 3}, {0, 9, 8, 7}, {0, 9, 8, 7}},
        {{77, 1, 2, 3}, {0, 9, 8, 7}, {77, 1, 2, 3}},
        {{20000, 1, 2, 3}, {32768, 9, 8, 7}, {32768, 9, 8, 7}},
    };
    for (const auto& c : cases) CheckBlend(zt::BlendOver16, c.layer, c.ray, c.expected);
}

TEST(BlendOver16, OutOfRangeChannelsDoNotCrash) {
    // Channels above 32768 break the blend's range promise; the result is
    // meaningless but the call must stay defined (no division by zero).
    const Pixel16 ray{65535, 65535, 65535, 65535};
    // On paper a + b - a b / F is here 131070 - 131068, about 2, so these inputs bring the divisor
    // close to zero.
    Pixel16 layer{65535, 65535, 65535, 65535};
    zt::BlendOver16(&ray, &layer, &layer);
    Pixel16 layer2{65535, 1, 1, 1};
    const Pixel16 ray2{1, 65535, 65535, 65535};
    zt::BlendUnion16(&ray2, &layer2, &layer2);
    EXPECT_GT(layer2.alpha, 0);
}

// X is scaled by the pixel aspect over the downsample factor, Y by its own downsample factor
// alone, and the fixed point factor is 65536 divided by the scale. In the second case X is 2 /
// (1/2) = 4 and 65536 / 4 = 16384, while Y is 2 and 32768.
TEST(ScaleFactors, WorkedExamples) {
    const struct {
        Rational dsx, dsy, par;
        double scaleX, scaleY, toFixedX, toFixedY;
    } cases[] = {
        {{1, 1}, {1, 1}, {1, 1}, 1.0, 1.0, 65536.0, 65536.0},
        {{1, 2}, {1, 2}, {2, 1}, 4.0, 2.0, 16384.0, 32768.0},
        {{1, 1}, {1, 1}, {1, 2}, 0.5, 1.0, 131072.0, 65536.0},
        {{1, 4}, {1, 3}, {1, 1}, 4.0, 3.0, 16384.0, 65536.0 / 3.0},
    };
    for (const auto& c : cases) {
        InputRecord input{};
        input.downsampleX = c.dsx;
        input.downsampleY = c.dsy;
        input.pixelAspect = c.par;
        const zt::ScaleFactors f = zt::ComputeScaleFactors(input);
        EXPECT_EQ(f.scaleX, c.scaleX);
        EXPECT_EQ(f.scaleY, c.scaleY);
        EXPECT_EQ(f.toFixedX, c.toFixedX);
        EXPECT_EQ(f.toFixedY, c.toFixedY);
    }
}

// The shared geometry at centre (100, 50), "Direction" 0, R = 10.
TEST(RayGeometry, PixelOffsetDistanceRatioAndFixedPoint) {
    // Pixel (103, 54) lies at offset (3, 4). Doors has d = 4 + 0.001 and caps k at 1, so the
    // sample is the pixel itself, 103 x 65536 = 6750208. Round has d = 5 + 0.001 and Square d = 4.
    // Neither caps k, so Square gets k = 10 / 4 = 2.5 and the point (100 + 7.5, 50 + 10).
    TestHost host;
    auto kc = BaseContext<Pixel8>(host, 10.0);
    kc.centerX = 100.0;
    kc.centerY = 50.0;
    const struct {
        int32_t shape, x, y;
        double d, k;
        Fixed fx, fy;
    } cases[] = {
        {1, 103, 54, 4.001, 1.0, 6750208, 3538944},
        {2, 103, 54, 5.001, 10.0 / 5.001, 6946737, 3800983},
        {3, 103, 54, 4.0, 2.5, 7045120, 3932160},
        {1, 103, 75, 25.001, 10.0 / 25.001, 6632240, 3932133},
        {1, 120, 50, 0.001, 1.0, 120 * 65536, 50 * 65536},  // on the Doors line: its own position
    };
    for (const auto& c : cases) {
        const zt::RayPoint p = zt::TraceRay8(kc, c.shape, c.x, c.y);
        EXPECT_EQ(p.d, c.d) << c.shape << " " << c.x << "," << c.y;
        EXPECT_EQ(p.k, c.k) << c.shape << " " << c.x << "," << c.y;
        EXPECT_EQ(p.fx, c.fx) << c.shape << " " << c.x << "," << c.y;
        EXPECT_EQ(p.fy, c.fy) << c.shape << " " << c.x << "," << c.y;
    }
    const zt::RayPoint square = zt::TraceRay8(kc, 3, 103, 54);
    EXPECT_EQ(square.sx, 107.5);
    EXPECT_EQ(square.sy, 60.0);
    const zt::RayPoint round = zt::TraceRay8(kc, 2, 103, 54);
    EXPECT_EQ(round.k, 1.999600079984003);
}

// Doors with high quality: the area request of one sampled pixel.
TEST(RayGeometry, DoorsAreaRequest) {
    // The radius is v + 0.5 pixels in fixed point, and the area is that of the square box with
    // this radius. For v = 0 the radius is 0.5 x 65536 = 32768 and the box 1 x 1 = 65536. At the
    // cap the radius is 10.5, or 688128, and the box 21 x 21 = 441, or 28901376.
    const struct {
        double centerX, centerY, radius;
        int32_t x, y;
        Fixed fx, fy, areaRadius, area;
    } cases[] = {
        {100.0, 50.0, 10.0, 103, 75, 6632240, 3932133, 298046, 5421836},
        {0.0, 0.0, 5.0, 0, 5, 0, 327614, 32768, 65536},           // v = 0
        {100.0, 50.0, 2.0, 103, 51, 6750208, 3342336, 688128, 28901376},  // v capped at 10
    };
    for (const auto& c : cases) {
        TestHost host;
        auto kc = BaseContext<Pixel8>(host, c.radius);
        kc.centerX = c.centerX;
        kc.centerY = c.centerY;
        kc.highQuality = 1;
        World layer{};
        // The area request is built from the context's sampling template, so the source set here
        // has to reach the host along with the new radius and area.
        kc.sampling.source = &layer;
        const Pixel8 in{255, 1, 2, 3};
        Pixel8 out{};
        EXPECT_EQ(zt::ForwardDoors8(&kc, c.x, c.y, &in, &out), 0);
        ASSERT_EQ(host.samples.size(), 1u);
        const SampleCall& s = host.samples[0];
        EXPECT_TRUE(s.area);
        EXPECT_EQ(s.fx, c.fx);
        EXPECT_EQ(s.fy, c.fy);
        EXPECT_EQ(s.params.xRadius, c.areaRadius);
        EXPECT_EQ(s.params.yRadius, c.areaRadius);
        EXPECT_EQ(s.params.area, c.area);
        EXPECT_EQ(s.params.source, &layer);
        EXPECT_EQ(kc.sampling.xRadius, 0);  // the template itself is not changed
        // The same pixel in draft quality uses the template as it is.
        kc.highQuality = 0;
        // Drops the recorded area call, so the size and index checks below see the draft call
        // alone.
        host.samples.clear();
        zt::ReverseDoors8(&kc, c.x, c.y, &in, &out);
        ASSERT_EQ(host.samples.size(), 1u);
        EXPECT_FALSE(host.samples[0].area);
        EXPECT_EQ(host.samples[0].params.xRadius, 0);
        EXPECT_EQ(host.samples[0].fx, c.fx);
    }
}

TEST(RayGeometry, RoundAndSquareIgnoreHighQuality) {
    TestHost host;
    auto kc = BaseContext<Pixel16>(host, 10.0);
    kc.highQuality = 1;
    const Pixel16 in{1, 1, 1, 1};
    Pixel16 out{};
    zt::ForwardRound16(&kc, 9, 0, &in, &out);
    zt::ReverseSquare16(&kc, 9, 0, &in, &out);
    ASSERT_EQ(host.samples.size(), 2u);
    EXPECT_FALSE(host.samples[0].area);
    EXPECT_FALSE(host.samples[1].area);
}

// The alpha is sample x k x intensity, narrowed to single precision, clamped to 0 and full, then
// truncated: 200 x 10 / 9 = 222.2 gives 222. Infinite and huge ratios clamp to full, while a
// product that is not a number must give 0. The narrowing comes before the truncation, which is
// why 32767.999999 ends as 32768 but 32767.99 as 32767.
TEST(RayPixel, AlphaFromSampleRatioAndIntensity) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        uint16_t sampled;
        double k, intensity;
        int expected8, expected16;
    } cases[] = {
        {200, 1.25, 1.0, 250, 250},
        {200, 10.0 / 9.0, 1.0, 222, 222},
        {200, 1.5, 1.0, 255, 300},  // f = 300 is clamped in 8-bit only
        {200, 1.0, 0.0, 0, 0},
        {200, inf, 1.0, 255, 32768},  // the Square centre pixel
        {0, inf, 1.0, 0, 0},          // 0 x infinity is not a number
        {200, inf, 0.0, 0, 0},
        {200, -inf, 1.0, 0, 0},
        {1, 1.0e31, 1.0, 255, 32768},   // beyond single precision's range
        {1, -1.0e31, 1.0, 0, 0},
        {1, 1.0e300, 1.0, 255, 32768},
        {1, 32767.999999, 1.0, 255, 32768},  // rounds up to F in single precision
        {1, 32767.99, 1.0, 255, 32767},
        {1, -0.5, 1.0, 0, 0},
        {1, 1.0e-300, 1.0, 0, 0},
    };
    TestHost host;
    for (const auto& c : cases) {
        auto kc8 = BaseContext<Pixel8>(host, 1.0);
        kc8.intensity = c.intensity;
        Pixel8 ray8{static_cast<uint8_t>(c.sampled), 9, 9, 9};
        zt::FinishRayPixel8(kc8, c.k, &ray8);
        EXPECT_EQ(ray8.alpha, c.expected8) << c.k;
        EXPECT_EQ(ray8.red, 9);
        auto kc16 = BaseContext<Pixel16>(host, 1.0);
        kc16.intensity = c.intensity;
        Pixel16 ray16{c.sampled, 9, 9, 9};
        zt::FinishRayPixel16(kc16, c.k, &ray16);
        EXPECT_EQ(ray16.alpha, c.expected16) << c.k;
    }
    // The alpha rounds to single precision first: just below 255 becomes 255.
    auto kc = BaseContext<Pixel8>(host, 1.0);
    // Near 255 single precision has steps of about 0.000015. 254.99999999 is closer to 255 than
    // that and rounds up, while 254.9999 is several steps away and truncates to 254.
    Pixel8 ray{1, 0, 0, 0};
    zt::FinishRayPixel8(kc, 254.99999999, &ray);
    EXPECT_EQ(ray.alpha, 255);
    ray = {1, 0, 0, 0};
    zt::FinishRayPixel8(kc, 254.9999, &ray);
    EXPECT_EQ(ray.alpha, 254);
}

TEST(RayPixel, ColorReplacesTheSampleWithoutItsAlpha) {
    TestHost host;
    auto kc = BaseContext<Pixel8>(host, 1.0);
    kc.colorFromSource = 0;
    // The 17 must not show up in the result: the colour supplies red, green and blue, and alpha
    // stays 200 x 1 x 1 from the sample.
    kc.color = {17, 1, 2, 3};
    Pixel8 ray{200, 9, 9, 9};
    zt::FinishRayPixel8(kc, 1.0, &ray);
    EXPECT_TRUE(Same(ray, Pixel8{200, 1, 2, 3})) << Show(ray);
}

// Bands of the forward and reverse kernels for a Square edge at R = 10: the
// pixel (2d, 0) with scaleX 0.5 has the shape distance d exactly.
struct BandCase {
    double d;
    Pixel8 expected;
    // Sample calls expected: 0 inside the inner margin, where the kernel returns early, and 1 from
    // d = R - 1.5 on.
    int samples;
};

template <class Pixel, class Kernel>
Pixel RunAt(Kernel kernel, TestHost& host, const KernelContext<Pixel>& kc, double d, Pixel in, HostErr* err = nullptr) {
    // The cast truncates, so d has to be a whole multiple of scaleX for the kernel to see exactly
    // this distance: 8.5 at scale 0.5 is x = 17, and 9.25 at scale 0.25 is x = 37.
    const auto x = static_cast<int32_t>(d / kc.scaleX);
    Pixel out{};
    // The kernel is called directly here, with no host iteration around it, so the current pixel
    // is set by hand for the host's sampler.
    host.currentX = x;
    host.currentY = 0;
    const HostErr code = kernel(&kc, x, 0, &in, &out);
    if (err != nullptr) *err = code;
    return out;
}

// At d = 9 the ray alpha is 200 x 10 / 9 = 222, which gives red 222 over the opaque layer. The
// union alpha is 254, and the ramp 1 - 1 x 0.6666667 takes it to 84. At d = 20 the ray alpha is
// 100, below the threshold of 130, so alpha stays 255. The ramp changes alpha alone: at d = 8.5 it
// reaches 0 while the blended colour remains.
TEST(ForwardKernel, Bands8) {
    const BandCase cases[] = {
        {8.0, {0, 0, 0, 255}, 0},
        {8.5, {0, 235, 235, 255}, 1},
        {9.0, {84, 222, 222, 255}, 1},
        {10.0, {254, 200, 200, 255}, 1},
        {11.0, {254, 181, 181, 255}, 1},
        {20.0, {255, 100, 100, 255}, 1},
    };
    for (const auto& c : cases) {
        TestHost host;
        host.constantSample8 = Pixel8{200, 255, 255, 0};
        auto kc = BaseContext<Pixel8>(host, 10.0);
        kc.scaleX = 0.5;
        // Starts at a value the kernel should not return, so the 0 checked below must have come
        // from the call.
        HostErr err = -1;
        const Pixel8 out = RunAt(zt::ForwardSquare8, host, kc, c.d, Pixel8{255, 0, 0, 255}, &err);
        EXPECT_TRUE(Same(out, c.expected)) << "d " << c.d << " gave " << Show(out);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(static_cast<int>(host.samples.size()), c.samples) << c.d;
        // Round at the same distance (its 0.001 aside) gives the same bands.
    }
}

// The same bands with full alpha 32768: 25000 x 10 / 9 = 27777 for the colour at d = 9, and 32768
// x 0.3333333 = 10922 for the alpha. At d = 10 alpha is exactly full, not one less as in 8-bit.
TEST(ForwardKernel, Bands16) {
    const struct {
        double d;
        Pixel16 expected;
    } cases[] = {
        {8.0, {0, 0, 0, 32768}},
        {8.5, {0, 29411, 29411, 32768}},
        {9.0, {10922, 27777, 27777, 32768}},
        {10.0, {32768, 25000, 25000, 32768}},
        {20.0, {32768, 12500, 12500, 32768}},
    };
    for (const auto& c : cases) {
        TestHost host;
        host.constantSample16 = Pixel16{25000, 32768, 32768, 0};
        auto kc = BaseContext<Pixel16>(host, 10.0);
        kc.scaleX = 0.5;
        const Pixel16 out = RunAt(zt::ForwardSquare16, host, kc, c.d, Pixel16{32768, 0, 0, 32768});
        EXPECT_TRUE(Same(out, c.expected)) << "d " << c.d << " gave " << Show(out);
    }
}

// With the colour (255, 128, 0) at d = 9 the ray alpha 222.2 gives red 222 and green 222.2 x 128 /
// 255 = 111. A layer with alpha 0 is replaced by the ray, colour included, and the ramp still
// applies to the result.
TEST(ForwardKernel, ColorAndTransparentInput) {
    const struct {
        double d;
        uint8_t colorFromSource;
        Pixel8 in, expected;
    } cases[] = {
        {9.0, 0, {255, 0, 0, 255}, {84, 222, 111, 255}},
        {20.0, 0, {255, 0, 0, 255}, {255, 100, 50, 255}},
        {20.0, 1, {0, 0, 0, 255}, {100, 255, 255, 0}},
        {9.0, 1, {0, 0, 0, 255}, {73, 255, 255, 0}},  // 222 x 0.3333333 = 73.99999
    };
    for (const auto& c : cases) {
        TestHost host;
        host.constantSample8 = Pixel8{200, 255, 255, 0};
        auto kc = BaseContext<Pixel8>(host, 10.0);
        kc.scaleX = 0.5;
        kc.colorFromSource = c.colorFromSource;
        kc.color = {0, 255, 128, 0};
        const Pixel8 out = RunAt(zt::ForwardSquare8, host, kc, c.d, c.in);
        EXPECT_TRUE(Same(out, c.expected)) << "d " << c.d << " gave " << Show(out);
    }
}

TEST(ForwardKernel, DoorsSamplesItsOwnPositionInsideTheEdge) {
    const struct {
        int32_t y;
        Pixel8 expected;
    } cases[] = {{9, {84, 0, 0, 255}}, {10, {254, 0, 0, 255}}};
    for (const auto& c : cases) {
        TestHost host;
        host.constantSample8 = Pixel8{255, 0, 0, 255};
        const auto kc = BaseContext<Pixel8>(host, 10.0);
        const Pixel8 in{255, 0, 0, 255};
        Pixel8 out{};
        zt::ForwardDoors8(&kc, 3, c.y, &in, &out);
        EXPECT_TRUE(Same(out, c.expected)) << Show(out);
        ASSERT_EQ(host.samples.size(), 1u);
        if (c.y < 10) {  // d < R: k is capped at 1
            EXPECT_EQ(host.samples[0].fx, 3 * 65536);
            EXPECT_EQ(host.samples[0].fy, c.y * 65536);
        }
    }
}

TEST(ForwardKernel, RampFactorsOnFullAlpha) {
    // The sample is transparent, so the union leaves the opaque layer and
    // only the ramp acts. scaleX 0.25 puts d at 9.25 and 9.5.
    const struct {
        // The ramp constant 0.6666667 is slightly more than two thirds, so at d = 9.25 the factor
        // is just under 0.5 and 32768 gives 16383, not 16384. At d = 9.5 it is just under 2/3, so
        // 255 gives 169 where the exact fraction would give 170.
        double d;
        int expected8, expected16;
    } cases[] = {{9.25, 127, 16383}, {9.5, 169, 21845}};
    for (const auto& c : cases) {
        TestHost host;
        host.constantSample8 = Pixel8{0, 1, 1, 1};
        host.constantSample16 = Pixel16{0, 1, 1, 1};
        auto kc8 = BaseContext<Pixel8>(host, 10.0);
        kc8.scaleX = 0.25;
        auto kc16 = BaseContext<Pixel16>(host, 10.0);
        kc16.scaleX = 0.25;
        EXPECT_EQ(RunAt(zt::ForwardSquare8, host, kc8, c.d, Pixel8{255, 5, 5, 5}).alpha, c.expected8) << c.d;
        EXPECT_EQ(RunAt(zt::ForwardSquare16, host, kc16, c.d, Pixel16{32768, 5, 5, 5}).alpha, c.expected16) << c.d;
    }
}

// At d = 10 the layer alpha is 255 x 0.6666667 = 170 and the ray alpha 200. Over gives 200 + 170 x
// 55 / 255 = 237, red 255 x 200 / 237 = 215 and blue 255 x 37 / 237 = 39. At d = 9 the layer is
// still whole and the ray fades to 222 x 0.3333333 = 73. From d = 11 on the layer alpha is 0 and
// the ray stands alone.
TEST(ReverseKernel, Bands8) {
    const BandCase cases[] = {
        {8.0, {255, 0, 0, 255}, 0},
        {8.5, {255, 0, 0, 255}, 1},  // sampled, faded to 0, layer unchanged
        {9.0, {255, 73, 73, 182}, 1},
        {10.0, {237, 215, 215, 39}, 1},
        {11.0, {181, 255, 255, 0}, 1},
        {20.0, {100, 255, 255, 0}, 1},
    };
    for (const auto& c : cases) {
        TestHost host;
        host.constantSample8 = Pixel8{200, 255, 255, 0};
        auto kc = BaseContext<Pixel8>(host, 10.0);
        kc.scaleX = 0.5;
        HostErr err = -1;
        const Pixel8 out = RunAt(zt::ReverseSquare8, host, kc, c.d, Pixel8{255, 0, 0, 255}, &err);
        EXPECT_TRUE(Same(out, c.expected)) << "d " << c.d << " gave " << Show(out);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(static_cast<int>(host.samples.size()), c.samples) << c.d;
    }
}

// A sample alpha of 0 isolates the layer factor, 255 x 0.6666667 = 170. At d = 15 the ray alpha is
// 200 x 10 / 15 = 133, and the colour's own alpha of 7 plays no part.
TEST(ReverseKernel, EdgeCases) {
    const struct {
        const char* what;
        double d;
        Pixel8 sample, in, expected;
        uint8_t colorFromSource;
    } cases[] = {
        {"layer factor at d = R", 10.0, {0, 9, 9, 9}, {255, 1, 2, 3}, {170, 1, 2, 3}, 1},
        {"d = R + 1 is the ray pixel", 11.0, {200, 255, 255, 0}, {255, 1, 2, 3}, {181, 255, 255, 0}, 1},
        {"colour off beyond the fringe", 15.0, {200, 9, 9, 9}, {255, 1, 2, 3}, {133, 40, 50, 60}, 0},
        {"transparent input is the ray", 9.0, {200, 255, 255, 0}, {0, 1, 2, 3}, {73, 255, 255, 0}, 1},
    };
    for (const auto& c : cases) {
        TestHost host;
        host.constantSample8 = c.sample;
        auto kc = BaseContext<Pixel8>(host, 10.0);
        kc.scaleX = 0.5;
        kc.colorFromSource = c.colorFromSource;
        kc.color = {7, 40, 50, 60};
        const Pixel8 out = RunAt(zt::ReverseSquare8, host, kc, c.d, c.in);
        EXPECT_TRUE(Same(out, c.expected)) << c.what << ": " << Show(out);
    }
    // The layer factor at d = R once more in 16-bit: 32768 x 0.6666667 = 21845.
    TestHost host;
    host.constantSample16 = Pixel16{0, 9, 9, 9};
    auto kc16 = BaseContext<Pixel16>(host, 10.0);
    kc16.scaleX = 0.5;
    EXPECT_EQ(RunAt(zt::ReverseSquare16, host, kc16, 10.0, Pixel16{32768, 1, 2, 3}).alpha, 21845);
}

TEST(Kernels, FailingSampleCodeIsReturnedAndThePixelCompleted) {
    // The host fails without writing the ray pixel, which then holds zeros:
    // forward, the union leaves the layer; reverse, the over leaves the layer.
    for (const bool reverse : {false, true}) {
        TestHost host;
        host.failAtPixel = true;
        host.failX = 18;  // d = 9
        host.failY = 0;
        host.failCode = 1234;
        auto kc = BaseContext<Pixel8>(host, 10.0);
        kc.scaleX = 0.5;
        HostErr err = 0;
        const Pixel8 out = RunAt(reverse ? zt::ReverseSquare8 : zt::ForwardSquare8, host, kc, 9.0,
                                 Pixel8{255, 10, 20, 30}, &err);
        EXPECT_EQ(err, 1234);
        // The steps after the blend still run on a failed sample. Forward ramps the layer's 255
        // down to 84, while in reverse the layer factor at d = 9 is capped at 1, so the input
        // comes back whole.
        EXPECT_TRUE(Same(out, reverse ? Pixel8{255, 10, 20, 30} : Pixel8{84, 10, 20, 30})) << Show(out);
    }
    // The reverse pixel at exactly R - 1.5: sampled, unchanged, the code kept.
    TestHost host;
    host.failAtPixel = true;
    host.failX = 17;
    host.failY = 0;
    host.failCode = 99;
    host.constantSample8 = Pixel8{255, 255, 255, 255};
    auto kc = BaseContext<Pixel8>(host, 10.0);
    kc.scaleX = 0.5;
    HostErr err = 0;
    // The fade 1 - 1.5 x 0.6666667 is a hair below zero, so even an opaque ray ends with alpha 0
    // and over returns the layer. A kernel that treated this pixel as part of the inner margin
    // would give the same colours but lose the code.
    const Pixel8 out = RunAt(zt::ReverseSquare8, host, kc, 8.5, Pixel8{255, 10, 20, 30}, &err);
    EXPECT_EQ(err, 99);
    EXPECT_TRUE(Same(out, Pixel8{255, 10, 20, 30})) << Show(out);
}

// Hosts may pass one pixel as both input and output, so a kernel has to finish reading the input
// before it writes. The constant sample keeps the sampler out of the comparison.
TEST(Kernels, SameResultWhenInputAndOutputAreOnePixel) {
    TestHost host;
    host.constantSample16 = Pixel16{25000, 32768, 32768, 0};
    auto kc = BaseContext<Pixel16>(host, 10.0);
    kc.scaleX = 0.5;
    const zt::KernelTable<Pixel16> table;
    for (const auto& row : table.entries) {
        for (const PixelFunc16 kernel : row) {
            // At scale 0.5 this gives horizontal offsets from 7 to 14.5, which for Round and
            // Square covers the inner margin, the ramp or fringe, and the area beyond R + 1.
            for (int32_t x = 14; x < 30; ++x) {
                const Pixel16 in{30000, 100, 200, 300};
                Pixel16 out{};
                const HostErr e1 = kernel(&kc, x, 3, &in, &out);
                Pixel16 same = in;
                const HostErr e2 = kernel(&kc, x, 3, &same, &same);
                EXPECT_EQ(e1, e2);
                EXPECT_TRUE(Same(out, same)) << x << ": " << Show(out) << " vs " << Show(same);
            }
        }
    }
}

// With R = 1.5 the centre, d = 0, sits exactly on R - 1.5 and is sampled, not skipped. There k =
// 1.5 / 0 is infinite and the offset 0 times infinity is not a number, so TruncToInt32 gives
// INT32_MIN for both coordinates. The ray alpha, 200 times infinity, clamps to 255.
TEST(Kernels, SquareCentrePixelSamplesAtMinimum) {
    for (const bool reverse : {false, true}) {
        TestHost host;
        host.constantSample8 = Pixel8{200, 1, 2, 3};
        const auto kc = BaseContext<Pixel8>(host, 1.5);
        const Pixel8 in{0, 5, 5, 5};
        Pixel8 out{};
        (reverse ? zt::ReverseSquare8 : zt::ForwardSquare8)(&kc, 0, 0, &in, &out);
        ASSERT_EQ(host.samples.size(), 1u);
        EXPECT_EQ(host.samples[0].fx, INT32_MIN);
        EXPECT_EQ(host.samples[0].fy, INT32_MIN);
        // Full ray alpha, then faded at R - d = 1.5 to a hair below zero.
        EXPECT_TRUE(Same(out, Pixel8{0, 1, 2, 3})) << Show(out);
    }
}

// The offset 3 with R = 4 gives d = 3 and k = 4 / 3, so the sample lies at x = 40004, beyond the
// 32767 or so that 16.16 can hold. Each axis is converted by itself, so fy stays correct.
TEST(Kernels, OutOfRangeSampleCoordinateIsMinimum) {
    TestHost host;
    auto kc = BaseContext<Pixel8>(host, 4.0);
    kc.centerX = 40000.0;
    kc.centerY = 5.0;
    const Pixel8 in{255, 0, 0, 0};
    Pixel8 out{};
    zt::ForwardSquare8(&kc, 40003, 5, &in, &out);
    ASSERT_EQ(host.samples.size(), 1u);
    EXPECT_EQ(host.samples[0].fx, INT32_MIN);  // 40004 x 65536 does not fit
    EXPECT_EQ(host.samples[0].fy, 5 * 65536);
}

TEST(Kernels, EffectRefComesFromTheInputRecord) {
    TestHost host;
    auto kc = BaseContext<Pixel8>(host, 10.0);
    kc.effectRef = nullptr;  // kernels do not read the context's copy
    const Pixel8 in{255, 0, 0, 0};
    Pixel8 out{};
    // At x = 12 the pixel lies past the edge at 10, so the kernel does sample and the host sees an
    // effect reference.
    zt::ForwardRound8(&kc, 12, 0, &in, &out);
    EXPECT_EQ(host.lastEffect, host.input.effectRef);
}

}  // namespace
}  // namespace zt_test
