// Time in an edit, exactly: frame rates as fractions, which clip frame an
// output frame shows over long runs, clip lengths at another rate, in-points,
// and points given in percent of the layer.
#include "common/error.h"
#include "common/frame_rate.h"
#include "edit/keyframes.h"
#include "edit/timing.h"

#include <gtest/gtest.h>

using namespace raycurtain;

namespace {

TEST(FrameRates, ParsedAsExactFractions) {
    struct Case {
        const char* text;
        int64_t num, den;  // 0: refused
    };
    const Case cases[] = {
        {"25", 25, 1},         {"30000/1001", 30000, 1001}, {"60000/1001", 60000, 1001}, {"23.976", 24000, 1001},
        {"29.97", 30000, 1001},  {"50/2", 25, 1},             {"1000", 1000, 1},            {"0.5", 1, 2},
        {"0", 0, 0},           {"0/1", 0, 0},               {"25/0", 0, 0},               {"1000.5", 0, 0},
        {"-25", 0, 0},         {"abc", 0, 0},               {"25fps", 0, 0},              {"1e2", 0, 0},
        {"", 0, 0},            {"1.0000001", 0, 0},
        // The broadcast rates as people type them are N * 1000/1001; other
        // decimals, and those rounded too far from one, stay as typed.
        {"23.98", 24000, 1001}, {"59.94", 60000, 1001},     {"47.952", 48000, 1001},       {"119.88", 120000, 1001},
        {"29.970", 30000, 1001}, {"23.97", 2397, 100},       {"29.9", 299, 10},             {"12.5", 25, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FrameRate rate = ParseFrameRate(c.text);
        EXPECT_EQ(rate.known(), c.num != 0);
        if (c.num == 0) continue;
        EXPECT_EQ(rate.num, c.num);
        EXPECT_EQ(rate.den, c.den);
    }
    EXPECT_EQ(FormatFrameRate({30000, 1001}), "30000/1001");
    EXPECT_EQ(FormatFrameRate({25, 1}), "25");
}

TEST(ClipTime, TheFrameShownIsTheLatestNotAfterTheOutputFramesTime) {
    const FrameRate ntsc{30000, 1001}, film{24000, 1001}, pal{25, 1}, ten{10, 1};
    // 23.976 into 29.97: four clip frames over five output frames, the
    // nearest earlier one each time.
    std::vector<int64_t> pulldown;
    for (int64_t j = 0; j < 10; ++j) pulldown.push_back(SourceFrameAt({}, j, ntsc, film));
    EXPECT_EQ(pulldown, (std::vector<int64_t>{0, 0, 1, 2, 3, 4, 4, 5, 6, 7}));
    // No drift after a day of NTSC frames, nor at a billion.
    for (const int64_t j : {int64_t{2589410}, int64_t{1000000000}}) {
        EXPECT_EQ(SourceFrameAt({}, j, ntsc, ntsc), j);
        EXPECT_EQ(SourceFrameAt({}, j, ntsc, film), j * 4 / 5);
    }
    // From an in-point: 0.5 s into a 25 fps clip is frame 12.5, so 12 shows.
    EXPECT_EQ(SourceFrameAt({1, 2}, 0, pal, pal), 12);
    EXPECT_EQ(SourceFrameAt({1, 2}, 1, pal, pal), 13);
    // 10 fps into 25: each clip frame shown 2 or 3 times.
    std::vector<int64_t> slow;
    for (int64_t j = 0; j < 6; ++j) slow.push_back(SourceFrameAt({}, j, pal, ten));
    EXPECT_EQ(slow, (std::vector<int64_t>{0, 0, 0, 1, 1, 2}));
}

TEST(ClipTime, OutputFramesUntilTheClipsEnd) {
    const FrameRate ntsc{30000, 1001}, pal{25, 1}, ten{10, 1};
    EXPECT_EQ(FramesUntilEnd({}, 50, pal, pal), 50);
    EXPECT_EQ(FramesUntilEnd({}, 60, ten, ntsc), 21);     // 2.002 s at 10 fps
    EXPECT_EQ(FramesUntilEnd({1, 2}, 100, pal, pal), 88);  // from frame 12.5: 12 .. 99
    EXPECT_EQ(FramesUntilEnd({4, 1}, 100, pal, pal), 0);   // at the end
    EXPECT_EQ(FramesUntilEnd({5, 1}, 100, pal, pal), 0);   // beyond it
    // The last frame counted shows the clip's last frame, the next is past it.
    const int64_t n = FramesUntilEnd({}, 60, pal, ntsc);
    EXPECT_EQ(SourceFrameAt({}, n - 1, pal, ntsc), 59);
    EXPECT_GE(SourceFrameAt({}, n, pal, ntsc), 60);
    EXPECT_EQ(FramesIn({1, 1}, ntsc), 30);
    EXPECT_EQ(FramesIn({5, 2}, pal), 63);  // 62.5 rounds up
}

TEST(ClipTime, InPointsInSecondsOrFrames) {
    const InPoint seconds = ParseInPoint("--a-start", "2.5");
    EXPECT_EQ(InPointSeconds(seconds, {25, 1}).value(), 2.5);
    EXPECT_EQ(InPointSeconds(ParseInPoint("--a-start", "2.5s"), {25, 1}).value(), 2.5);
    const Seconds frames = InPointSeconds(ParseInPoint("--a-start", "60f"), {30000, 1001});
    EXPECT_EQ(frames.num, 60 * 1001);
    EXPECT_EQ(frames.den, 30000);
    EXPECT_EQ(SourceFrameAt(frames, 0, {30000, 1001}, {30000, 1001}), 60);
    for (const char* bad : {"", "f", "-1", "1.5f", "2m", "1.2345678", "abc"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseInPoint("--a-start", bad), ToolError);
    }
}

TEST(PointsInPercent, ResolveAgainstTheLayer) {
    ParamDesc center;
    center.kind = ParamDesc::Kind::Point;
    center.name = "Center";
    center.option = "center";
    const Track track = Track::Parse(center, "50%,25%@0,10,20%@4").InPixels(200, 100);
    EXPECT_EQ(track.At(0), (Value{100, 25}));
    EXPECT_EQ(track.At(4), (Value{10, 20}));
    EXPECT_EQ(track.At(2), (Value{55, 22.5}));
    EXPECT_EQ(Track::Parse(center, "7,8").InPixels(200, 100).At(0), (Value{7, 8}));
    EXPECT_THROW(Track::Parse(center, "50%"), ToolError);
    EXPECT_THROW(Track::Parse(center, "x%,5"), ToolError);
}

}  // namespace
