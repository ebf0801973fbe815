// ffmpeg's frei0r filter at the frame sizes people use, odd ones included:
// every frame of the README's recipe must equal `raycurtain render` of the
// same picture and parameters, byte for byte. ffmpeg 5.x pads the rows of
// the frames it hands frei0r to 16 pixels and drops the frame time whenever
// it has to copy a frame into that layout; the plug-in must hold anyway.
#include "frei0r_reference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace zt::frei0r::test {
namespace {

namespace fs = std::filesystem;

// Runs a shell command with stderr going to `log`; returns the exit code.
int Shell(const std::string& command, const std::string& log) {
    return std::system((command + " 2>" + Quote(log)).c_str());
}

std::string Said(const std::string& log) {
    const Rgba bytes = ReadFile(log);
    return std::string(bytes.begin(), bytes.end());
}

struct Size {
    int32_t width, height;
};

std::string SizeName(const ::testing::TestParamInfo<Size>& size) {
    return std::to_string(size.param.width) + "x" + std::to_string(size.param.height);
}

class FfmpegSizes : public ::testing::TestWithParam<Size> {
protected:
    static void SetUpTestSuite() {
        skip = PrepareHostSuite("sizes", {"ffmpeg"}, dir);
    }
    static void TearDownTestSuite() {
        RemoveTestFolder(dir);
    }
    void SetUp() override {
        if (!skip.empty()) GTEST_SKIP() << skip;
        const Size s = GetParam();
        name = std::to_string(s.width) + "x" + std::to_string(s.height);
        still = dir + "/" + name + ".png";
        // testsrc2 makes even sizes only: crop to odd ones.
        const std::string make =
            "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
            std::to_string(s.width + s.width % 2) + "x" + std::to_string(s.height + s.height % 2) +
            " -vf format=rgb24,crop=" + std::to_string(s.width) + ":" + std::to_string(s.height) +
            ":0:0 -frames:v 1 -pix_fmt rgb24 " + Quote(still);
        ASSERT_EQ(Shell(make, dir + "/make.log"), 0) << Said(dir + "/make.log");
    }

    // `frames` frames of the still through the filter graph, as raw RGBA.
    Rgba Ffmpeg(const std::string& graph, int frames, const std::string& tag) {
        const std::string out = dir + "/" + name + "-" + tag + ".rgba";
        log = dir + "/" + name + "-" + tag + ".log";
        const std::string command =
            "env -u ZT_RAYCURTAIN_MODULE FREI0R_PATH=" + Quote(ZT_FREI0R_PLUGIN_DIR) +
            " ffmpeg -hide_banner -loglevel error -y -loop 1 -framerate 25 -i " + Quote(still) +
            " -frames:v " + std::to_string(frames) + " -vf " + Quote(graph) +
            " -f rawvideo -pix_fmt rgba " + Quote(out);
        EXPECT_EQ(Shell(command, log), 0) << Said(log);
        return ReadFile(out);
    }

    // raycurtain render of the still, as raw RGBA.
    Rgba Raycurtain(const std::string& options, const std::string& tag) {
        const std::string png = dir + "/" + name + "-rc-" + tag + ".png";
        const std::string raw = dir + "/" + name + "-rc-" + tag + ".rgba";
        const std::string rlog = dir + "/" + name + "-rc.log";
        EXPECT_EQ(Shell(Quote(ZT_RAYCURTAIN_TOOL) + " render -q -i " + Quote(still) + " -o " +
                          Quote(png) + " " + options,
                      rlog),
                  0)
            << Said(rlog);
        EXPECT_EQ(Shell("ffmpeg -hide_banner -loglevel error -y -i " + Quote(png) +
                          " -f rawvideo -pix_fmt rgba " + Quote(raw),
                      rlog),
                  0)
            << Said(rlog);
        return ReadFile(raw);
    }

    static std::string skip;
    static std::string dir;
    std::string name, still, log;
};
std::string FfmpegSizes::skip;
std::string FfmpegSizes::dir;

// The README's filter: a frei0r=zt_raycurtain in front keeps the frame time
// (ffmpeg then has nothing to copy); duration 160 ms at 25 fps puts frames
// 0, 1, 2 at completion 0, 25 and 50 %.
constexpr const char* kRamp =
    "frei0r=zt_raycurtain,frei0r=zt_raycurtain:0|0.25|0.5|0.25|doors|0.125|n|0xFF8000|n|0|160";

TEST_P(FfmpegSizes, DurationRampEqualsRaycurtainFrameByFrame) {
    const Size s = GetParam();
    const Rgba frames = Ffmpeg(kRamp, 3, "ramp");
    const size_t bytes = static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 4;
    ASSERT_EQ(frames.size(), 3 * bytes) << name;
    const std::string center = std::to_string(s.width * 0.25) + "," + std::to_string(s.height * 0.5);
    for (int k = 0; k < 3; ++k) {
        const Rgba expected = Raycurtain("--completion " + std::to_string(25 * k) +
                                             " --center " + center +
                                             " --shape doors --direction 45 --color FF8000",
                                         std::to_string(k));
        EXPECT_EQ(Difference(expected, FrameOf(frames, s.width, s.height, static_cast<size_t>(k)),
                             s.width),
                  "")
            << name << " frame " << k;
    }
    EXPECT_EQ(Said(log), "") << name;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FfmpegSizes,
                         ::testing::Values(Size{320, 240}, Size{640, 480}, Size{720, 576},
                                           Size{720, 480}, Size{1279, 719}, Size{1366, 768},
                                           Size{1440, 1080}, Size{1920, 1080}, Size{3840, 2160},
                                           Size{67, 41}),
                         SizeName);

// The padded rows alone, at a fixed completion and without the front filter.
class FfmpegRows : public FfmpegSizes {
protected:
    Rgba FixedExpected() {
        const Size s = GetParam();
        return Raycurtain("--completion 40 --shape square --direction 36 --color-from-source "
                          "--center " +
                              std::to_string(s.width * 0.5) + "," + std::to_string(s.height * 0.5),
                          "fixed");
    }
    static constexpr const char* kFixed = "frei0r=zt_raycurtain:0.4|0.5|0.5|0.25|square|0.1|y";
};

TEST_P(FfmpegRows, FixedCompletion) {
    const Size s = GetParam();
    EXPECT_EQ(Difference(FixedExpected(), Ffmpeg(kFixed, 1, "fixed"), s.width), "") << name;
}

INSTANTIATE_TEST_SUITE_P(Widths, FfmpegRows,
                         ::testing::Values(Size{1279, 719}, Size{67, 41}, Size{1366, 768}),
                         SizeName);

// What a user who leaves the front filter out sees: the frames at
// "completion" and one line saying why and what to do, not one per frame.
// 720 pixels is no multiple of the 32 or 64 pixels decoders align rows to on
// AVX and AVX-512 CPUs, so ffmpeg copies every frame there.
class FfmpegLostTime : public FfmpegRows {};

TEST_P(FfmpegLostTime, SaidOnceAndCompletionUsed) {
    const Size s = GetParam();
    const Rgba lost = Ffmpeg(std::string(kFixed) + "|0xFFFFFF|n|0|160", 4, "lost");
    const std::string said = Said(log);
    const std::string line = "ffmpeg passed no frame time";
    const size_t first = said.find(line);
    if (first == std::string::npos && said.empty()) {
        GTEST_SKIP() << "this CPU's ffmpeg hands " << name << " frames over uncopied";
    }
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << "said more than once:\n" << said;
    EXPECT_NE(said.find("frei0r=zt_raycurtain in front"), std::string::npos) << said;
    const Rgba expected = FixedExpected();
    const size_t bytes = static_cast<size_t>(s.width) * static_cast<size_t>(s.height) * 4;
    ASSERT_EQ(lost.size(), 4 * bytes);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(Difference(expected, FrameOf(lost, s.width, s.height, k), s.width), "")
            << name << " frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Copied, FfmpegLostTime, ::testing::Values(Size{720, 576}), SizeName);

}  // namespace
}  // namespace zt::frei0r::test
