// The README's examples run by the real hosts (ffmpeg, melt, gst-launch-1.0)
// on small generated clips; every output frame must equal the stand-in host's
// direct render of the same frame with the same parameters, bit for bit.
#include "frei0r_reference.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zt::frei0r::test {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kW = 64;  // other sizes: frei0r_ffmpeg_sizes_test
constexpr int32_t kH = 36;
constexpr size_t kFrames = 8;

// Completion word of frame k when completion goes linearly from 0 at frame 0
// to 1 at frame 7 (MLT keyframes, or a duration of 7 frames at 25 fps).
Fixed LinearCompletion(size_t k) {
    return static_cast<Fixed>(std::llround(static_cast<double>(k) / 7.0 * 6553600.0));
}

class Frei0rHosts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skip = PrepareHostSuite("hosts", {"ffmpeg"}, dir);
        if (!skip.empty()) return;
        // Lossless RGB clips, so that every host decodes the same pixels.
        const char* sources[] = {"testsrc2", "smptebars"};
        const char* names[] = {"a", "b"};
        for (int i = 0; i < 2; ++i) {
            const std::string clip = dir + "/" + names[i] + ".mkv";
            const std::string dump = "ffmpeg -hide_banner -loglevel error -y -i " + Quote(clip) +
                                     " -f rawvideo -pix_fmt rgba " +
                                     Quote(dir + "/" + names[i] + ".rgba");
            if (!MakeLosslessClip(sources[i], kW, kH, kFrames, clip) || std::system(dump.c_str()) != 0) {
                skip = "ffmpeg could not make the test clips";
                return;
            }
        }
        a = ReadFile(dir + "/a.rgba");
        b = ReadFile(dir + "/b.rgba");
        std::ofstream(dir + "/tiny.profile")
            << "description=64x36 25 fps\nframe_rate_num=25\nframe_rate_den=1\nwidth=64\n"
               "height=36\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
               "display_aspect_num=16\ndisplay_aspect_den=9\ncolorspace=709\n";
        reference = std::make_unique<Reference>(ZT_MODULE_PATH);
    }

    static void TearDownTestSuite() {
        reference.reset();
        RemoveTestFolder(dir);
    }

    void SetUp() override {
        if (!skip.empty()) GTEST_SKIP() << skip;
    }

    // Runs an example script the way a user would, with only FREI0R_PATH (and
    // the host's own settings) set; the module is found beside the plug-ins.
    static void RunExample(const std::string& program, const std::string& arguments,
                           const std::string& output) {
        const std::string log = dir + "/" + fs::path(output).stem().string() + ".log";
        const std::string command =
            "cd " + Quote(dir) + " && env -u ZT_RAYCURTAIN_MODULE FREI0R_PATH=" +
            Quote(ZT_FREI0R_PLUGIN_DIR) + " GST_REGISTRY=" + Quote(dir + "/gst-registry.bin") +
            " MLT_PROFILE=" + Quote(dir + "/tiny.profile") + " " +
            Quote(std::string(ZT_FREI0R_EXAMPLES) + "/" + program) + " " + arguments + " >" +
            Quote(log) + " 2>&1";
        const int code = std::system(command.c_str());
        const Rgba bytes = ReadFile(log);
        const std::string said(bytes.begin(), bytes.end());
        ASSERT_EQ(code, 0) << program << " failed:\n" << said;
    }

    // melt with the given arguments (clips a.mkv, b.mkv in the folder) writing
    // raw RGBA to `output`; returns what it said on stderr.
    static std::string RunMelt(const std::string& arguments, const std::string& output,
                               const std::string& environment = "") {
        const std::string log = dir + "/" + fs::path(output).stem().string() + ".log";
        const std::string command =
            "cd " + Quote(dir) + " && env -u ZT_RAYCURTAIN_MODULE FREI0R_PATH=" +
            Quote(ZT_FREI0R_PLUGIN_DIR) + " MLT_PROFILE=" + Quote(dir + "/tiny.profile") + " " +
            environment + " melt -silent " + arguments + " -consumer avformat:" + Quote(output) +
            " f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 >" + Quote(log) + " 2>&1";
        const int code = std::system(command.c_str());
        const Rgba bytes = ReadFile(log);
        std::string said(bytes.begin(), bytes.end());
        EXPECT_EQ(code, 0) << said;
        return said;
    }

    // How often `line` occurs in `text`.
    static size_t Count(const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++n;
        }
        return n;
    }

    // Compares every frame of a raw RGBA output with expected(k).
    static void ExpectFrames(const std::string& output,
                             const std::function<Rgba(size_t)>& expected) {
        const Rgba stream = ReadFile(dir + "/" + output);
        ASSERT_EQ(stream.size(), kFrames * kW * kH * 4) << output << ": wrong frame count";
        for (size_t k = 0; k < kFrames; ++k) {
            EXPECT_EQ(Difference(expected(k), FrameOf(stream, kW, kH, k), kW), "")
                << output << " frame " << k;
        }
    }

    static Rgba A(size_t k) { return FrameOf(a, kW, kH, k); }
    static Rgba B(size_t k) { return FrameOf(b, kW, kH, k); }

    static std::string skip;
    static std::string dir;
    static Rgba a, b;
    static std::unique_ptr<Reference> reference;
};
std::string Frei0rHosts::skip;
std::string Frei0rHosts::dir;
Rgba Frei0rHosts::a;
Rgba Frei0rHosts::b;
std::unique_ptr<Reference> Frei0rHosts::reference;

#define REQUIRE_PROGRAM(name)                                                            \
    if (!HaveProgram(name)) GTEST_SKIP() << name " not installed; run .ci/adapters.sh"

TEST_F(Frei0rHosts, FfmpegFilterOverlayTransition) {
    REQUIRE_PROGRAM("ffmpeg");
    RunExample("ffmpeg-transition.sh", "a.mkv b.mkv ffmpeg.rgba -f rawvideo -pix_fmt rgba",
               "ffmpeg.rgba");
    // ffmpeg's time is milliseconds: frame k at 40 k ms, duration 280 ms.
    ExpectFrames("ffmpeg.rgba", [](size_t k) {
        EffectValues e = Defaults();
        e.completion = LinearCompletion(k);
        e.centerX = 16 * 65536;
        e.centerY = 18 * 65536;
        e.intensity = 0x00C80000;
        e.shape = 1;
        e.direction = 45 * 65536;
        e.color = Pixel8{255, 255, 128, 0};
        // overlay blends straight alpha over the opaque B to the nearest
        // value, as the mixer's over does.
        return reference->Transition(A(k), B(k), kW, kH, e);
    });
}

TEST_F(Frei0rHosts, FfmpegRecipesWritePlayableVideo) {
    REQUIRE_PROGRAM("ffprobe");
    // As written, without output options: H.264 in yuv420p, which players take.
    RunExample("ffmpeg-transition.sh", "a.mkv b.mkv recipe.mp4", "recipe.mp4");
    const std::string probe = "ffprobe -v error -select_streams v:0 -show_entries "
                              "stream=pix_fmt -of csv=p=0 " + Quote(dir + "/recipe.mp4");
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(probe.c_str(), "r"), pclose);
    char format[64] = {};
    ASSERT_TRUE(pipe && std::fgets(format, sizeof format, pipe.get()));
    EXPECT_STREQ(format, "yuv420p\n");
}

TEST_F(Frei0rHosts, FfmpegFilterOverBackgroundForOutputsWithoutAlpha) {
    RunExample("ffmpeg-filter-background.sh", "a.mkv ffmpeg-background.rgba -f rawvideo -pix_fmt rgba",
               "ffmpeg-background.rgba");
    // 1000 ms at 25 fps: frame k at completion 0.04 k, over black.
    ExpectFrames("ffmpeg-background.rgba", [](size_t k) {
        EffectValues e = Defaults();
        e.completion = static_cast<Fixed>(k * 262144);
        e.centerX = 32 * 65536;
        e.centerY = 18 * 65536;
        Rgba frame = reference->Render(A(k), kW, kH, e);
        for (size_t at = 0; at < frame.size(); at += 4) {
            ToRgba(Over(FromRgba(&frame[at]), Pixel8{255, 0, 0, 0}), &frame[at]);
        }
        return frame;
    });
}

TEST_F(Frei0rHosts, MeltTransitionWithKeyframes) {
    REQUIRE_PROGRAM("melt");
    const std::string consumer = " f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1";
    RunExample("melt-transition.sh", "a.mkv b.mkv melt.rgba" + consumer, "melt.rgba");
    // Several frames at once (an instance per MLT thread): the same frames.
    RunExample("melt-transition.sh", "a.mkv b.mkv melt-threads.rgba" + consumer + " real_time=-3",
               "melt-threads.rgba");
    const auto expected = [](size_t k) {
        EffectValues e = Defaults();
        e.completion = LinearCompletion(k);
        e.centerX = 32 * 65536;
        e.centerY = 18 * 65536;
        e.shape = 2;
        e.colorFromSource = true;
        return reference->Transition(A(k), B(k), kW, kH, e);
    };
    ExpectFrames("melt.rgba", expected);
    ExpectFrames("melt-threads.rgba", expected);
}

TEST_F(Frei0rHosts, GstreamerMixerTransition) {
    REQUIRE_PROGRAM("gst-launch-1.0");
    RunExample("gst-transition.sh", "a.mkv b.mkv gst-mixer.rgba", "gst-mixer.rgba");
    ExpectFrames("gst-mixer.rgba", [](size_t k) {
        EffectValues e = Defaults();
        // Seconds: (k / 25) / 0.28, as the adapter computes it.
        const double c = (static_cast<double>(k) / 25.0) / 0.28;
        e.completion = static_cast<Fixed>(std::llround(std::min(c, 1.0) * 6553600.0));
        e.centerX = 32 * 65536;
        e.centerY = 18 * 65536;
        e.shape = 3;
        e.direction = 90 * 65536;
        e.reverse = true;
        return reference->Transition(A(k), B(k), kW, kH, e);
    });
}

TEST_F(Frei0rHosts, GstreamerFilterKeepsTheEffectsAlpha) {
    REQUIRE_PROGRAM("gst-launch-1.0");
    RunExample("gst-filter.sh", "a.mkv gst-filter.rgba", "gst-filter.rgba");
    ExpectFrames("gst-filter.rgba", [](size_t k) {
        EffectValues e = Defaults();
        e.completion = 2621440;  // 0.4
        e.centerX = 48 * 65536;
        e.centerY = 9 * 65536;
        e.intensity = 0x01900000;
        e.color = Pixel8{255, 0, 128, 255};  // 0.5 x 255 = 127.5 rounds to 128
        return reference->Render(A(k), kW, kH, e);
    });
}

TEST_F(Frei0rHosts, MeltStripsFromThreadsAreRefusedAndSaidOnce) {
    REQUIRE_PROGRAM("melt");
    // "threads" 0 (all cores), "auto" or above 1 makes MLT call one instance
    // per strip of the frame; 36 rows make up to 36 strips. The plug-ins
    // refuse them: the transition shows A as it is, the filter passes A on.
    const std::string transition =
        "a.mkv out=7 -track b.mkv out=7 -transition frei0r.zt_raycurtain_mixer in=0 out=7 "
        "a_track=0 b_track=1 completion=\"0=0;7=1\" threads=";
    const std::string filter = "a.mkv out=7 -filter frei0r.zt_raycurtain completion=0.5 threads=";
    const std::pair<std::string, std::string> runs[] = {
        {"melt-strips-0.rgba", transition + "0"},
        {"melt-strips-3.rgba", transition + "3"},
        {"melt-strips-filter.rgba", filter + "auto"},
    };
    for (const auto& [out, arguments] : runs) {
        const std::string said = RunMelt(arguments, out);
        EXPECT_EQ(Count(said, "\"threads\" property cuts every frame"), 1u) << out << "\n" << said;
        ExpectFrames(out, [](size_t k) { return A(k); });
    }
}

TEST_F(Frei0rHosts, MeltBadValuesAreSaidOncePerInstance) {
    REQUIRE_PROGRAM("melt");
    const std::string said =
        RunMelt("a.mkv out=7 -filter frei0r.zt_raycurtain shape=triangle duration=soon "
                "completion=0.5",
                "melt-bad.rgba");
    EXPECT_EQ(Count(said, "shape \"triangle\""), 1u) << said;
    EXPECT_EQ(Count(said, "duration \"soon\""), 1u) << said;
    ExpectFrames("melt-bad.rgba", [](size_t k) {
        EffectValues e = Defaults();
        e.completion = 3276800;
        e.centerX = 32 * 65536;
        e.centerY = 18 * 65536;
        return reference->Render(A(k), kW, kH, e);
    });
}

TEST_F(Frei0rHosts, MeltMissingModuleIsSaidOnce) {
    REQUIRE_PROGRAM("melt");
    // Three frame threads, so several instances are tried.
    const std::string said =
        RunMelt("a.mkv out=7 -filter frei0r.zt_raycurtain completion=0.5 real_time=-3",
                "melt-nomodule.rgba", "ZT_RAYCURTAIN_MODULE=/nonexistent/ZTRaycurtain.so");
    EXPECT_EQ(Count(said, "cannot load the effect module"), 1u) << said;
    EXPECT_NE(said.find("/nonexistent/ZTRaycurtain.so"), std::string::npos) << said;
    EXPECT_NE(said.find("see the README"), std::string::npos) << said;
}

TEST_F(Frei0rHosts, FilterOverBackgroundForOutputsWithoutAlpha) {
    REQUIRE_PROGRAM("melt");
    RunMelt("a.mkv out=7 -filter frei0r.zt_raycurtain completion=0.6 shape=square background=1 "
            "\"background color\"=0x204060ff",
            "melt-background.rgba");
    ExpectFrames("melt-background.rgba", [](size_t k) {
        EffectValues e = Defaults();
        e.completion = 3932160;
        e.centerX = 32 * 65536;
        e.centerY = 18 * 65536;
        e.shape = 3;
        Rgba frame = reference->Render(A(k), kW, kH, e);
        for (size_t at = 0; at < frame.size(); at += 4) {
            ToRgba(Over(FromRgba(&frame[at]), Pixel8{255, 0x20, 0x40, 0x60}), &frame[at]);
        }
        return frame;
    });
}

// The shell blocks of the README's "Examples" section, as they stand there.
std::vector<std::string> ReadmeExampleBlocks() {
    const Rgba bytes = ReadFile(std::string(ZT_FREI0R_EXAMPLES) + "/../README.md");
    const std::string text(bytes.begin(), bytes.end());
    const size_t from = text.find("\n## Examples\n");
    const size_t to = text.find("\n## ", from + 1);
    std::vector<std::string> blocks;
    for (size_t at = text.find("```sh\n", from); at != std::string::npos && at < to;
         at = text.find("```sh\n", at)) {
        at += 6;
        const size_t end = text.find("```", at);
        blocks.push_back(text.substr(at, end - at));
        at = end + 3;
    }
    return blocks;
}

// Every recipe of the documentation, run as written (its own output format,
// no test overrides) at an odd size and at 1920x1080: each must finish and
// write every frame at the size it promises. The frames themselves are
// compared above; this is about the outputs the recipes name.
TEST(Frei0rRecipes, RunAsWrittenAtOddAndFullHdSizes) {
#ifdef ZT_SANITIZED
    GTEST_SKIP() << "sanitizer build: its plug-ins cannot be loaded by uninstrumented hosts";
#endif
    for (const char* program : {"ffmpeg", "ffprobe", "melt", "gst-launch-1.0"}) {
        if (!HaveProgram(program)) GTEST_SKIP() << program << " not installed; run .ci/adapters.sh";
    }
    const std::string dir = MakeTestFolder("recipes");
    ASSERT_FALSE(dir.empty());
    const auto probe = [&](const std::string& file) {
        const std::string command = "ffprobe -v error -count_frames -select_streams v:0 "
                                    "-show_entries stream=width,height,pix_fmt,nb_read_frames "
                                    "-of csv=p=0 " + Quote(dir + "/" + file) + " 2>&1";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::string out;
        char line[256];
        while (pipe && std::fgets(line, sizeof line, pipe.get())) out += line;
        return out;
    };
    struct Size {
        int32_t w, h;
        const char* even;  // what 4:2:0 H.264 gets: padded to even sizes
    };
    for (const Size size : {Size{67, 41, "68,42"}, Size{1920, 1080, "1920,1080"}}) {
        const std::string tag = std::to_string(size.w) + "x" + std::to_string(size.h);
        SCOPED_TRACE(tag);
        ASSERT_TRUE(MakeLosslessClip("testsrc", size.w, size.h, kFrames, dir + "/a.mkv"));
        ASSERT_TRUE(MakeLosslessClip("smptebars", size.w, size.h, kFrames, dir + "/b.mkv"));
        // Only what a user sets: the plug-in folder (and a registry of the
        // test's own, so the user's is left alone).
        const std::string env = "cd " + Quote(dir) + " && env -u ZT_RAYCURTAIN_MODULE -u MLT_PROFILE "
                                "FREI0R_PATH=" + Quote(ZT_FREI0R_PLUGIN_DIR) +
                                " GST_REGISTRY=" + Quote(dir + "/gst-registry.bin") + " ";
        // A recipe that has not finished in two minutes has hung: once in a
        // while melt has, on a loaded machine, never in a run alone. It is
        // run once more, and the hang is said, so that a second one fails.
        const auto run = [&](const std::string& recipe, const std::string& arguments) {
            const std::string log = dir + "/" + recipe + "-" + tag + ".log";
            const std::string command = env + "timeout --kill-after=5 120 " +
                                        Quote(std::string(ZT_FREI0R_EXAMPLES) + "/" + recipe) + " " + arguments +
                                        " >" + Quote(log) + " 2>&1 </dev/null";
            int code = std::system(command.c_str());
            if (WIFEXITED(code) && WEXITSTATUS(code) == 124) {
                const Rgba first = ReadFile(log);
                std::fprintf(stderr, "%s %s hung for two minutes and is run again; its output:\n%s\n", recipe.c_str(),
                             tag.c_str(), std::string(first.begin(), first.end()).c_str());
                code = std::system(command.c_str());
            }
            const Rgba said = ReadFile(log);
            EXPECT_EQ(code, 0) << recipe << ":\n" << std::string(said.begin(), said.end());
        };
        const std::string frames = "," + std::to_string(kFrames) + "\n";
        const std::string even = std::string(size.even) + ",yuv420p" + frames;
        const std::string exact = std::to_string(size.w) + "," + std::to_string(size.h);
        run("ffmpeg-transition.sh", "a.mkv b.mkv transition.mp4");
        EXPECT_EQ(probe("transition.mp4"), even);
        run("ffmpeg-filter-background.sh", "a.mkv filter.mp4");
        EXPECT_EQ(probe("filter.mp4"), even);
        run("melt-transition.sh", "a.mkv b.mkv melt.mp4");
        EXPECT_EQ(probe("melt.mp4"),
                  exact + (size.w % 2 || size.h % 2 ? ",yuv444p" : ",yuv420p") + frames);
        run("gst-transition.sh", "a.mkv b.mkv gst.rgba gst.mp4");
        EXPECT_EQ(probe("gst.mp4"), even);
        EXPECT_EQ(ReadFile(dir + "/gst.rgba").size(),
                  kFrames * static_cast<size_t>(size.w) * static_cast<size_t>(size.h) * 4);
        run("gst-filter.sh", "a.mkv gst-filter.rgba");
        EXPECT_EQ(ReadFile(dir + "/gst-filter.rgba").size(),
                  kFrames * static_cast<size_t>(size.w) * static_cast<size_t>(size.h) * 4);

        // The README's command blocks, each as it stands there, on the clip
        // names it uses: H.264 out.mp4 of every frame, padded to an even
        // size or at the clip's own.
        const std::string mp4 = "ffmpeg -hide_banner -loglevel error -y -i a.mkv -pix_fmt yuv444p "
                                "-c:v libx264 -crf 0 ";
        ASSERT_EQ(std::system(("cd " + Quote(dir) + " && " + mp4 + "a.mp4 && " + mp4 +
                               "in.mp4 && ffmpeg -hide_banner -loglevel error -y -i b.mkv "
                               "-pix_fmt yuv444p -c:v libx264 -crf 0 b.mp4")
                                  .c_str()),
                  0);
        const std::vector<std::string> blocks = ReadmeExampleBlocks();
        ASSERT_GE(blocks.size(), 4u);
        for (size_t i = 0; i < blocks.size(); ++i) {
            const std::string script = dir + "/block" + std::to_string(i) + ".sh";
            std::ofstream(script) << "set -euo pipefail\n" << blocks[i] << "\n";
            fs::remove(dir + "/out.mp4");
            const std::string log = script + ".log";
            const int code = std::system((env + "bash " + Quote(script) + " >" + Quote(log) +
                                          " 2>&1").c_str());
            const Rgba said = ReadFile(log);
            EXPECT_EQ(code, 0) << blocks[i] << "\n" << std::string(said.begin(), said.end());
            const std::string found = probe("out.mp4");
            EXPECT_TRUE(found == even || found == exact + ",yuv420p" + frames ||
                        found == exact + ",yuv444p" + frames)
                << blocks[i] << "\nwrote: " << found;
        }
    }
    RemoveTestFolder(dir);
}

}  // namespace
}  // namespace zt::frei0r::test
