// Render setup through RenderFrame with the test host: the host calls it
// makes and the KernelContext it hands the iteration. Whole frames are in
// whole_frame_test.cpp.
#include "kernels.h"
#include "reference.h"
#include "render_frame.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace zt_test {
namespace {

// Scales by 65536 into 16.16; the cast drops what remains of the fraction. The values passed in
// these tests convert exactly, such as 3.25 to 212992.
constexpr Fixed Fx(double v) { return static_cast<Fixed>(v * 65536.0); }

// Keeps the names in call order. The host logs an iteration call before it marks itself as
// iterating, so IteratePixels8/16 is in this list, while maths calls made from inside a kernel are
// not.
std::vector<std::string> SetupCalls(const TestHost& host) {
    std::vector<std::string> names;
    for (const auto& call : host.calls) {
        if (!call.inIteration) names.push_back(call.name);
    }
    return names;
}

template <class Pixel>
bool SameImage(const Image<Pixel>& a, const Image<Pixel>& b) {
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const Pixel& p = a.pixels[i];
        const Pixel& q = b.pixels[i];
        if (p.alpha != q.alpha || p.red != q.red || p.green != q.green || p.blue != q.blue) return false;
    }
    return a.pixels.size() == b.pixels.size();
}

template <class Pixel>
bool AllZero(const Image<Pixel>& a) {
    for (const Pixel& p : a.pixels) {
        if (p.alpha || p.red || p.green || p.blue) return false;
    }
    return true;
}

// Runs both ends of completion with both values of reverse. 0 % copies the layer and 100 % clears
// the output either way, so reverse does not swap the two.
template <class Pixel>
void CheckEnds() {
    const struct {
        Fixed completion;
        int32_t reverse;
        const char* call;
    } cases[] = {{0, 0, "CopyWorld"}, {0, 1, "CopyWorld"}, {Fx(100.0), 0, "FillWorld"}, {Fx(100.0), 1, "FillWorld"}};
    for (const auto& c : cases) {
        TestHost host;
        // Two different nonzero codes show that Render hands back the result of the service it
        // called and not a fixed value.
        host.copyResult = 321;
        host.fillResult = 654;
        FrameParams v;
        v.completion = c.completion;
        v.reverse = c.reverse;
        Frame<Pixel> frame(6, 4, v);
        const HostErr err = frame.Render(host);
        // A list of one name also rules out HostCos and HostSin: the ends are settled before the
        // angle is worked out.
        EXPECT_EQ(SetupCalls(host), std::vector<std::string>{c.call});
        EXPECT_EQ(host.iterations, 0);
        EXPECT_EQ(host.lastEffect, host.input.effectRef);
        if (std::string(c.call) == "CopyWorld") {
            EXPECT_EQ(err, 321);
            EXPECT_EQ(host.copySource, &frame.params->defs[0].u.layer);
            EXPECT_EQ(host.copyDest, &frame.output.world);
            EXPECT_TRUE(host.copyRectsNull);
            // The host copies the pixels even though it returns 321, and the output held sevens
            // before, so a match means the copy took place.
            EXPECT_TRUE(SameImage(frame.output, frame.layer));
        } else {
            EXPECT_EQ(err, 654);
            EXPECT_EQ(host.fillWorld, &frame.output.world);
            EXPECT_TRUE(host.fillArgsNull);
            EXPECT_TRUE(AllZero(frame.output));
        }
    }
}

TEST(RenderSetup, CopiesAtZeroAndClearsAtFullCompletion) {
    CheckEnds<Pixel8>();
    CheckEnds<Pixel16>();
}

// Checks one shape, direction and depth. The caller passes nullptr for the kernel of the other
// depth, which is not compared.
template <class Pixel>
void CheckCallOrder(int32_t shape, int32_t reverse, PixelFunc8 k8, PixelFunc16 k16) {
    TestHost host;
    FrameParams v;
    v.shape = shape;
    v.reverse = reverse;
    v.direction = Fx(30.0);
    v.completion = Fx(40.0);
    Frame<Pixel> frame(12, 8, v);
    // A part of the 12 x 8 output: left 2, top 1, right 9, bottom 7. The iteration count expected
    // below is its height, 7 - 1 = 6, and not 8.
    frame.output.world.extent = {2, 1, 9, 7};
    ASSERT_EQ(frame.Render(host), 0);
    std::vector<std::string> expected = {"HostCos", "HostSin"};
    if (shape != 1) expected.insert(expected.end(), 4, "HostSqrt");
    expected.push_back(sizeof(Pixel) == sizeof(Pixel8) ? "IteratePixels8" : "IteratePixels16");
    EXPECT_EQ(SetupCalls(host), expected) << "shape " << shape;
    // Degrees to radians with the sign turned, about -0.5236 for 30. The comparison is exact, so
    // the renderer has to arrive at the same double.
    const double t = 30.0 * -0.017453292519943295;
    EXPECT_EQ(host.calls[0].value, t);
    EXPECT_EQ(host.calls[1].value, t);
    if (shape != 1) {
        // The corners in order (0,0), (w,0), (0,h), (w,h) from the centre (10, 6).
        const double expectedSquares[4] = {6.0 * 6.0 + 10.0 * 10.0, 6.0 * 6.0 + 2.0 * 2.0, 2.0 * 2.0 + 10.0 * 10.0,
                                           2.0 * 2.0 + 2.0 * 2.0};
        // The squares are 136, 40, 104 and 8. Entries 0 and 1 of the log are the cosine and sine,
        // so the roots start at 2.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(host.calls[static_cast<size_t>(2 + i)].value, expectedSquares[i]);
    }
    EXPECT_EQ(host.iterations, 1);
    EXPECT_EQ(host.iterInput, &host.input);
    EXPECT_EQ(host.iterBase, 0);
    EXPECT_EQ(host.iterFinal, 6);
    // Compared by address: the iteration must get the World inside the layer's parameter record,
    // which is a copy of frame.layer.world.
    EXPECT_EQ(host.iterSource, &frame.params->defs[0].u.layer);
    EXPECT_EQ(host.iterArea, &frame.output.world.extent);
    EXPECT_EQ(host.iterDest, &frame.output.world);
    if constexpr (sizeof(Pixel) == sizeof(Pixel8)) {
        EXPECT_EQ(host.iterFn8, k8);
    } else {
        EXPECT_EQ(host.iterFn16, k16);
    }
}

TEST(RenderSetup, HostCallOrderAndKernelChoice) {
    CheckCallOrder<Pixel8>(1, 0, zt::ForwardDoors8, nullptr);
    CheckCallOrder<Pixel8>(2, 0, zt::ForwardRound8, nullptr);
    CheckCallOrder<Pixel8>(3, 0, zt::ForwardSquare8, nullptr);
    CheckCallOrder<Pixel8>(1, 1, zt::ReverseDoors8, nullptr);
    CheckCallOrder<Pixel8>(2, 1, zt::ReverseRound8, nullptr);
    // 0x101 has 1 in its lowest byte, so it selects reverse just as 1 does.
    CheckCallOrder<Pixel8>(3, 0x101, zt::ReverseSquare8, nullptr);
    CheckCallOrder<Pixel16>(1, 0, nullptr, zt::ForwardDoors16);
    CheckCallOrder<Pixel16>(2, 0x100, nullptr, zt::ForwardRound16);  // lowest byte 0: forward
    CheckCallOrder<Pixel16>(3, 0, nullptr, zt::ForwardSquare16);
    CheckCallOrder<Pixel16>(1, 1, nullptr, zt::ReverseDoors16);
    CheckCallOrder<Pixel16>(2, 1, nullptr, zt::ReverseRound16);
    CheckCallOrder<Pixel16>(3, 1, nullptr, zt::ReverseSquare16);
}

// The default completion of 25 % leads past the copy and clear ends, so it is the shape that stops
// the render. The result is still 0, not an error.
TEST(RenderSetup, UnknownShapeWritesNothing) {
    for (const int32_t shape : {0, 4, -1, 1000}) {
        TestHost host;
        FrameParams v;
        v.shape = shape;
        Frame<Pixel16> frame(6, 4, v);
        EXPECT_EQ(frame.Render(host), 0);
        // The angle comes before the shape is looked at; no extent, no iteration.
        EXPECT_EQ(SetupCalls(host), (std::vector<std::string>{"HostCos", "HostSin"})) << shape;
        for (const auto& p : frame.output.pixels) EXPECT_EQ(p.alpha, Untouched16().alpha);
    }
}

TEST(RenderSetup, MissingRecordsOrServicesAreAnInternalFailure) {
    {
        TestHost host;
        FrameParams v;
        Frame<Pixel8> frame(4, 4, v);
        const ParamSet params(v, frame.layer.world);
        // Built by hand because Frame::Render passes its output world. Here that pointer is null,
        // and the failure has to come before the first host call.
        const zt::CommandContext context{host.input, params.ptrs, nullptr, zt::SuiteCache(host.input.basic), 0};
        EXPECT_EQ(zt::RenderFrame(context), HostErrInternal);
        EXPECT_TRUE(host.calls.empty());
    }
    // A service is needed only where it is used: a host without the area
    // sampler fails only Doors in high quality, before the iteration; one
    // without a square root still renders Doors; one that gives nothing but
    // the copy still gets the copy at 0 %.
    using Outcome = std::pair<HostErr, bool>;  // result, whether it iterated
    // Renders one 4 x 4 frame with some services taken away. They are removed before Render, and
    // input.utils points at the same table, so the renderer sees the change. A logged name that
    // starts with IteratePixels counts as having iterated.
    const auto renderWithout = [](auto removeService, int32_t shape, int32_t quality, Fixed completion) {
        TestHost host;
        removeService(host.utils);
        FrameParams v;
        v.shape = shape;
        v.completion = completion;
        Frame<Pixel16> frame(4, 4, v);
        frame.quality = quality;
        const HostErr err = frame.Render(host);
        bool iterated = false;
        for (const auto& call : host.calls) iterated = iterated || call.name.rfind("IteratePixels", 0) == 0;
        return Outcome{err, iterated};
    };
    const auto noArea = [](UtilityServices& u) { u.SampleArea16 = nullptr; };
    const auto noSqrt = [](UtilityServices& u) { u.HostSqrt = nullptr; };
    const auto onlyCopy = [](UtilityServices& u) {
        const auto copy = u.CopyWorld;
        u = UtilityServices{};
        u.CopyWorld = copy;
    };
    EXPECT_EQ(renderWithout(noArea, 1, 1, 25 << 16), Outcome(HostErrInternal, false));
    EXPECT_EQ(renderWithout(noArea, 1, 0, 25 << 16), Outcome(HostErrNone, true));
    EXPECT_EQ(renderWithout(noSqrt, 1, 0, 25 << 16), Outcome(HostErrNone, true));
    EXPECT_EQ(renderWithout(noSqrt, 2, 0, 25 << 16), Outcome(HostErrInternal, false));
    EXPECT_EQ(renderWithout(onlyCopy, 2, 0, 0), Outcome(HostErrNone, false));
    {
        TestHost host;
        FrameParams v;
        Frame<Pixel8> frame(4, 4, v);
        ParamSet params(v, frame.layer.world);
        // Index 4 is the shape record. One null pointer among the nine is enough to fail before a
        // host call.
        params.ptrs[4] = nullptr;
        const zt::CommandContext context{host.input, params.ptrs, &frame.output.world,
                                         zt::SuiteCache(host.input.basic), 0};
        EXPECT_EQ(zt::RenderFrame(context), HostErrInternal);
        EXPECT_TRUE(host.calls.empty());
    }
}

TEST(RenderSetup, ExtentAndRadius) {
    const struct {
        int32_t w, h;
        double cx, cy;
        int32_t shape;
        double direction;
        double extent;
    } cases[] = {
        {200, 100, 50.0, 25.0, 1, 0.0, 75.0},
        {200, 100, 50.0, 25.0, 1, 90.0, 150.0},
        {200, 100, 50.0, 25.0, 2, 0.0, 167.70509831248424},
        {200, 100, 50.0, 25.0, 3, 0.0, 167.70509831248424},
        {200, 100, 50.0, 25.0, 3, 45.0, 167.70509831248424},  // Square takes the Euclidean extent too
        {1, 1, 0.5, 0.5, 1, 0.0, 1.0},
        {1, 1, 0.5, 0.5, 2, 0.0, 1.0},
        {1, 1, 0.5, 0.5, 3, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        for (const int32_t reverse : {0, 1}) {
            TestHost host;
            FrameParams v;
            v.shape = c.shape;
            v.direction = Fx(c.direction);
            v.centerX = Fx(c.cx);
            v.centerY = Fx(c.cy);
            v.completion = Fx(25.0);
            v.reverse = reverse;
            Frame<Pixel8> frame(c.w, c.h, v);
            // One pixel is enough to capture the context. The expected extents follow the full
            // layer size, not this area.
            frame.output.world.extent = {0, 0, 1, 1};
            ASSERT_EQ(frame.Render(host), 0);
            ASSERT_TRUE(host.context8.has_value());
            const auto& kc = *host.context8;
            EXPECT_EQ(kc.extent, c.extent) << c.w << "x" << c.h << " shape " << c.shape << " dir " << c.direction;
            // At 25 % forward uses a quarter of the extent and reverse the other three quarters:
            // 75 gives 18.75 and 56.25.
            EXPECT_EQ(kc.radius, reverse ? c.extent * 0.75 : c.extent * 0.25);
            EXPECT_EQ(host.iterFinal, 1);
        }
    }
}

FrameParams ContextValues() {
    FrameParams v;
    v.centerX = Fx(3.25);
    v.centerY = Fx(7.5);
    v.intensity = Fx(100.0);
    v.direction = Fx(90.0);
    v.completion = 1;  // the smallest step above 0 still renders
    v.color = {1, 0, 128, 255};
    v.colorFromSource = 0x100;  // only the lowest byte counts
    return v;
}

TEST(RenderSetup, ContextFields) {
    TestHost host;
    const FrameParams v = ContextValues();
    Frame<Pixel16> frame(10, 20, v);
    frame.downsampleX = {1, 2};
    frame.downsampleY = {1, 2};
    frame.pixelAspect = {2, 1};
    frame.quality = 1;
    frame.output.world.extent = {0, 3, 2, 5};
    ASSERT_EQ(frame.Render(host), 0);
    const auto& kc = Captured<Pixel16>(host);
    // Half resolution and a pixel aspect of 2 give 2 * 2 = 4 across and 2 down. The fixed factors
    // are 65536 / 4 and 65536 / 2, the layer becomes 10 * 4 by 20 * 2, and the centre moves from
    // (3.25, 7.5) to (13, 15).
    EXPECT_EQ(kc.scaleX, 4.0);
    EXPECT_EQ(kc.scaleY, 2.0);
    EXPECT_EQ(kc.toFixedX, 16384.0);
    EXPECT_EQ(kc.toFixedY, 32768.0);
    EXPECT_EQ(kc.layerWidth, 40.0);
    EXPECT_EQ(kc.layerHeight, 40.0);
    EXPECT_EQ(kc.centerX, 13.0);
    EXPECT_EQ(kc.centerY, 15.0);
    EXPECT_EQ(kc.intensity, 1.0);
    // A completion of 1 is 1/65536 of a percent; as a fraction that is 1 / 65536 / 100 =
    // 1.52587890625e-7.
    EXPECT_EQ(kc.radius, kc.extent * 1.52587890625e-7);
    // Channels scale by 32768 / 255 and round to nearest: 1 gives about 128.502 and so 129, 128
    // gives about 16448.25 and so 16448, 255 gives 32768.
    EXPECT_EQ(kc.color.alpha, 129);
    EXPECT_EQ(kc.color.red, 0);
    EXPECT_EQ(kc.color.green, 16448);
    EXPECT_EQ(kc.color.blue, 32768);
    EXPECT_EQ(kc.colorFromSource, 0);
    // The order is cosine, minus sine, sine, cosine of the negated angle. At -90 degrees the
    // cosine is a tiny nonzero double, so it is compared with std::cos and not with 0.
    EXPECT_EQ(kc.rotation[0], std::cos(90.0 * -0.017453292519943295));
    EXPECT_EQ(kc.rotation[1], 1.0);
    EXPECT_EQ(kc.rotation[2], -1.0);
    EXPECT_EQ(kc.rotation[3], kc.rotation[0]);
    EXPECT_LT(std::fabs(kc.rotation[0]), 1e-16);
    EXPECT_EQ(kc.highQuality, 1);
    EXPECT_EQ(kc.effectRef, host.input.effectRef);
    EXPECT_EQ(kc.input, &host.input);
    EXPECT_EQ(kc.sampling.source, &frame.params->defs[0].u.layer);
    EXPECT_EQ(kc.sampling.xRadius, 0);
    EXPECT_EQ(kc.sampling.yRadius, 0);
    EXPECT_EQ(kc.sampling.area, 0);
    for (const int32_t r : kc.sampling.reserved) EXPECT_EQ(r, 0);
    EXPECT_EQ(host.iterFinal, 2);
}

TEST(RenderSetup, ColorInOutputDepth) {
    const FrameParams v = ContextValues();
    // 8-bit keeps the colour bytes; other colours convert by rounding.
    const struct {
        Pixel8 in;
        Pixel16 out;
    } colors[] = {{{255, 255, 128, 0}, {32768, 32768, 16448, 0}}, {{0, 1, 128, 255}, {0, 129, 16448, 32768}}};
    for (const auto& c : colors) {
        TestHost h16;
        FrameParams p = v;
        p.color = c.in;
        Frame<Pixel16> f16(2, 2, p);
        ASSERT_EQ(f16.Render(h16), 0);
        const Pixel16 got = h16.context16->color;
        EXPECT_TRUE(got.alpha == c.out.alpha && got.red == c.out.red && got.green == c.out.green &&
                    got.blue == c.out.blue);
    }
    // Declared after the loop, whose hosts are gone by now: TestHost aborts if a second one is
    // created while the first is alive.
    TestHost h8;
    FrameParams p = v;
    p.color = {255, 255, 128, 0};
    p.colorFromSource = 0x101;
    Frame<Pixel8> f8(2, 2, p);
    // Quality 2 must not count as high quality; the value that does is 1.
    f8.quality = 2;
    ASSERT_EQ(f8.Render(h8), 0);
    EXPECT_EQ(h8.context8->color.green, 128);
    EXPECT_EQ(h8.context8->colorFromSource, 1);
    EXPECT_EQ(h8.context8->highQuality, 0);
}

}  // namespace
}  // namespace zt_test
