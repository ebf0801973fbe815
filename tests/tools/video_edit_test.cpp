// The transition command on real clips: rates and sizes, the overlap edit,
// audio, encoder options, damaged inputs, float EXR, pipes and the wording
// of its messages. Clips are made with ffmpeg; each frame carries its own
// number in one channel (lossless FFV1), so every output frame says which
// input frame it took.
#include "media/ffmpeg.h"
#include "media/image.h"
#include "media/image_io.h"
#include "tool_shell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace raycurtain;

namespace {

using tooltest::Result;
using tooltest::Slurp;

class Workspace : public tooltest::Folder {
public:
    Workspace() : Folder("raycurtain-video") {}
    // "key=value" lines of ffprobe for one file.
    std::string Probe(const std::string& file, const std::string& query) const {
        return Shell("ffprobe -v error " + query + " -of default=noprint_wrappers=1 '" + file + "'").out;
    }

    // A clip whose frame k has value k in one channel ("r" or "b"), green
    // as given, the other 0; with audio, a sine of that frequency.
    void Clip(const std::string& name, const std::string& rate, double seconds, const std::string& channel,
              int audioHz = 0, int green = 0) const {
        const std::string r = channel == "r" ? "N" : "0", b = channel == "b" ? "N" : "0";
        std::string args = "-f lavfi -i \"color=c=black:s=32x16:r=" + rate + ":d=" + std::to_string(seconds) +
                           ",format=rgb24,geq=r='" + r + "':g='" + std::to_string(green) + "':b='" + b + "'\"";
        if (audioHz > 0) {
            args += " -f lavfi -i \"sine=f=" + std::to_string(audioHz) + ":d=" + std::to_string(seconds) +
                    "\" -c:a flac -shortest";
        }
        Ffmpeg(args + " -c:v ffv1 " + name);
    }

};

using tooltest::Field;

std::vector<Image> Frames(const std::string& video) {
    std::vector<Image> frames;
    VideoReader reader(video, 8);
    Image frame;
    while (reader.Next(frame)) frames.push_back(frame);
    return frames;
}

Pixel8 Corner(const Image& image) { return image.p8.at(0); }

// The frame a clip shows at output frame j from in-point 0: the one whose
// time is the latest not after j / out, computed here from the definition.
int64_t Shown(int64_t j, int64_t clipNum, int64_t clipDen, int64_t outNum, int64_t outDen) {
    return (j * outDen * clipNum) / (outNum * clipDen);
}

// Sine frequency and level in a window of the output's audio, from zero
// crossings and RMS of the mono 48 kHz signal.
struct Tone {
    double hz = 0.0, rms = 0.0;
};
std::vector<int16_t> Samples(const Workspace& w, const std::string& file) {
    const Result r = w.Shell("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a -ac 1 -ar 48000 -f s16le -");
    std::vector<int16_t> s(r.out.size() / 2);
    std::memcpy(s.data(), r.out.data(), s.size() * 2);
    return s;
}
Tone ToneAt(const std::vector<int16_t>& s, double from, double to) {
    const size_t a = static_cast<size_t>(from * 48000), b = std::min(s.size(), static_cast<size_t>(to * 48000));
    Tone t;
    if (b <= a + 1) return t;
    double sum = 0;
    int crossings = 0;
    for (size_t i = a; i < b; ++i) {
        sum += double(s[i]) * s[i];
        if (i > a && (s[i] < 0) != (s[i - 1] < 0)) ++crossings;
    }
    t.rms = std::sqrt(sum / double(b - a));
    t.hz = crossings / 2.0 / (double(b - a) / 48000.0);
    return t;
}

class VideoEdit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not on PATH";
    }
    Workspace w;
};

// Overlap edits between clips of different rates: A's head and B's tail are
// the clips' own frames, so each output frame's number says which frame of
// A or B it took; the output runs at A's rate (or --fps) exactly.
TEST_F(VideoEdit, ClipsOfDifferentRatesAreTakenByTime) {
    struct Case {
        const char* aRate;
        int64_t aNum, aDen;
        const char* bRate;
        int64_t bNum, bDen;
        const char* fps;  // given, or "" for A's
        int64_t outNum, outDen;
    };
    const Case cases[] = {
        {"25", 25, 1, "24", 24, 1, "", 25, 1},
        {"10", 10, 1, "30000/1001", 30000, 1001, "", 10, 1},
        {"30000/1001", 30000, 1001, "10", 10, 1, "", 30000, 1001},
        {"24", 24, 1, "25", 25, 1, "30000/1001", 30000, 1001},
        {"10", 10, 1, "24", 24, 1, "25", 25, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.aRate) + " + " + c.bRate + " at " + (*c.fps ? c.fps : "A's rate"));
        w.Clip("a.mkv", c.aRate, 2, "r");
        w.Clip("b.mkv", c.bRate, 2, "b");
        const int64_t aFrames = std::stoll(Field(w.Probe("a.mkv", "-count_frames -show_entries stream=nb_read_frames"), "nb_read_frames"));
        const int64_t bFrames = std::stoll(Field(w.Probe("b.mkv", "-count_frames -show_entries stream=nb_read_frames"), "nb_read_frames"));
        const std::string fps = *c.fps ? std::string(" --fps ") + c.fps : "";
        const Result r = w.Tool("transition -q -y -a a.mkv -b b.mkv -o out.mkv --edit overlap --frames 6" + fps);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(Field(w.Probe("out.mkv", "-show_entries stream=r_frame_rate"), "r_frame_rate"),
                  std::to_string(c.outNum) + "/" + std::to_string(c.outDen));

        // Output frames until each clip's last frame has been shown.
        auto until = [&](int64_t frames, int64_t num, int64_t den) {
            int64_t j = 0;
            while (Shown(j, num, den, c.outNum, c.outDen) < frames) ++j;
            return j;
        };
        const int64_t aLeft = until(aFrames, c.aNum, c.aDen), bLeft = until(bFrames, c.bNum, c.bDen);
        const std::vector<Image> out = Frames(w / "out.mkv");
        ASSERT_EQ(static_cast<int64_t>(out.size()), aLeft + bLeft - 6);
        const int64_t head = aLeft - 6;
        for (int64_t j = 0; j < head; ++j) {
            const Pixel8 p = Corner(out[static_cast<size_t>(j)]);
            ASSERT_EQ(p.red, Shown(j, c.aNum, c.aDen, c.outNum, c.outDen) % 256) << "A at output frame " << j;
            ASSERT_EQ(p.blue, 0);
        }
        for (int64_t j = head + 6; j < static_cast<int64_t>(out.size()); ++j) {
            const Pixel8 p = Corner(out[static_cast<size_t>(j)]);
            ASSERT_EQ(p.blue, Shown(j - head, c.bNum, c.bDen, c.outNum, c.outDen) % 256) << "B at output frame " << j;
            ASSERT_EQ(p.red, 0);
        }
    }
}

// Overlay (the default): the transition alone, as long as the shorter clip;
// B is read by time at every frame where it shows pure (A wiped away).
TEST_F(VideoEdit, OverlayTakesBByTimeAndRunsAsLongAsTheShorterClip) {
    w.Clip("a.mkv", "10", 3, "r", 0, 255);  // any trace of A (or of a ray) shows in green
    w.Clip("b.mkv", "30000/1001", 2, "b");
    const Result r = w.Tool("transition -y -a a.mkv -b b.mkv -o out.mkv");
    ASSERT_EQ(r.code, 0) << r.err;
    // B's 60 frames at 30000/1001 last 2.002 s, A 3 s: 21 frames at A's 10 fps.
    EXPECT_NE(r.err.find("(21 frames, 32x16, 10 fps"), std::string::npos) << r.err;
    const std::vector<Image> out = Frames(w / "out.mkv");
    ASSERT_EQ(out.size(), 21u);
    int checked = 0;
    for (size_t j = 0; j < out.size(); ++j) {
        for (const Pixel8& p : out[j].p8) {
            if (p.red != 0 || p.green != 0 || p.alpha != 255) continue;  // not pure B
            ASSERT_EQ(p.blue, Shown(static_cast<int64_t>(j), 30000, 1001, 10, 1)) << "frame " << j;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
    EXPECT_EQ(Corner(out.back()).blue, 59);  // the last frame is all B, its last frame
}

// The overlap edit written as one clip with audio: its length, streams and
// the pixels and sound at both cut points.
TEST_F(VideoEdit, OverlapEditWithInPointsAndCrossfadedAudio) {
    w.Clip("a.mkv", "25", 4, "r", 440);
    w.Clip("b.mkv", "25", 3, "b", 880);
    // A from 0.5 s (88 of its 100 frames left), B from frame 10 (65 left),
    // 25 frames of transition: 88 + 65 - 25 = 128 frames, 5.12 s.
    const Result r = w.Tool("transition -y -a a.mkv -b b.mkv -o edit.mkv --edit overlap --seconds 1 --a-start 0.5 "
                            "--b-start 10f");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("128 frames: 63 of A, 25 of transition, 40 of B"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("audio crossfaded"), std::string::npos) << r.err;
    const std::string streams = w.Probe("edit.mkv", "-show_entries stream=codec_type");
    EXPECT_NE(streams.find("codec_type=video"), std::string::npos);
    EXPECT_NE(streams.find("codec_type=audio"), std::string::npos);
    EXPECT_NEAR(std::stod(Field(w.Probe("edit.mkv", "-show_entries format=duration"), "duration")), 5.12, 0.03);

    const std::vector<Image> out = Frames(w / "edit.mkv");
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(Corner(out[0]).red, 12);    // A's in-point: 0.5 s = frame 12.5, the frame shown is 12
    EXPECT_EQ(Corner(out[62]).red, 74);   // A's last frame before the transition
    EXPECT_EQ(Corner(out[62]).blue, 0);
    EXPECT_EQ(Corner(out[87]).blue, 34);  // the transition's end is all B (frame 10 + 24)
    EXPECT_EQ(Corner(out[88]).blue, 35);  // B goes on where the transition left it
    EXPECT_EQ(Corner(out[127]).blue, 74); // B's last frame
    EXPECT_EQ(Corner(out[127]).red, 0);

    const std::vector<int16_t> sound = Samples(w, w / "edit.mkv");
    EXPECT_NEAR(double(sound.size()) / 48000.0, 5.12, 0.03);
    const Tone before = ToneAt(sound, 1.0, 2.4), after = ToneAt(sound, 3.7, 5.0), middle = ToneAt(sound, 2.92, 3.12);
    EXPECT_NEAR(before.hz, 440, 15);
    EXPECT_NEAR(after.hz, 880, 15);
    EXPECT_GT(before.rms, 1000);
    EXPECT_GT(after.rms, 1000);
    EXPECT_GT(middle.rms, 500);  // both clips sound during the crossfade

    // The same edit to .mp4: H.264 and AAC, same length and frame count.
    ASSERT_EQ(w.Tool("transition -q -y -a a.mkv -b b.mkv -o edit.mp4 --edit overlap --seconds 1 --a-start 0.5 "
                     "--b-start 10f").code, 0);
    const std::string mp4 = w.Probe("edit.mp4", "-count_frames -show_entries stream=codec_name,nb_read_frames");
    EXPECT_NE(mp4.find("codec_name=h264"), std::string::npos) << mp4;
    EXPECT_NE(mp4.find("codec_name=aac"), std::string::npos) << mp4;
    EXPECT_NE(mp4.find("nb_read_frames=128"), std::string::npos) << mp4;
}

// Only one clip with sound: that sound is carried at its place; none, or
// --no-audio: no audio stream.
TEST_F(VideoEdit, AudioOfTheOneClipThatHasItIsCarried) {
    w.Clip("a.mkv", "25", 2, "r", 440);
    w.Clip("b.mkv", "25", 2, "b", 880);
    w.Clip("a_silent.mkv", "25", 2, "r");
    w.Clip("b_silent.mkv", "25", 2, "b");
    struct Case {
        const char* args;
        bool audio;
        double loudFrom, loudTo, quietFrom, quietTo, hz;
    };
    // Overlap of 1 s between two 2 s clips: 3 s, the transition from 1 s to 2 s.
    const Case cases[] = {
        {"-a a.mkv -b b_silent.mkv", true, 0.1, 1.9, 2.1, 2.9, 440},
        {"-a a_silent.mkv -b b.mkv", true, 1.1, 2.9, 0.1, 0.9, 880},
        {"-a a_silent.mkv -b b_silent.mkv", false, 0, 0, 0, 0, 0},
        {"-a a.mkv -b b.mkv --no-audio", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = w.Tool(std::string("transition -q -y ") + c.args + " -o out.mkv --edit overlap --seconds 1");
        ASSERT_EQ(r.code, 0) << r.err;
        const bool hasAudio = w.Probe("out.mkv", "-show_entries stream=codec_type").find("audio") != std::string::npos;
        ASSERT_EQ(hasAudio, c.audio);
        if (!c.audio) continue;
        const std::vector<int16_t> sound = Samples(w, w / "out.mkv");
        EXPECT_NEAR(double(sound.size()) / 48000.0, 3.0, 0.03);
        EXPECT_NEAR(ToneAt(sound, c.loudFrom, c.loudTo).hz, c.hz, 15);
        EXPECT_LT(ToneAt(sound, c.quietFrom, c.quietTo).rms, 1.0);
    }
}

// Lengths: zero is an error; the default comes from the clips.
TEST_F(VideoEdit, LengthsDefaultFromTheClipsAndZeroIsAnError) {
    w.Clip("a25.mkv", "25", 2, "r");
    w.Clip("b25.mkv", "25", 3, "b");
    w.Ffmpeg("-f lavfi -i color=c=red:s=32x16 -frames:v 1 still.png");
    struct Case {
        const char* args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"-a a25.mkv -b b25.mkv -o o.mkv", 0, "(50 frames, 32x16, 25 fps"},        // the shorter clip
        {"-a still.png -b b25.mkv -o o.mkv", 0, "(75 frames, 32x16, 25 fps"},      // B's length and rate
        {"-a still.png -b still.png -o o.mkv", 0, "(24 frames, 32x16, 24 fps"},    // one second at 24
        {"-a still.png -o o.mkv --fps 30000/1001 --seconds 1", 0, "(30 frames, 32x16, 30000/1001 fps"},
        {"-a a25.mkv -o o.mkv --frames 60", 0, "warning: a25.mkv: ends after 50 frames; its last frame is held"},
        {"-a a25.mkv -o o.mkv --frames 0", 2, "raycurtain: error: --frames: a transition needs at least 2 frames"},
        {"-a a25.mkv -o o.mkv --seconds 0", 2, "raycurtain: error: --seconds: '0' is not a length above 0"},
        {"-a a25.mkv -o o.mkv --fps 0/1", 2, "raycurtain: error: --fps: '0/1' is not a frame rate"},
        {"-a a25.mkv -b b25.mkv -o o.mkv --a-start 2", 2, "raycurtain: error: --a-start: lies at or beyond the end of A"},
        {"-a a25.mkv -b b25.mkv -o o.mkv --edit overlap --frames 60", 2,
         "raycurtain: error: --frames: the transition (60 frames) is longer than A from its in-point (50 frames)"},
        {"-a still.png -b b25.mkv -o o.mkv --edit overlap", 2, "raycurtain: error: --edit: overlap needs A and B to be clips"},
        {"-a still.png -o o.mkv --a-start 1", 2, "raycurtain: error: --a-start: a still image has no in-point"},
        {"-a a25.mkv -o o.mkv --b-start x", 2, "raycurtain: error: --b-start: 'x' is not a time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = w.Tool(std::string("transition -y ") + c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// Odd sizes to .mp4: 4:4:4 at the size itself by default; a 4:2:0 format
// asked for pads, and the size written is the one reported.
TEST_F(VideoEdit, OddSizesToMp4AreKeptOrPaddedAndReportedAsWritten) {
    // lavfi sources round sizes to even; the odd picture is cut from a larger one.
    w.Ffmpeg("-f lavfi -i \"testsrc2=s=34x18,format=rgb24,crop=33:17:0:0\" -frames:v 1 a.png");
    Result r = w.Tool("transition -y -a a.png -o out.mp4 --frames 3");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: out.mp4: 33x17 is odd"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(3 frames, 33x17,"), std::string::npos) << r.err;
    std::string probe = w.Probe("out.mp4", "-show_entries stream=width,height,pix_fmt");
    EXPECT_EQ(Field(probe, "width"), "33");
    EXPECT_EQ(Field(probe, "height"), "17");
    EXPECT_EQ(Field(probe, "pix_fmt"), "yuv444p");

    r = w.Tool("transition -y -a a.png -o out.mp4 --frames 3 --pix-fmt yuv420p");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("padded with black to 34x18"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(3 frames, 34x18,"), std::string::npos) << r.err;
    probe = w.Probe("out.mp4", "-show_entries stream=width,height,pix_fmt");
    EXPECT_EQ(Field(probe, "width"), "34");
    EXPECT_EQ(Field(probe, "height"), "18");
    EXPECT_EQ(Field(probe, "pix_fmt"), "yuv420p");
    // The padding is black; the picture's last column is not.
    const std::vector<Image> frames = Frames(w / "out.mp4");
    ASSERT_EQ(frames.size(), 3u);
    const Pixel8 pad = frames[0].p8[static_cast<size_t>(5 * 34 + 33)];
    EXPECT_LT(pad.red + pad.green + pad.blue, 40);

    // Odd-sized clips through the overlap edit: every frame at 33x17, A's
    // and B's numbers where they belong (H.264 4:4:4 at crf 16 keeps them
    // within a few levels).
    for (const char* clip : {"a", "b"}) {
        const std::string channel = std::string(clip) == "a" ? "r='N*4':g=0:b=0" : "r=0:g=0:b='N*4'";
        w.Ffmpeg("-f lavfi -i \"color=c=black:s=34x18:r=25:d=2,crop=33:17:0:0,format=rgb24,geq=" + channel +
                 "\" -c:v ffv1 " + clip + "_odd.mkv");
    }
    r = w.Tool("transition -y -a a_odd.mkv -b b_odd.mkv -o odd.mp4 --edit overlap --frames 10");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("(90 frames: 40 of A, 10 of transition, 40 of B, 33x17,"), std::string::npos) << r.err;
    const std::vector<Image> clipFrames = Frames(w / "odd.mp4");
    ASSERT_EQ(clipFrames.size(), 90u);
    EXPECT_EQ(clipFrames[0].width, 33);
    EXPECT_EQ(clipFrames[0].height, 17);
    EXPECT_NEAR(Corner(clipFrames[39]).red, 39 * 4, 4);
    EXPECT_NEAR(Corner(clipFrames[50]).blue, 10 * 4, 4);  // B goes on after its first 10 frames
    EXPECT_NEAR(Corner(clipFrames[89]).blue, 49 * 4, 4);

    // Even sizes stay 4:2:0 with no warning.
    w.Ffmpeg("-f lavfi -i testsrc2=s=32x16 -frames:v 1 even.png");
    r = w.Tool("transition -y -a even.png -o out.mp4 --frames 3");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(Field(w.Probe("out.mp4", "-show_entries stream=pix_fmt"), "pix_fmt"), "yuv420p");
}

// A clip or JPEG cut short is named in a warning; the run still finishes
// with what could be decoded.
TEST_F(VideoEdit, TruncatedClipsAndJpegsAreReportedByName) {
    w.Ffmpeg("-f lavfi -i \"testsrc2=s=160x120:r=25:d=2,noise=alls=60:allf=t\" -c:v libx264 -pix_fmt yuv420p "
             "-movflags +faststart whole.mp4");
    const auto size = fs::file_size(w / "whole.mp4");
    fs::resize_file(w / "whole.mp4", size / 2);
    fs::rename(w / "whole.mp4", w / "cut.mp4");
    Result r = w.Tool("transition -y -a cut.mp4 -o out.mkv --frames 30");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("raycurtain: warning: cut.mp4: the file is truncated: its header lists 50 frames"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("raycurtain: warning: cut.mp4: the decoder reported errors"), std::string::npos) << r.err;
    // Held past its end, the clip's two counts agree, or the second says
    // why they differ.
    r = w.Tool("transition -y -a cut.mp4 -o out.mkv --frames 50");
    EXPECT_EQ(r.code, 0) << r.err;
    const auto number = [&](const std::string& before) {
        const size_t at = r.err.find(before);
        return at == std::string::npos ? std::string() : r.err.substr(at + before.size(), r.err.find(' ', at + before.size()) - at - before.size());
    };
    const std::string present = number("lists 50 frames, "), decoded = number("cut.mp4: ends after ");
    ASSERT_FALSE(present.empty() || decoded.empty()) << r.err;
    if (present != decoded) {
        EXPECT_NE(r.err.find("ends after " + decoded + " frames (" + present + " are present, the last"), std::string::npos)
            << r.err;
    }

    w.Ffmpeg("-f lavfi -i \"testsrc2=s=320x240,noise=alls=40\" -frames:v 1 whole.jpg");
    fs::resize_file(w / "whole.jpg", fs::file_size(w / "whole.jpg") / 3);
    r = w.Tool("render -y -i whole.jpg -o out.png");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("raycurtain: warning: whole.jpg: the JPEG data ends early"), std::string::npos) << r.err;
    w.Ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 1 fine.jpg");
    r = w.Tool("render -y -i fine.jpg -o out.png");
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

// Float EXR: values outside 0..1 are clamped with one warning per input,
// and the output keeps the input's float type.
TEST_F(VideoEdit, FloatExrClampsWithOneWarningAndKeepsItsFloatType) {
    if (w.Shell("command -v oiiotool").code != 0) GTEST_SKIP() << "oiiotool (openimageio-tools) is not installed";
    ASSERT_EQ(w.Shell("oiiotool --pattern constant:color=2,0.5,0.25,1 8x8 4 -d float -o hot.exr").code, 0);
    ASSERT_EQ(w.Shell("oiiotool --pattern constant:color=0.5,0.5,0.25,1 8x8 4 -d half -o half.exr").code, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(w.Shell("cp hot.exr hot_" + std::to_string(i) + ".exr").code, 0);
    }
    auto type = [&](const std::string& file) {
        const std::string info = w.Shell("iinfo -v " + file).out;
        return info.find("half") != std::string::npos ? "half" : info.find("float") != std::string::npos ? "float" : "?";
    };
    Result r = w.Tool("render -y -i hot.exr -o out.exr");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("raycurtain: warning: hot.exr: 64 float values outside 0..1 (or NaN) were clamped"),
              std::string::npos)
        << r.err;
    EXPECT_STREQ(type(w / "out.exr"), "float");
    r = w.Tool("render -y -i half.exr -o out.exr");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("clamped"), std::string::npos) << r.err;
    EXPECT_STREQ(type(w / "out.exr"), "half");

    r = w.Tool("transition -y -a hot_%d.exr -o seq_%d.exr --frames 3");
    ASSERT_EQ(r.code, 0) << r.err;
    size_t warnings = 0;
    for (size_t at = r.err.find("were clamped"); at != std::string::npos; at = r.err.find("were clamped", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << r.err;
    EXPECT_STREQ(type(w / "seq_0.exr"), "float");
    EXPECT_STREQ(type(w / "seq_2.exr"), "float");
}

// "-" reads an image from stdin and writes one to stdout, PNG or raw.
TEST_F(VideoEdit, ImagesThroughPipes) {
    w.Ffmpeg("-f lavfi -i testsrc2=s=24x12 -frames:v 1 -pix_fmt rgba in.png");
    ASSERT_EQ(w.Tool("render -q -y -i in.png -o file.png --completion 30").code, 0);
    Result r = w.Shell("cat in.png | '" RAYCURTAIN_EXE "' render -q -i - -o - --completion 30");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::ofstream(w / "piped.png", std::ios::binary) << r.out;
    const Image fromFile = ReadImage(w / "file.png"), fromPipe = ReadImage(w / "piped.png");
    EXPECT_EQ(fromFile.p8.size(), fromPipe.p8.size());
    EXPECT_TRUE(std::equal(fromFile.p8.begin(), fromFile.p8.end(), fromPipe.p8.begin(), [](const Pixel8& a, const Pixel8& b) {
        return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
    }));

    r = w.Shell("'" RAYCURTAIN_EXE "' render -q -i - -o - --format raw --completion 30 < in.png");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string& raw = r.out;
    ASSERT_EQ(raw.size(), 24u * 12u * 4u);
    for (size_t i = 0; i < fromFile.p8.size(); ++i) {
        const Pixel8& p = fromFile.p8[i];
        ASSERT_EQ(static_cast<uint8_t>(raw[4 * i]), p.red);
        ASSERT_EQ(static_cast<uint8_t>(raw[4 * i + 3]), p.alpha);
    }

    r = w.Shell("echo 'not an image' | '" RAYCURTAIN_EXE "' render -i - -o out.png");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("raycurtain: error: stdin: not a readable image"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("raycurtain-stdin"), std::string::npos) << r.err;  // no private file names
    r = w.Shell("'" RAYCURTAIN_EXE "' render -i - -o out.png < /dev/null");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("raycurtain: error: stdin: no image arrived"), std::string::npos) << r.err;
}

// The parser's own wording never shows; "help" works.
TEST_F(VideoEdit, MessagesAreInTheToolsOwnWords) {
    struct Case {
        const char* args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"", 2, "raycurtain: error: command line: no command given"},
        {"transition -a a.png -o o.mp4 --frames abc", 2, "raycurtain: error: --frames: 'abc' is not a whole number"},
        {"transition -a a.png -o o.mp4 --frames 3 --frames 4", 2, "raycurtain: error: --frames: given more than once"},
        {"transition -a a.png", 2, "raycurtain: error: --output: this option is required"},
        {"transition -a a.png -o o.mp4 --bogus", 2, "raycurtain: error: command line: unexpected --bogus"},
        {"transition -a a.png -o o.mp4 --threads x", 2, "raycurtain: error: --threads: 'x' is not a whole number"},
        {"render -i a.png -o o.png --max-memory 0", 2, "raycurtain: error: --max-memory: 0 is outside 1 to"},
        {"transition -a a.png -o o_%d.png --png-compression 12", 2, "raycurtain: error: --png-compression: 12 is outside 0 to 9"},
        {"transition -a a.png -o o.mp4 --edit splice", 2, "raycurtain: error: --edit: unknown edit 'splice'"},
        {"transition -a a.png -o o_%d.png --crf 20", 2, "raycurtain: error: --crf: applies to video outputs only"},
        {"transition -a a.png -o o.mp4 --crf 20 --bitrate 2M", 2, "raycurtain: error: --crf: give --crf or --bitrate"},
        {"transition -a a.png -o o.mp4 --start-number 5", 2, "raycurtain: error: --start-number: numbers the frames"},
        {"help bogus", 2, "raycurtain: error: help: no command 'bogus'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = w.Tool(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        for (const char* parser : {"Could not convert", "At Most", "A subcommand is required", "is required", "Value ",
                                   "excludes", "not in range"}) {
            if (std::string(parser) == "is required" && std::string(c.says).find("this option is required") != std::string::npos) continue;
            EXPECT_EQ(r.err.find(parser), std::string::npos) << r.err;
        }
    }
    Result r = w.Tool("help");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("transition"), std::string::npos);
    EXPECT_NE(r.out.find("Usage: raycurtain"), std::string::npos) << r.out;
    r = w.Tool("help transition");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, w.Tool("transition --help").out);  // the same page either way
    for (const char* option : {"--edit", "--a-start", "--no-audio", "--codec", "--crf", "--pix-fmt", "--encoder-args",
                               "--start-number", "libx264", "ffmpeg child"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    r = w.Tool("info");
    EXPECT_NE(r.out.find("default 50%,50% (percent of the layer); give X,Y in layer pixels (960,540) or percent"),
              std::string::npos)
        << r.out;
}

// --center in percent is the same point as in pixels, and 50%,50% is the
// registered default.
TEST_F(VideoEdit, CenterInPercentIsThePointInPixels) {
    w.Ffmpeg("-f lavfi -i testsrc2=s=40x20 -frames:v 1 -pix_fmt rgba in.png");
    ASSERT_EQ(w.Tool("render -q -y -i in.png -o default.png --completion 40").code, 0);
    ASSERT_EQ(w.Tool("render -q -y -i in.png -o half.png --completion 40 --center 50%,50%").code, 0);
    ASSERT_EQ(w.Tool("render -q -y -i in.png -o quarter_pct.png --completion 40 --center 25%,75%").code, 0);
    ASSERT_EQ(w.Tool("render -q -y -i in.png -o quarter_px.png --completion 40 --center 10,15").code, 0);
    EXPECT_EQ(Slurp(w / "default.png"), Slurp(w / "half.png"));
    EXPECT_EQ(Slurp(w / "quarter_pct.png"), Slurp(w / "quarter_px.png"));
    EXPECT_NE(Slurp(w / "quarter_px.png"), Slurp(w / "half.png"));
    // Keyframes may mix the two.
    EXPECT_EQ(w.Tool("transition -q -y -a in.png -o k_%d.png --frames 2 --center 0%,0%@0,40,20@1").code, 0);
}

// Encoder options reach ffmpeg as arguments of their own, never through a
// shell; the container's defaults apply otherwise.
TEST_F(VideoEdit, EncoderOptionsReachFfmpegAsSeparateArguments) {
    w.Ffmpeg("-f lavfi -i testsrc2=s=32x16 -frames:v 1 a.png");
    Result r = w.Tool("transition -q -y -a a.png -o out.mp4 --frames 4 --codec libx264 --crf 30 --pix-fmt yuv444p "
                      "--encoder-args '-g 2' --encoder-args '-metadata title=one;touch${IFS}pwned;$(touch${IFS}pwned)'");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string probe = w.Probe("out.mp4", "-show_entries stream=codec_name,pix_fmt:format_tags=title");
    EXPECT_EQ(Field(probe, "codec_name"), "h264");
    EXPECT_EQ(Field(probe, "pix_fmt"), "yuv444p");
    EXPECT_EQ(Field(probe, "TAG:title"), "one;touch${IFS}pwned;$(touch${IFS}pwned)");
    EXPECT_FALSE(fs::exists(w / "pwned"));
    r = w.Tool("transition -q -y -a a.png -o out.mkv --frames 4 --codec ffv1 --encoder-args '-level 1'");
    ASSERT_EQ(r.code, 0) << r.err;
    r = w.Tool("transition -y -a a.png -o out.mkv --frames 4 --encoder-args '-no-such-option 1'");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("raycurtain: error: out.mkv:"), std::string::npos) << r.err;
}

// Start numbers of input and output sequences.
TEST_F(VideoEdit, SequenceStartNumbers) {
    for (int i = 0; i < 6; ++i) {
        w.Ffmpeg("-f lavfi -i \"color=c=black:s=8x8,format=rgb24,geq=r='" + std::to_string(10 * i) +
                 "':g=0:b=0\" -frames:v 1 in_" + std::to_string(i) + ".png");
    }
    const Result r = w.Tool("transition -q -y -a in_%d.png -b in_%d.png --a-start-number 2 -o out_%03d.png "
                            "--start-number 100");
    ASSERT_EQ(r.code, 0) << r.err;
    // A from frame 2 (4 frames: 2..5) against B from 0 (6): 4 frames at 24 fps.
    EXPECT_TRUE(fs::exists(w / "out_100.png"));
    EXPECT_TRUE(fs::exists(w / "out_103.png"));
    EXPECT_FALSE(fs::exists(w / "out_104.png"));
    EXPECT_FALSE(fs::exists(w / "out_000.png"));
    EXPECT_EQ(ReadImage(w / "out_100.png").p8[0].red, 20);  // the first frame is A's frame 2
    EXPECT_EQ(ReadImage(w / "out_103.png").p8[0].red, 30);  // the last is all B, its frame 3
    const Result missing = w.Tool("transition -y -a in_%d.png -o o_%d.png --a-start-number 9");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("raycurtain: error: in_%d.png: has no frame 9"), std::string::npos) << missing.err;
}

}  // namespace
