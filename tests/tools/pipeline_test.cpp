// The streamed transition against real ffmpeg: frames cross the pipes in
// the working layout where ffmpeg makes the same pictures of it, A and B are
// decoded at once, and a decoder or encoder that fails on the way is
// reported by name with nothing left behind.
#include "media/ffmpeg.h"
#include "media/image.h"
#include "tool_shell.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace raycurtain;

namespace {

using tooltest::Result;
using tooltest::Slurp;

class Workspace : public tooltest::Folder {
public:
    Workspace() : Folder("raycurtain-pipeline") {}
    ~Workspace() {
        for (const std::string& m : mounts_) umount2(m.c_str(), MNT_DETACH);
    }
    bool MountSmallDisk(const std::string& name, const std::string& size) {
        fs::create_directories(*this / name);
        if (mount("tmpfs", (*this / name).c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
        mounts_.push_back(*this / name);
        return true;
    }

private:
    std::vector<std::string> mounts_;
};

void Spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Noisy RGBA with every alpha value, so that any rounding difference shows.
std::string NoiseRgba(int w, int h, int frames) {
    std::string bytes(static_cast<size_t>(w * h * 4 * frames), '\0');
    std::mt19937 random(7);
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The same pixels in ffmpeg's "argb" byte order (the working layout).
std::string RgbaToArgb(const std::string& rgba) {
    std::string argb(rgba.size(), '\0');
    for (size_t i = 0; i < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    return argb;
}

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not on PATH";
    }
    Workspace w;
};

// Every format the writer hands "argb" to: ffmpeg makes the same bytes of it
// as of the same pixels in "rgba", on noise with all alphas and on a real
// decoded clip, at even and odd sizes.
TEST_F(Pipeline, ArgbInputConvertsExactlyLikeRgba) {
    struct Source {
        std::string name;
        int w, h;
    };
    std::vector<Source> sources;
    for (const auto& [w_, h_] : {std::pair{1920, 1080}, std::pair{333, 187}, std::pair{17, 9}}) {
        const std::string name = "noise_" + std::to_string(w_) + ".rgba";
        Spit(w / name, NoiseRgba(w_, h_, 2));
        sources.push_back({name, w_, h_});
    }
    w.Ffmpeg("-f lavfi -i \"testsrc2=s=1280x720:r=25:d=0.2\" -c:v libx264 -pix_fmt yuv420p clip.mp4");
    w.Ffmpeg("-i clip.mp4 -f rawvideo -pix_fmt rgba clip.rgba");
    sources.push_back({"clip.rgba", 1280, 720});
    for (const Source& s : sources) {
        Spit(w / (s.name + ".argb"), RgbaToArgb(Slurp(w / s.name)));
        const std::string size = " -s " + std::to_string(s.w) + "x" + std::to_string(s.h);
        for (const std::string& format : ArgbEncodeFormats()) {
            SCOPED_TRACE(s.name + " to " + format);
            w.Ffmpeg("-f rawvideo -pix_fmt rgba" + size + " -i " + s.name + " -f rawvideo -pix_fmt " + format +
                     " from_rgba.raw");
            w.Ffmpeg("-f rawvideo -pix_fmt argb" + size + " -i " + s.name + ".argb -f rawvideo -pix_fmt " + format +
                     " from_argb.raw");
            const std::string a = Slurp(w / "from_rgba.raw"), b = Slurp(w / "from_argb.raw");
            ASSERT_FALSE(a.empty());
            EXPECT_TRUE(a == b) << "ffmpeg converts argb input differently";
        }
    }
}

// The reader's frames are ffmpeg's rgba decode, byte for byte, in the
// working layout; the writer's FFV1 gives them back exactly, alpha included,
// and its H.264 is the stream ffmpeg makes of the same frames in rgba.
TEST_F(Pipeline, FramesCrossThePipesUnchanged) {
    for (const auto& [w_, h_] : {std::pair{320, 240}, std::pair{333, 187}}) {
        const std::string size = std::to_string(w_) + "x" + std::to_string(h_);
        SCOPED_TRACE(size);
        // testsrc2 makes even sizes only: scaled to the odd one.
        w.Ffmpeg("-f lavfi -i \"testsrc2=s=320x240:r=25:d=0.4,noise=alls=40:allf=t,scale=" + size +
                 "\" -c:v libx264 -pix_fmt " + (w_ % 2 != 0 ? "yuv444p" : "yuv420p") + " clip.mp4");
        w.Ffmpeg("-i clip.mp4 -f rawvideo -pix_fmt rgba clip.rgba");
        const std::string rgba = Slurp(w / "clip.rgba");
        VideoReader reader(w / "clip.mp4", 8);
        ASSERT_EQ(reader.info().width, w_);
        ASSERT_EQ(reader.info().height, h_);
        std::vector<Image> frames;
        Image frame;
        while (reader.Next(frame)) frames.push_back(frame);
        ASSERT_EQ(frames.size(), 10u);
        const size_t frameBytes = static_cast<size_t>(w_ * h_ * 4);
        ASSERT_EQ(rgba.size(), frames.size() * frameBytes);
        const std::string argb = RgbaToArgb(rgba);
        for (size_t k = 0; k < frames.size(); ++k) {
            ASSERT_EQ(std::memcmp(frames[k].p8.data(), argb.data() + k * frameBytes, frameBytes), 0) << "frame " << k;
        }

        // Semi-transparent frames through FFV1 and back.
        std::vector<Image> written = frames;
        for (size_t k = 0; k < written.size(); ++k) {
            for (size_t i = 0; i < written[k].p8.size(); ++i) written[k].p8[i].alpha = static_cast<uint8_t>(i * 7 + k);
        }
        {
            VideoWriter writer(w / "back.mkv", w_, h_, 8, FrameRate{25, 1});
            for (const Image& f : written) writer.Write(f);
            writer.Finish();
        }
        VideoReader back(w / "back.mkv", 8);
        for (size_t k = 0; k < written.size(); ++k) {
            ASSERT_TRUE(back.Next(frame));
            ASSERT_EQ(std::memcmp(frame.p8.data(), written[k].p8.data(), frameBytes), 0) << "frame " << k;
        }
        EXPECT_FALSE(back.Next(frame));

        // Opaque frames to H.264: the same pictures as ffmpeg's own encode
        // of them from rgba with the writer's settings.
        {
            VideoWriter writer(w / "ours.mp4", w_, h_, 8, FrameRate{25, 1});
            for (const Image& f : frames) writer.Write(f);
            writer.Finish();
        }
        w.Ffmpeg("-f rawvideo -pix_fmt rgba -s " + size + " -framerate 25 -i clip.rgba -c:v libx264 -pix_fmt " +
                 (w_ % 2 != 0 ? "yuv444p" : "yuv420p") + " -preset medium -crf 16 peer.mp4");
        const Result ours = w.Shell("ffmpeg -v error -i ours.mp4 -f framemd5 -");
        const Result peer = w.Shell("ffmpeg -v error -i peer.mp4 -f framemd5 -");
        ASSERT_EQ(ours.code, 0) << ours.err;
        EXPECT_EQ(ours.out, peer.out);
    }
}

// 16-bit frames are converted in bands on a few threads: a frame large
// enough for several uneven bands comes back from FFV1 exactly.
TEST_F(Pipeline, DeepFramesRoundTripInBands) {
    std::vector<Image> frames;
    std::mt19937 random(11);
    for (int k = 0; k < 3; ++k) {
        Image image = Image::Make(641, 479, 16);
        for (Pixel16& p : image.p16) {
            const auto v = static_cast<uint64_t>(random()) << 32 | random();
            const auto channel = [&](int shift) { return static_cast<uint16_t>((v >> shift & 0xFFFF) % 32769); };
            p = Pixel16{channel(0), channel(16), channel(32), channel(48)};
        }
        frames.push_back(std::move(image));
    }
    {
        VideoWriter writer(w / "deep.mkv", 641, 479, 16, FrameRate{25, 1});
        for (const Image& f : frames) writer.Write(f);
        writer.Finish();
    }
    VideoReader reader(w / "deep.mkv", 16);
    Image frame;
    for (size_t k = 0; k < frames.size(); ++k) {
        ASSERT_TRUE(reader.Next(frame));
        ASSERT_EQ(std::memcmp(frame.p16.data(), frames[k].p16.data(), frames[k].Bytes()), 0) << "frame " << k;
    }
    EXPECT_FALSE(reader.Next(frame));
}

// A file whose first stream is its sound: the one probe finds the picture
// and the sound of each clip, and both sounds reach the output.
TEST_F(Pipeline, OneProbeFindsPictureAndSoundInAnyStreamOrder) {
    w.Ffmpeg("-f lavfi -i \"sine=f=440:d=2\" -f lavfi -i \"testsrc2=s=64x48:r=25:d=2\" -map 0:a -map 1:v -c:a flac "
             "-c:v ffv1 a.mkv");
    w.Ffmpeg("-f lavfi -i \"testsrc2=s=64x48:r=30:d=3\" -f lavfi -i \"sine=f=880:d=3\" -c:v ffv1 -c:a flac b.mkv");
    const Result r = w.Tool("transition -y -a a.mkv -b b.mkv --edit overlap --frames 10 -o out.mkv");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("audio crossfaded"), std::string::npos) << r.err;
    // 50 of A at 25 fps and B's 3 s (75 frames at the output's rate), less the overlap.
    EXPECT_NE(r.err.find("115 frames: 40 of A, 10 of transition, 65 of B"), std::string::npos) << r.err;
    const Result streams = w.Shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 out.mkv");
    EXPECT_EQ(streams.out, "video\naudio\n");
}

// An ffmpeg on PATH that runs the real one but, for decoding the named
// clip, passes on only the first bytes of its frames and fails: a decoder
// dying mid-way.
void InstallDyingDecoder(const Workspace& w, const std::string& clip, size_t bytes) {
    fs::create_directories(w / "bin");
    const std::string real = FindProgram("ffmpeg");
    Spit(w / "bin/ffmpeg", "#!/bin/sh\n"
                           "case \"$*\" in\n"
                           "  *file:" + clip + "*rawvideo*) '" + real + "' \"$@\" | head -c " + std::to_string(bytes) +
                           "; echo 'decoder crashed' >&2; exit 1 ;;\n"
                           "esac\n"
                           "exec '" + real + "' \"$@\"\n");
    fs::permissions(w / "bin/ffmpeg", fs::perms::owner_all);
}

TEST_F(Pipeline, ADecoderThatFailsMidwayIsNamedAndLeavesNoOutput) {
    w.Ffmpeg("-f lavfi -i \"testsrc2=s=64x48:r=25:d=2\" -c:v ffv1 a.mkv");
    w.Ffmpeg("-f lavfi -i \"mandelbrot=s=64x48:r=25,trim=duration=2\" -c:v ffv1 b.mkv");
    for (const std::string clip : {"a.mkv", "b.mkv"}) {
        SCOPED_TRACE(clip);
        InstallDyingDecoder(w, clip, 64 * 48 * 4 * 12 + 100);  // 12 frames and a part of the 13th
        Spit(w / "out.mp4", "previous");
        const Result r = w.Shell("PATH='" + w / "bin" + "':\"$PATH\" '" RAYCURTAIN_EXE
                                 "' transition -q -y -a a.mkv -b b.mkv --frames 40 -o out.mp4");
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err, "raycurtain: error: " + clip + ": ffmpeg could not decode the video (decoder crashed)\n");
        EXPECT_EQ(Slurp(w / "out.mp4"), "previous");
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(w.path())) entries += e.path().filename() != "bin";
        EXPECT_EQ(entries, 3u) << "left a staged file";
    }
}

// The encoder fails on a full disk while both clips decode: one error line
// naming the output, the file it would have replaced untouched, nothing
// else on the disk.
TEST_F(Pipeline, AFailingEncoderKeepsTheExistingOutput) {
    if (!w.MountSmallDisk("probe", "64k")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN)";
    w.Ffmpeg("-f lavfi -i \"testsrc2=s=320x240:r=25:d=1,noise=alls=80:allf=t\" -c:v ffv1 a.mkv");
    w.Ffmpeg("-f lavfi -i \"mandelbrot=s=320x240:r=25,trim=duration=1,noise=alls=80:allf=t\" -c:v ffv1 b.mkv");
    for (const std::string ext : {"mkv", "mp4"}) {
        SCOPED_TRACE(ext);
        const std::string disk = "disk_" + ext;
        ASSERT_TRUE(w.MountSmallDisk(disk, "400k"));
        const std::string previous(300 * 1024, 'p');
        Spit(w / (disk + "/out." + ext), previous);
        const Result r = w.Tool("transition -q -y -a a.mkv -b b.mkv --frames 25 -o " + disk + "/out." + ext);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err, "raycurtain: error: " + disk + "/out." + ext + ": cannot write: no space left on device\n");
        EXPECT_EQ(Slurp(w / (disk + "/out." + ext)), previous);
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(w / disk)) entries += e.is_regular_file() || e.is_directory();
        EXPECT_EQ(entries, 1u) << "left files on the full disk";
    }
}

}  // namespace
