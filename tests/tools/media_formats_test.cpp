// What the tool writes and how it takes clips as they come, read back with
// the real ffprobe, ffmpeg and oiiotool: the pixel format each codec gets
// (one row per codec), --pix-fmt checked before the run, broadcast rates,
// --fit and --size on clips and stills of other sizes, rotated and
// anamorphic clips, EXR colour, and split renders joined fast or exactly.
#include "tool_shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tooltest::Result;

using tooltest::Field;

class Media : public ::testing::Test {
protected:
    void SetUp() override {
        if (w.Shell("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null").code != 0) GTEST_SKIP() << "ffmpeg is not on PATH";
    }
    // ffprobe's "key=value" lines for the first video stream.
    std::string Probe(const std::string& file, const std::string& entries) const {
        return w.Shell("ffprobe -v error -select_streams v:0 -show_entries " + entries +
                       " -of default=noprint_wrappers=1 '" + file + "'")
            .out;
    }
    // One RGBA pixel (x, y) of frame (from 0) of a file, as ffmpeg decodes it.
    std::vector<int> Pixel(const std::string& file, int frame, int x, int y) const {
        const Result r = w.Shell("ffmpeg -v error -i '" + file + "' -vf \"select=eq(n\\," + std::to_string(frame) +
                                 "),format=rgba,crop=1:1:" + std::to_string(x) + ":" + std::to_string(y) +
                                 "\" -frames:v 1 -f rawvideo -pix_fmt rgba - | od -An -tu1");
        std::stringstream in(r.out);
        std::vector<int> v;
        int c = 0;
        while (in >> c) v.push_back(c);
        return v;
    }
    // The video and audio frames' checksums, which equal for the same pictures and sound.
    std::string FrameSums(const std::string& file) const {
        return w.Shell("ffmpeg -v error -i '" + file + "' -map 0 -f framemd5 - | grep -v '^#'").out;
    }
    tooltest::Folder w{"raycurtain-media"};
};

// Every codec the tool offers gets the format users expect, and --pix-fmt
// picks another the codec takes; the profile follows the format.
TEST_F(Media, EachCodecWritesTheFormatUsersExpect) {
    w.Ffmpeg("-f lavfi -i testsrc2=s=64x32:r=25:d=0.4 -c:v ffv1 a.mkv");
    struct Row {
        const char* args;
        const char* ext;
        const char* codec;
        const char* pixFmt;  // as ffprobe reports it (ProRes decodes to 12 bits)
        const char* profile;  // empty: not checked
        const char* tag;      // empty: not checked
    };
    const Row rows[] = {
        {"", "mp4", "h264", "yuv420p", "High", "avc1"},
        {"--depth 16", "mp4", "h264", "yuv420p", "High", ""},
        {"--codec libx265", "mp4", "hevc", "yuv420p", "Main", "hvc1"},
        {"--codec libx265 --depth 16", "mp4", "hevc", "yuv420p10le", "Main 10", "hvc1"},
        {"--codec libx265", "mkv", "hevc", "yuv420p", "Main", ""},
        {"", "mov", "prores", "yuva444p12le", "4444", "ap4h"},
        {"--pix-fmt yuv422p10le", "mov", "prores", "yuv422p10le", "HQ", "apch"},
        {"", "webm", "vp9", "yuv420p", "", ""},  // its alpha rides beside, see below
        {"--pix-fmt yuv420p", "webm", "vp9", "yuv420p", "", ""},
        {"", "mkv", "ffv1", "bgra", "", ""},
        {"--depth 16", "mkv", "ffv1", "gbrap16le", "", ""},  // rgba64le, stored planar
        {"--codec png", "mov", "png", "rgba", "", ""},
        {"--codec png --depth 16", "mkv", "png", "rgba64be", "", ""},
        {"--codec libx264 --pix-fmt yuv444p10le", "mkv", "h264", "yuv444p10le", "High 4:4:4 Predictive", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.args) + " ." + row.ext);
        const std::string out = std::string("out.") + row.ext;
        const Result r = w.Tool("transition -y -q -a a.mkv --frames 4 " + std::string(row.args) + " -o " + out);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string probe = Probe(w / out, "stream=codec_name,pix_fmt,profile,codec_tag_string:stream_tags=alpha_mode");
        EXPECT_EQ(Field(probe, "codec_name"), row.codec) << probe;
        EXPECT_EQ(Field(probe, "pix_fmt"), row.pixFmt) << probe;
        if (*row.profile != '\0') {
            EXPECT_EQ(Field(probe, "profile"), row.profile) << probe;
        }
        if (*row.tag != '\0') {
            EXPECT_EQ(Field(probe, "codec_tag_string"), row.tag) << probe;
        }
    }
    // VP9 keeps alpha by default (yuva420p, stored beside the picture), not when given 4:2:0.
    ASSERT_EQ(w.Tool("transition -y -q -a a.mkv --frames 4 -o alpha.webm").code, 0);
    EXPECT_EQ(Field(Probe(w / "alpha.webm", "stream_tags=alpha_mode"), "TAG:alpha_mode"), "1");
    ASSERT_EQ(w.Tool("transition -y -q -a a.mkv --frames 4 --pix-fmt yuv420p -o opaque.webm").code, 0);
    EXPECT_EQ(Field(Probe(w / "opaque.webm", "stream_tags=alpha_mode"), "TAG:alpha_mode"), "");
}

// A format or codec the output cannot take is a command-line error before
// anything is read or written.
TEST_F(Media, PixelFormatsAreCheckedAgainstTheCodecBeforeTheRun) {
    w.Ffmpeg("-f lavfi -i testsrc2=s=64x32:r=25:d=0.4 -c:v ffv1 a.mkv");
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"--pix-fmt yuva420p -o o.mp4", "--pix-fmt: libx264 is offered with yuv420p yuv422p yuv444p"},
        {"--pix-fmt nonsense -o o.mkv", "--pix-fmt: 'nonsense' is not a pixel format ffmpeg knows"},
        {"--codec prores_ks -o o.mp4", "--codec: prores_ks is not written into .mp4 files (use .mov .mkv)"},
        {"--codec libx265 --pix-fmt yuva444p10le -o o.mkv", "--pix-fmt: libx265 is offered with"},
        // A codec outside the table: ffmpeg's own list decides.
        {"--codec mpeg4 --pix-fmt yuv444p -o o.mkv", "--pix-fmt: mpeg4 takes yuv420p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = w.Tool("transition -y -a missing.mkv --frames 4 " + std::string(c.args));
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("missing.mkv"), std::string::npos) << "checked before the input: " << r.err;
    }
    EXPECT_FALSE(fs::exists(w / "o.mp4"));
    EXPECT_FALSE(fs::exists(w / "o.mkv"));
    // ProRes without alpha is 422 HQ; H.264 in .mov holds no alpha, so frames go over black.
    const Result r = w.Tool("transition -y -a a.mkv --frames 4 --codec libx264 -o o.mov");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Field(Probe(w / "o.mov", "stream=pix_fmt"), "pix_fmt"), "yuv420p");
}

TEST_F(Media, BroadcastRatesAsTypedAreTheExactOnes) {
    w.Ffmpeg("-f lavfi -i testsrc2=s=32x16:r=25:d=0.4 -c:v ffv1 a.mkv");
    for (const auto& [typed, exact] : {std::pair{"23.976", "24000/1001"}, std::pair{"29.97", "30000/1001"},
                                       std::pair{"59.94", "60000/1001"}, std::pair{"12.5", "25/2"}}) {
        SCOPED_TRACE(typed);
        const Result r = w.Tool(std::string("transition -y -q -a a.mkv --frames 8 --fps ") + typed + " -o r.mp4");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(Field(Probe(w / "r.mp4", "stream=r_frame_rate"), "r_frame_rate"), exact);
    }
}

// B of another size, a clip or a still, fitted to A's 64x32: the last frame
// of an overlay is B alone, so its pixels show where B went.
TEST_F(Media, ClipsAndStillsOfOtherSizesAreFittedAsAsked) {
    w.Ffmpeg("-f lavfi -i color=c=red:s=64x32:r=25:d=0.4,format=rgba -c:v ffv1 a.mkv");
    w.Ffmpeg("-f lavfi -i color=c=blue:s=48x48:r=25:d=0.4,format=rgba -c:v ffv1 b.mkv");
    w.Ffmpeg("-f lavfi -i color=c=blue:s=48x48,format=rgba -frames:v 1 b.png");
    struct Case {
        const char* fit;
        const char* summary;
        bool borders;  // left column transparent
    };
    const Case cases[] = {
        {"fit", "B 48x48 fitted into 64x32 (scaled to 32x32, transparent borders)", true},
        {"fill", "B 48x48 scaled to fill 64x32 (scaled to 64x64, the overflow cropped)", false},
        {"stretch", "B 48x48 stretched to 64x32", false},
    };
    for (const char* b : {"b.mkv", "b.png"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(b) + " " + c.fit);
            const Result r = w.Tool(std::string("transition -y -a a.mkv -b ") + b + " --frames 4 --fit " + c.fit + " -o o.mkv");
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_NE(r.err.find(std::string("raycurtain: ") + c.summary), std::string::npos) << r.err;
            EXPECT_EQ(Field(Probe(w / "o.mkv", "stream=width,height"), "width"), "64");
            const std::vector<int> edge = Pixel(w / "o.mkv", 3, 0, 16), centre = Pixel(w / "o.mkv", 3, 32, 16);
            ASSERT_EQ(edge.size(), 4u);
            ASSERT_EQ(centre.size(), 4u);
            EXPECT_EQ(centre, (std::vector<int>{0, 0, 255, 255}));  // B, opaque
            EXPECT_EQ(edge[3], c.borders ? 0 : 255);
        }
    }
    // The default is fit; none keeps the old refusal, naming the way out.
    Result r = w.Tool("transition -y -a a.mkv -b b.mkv --frames 4 -o d.mkv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("B 48x48 fitted into 64x32"), std::string::npos) << r.err;
    r = w.Tool("transition -y -a a.mkv -b b.mkv --frames 4 --fit none -o n.mkv");
    EXPECT_EQ(r.code, 1) << r.err;  // the input is at fault
    EXPECT_NE(r.err.find("B is 48x48, A is 64x32; they must be the same size with --fit none"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(w / "n.mkv"));
    // --size fits both; over black in .mp4, the borders are black.
    r = w.Tool("transition -y -a a.mkv -b b.png --frames 4 --size 80x40 -o s.mp4");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("A 64x32 fitted into 80x40 (scaled to 80x40)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("B 48x48 fitted into 80x40 (scaled to 40x40, transparent borders)"), std::string::npos) << r.err;
    EXPECT_EQ(Field(Probe(w / "s.mp4", "stream=width,height"), "height"), "40");
    const std::vector<int> border = Pixel(w / "s.mp4", 3, 2, 20);
    ASSERT_EQ(border.size(), 4u);
    EXPECT_LT(border[0] + border[1] + border[2], 30);
    for (const char* bad : {"--size 80", "--size 1x40", "--fit squash"}) {
        r = w.Tool(std::string("transition -y -a a.mkv -b b.png --frames 4 -o x.mkv ") + bad);
        EXPECT_EQ(r.code, 2) << bad << r.err;
    }
}

// A clip started at an in-point (or a segment at its first frame) is read
// from there by time, not decoded up to it: the frames must be the ones
// decoding from the start gives, at NTSC rates too. Each frame carries its
// number in red.
TEST_F(Media, ClipsStartedLaterGiveTheFramesOfTheWholeClip) {
    for (const char* rate : {"30000/1001", "24000/1001", "25"}) {
        // Lossless RGB H.264 with key frames a second apart and B-frames.
        w.Ffmpeg(std::string("-f lavfi -i \"color=c=black:s=32x16:r=") + rate +
                 ":d=4,format=rgb24,geq=r='N':g=0:b=0\" -c:v libx264rgb -qp 0 -g 30 -bf 2 numbered.mp4");
        struct Case {
            const char* start;
            int first;  // the clip's frame shown first
        };
        const bool film = std::string(rate) == "24000/1001", pal = std::string(rate) == "25";
        const Case cases[] = {{"7f", 7}, {"61f", 61}, {"1.5", pal ? 37 : film ? 35 : 44}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(rate) + " from " + c.start);
            // Overlap: A's frames as they are until the transition at the end.
            const Result r = w.Tool(std::string("transition -y -q -a numbered.mp4 -b numbered.mp4 --edit overlap "
                                                "--frames 2 --a-start ") + c.start + " -o n.mkv");
            ASSERT_EQ(r.code, 0) << r.err;
            // Pixel (4, 4) of every frame, RGBA after RGBA.
            std::stringstream in(w.Shell("ffmpeg -v error -i n.mkv -vf format=rgba,crop=1:1:4:4 -f rawvideo - | od -An -tu1 -v").out);
            std::vector<int> v;
            for (int x = 0; in >> x;) v.push_back(x);
            ASSERT_GE(v.size(), 4u * 21);
            for (const size_t k : {0u, 1u, 7u, 20u}) EXPECT_EQ(v[4 * k], c.first + static_cast<int>(k)) << "output frame " << k;
        }
    }
}

// A phone clip's rotation metadata is applied (the picture read upright),
// non-square pixels are made square; an angle ffmpeg cannot turn is refused.
TEST_F(Media, RotatedAndAnamorphicClipsAreReadAsShown) {
    w.Ffmpeg("-f lavfi -i testsrc2=s=64x32:r=25:d=0.4 -c:v libx264 -pix_fmt yuv420p flat.mp4");
    w.Ffmpeg("-i flat.mp4 -c copy -metadata:s:v:0 rotate=90 turned.mov");
    w.Ffmpeg("-i flat.mp4 -c copy -metadata:s:v:0 rotate=45 askew.mov");
    w.Ffmpeg("-f lavfi -i testsrc2=s=48x32:r=25:d=0.4 -vf setsar=4/3 -c:v ffv1 wide.mkv");
    Result r = w.Tool("transition -y -q -a turned.mov --frames 4 -o t.mkv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Field(Probe(w / "t.mkv", "stream=width"), "width"), "32");
    EXPECT_EQ(Field(Probe(w / "t.mkv", "stream=height"), "height"), "64");
    r = w.Tool("transition -y -a wide.mkv --frames 4 -o wide_out.mkv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("A 48x32 fitted into 64x32 (scaled to 64x32)"), std::string::npos) << r.err;
    const std::string sar = Field(Probe(w / "wide_out.mkv", "stream=sample_aspect_ratio"), "sample_aspect_ratio");
    EXPECT_TRUE(sar == "1:1" || sar == "N/A") << sar;  // square, said or not
    r = w.Tool("transition -y -a wide.mkv --frames 4 --fit none -o n.mkv");
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("A has non-square pixels (aspect 4:3)"), std::string::npos) << r.err;
    r = w.Tool("transition -y -a askew.mov --frames 4 -o n.mkv");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("only quarter turns can be read"), std::string::npos) << r.err;
}

// EXR holds scene-linear values: sRGB 128 is 0.2158 linear; the encoded
// values on request, tagged as such; EXR inputs come back to the encoding.
TEST_F(Media, ExrOutputsHoldTheColourSpaceTheyClaim) {
    if (w.Shell("command -v oiiotool").code != 0) GTEST_SKIP() << "oiiotool (openimageio-tools) is not installed";
    w.Ffmpeg("-f lavfi -i color=c=0x808080:s=8x8 -frames:v 1 grey.png");
    // The first channel's mean, 0..1 (integer files say "(of 65535)").
    const auto average = [&](const std::string& file) {
        const std::string stats = w.Shell("oiiotool --stats " + file).out;
        const size_t at = stats.find("Stats Avg:");
        if (at == std::string::npos) return -1.0;
        const size_t of = stats.find("(of ", at);
        const double full = of != std::string::npos && of < stats.find('\n', at) ? std::atof(stats.c_str() + of + 4) : 1.0;
        return std::atof(stats.c_str() + at + 10) / full;
    };
    Result r = w.Tool("render -y -i grey.png -o lin.exr --completion 0");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string info = w.Shell("oiiotool --info -v lin.exr").out;
    EXPECT_NE(info.find("oiio:ColorSpace: \"Linear\""), std::string::npos) << info;
    EXPECT_EQ(info.find("colorSpace: \"sRGB\""), std::string::npos) << info;
    EXPECT_NEAR(average(w / "lin.exr"), 0.2158, 0.001);
    r = w.Tool("render -y -i grey.png -o enc.exr --completion 0 --exr-colorspace srgb");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(w.Shell("oiiotool --info -v enc.exr").out.find("colorSpace: \"sRGB\""), std::string::npos);
    EXPECT_NEAR(average(w / "enc.exr"), 128.0 / 255.0, 0.001);
    // Either EXR read back gives the PNG's 128 again.
    for (const char* exr : {"lin.exr", "enc.exr"}) {
        SCOPED_TRACE(exr);
        r = w.Tool(std::string("render -y -i ") + exr + " -o back.png --completion 0");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NEAR(average(w / "back.png"), 128.0 / 255.0, 0.5 / 255.0);
    }
    r = w.Tool("render -y -i grey.png -o x.exr --exr-colorspace aces");
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("--exr-colorspace: unknown exr-colorspace 'aces'"), std::string::npos) << r.err;
}

// A split entry with sound: H.264 segments joined by stream copy are within
// the codec's loss of the unsplit render (both measured against the lossless
// frames); the exact join, FFV1 and ProRes equal the unsplit render's
// pictures and sound frame for frame.
TEST_F(Media, SplitRendersJoinFastWithinTheLossOrExactly) {
    w.Ffmpeg("-f lavfi -i testsrc2=s=160x90:r=25:d=2 -f lavfi -i sine=f=440:d=2 -c:v libx264 -pix_fmt yuv420p "
             "-c:a aac -shortest a.mp4");
    w.Ffmpeg("-f lavfi -i mandelbrot=s=160x90:r=25,trim=duration=2 -f lavfi -i sine=f=660:d=2 -c:v libx264 "
             "-pix_fmt yuv420p -c:a aac -shortest b.mp4");
    const auto manifest = [&](const std::string& output) {
        std::ofstream(w / "jobs.json") << "[{\"a\": \"a.mp4\", \"b\": \"b.mp4\", \"output\": \"" << output
                                       << "\", \"frames\": 48, \"shape\": \"round\"}]\n";
    };
    // The unsplit render, and the same split over four tasks then joined.
    const auto render = [&](const std::string& output, const std::string& extra, bool split) {
        manifest(output);
        fs::remove(w / (output + ".raycurtain.json"));
        fs::remove(w / output);
        if (!split) {
            const Result r = w.Tool("batch jobs.json -q --force" + extra);
            ASSERT_EQ(r.code, 0) << r.err;
            return;
        }
        for (int t = 0; t < 4; ++t) {
            const Result r = w.Tool("batch jobs.json -q --split-frames 12 --task-count 4 --task-index " +
                                    std::to_string(t) + extra);
            ASSERT_EQ(r.code, 0) << r.err;
        }
        const Result r = w.Tool("batch jobs.json -q --join" + extra);
        ASSERT_EQ(r.code, 0) << r.err;
    };
    const auto psnr = [&](const std::string& x, const std::string& y) {
        const std::string log = w.Shell("ffmpeg -i " + x + " -i " + y + " -lavfi '[0:v][1:v]psnr' -f null -").err;
        const size_t at = log.find("average:");
        EXPECT_NE(at, std::string::npos) << log;
        return at == std::string::npos ? -1.0 : std::atof(log.c_str() + at + 8);
    };
    render("exact.mkv", "", false);
    render("whole.mp4", "", false);
    fs::rename(w / "whole.mp4", w / "unsplit.mp4");
    render("whole.mp4", "", true);
    // Segments in H.264, joined by copy: the pictures differ from one encode
    // only by the codec's loss (43.0 dB for both here at crf 16).
    const double unsplit = psnr("unsplit.mp4", "exact.mkv"), joined = psnr("whole.mp4", "exact.mkv");
    EXPECT_GT(unsplit, 40.0);
    EXPECT_GT(joined, unsplit - 1.5) << "unsplit " << unsplit << " dB";
    RecordProperty("psnr_unsplit_db", std::to_string(unsplit));
    RecordProperty("psnr_fast_join_db", std::to_string(joined));
    std::printf("PSNR against the lossless frames: unsplit %.2f dB, split and joined by copy %.2f dB\n", unsplit, joined);
    EXPECT_EQ(Field(Probe(w / "whole.mp4", "stream=nb_read_frames -count_frames"), "nb_read_frames"), "48");
    const std::string sound = w.Shell("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name "
                                      "-of default=noprint_wrappers=1:nokey=1 whole.mp4").out;
    EXPECT_EQ(sound, "aac\n");
    // The exact join: the unsplit file's frames, pictures and sound.
    render("whole.mp4", " --exact-join", true);
    EXPECT_EQ(FrameSums(w / "whole.mp4"), FrameSums(w / "unsplit.mp4"));
    for (const char* output : {"whole.mkv", "whole.mov"}) {
        SCOPED_TRACE(output);
        render(output, "", false);
        fs::rename(w / output, w / "unsplit");
        render(output, "", true);
        const std::string sums = FrameSums(w / output);
        EXPECT_FALSE(sums.empty());
        EXPECT_EQ(sums, FrameSums(w / "unsplit"));
        fs::remove(w / "unsplit");
    }
}

}  // namespace
