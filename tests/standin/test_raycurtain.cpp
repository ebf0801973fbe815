// The effect module on the stand-in host: its life cycle, and the same frame
// at 1, 2 and all threads, and with the host's plain paths, for all twelve
// kernels.
#include "test_support.h"

#include <cstring>
#include <string>

namespace standin::test {
namespace {

enum : int32_t { kCompletion = 1, kCenter, kIntensity, kShape, kDirection, kColorFromSource, kColor, kReverse };

// The steps build on each other: starting values are checked before any setter runs, and the first
// render relies on Completion still being untouched.
TEST(Raycurtain, LifeCycle) {
    const Module module = Module::Load(ZT_MODULE);
    const PropertyList& list = module.properties();
    EXPECT_EQ(list.name, "ZT Raycurtain");
    EXPECT_EQ(list.matchName, "ZT Raycurtain");
    EXPECT_EQ(list.entryPoint, "MainEntry");
    EXPECT_EQ(list.raw.size(), 326u);
    Host host(2);
    Effect effect(host, module);  // checks Global setup against the list
    EXPECT_EQ(effect.globalSetup().version, 0x000B0600u);
    const char* names[] = {"Completion", "Center", "Intensity", "Shape", "Direction",
                           "Color from Source", "Color", "Reverse Transition"};
    ASSERT_EQ(effect.params().size(), 8u);
    // This list counts from 0 while the setters' indices count from 1, so Shape is params()[3]
    // here but kShape is 4.
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(effect.params()[static_cast<size_t>(i)].name, names[i]);
    EXPECT_EQ(effect.params()[3].choices, (std::vector<std::string>{"Doors", "Round", "Square"}));
    // Shape starts at Round: Direction is disabled, Color enabled.
    EXPECT_FALSE(effect.FindParam("Direction")->enabled);
    EXPECT_TRUE(effect.FindParam("Color")->enabled);
    effect.SetCheckbox(kColorFromSource, true);
    // Popup values count from 1, so 1 selects Doors, the first choice. With the checkbox set just
    // above, both enabled states are now the reverse of the starting ones.
    effect.SetPopup(kShape, 1);
    EXPECT_TRUE(effect.FindParam("Direction")->enabled);
    EXPECT_FALSE(effect.FindParam("Color")->enabled);
    EXPECT_EQ(host.OutstandingSuites(), 0);
    EXPECT_NE(effect.About().find("ZT Raycurtain, v1.6"), std::string::npos);

    // The two ends of the transition: a copy and a clear.
    const Frame in = Pattern(40, 30, Depth::Bits8, 5);
    Frame out(40, 30, Depth::Bits8);
    ASSERT_EQ(effect.Render(in, out, RenderSettings{}), 0);
    for (int32_t y = 0; y < 30; ++y) ASSERT_EQ(std::memcmp(in.Row8(y), out.Row8(y), 40 * sizeof(Pixel8)), 0);
    // The output still holds the copied layer, so the zeros expected below, alpha included, must
    // come from this second render.
    effect.SetSlider(kCompletion, 100);
    ASSERT_EQ(effect.Render(in, out, RenderSettings{}), 0);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(out.Row8(y)[x], (Pixel8{0, 0, 0, 0}));
}

struct Result {
    HostErr code;
    std::vector<uint8_t> bytes;
};

// Each call builds its own host and effect, so no state of an earlier render carries over. A
// thread count of 0 means all threads.
Result RenderWith(unsigned threads, const Module& module, const Frame& input, int32_t shape, bool reverse,
                  int32_t quality, bool plain = false) {
    Host host(threads);
    host.UsePlainPaths(plain);
    Effect effect(host, module);
    // A value strictly between 0 and 100 keeps the render away from the plain copy and clear at
    // the ends.
    effect.SetSlider(kCompletion, 37.5);
    effect.SetPoint(kCenter, 130.3, 97.9);
    effect.SetSlider(kIntensity, 140);
    effect.SetPopup(kShape, shape);
    effect.SetAngle(kDirection, 23);
    // Doors and Round take their color from the source; Square (3) uses the color set on the next
    // line, so both settings are exercised.
    effect.SetCheckbox(kColorFromSource, shape != 3);
    effect.SetColor(kColor, Pixel8{200, 10, 220, 30});
    effect.SetCheckbox(kReverse, reverse);
    Frame out(input.width(), input.height(), input.depth());
    RenderSettings settings;
    settings.quality = quality;
    Result r{effect.Render(input, out, settings), {}};
    // Only the visible pixels of a row are kept: a 300 pixel row gives 1200 bytes at 8 bits per
    // channel and 2400 at 16.
    const size_t rowBytes = static_cast<size_t>(input.width()) * (input.depth() == Depth::Bits16 ? 8 : 4);
    for (int32_t y = 0; y < out.height(); ++y) {
        const auto* row = input.depth() == Depth::Bits16 ? static_cast<const void*>(out.Row16(y))
                                                         : static_cast<const void*>(out.Row8(y));
        const auto* b = static_cast<const uint8_t*>(row);
        r.bytes.insert(r.bytes.end(), b, b + rowBytes);
    }
    return r;
}

TEST(Raycurtain, SameFrameAtEveryThreadCount) {
    const Module module = Module::Load(ZT_MODULE);
    for (Depth depth : {Depth::Bits8, Depth::Bits16}) {
        // Several bands of rows, so that the pool really shares the frame.
        const Frame input = Pattern(300, 220, depth, 21);
        for (int32_t shape = 1; shape <= 3; ++shape) {
            for (bool reverse : {false, true}) {
                for (int32_t quality : {0, 1}) {
                    // The single-threaded run is the reference for the other three. Two depths,
                    // three shapes, two directions and two qualities make 24 combinations, or 96
                    // renders.
                    const Result one = RenderWith(1, module, input, shape, reverse, quality);
                    const Result two = RenderWith(2, module, input, shape, reverse, quality);
                    const Result all = RenderWith(0, module, input, shape, reverse, quality);
                    // The host's speed-ups in their plain form: the same frame.
                    const Result plain = RenderWith(2, module, input, shape, reverse, quality, true);
                    const std::string what = "depth " + std::to_string(static_cast<int>(depth)) + " shape " +
                                             std::to_string(shape) + (reverse ? " reverse" : " forward") +
                                             " quality " + std::to_string(quality);
                    EXPECT_EQ(one.code, 0) << what;
                    EXPECT_EQ(two.code, one.code) << what;
                    EXPECT_EQ(all.code, one.code) << what;
                    EXPECT_TRUE(two.bytes == one.bytes) << what;
                    EXPECT_TRUE(all.bytes == one.bytes) << what;
                    EXPECT_EQ(plain.code, one.code) << what;
                    EXPECT_TRUE(plain.bytes == one.bytes) << what << ", plain paths";
                    // The frame was rendered, not left blank.
                    EXPECT_NE(std::count(one.bytes.begin(), one.bytes.end(), 0),
                              static_cast<std::ptrdiff_t>(one.bytes.size()))
                        << what;
                }
            }
        }
    }
}

}  // namespace
}  // namespace standin::test
