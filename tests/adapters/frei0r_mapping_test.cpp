// frei0r values to effect values and byte order: the conversions a host's
// numbers go through, with the ranges, defaults and choices the real module
// registers, checked against hand-computed words.
#include "mapping.h"

#include <hostkit/param_text.h>
#include <standin/host.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zt::frei0r {
namespace {

// Comparisons with NaN are false, so a conversion that clamps by comparing has to settle this
// input on purpose; the tests below expect 0 or no value for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The adapter's reading of the module's registration, made once.
const EffectMap& Map() {
    // The lambda runs on the first call and later calls get the same map. Module, host and effect
    // are destroyed when it returns, while the map lives on. If loading throws, the static stays
    // uninitialised and the next call tries again.
    static const EffectMap map = [] {
        const standin::Module module = standin::Module::Load(ZT_MODULE_PATH);
        standin::Host host(1);
        const standin::Effect effect(host, module);
        return MapEffect(hostkit::ReadParams(effect));
    }();
    return map;
}

// Both sliders take 0 to 1 and differ in the registered range they are scaled to: 0.25 is 25 % for
// completion, 25 x 65536 = 1638400, but 100 % for intensity, 100 x 65536 = 0x00640000.
Fixed CompletionWord(double v) { return SliderWord(v, Map().completion); }
Fixed IntensityWord(double v) { return SliderWord(v, Map().intensity); }

TEST(Frei0rMapping, ZeroToOneRangesBecomeEffectWords) {
    struct Case {
        const char* what;
        Fixed actual;
        Fixed expected;
    };
    // Words are 16.16 fixed point, rounded to the nearest. A third of 100 % is 2184533.33 and goes
    // down, two thirds is 4369066.67 and goes up, and 19.8 px is 1297612.8, so 1297613. Positions
    // scale with the frame size in pixels, directions with 360 degrees.
    const Case cases[] = {
        {"completion 0", CompletionWord(0.0), 0},
        {"completion 1 is exactly 100 %", CompletionWord(1.0), 6553600},
        {"completion 0.25", CompletionWord(0.25), 1638400},
        {"completion 1/3 rounds down", CompletionWord(1.0 / 3.0), 2184533},
        {"completion 2/3 rounds up", CompletionWord(2.0 / 3.0), 4369067},
        {"completion below 0 clamps", CompletionWord(-0.5), 0},
        {"completion above 1 clamps", CompletionWord(7.0), 6553600},
        {"completion NaN is 0", CompletionWord(kNaN), 0},
        {"centre 0.25 of 64 px", PositionWord(0.25, 64), 16 * 65536},
        {"centre 0.5 of 36 px", PositionWord(0.5, 36), 18 * 65536},
        {"centre 0.3 of 66 px", PositionWord(0.3, 66), 1297613},  // 19.8 px
        {"centre 1 is the far edge", PositionWord(1.0, 1920), 1920 * 65536},
        {"intensity 0.25 is 100 %", IntensityWord(0.25), 0x00640000},
        {"intensity 1 is 400 %", IntensityWord(1.0), 0x01900000},
        {"intensity 0.5 is 200 %", IntensityWord(0.5), 0x00C80000},
        {"direction 0.125 is 45 degrees", DirectionWord(0.125), 45 * 65536},
        {"direction 1 is 360 degrees", DirectionWord(1.0), 360 * 65536},
        {"direction 0.1 is 36 degrees", DirectionWord(0.1), 36 * 65536},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.what;
    }
}

TEST(Frei0rMapping, ColorComponentsRoundToTheNearestByte) {
    // MLT hands byte / 255.0f; every byte must survive the round trip.
    for (int byte = 0; byte <= 255; ++byte) {
        // The quotient is a float and may lie a little below the exact value, so the way back has
        // to round; truncating could land on the byte beneath.
        EXPECT_EQ(ColorByte(static_cast<float>(byte) / 255.0f), byte);
    }
    EXPECT_EQ(ColorByte(0.5f), 128);  // 127.5: halves away from zero
    EXPECT_EQ(ColorByte(-1.0f), 0);
    EXPECT_EQ(ColorByte(2.0f), 255);
    EXPECT_EQ(ColorByte(std::numeric_limits<float>::quiet_NaN()), 0);
    // Switches travel as doubles as well; the threshold is 0.5 and belongs to the true side.
    EXPECT_FALSE(BoolValue(0.49));
    EXPECT_TRUE(BoolValue(0.5));
}

TEST(Frei0rMapping, ShapeAndNumberTexts) {
    struct Case {
        const char* text;
        // No value means the text is refused, which is different from falling back to a shape.
        std::optional<int32_t> shape;
    };
    // A shape is given by name, without regard to case or surrounding spaces, or by its number
    // counted from 1. With three shapes registered "4" is out of range, and a name with something
    // after it does not match.
    const Case shapes[] = {{"doors", 1}, {"Round", 2}, {" SQUARE ", 3}, {"1", 1}, {"3", 3},
                           {"4", std::nullopt}, {"", std::nullopt}, {"circle", std::nullopt},
                           {"doorsx", std::nullopt}};
    for (const Case& c : shapes) {
        EXPECT_EQ(ParseShape(c.text, Map()), c.shape) << '"' << c.text << '"';
    }
    EXPECT_EQ(ShapeName(1, Map()), "doors");
    EXPECT_EQ(ShapeName(3, Map()), "square");
    // A number outside the registered choices gives an empty name instead of an error.
    EXPECT_EQ(ShapeName(4, Map()), "");
    EXPECT_EQ(ShapeNames(Map()), "doors, round, square");
    // Empty text counts as 0, while text that is no number gives no value.
    EXPECT_EQ(ParseNumber(""), 0.0);
    EXPECT_EQ(ParseNumber(" 2.5 "), 2.5);
    EXPECT_EQ(ParseNumber("+1000"), 1000.0);
    EXPECT_EQ(ParseNumber("-0.04"), -0.04);
    // The whole text has to be a number, so a trailing unit refuses it. A NaN and a number too
    // large for a double are refused too, which keeps both out of the time arithmetic.
    EXPECT_EQ(ParseNumber("2s"), std::nullopt);
    EXPECT_EQ(ParseNumber("nan"), std::nullopt);
    EXPECT_EQ(ParseNumber("1e999"), std::nullopt);
}

TEST(Frei0rMapping, CompletionFollowsTheFrameTimeOnlyWithADuration) {
    EXPECT_EQ(CompletionFromTime(1.0, 0.0, 0.0), std::nullopt);   // no duration
    EXPECT_EQ(CompletionFromTime(1.0, 0.0, -2.0), std::nullopt);
    // The result is (time - start) / duration, in whatever unit the host uses for all three: (1 -
    // 0) / 2 here, (120 - 40) / 160 below.
    EXPECT_EQ(CompletionFromTime(1.0, 0.0, 2.0), 0.5);
    EXPECT_EQ(CompletionFromTime(120.0, 40.0, 160.0), 0.5);        // ffmpeg: ms
    // Outside the span the quotient is clamped: (0.5 - 1) / 2 = -0.25 becomes 0, and (9 - 1) / 2 =
    // 4 becomes 1.
    EXPECT_EQ(CompletionFromTime(0.5, 1.0, 2.0), 0.0);             // before start
    EXPECT_EQ(CompletionFromTime(9.0, 1.0, 2.0), 1.0);             // after the end
    // ffmpeg's time for a frame without timestamp: INT64_MIN x tb x 1000.
    EXPECT_EQ(CompletionFromTime(-3.6893488147419103e+20, 0.0, 280.0), std::nullopt);
    // This is the time base 1/1000; the larger value above is 1/25, forty times as much. Both must
    // give no value and not the 0 that a merely early frame gets.
    EXPECT_EQ(CompletionFromTime(-9.2233720368547758e+18, 0.0, 280.0), std::nullopt);
    EXPECT_EQ(CompletionFromTime(kNaN, 0.0, 1.0), std::nullopt);
}

TEST(Frei0rMapping, DefaultsAreTheRegisteredOnesInFrei0rUnits) {
    const Frei0rValues v = DefaultValues(Map());
    EXPECT_EQ(v.completion, 0.0);
    EXPECT_EQ(v.centerX, 0.5);  // the registered 50 %
    EXPECT_EQ(v.centerY, 0.5);
    EXPECT_EQ(v.intensity, 0.25);  // 100 % of 0..400 %
    EXPECT_EQ(v.shape, "round");
    EXPECT_EQ(v.direction, 0.0);
    EXPECT_FALSE(v.colorFromSource);
    EXPECT_EQ(v.color[0], 1.0f);
    EXPECT_EQ(v.color[2], 1.0f);
    EXPECT_FALSE(v.reverse);
    // A module that lacks a parameter the adapter drives is refused by name.
    std::vector<hostkit::EffectParam> fewer = {Map().completion, Map().center};
    // Caught by hand because the message matters as well as the type: completion and centre are
    // present, so the error has to name Intensity.
    try {
        MapEffect(fewer);
        ADD_FAILURE() << "no error";
    } catch (const standin::HostError& e) {
        EXPECT_NE(std::string(e.what()).find("\"Intensity\""), std::string::npos) << e.what();
    }
}

TEST(Frei0rMapping, ExplanationsDescribeTheParameterThenTheUnits) {
    // Searching backwards from position 0 can only match at the very start, so this is a
    // starts-with check.
    EXPECT_EQ(Explanation(kIntensity).rfind(std::string(hostkit::ParamDescription("Intensity")), 0), 0u);
    EXPECT_NE(Explanation(kIntensity).find("frei0r: 0 to 1"), std::string::npos);
    // A switch has no units to explain, so the description stands alone. The start time takes its
    // text from the adapter's own table.
    EXPECT_EQ(Explanation(kReverse), hostkit::ParamDescription("Reverse Transition"));
    EXPECT_EQ(Explanation(kStart), Param(kStart).explanation);
}

TEST(Frei0rMapping, ToEffectUsesTheTimedCompletionAndKeepsAnUnknownShapeRound) {
    Frei0rValues v = DefaultValues(Map());
    v.completion = 0.25;
    v.centerX = 0.25;
    v.centerY = 1.0;
    v.shape = "nonsense";
    v.color[0] = 0.0f;
    v.color[1] = 128.0f / 255.0f;
    v.color[2] = 1.0f;
    // Without a timed completion the value's own 0.25 counts, 25 x 65536. The centre is scaled by
    // each side of the frame: 0.25 x 64 = 16 and 1.0 x 36 = 36.
    EffectValues e = ToEffect(v, Map(), 64, 36, std::nullopt);
    EXPECT_EQ(e.completion, 1638400);
    EXPECT_EQ(e.centerX, 16 * 65536);
    EXPECT_EQ(e.centerY, 36 * 65536);
    // Shape 2 is round, the answer to a name that is not registered.
    EXPECT_EQ(e.shape, 2);
    EXPECT_EQ(e.color.alpha, 255);
    EXPECT_EQ(e.color.red, 0);
    EXPECT_EQ(e.color.green, 128);
    EXPECT_EQ(e.color.blue, 255);
    // The timed completion wins over the 0.25 still stored in v.
    e = ToEffect(v, Map(), 64, 36, 1.0);
    EXPECT_EQ(e.completion, 6553600);
}

TEST(Frei0rMapping, RgbaBytesAndEffectPixelsSwapChannelsExactly) {
    // Four different bytes, so that any two channels swapped show up. Alpha is last in the bytes
    // and first in the effect's pixel.
    const uint8_t rgba[4] = {10, 20, 30, 40};
    const Pixel8 p = FromRgba(rgba);
    EXPECT_EQ(p.alpha, 40);
    EXPECT_EQ(p.red, 10);
    EXPECT_EQ(p.green, 20);
    EXPECT_EQ(p.blue, 30);
    uint8_t back[4] = {};
    ToRgba(p, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(rgba, rgba + 4));
}

TEST(Frei0rMapping, OverCompositesStraightAlphaToTheNearestValue) {
    struct Case {
        const char* what;
        Pixel8 top, bottom, expected;
    };
    // Pixels are alpha, red, green, blue. In the half over half row the blue comes from the bottom
    // alone: 255 x 16256 / 48896 = 84.78, so 85.
    const Case cases[] = {
        {"opaque top hides the bottom", {255, 1, 2, 3}, {255, 200, 100, 50}, {255, 1, 2, 3}},
        {"transparent top shows the bottom", {0, 9, 9, 9}, {100, 7, 8, 9}, {100, 7, 8, 9}},
        // As the tools' composite: a transparent bottom shows the top as it is.
        {"over a transparent bottom the top stays", {0, 50, 60, 70}, {0, 80, 90, 100}, {0, 50, 60, 70}},
        // 128/255 white over opaque black: (255 x 128 x 255) / 65025 = 128.
        {"half white over black", {128, 255, 255, 255}, {255, 0, 0, 0}, {255, 128, 128, 128}},
        // Ao = 32640 + 16256 = 48896 -> alpha 191.75 -> 192;
        // red (200 x 32640 + 100 x 16256) / 48896 = 166.75 -> 167.
        {"half over half", {128, 200, 0, 0}, {128, 100, 0, 255}, {192, 167, 0, 85}},
        // Ao = 255 + 254 x 255: alpha 255, colour (255 + 0) / 65025 x 255 -> 1.
        {"faint top over opaque", {1, 255, 255, 255}, {255, 0, 0, 0}, {255, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        const Pixel8 r = Over(c.top, c.bottom);
        EXPECT_EQ(r.alpha, c.expected.alpha) << c.what;
        EXPECT_EQ(r.red, c.expected.red) << c.what;
        EXPECT_EQ(r.green, c.expected.green) << c.what;
        EXPECT_EQ(r.blue, c.expected.blue) << c.what;
    }
}

TEST(Frei0rMapping, ParameterTableHasNamesAHostCanUse) {
    for (int i = 0; i < kParamCount; ++i) {
        const ParamDesc& p = Param(i);
        // Fatal, because the next lines read through the pointer.
        ASSERT_NE(p.name, nullptr);
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(p.name[0]))) << p.name;
        EXPECT_GT(Explanation(i).size(), 20u) << p.name;
        // Comparing with the earlier names covers each pair once. Names must differ because a
        // lookup by name stops at the first match.
        for (int j = 0; j < i; ++j) EXPECT_STRNE(p.name, Param(j).name);
    }
    EXPECT_EQ(Param(kShape).kind, ParamKind::String);
    EXPECT_EQ(Param(kColor).kind, ParamKind::Color);
}

}  // namespace
}  // namespace zt::frei0r
