// Whole frames compared with the reference reading, pixel by pixel and
// sampling call by sampling call, for every kernel. The same table runs
// through zt::RenderFrame (zt_render_test) and through the module's entry
// point MainEntry with command Render (zt_render_entry_test, which links the
// shell): the entry must hand back the iteration's code unchanged and, for a
// render, touch no host suite.
#include "reference.h"
#include "render_frame.h"
#include "test_host.h"

#if ZT_RENDER_THROUGH_MAIN_ENTRY
#include "main_entry.h"
#endif

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace zt_test {
namespace {

// Converts to 16.16 fixed point and drops what is left of the fraction: 12.5 becomes 819200 and
// -45.0 becomes -2949120.
constexpr Fixed Fx(double v) { return static_cast<Fixed>(v * 65536.0); }

// A build runs just one of the two routes, the one chosen by kRoute.
enum class Route { RenderFrame, MainEntry };

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter of a
// failing test by name.
void PrintTo(Route route, std::ostream* os) { *os << (route == Route::MainEntry ? "MainEntry" : "RenderFrame"); }

// Whole frames: every pixel and every sampling call against the reference.
struct FrameCase {
    const char* name;
    int32_t w, h;
    FrameParams values;
    // Goes both to the output world and to the reference. The pixel comparison still covers the
    // full w by h area, so pixels outside the extent are checked as well.
    Rect extent;
    Rational dsx, dsy, par;
};

// Takes plain numbers and converts them with Fx. Shape and reverse are left out because CheckFrame
// sets them for each run.
FrameParams Values(double completion, double cx, double cy, double direction, double intensity,
                   int32_t fromSource, Pixel8 color) {
    FrameParams v;
    v.completion = Fx(completion);
    v.centerX = Fx(cx);
    v.centerY = Fx(cy);
    v.direction = Fx(direction);
    v.intensity = Fx(intensity);
    v.colorFromSource = fromSource;
    v.color = color;
    return v;
}

// CheckFrame requires all four bands to occur in the reference for each shape and direction, so a
// new or changed row has to keep them all populated. The test parameter is an index into this
// table.
const FrameCase kFrames[] = {
    {"centred", 32, 24, Values(30.0, 12.5, 9.25, 0.0, 100.0, 1, {255, 255, 255, 255}), {0, 0, 32, 24}, {1, 1}, {1, 1}, {1, 1}},
    {"turned, colour, sub-extent", 32, 24, Values(55.5, 20.0, 5.0, 30.0, 150.0, 0, {200, 10, 250, 128}), {3, 2, 29, 20}, {1, 1}, {1, 1}, {1, 1}},
    {"downsampled, aspect", 24, 16, Values(37.0, 8.0, 6.0, -45.0, 80.0, 1, {255, 0, 0, 0}), {0, 0, 24, 16}, {1, 2}, {1, 2}, {2, 1}},
    {"centre outside", 28, 20, Values(62.0, -5.0, 30.0, 120.0, 100.0, 1, {255, 9, 9, 9}), {0, 0, 28, 20}, {1, 1}, {1, 1}, {3, 2}},
};

// Renders one case and compares it with a reference computed from the same frame object before
// Render writes to it. With fail set the reference is computed twice: first to learn which pixels
// are sampled, then again with one of them failing.
template <class Pixel>
void CheckFrame(const FrameCase& fc, Route route, int32_t shape, int32_t reverse, int32_t quality, bool fail) {
    std::ostringstream labelText;
    labelText << fc.name << " shape " << shape << (reverse ? " reverse" : " forward") << (quality == 1 ? " hq" : "")
              << (sizeof(Pixel) == sizeof(Pixel8) ? " 8-bit" : " 16-bit") << (fail ? " failing" : "")
              << (route == Route::MainEntry ? " via MainEntry" : "");
    const std::string label = labelText.str();
    FrameParams v = fc.values;
    v.shape = shape;
    v.reverse = reverse;
    Frame<Pixel> frame(fc.w, fc.h, v);
    frame.downsampleX = fc.dsx;
    frame.downsampleY = fc.dsy;
    frame.pixelAspect = fc.par;
    frame.quality = quality;
    frame.output.world.extent = fc.extent;

    RefFrame ref = ReferenceFrame(frame, fc.extent, false, 0, 0);
    // A fatal check ends only this call of CheckFrame, so the caller still goes on to the next
    // shape and direction.
    ASSERT_TRUE(ref.iterates) << label;
    TestHost host;
    int32_t failX = 0, failY = 0;
    if (fail) {
        // Fail a sampled pixel in the middle of the frame.
        ASSERT_FALSE(ref.samples.empty());
        // Takes the middle entry of the list, for example index 5 of 11. The assertion above keeps
        // this from indexing an empty list.
        const RefSample& s = ref.samples[ref.samples.size() / 2];
        failX = s.x;
        failY = s.y;
        host.failAtPixel = true;
        host.failX = failX;
        host.failY = failY;
        host.failCode = 4242;
        // Replaces the reference with one that knows the failing pixel, so the expected pixels and
        // samples below already include the effect of the failure.
        ref = ReferenceFrame(frame, fc.extent, true, failX, failY);
    }
#if ZT_RENDER_THROUGH_MAIN_ENTRY
    // MainEntry is declared only when main_entry.h is included, so this line needs the same
    // condition as that include.
    if (route == Route::MainEntry) frame.entry = &MainEntry;
#endif
    const HostErr err = frame.Render(host);
    EXPECT_EQ(err, fail ? 4242 : 0) << label;
    // One iteration, whose code comes back as it was; a render needs no suite.
    EXPECT_EQ(host.iterations, 1) << label;
    EXPECT_EQ(err, host.iterResult) << label;
    EXPECT_EQ(host.suiteAcquires, 0) << label;
    EXPECT_EQ(host.suiteReleases, 0) << label;

    // Every band of the wipe is present in the frame.
    for (int band = 0; band < 4; ++band) EXPECT_GT(ref.bands[static_cast<size_t>(band)], 0) << label << " band " << band;
    // Compared ahead of the pixels, so that a wrong radius or extent is reported before the
    // mismatches it would cause.
    EXPECT_EQ(Captured<Pixel>(host).radius, ref.radius) << label;
    EXPECT_EQ(Captured<Pixel>(host).extent, ref.extent) << label;

    int mismatches = 0;
    for (int32_t y = 0; y < fc.h; ++y) {
        for (int32_t x = 0; x < fc.w; ++x) {
            const RefPixel got = ToRef(frame.output.At(x, y));
            // The reference is stored row by row: in a frame 32 wide, pixel (3, 2) is entry 2 * 32
            // + 3 = 67.
            const RefPixel want = ref.pixels[static_cast<size_t>(y * fc.w + x)];
            // The counter goes up only for a differing pixel, because && stops early otherwise.
            // All mismatches are counted but only the first five are printed: 300 wrong pixels
            // give five messages and the total below.
            if (!(got == want) && ++mismatches <= 5) {
                ADD_FAILURE() << label << " pixel (" << x << ", " << y << "): got (" << got.a << ", " << got.r << ", "
                              << got.g << ", " << got.b << "), expected (" << want.a << ", " << want.r << ", "
                              << want.g << ", " << want.b << ")";
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << label;

    // Fatal, because the loop below indexes host.samples by the reference's count.
    ASSERT_EQ(host.samples.size(), ref.samples.size()) << label;
    for (size_t i = 0; i < ref.samples.size(); ++i) {
        const SampleCall& got = host.samples[i];
        const RefSample& want = ref.samples[i];
        // Order matters: call i must equal reference sample i. One radius is expected on both
        // axes, and the source is compared by address, so it must be the layer inside parameter 0
        // and not a copy.
        const bool same = got.pixelX == want.x && got.pixelY == want.y && got.area == want.area &&
                          got.fx == want.fx && got.fy == want.fy && got.params.xRadius == want.radius &&
                          got.params.yRadius == want.radius && got.params.area == want.boxArea &&
                          got.params.source == &frame.params->defs[0].u.layer;
        if (!same) {
            ADD_FAILURE() << label << " sample " << i << " at (" << want.x << ", " << want.y << "): got " << got.fx
                          << "," << got.fy << " r " << got.params.xRadius << " area " << got.params.area
                          << ", expected " << want.fx << "," << want.fy << " r " << want.radius << " area "
                          << want.boxArea;
            // One call out of place would shift the later entries too, so only the first
            // difference is reported.
            break;
        }
    }
}

class WholeFrame : public ::testing::TestWithParam<std::tuple<Route, int>> {};

// Each table row gives 3 shapes, 2 directions, 2 qualities and 2 pixel depths, which makes 24
// renders.
TEST_P(WholeFrame, MatchesReferenceForEveryKernel) {
    const auto [route, index] = GetParam();
    const FrameCase& fc = kFrames[index];
    for (int32_t shape = 1; shape <= 3; ++shape) {
        for (const int32_t reverse : {0, 1}) {
            for (const int32_t quality : {0, 1}) {
                CheckFrame<Pixel8>(fc, route, shape, reverse, quality, false);
                CheckFrame<Pixel16>(fc, route, shape, reverse, quality, false);
            }
        }
    }
}

// Expects code 4242 and still compares the whole frame, so the pixels that come after the failing
// one are checked too.
TEST_P(WholeFrame, FailingSampleComesBackAndTheFrameIsCompleted) {
    const auto [route, index] = GetParam();
    const FrameCase& fc = kFrames[index];
    for (int32_t shape = 1; shape <= 3; ++shape) {
        for (const int32_t reverse : {0, 1}) {
            // Shape 1 fails at quality 1 in 8 bits and at quality 0 in 16 bits; the other shapes
            // fail at quality 0 in both depths.
            CheckFrame<Pixel8>(fc, route, shape, reverse, shape == 1 ? 1 : 0, true);
            CheckFrame<Pixel16>(fc, route, shape, reverse, 0, true);
        }
    }
}

#if ZT_RENDER_THROUGH_MAIN_ENTRY
constexpr Route kRoute = Route::MainEntry;
#else
constexpr Route kRoute = Route::RenderFrame;
#endif

// GoogleTest allows only letters, digits and underscores here, so the names in kFrames, with their
// spaces and commas, cannot be used. Row 2 becomes MainEntry_2 or RenderFrame_2.
std::string RouteName(const ::testing::TestParamInfo<std::tuple<Route, int>>& info) {
    return std::string(std::get<0>(info.param) == Route::MainEntry ? "MainEntry_" : "RenderFrame_") +
           std::to_string(std::get<1>(info.param));
}

// Range leaves out its end value, so four rows give the indices 0 to 3, and a new row is picked up
// without a change here.
INSTANTIATE_TEST_SUITE_P(Frames, WholeFrame,
                         ::testing::Combine(::testing::Values(kRoute),
                                            ::testing::Range(0, static_cast<int>(std::size(kFrames)))),
                         RouteName);

}  // namespace
}  // namespace zt_test
