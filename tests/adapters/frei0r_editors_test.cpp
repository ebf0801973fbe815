// The editor integrations: the Kdenlive and Shotcut projects under editors/
// (two clips, the effect between them, as the editors open and save them)
// rendered by melt, the renderer both editors use, frame by frame against
// `raycurtain transition` of the same parameters; and the editors'
// descriptions of the controls naming only parameters the plug-ins have.
#include "frei0r_reference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace zt::frei0r::test {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kW = 1920;  // the projects' profile: HD 1080p 25 fps
constexpr int32_t kH = 1080;
constexpr size_t kFrames = 9;

std::string Text(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class EditorProjects : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        skip = PrepareHostSuite("editors", {"ffmpeg", "melt", "xvfb-run"}, dir);
        if (!skip.empty()) return;
        // The clips the projects name, lossless so that every program
        // decodes the same pixels.
        const char* sources[] = {"testsrc2", "smptehdbars"};
        const char* names[] = {"a", "b"};
        for (int i = 0; i < 2; ++i) {
            if (!MakeLosslessClip(sources[i], kW, kH, kFrames, dir + "/" + names[i] + ".mkv")) {
                skip = "ffmpeg could not make the clips";
                return;
            }
        }
        for (const char* project :
             {"transition.kdenlive", "transition-saved.kdenlive", "effect.kdenlive",
              "transition.mlt"}) {
            fs::copy_file(fs::path(ZT_EDITOR_PROJECTS) / project, fs::path(dir) / project);
        }
    }
    static void TearDownTestSuite() {
        RemoveTestFolder(dir);
    }
    void SetUp() override {
        if (!skip.empty()) GTEST_SKIP() << skip;
    }

    static void Run(const std::string& command, const std::string& name) {
        const std::string log = dir + "/" + name + ".log";
        const int code = std::system(("cd " + Quote(dir) + " && " + command + " >" +
                                      Quote(log) + " 2>&1").c_str());
        ASSERT_EQ(code, 0) << command << "\n" << Text(log);
    }

    // Frames 0..8 of the project as melt renders them, raw RGBA. The
    // stock frei0r plug-ins stay on the path, as in an editor.
    static Rgba Melt(const std::string& project, const std::string& name) {
        Run("env -u ZT_RAYCURTAIN_MODULE FREI0R_PATH=" + Quote(std::string(ZT_FREI0R_PLUGIN_DIR) +
                                                             ":/usr/lib/frei0r-1") +
                " xvfb-run -a melt -silent " + project + " in=0 out=8 -consumer avformat:" +
                name + ".rgba f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1",
            name);
        return ReadFile(dir + "/" + name + ".rgba");
    }

    // raycurtain transition of A (over B when given), raw RGBA.
    static Rgba Raycurtain(const std::string& options, const std::string& name) {
        Run(Quote(ZT_RAYCURTAIN_TOOL) + " transition -q -a a.mkv " + options + " -o " + name +
                "_%02d.png --frames 9 && ffmpeg -hide_banner -loglevel error -y -i " + name +
                "_%02d.png -f rawvideo -pix_fmt rgba " + name + ".rgba",
            name);
        return ReadFile(dir + "/" + name + ".rgba");
    }

    static std::string skip;
    static std::string dir;
};
std::string EditorProjects::skip;
std::string EditorProjects::dir;

TEST_F(EditorProjects, KdenliveCompositionEqualsRaycurtainTransition) {
    // The composition: Completion 0 -> 100 % over its 9 frames, Doors at
    // 45 degrees, Intensity 200 %, orange rays.
    // The project as written for Kdenlive to open, and as Kdenlive saves it.
    const Rgba expected = Raycurtain(
        "-b b.mkv --shape doors --direction 45 --intensity 200 --color FF8000", "kdenlive-rc");
    for (const char* project : {"transition", "transition-saved"}) {
        const Rgba editor = Melt(std::string(project) + ".kdenlive", project);
        ASSERT_EQ(editor.size(), kFrames * kW * kH * 4) << project;
        for (size_t k = 0; k < kFrames; ++k) {
            EXPECT_EQ(Difference(FrameOf(expected, kW, kH, k), FrameOf(editor, kW, kH, k), kW), "")
                << project << " frame " << k;
        }
    }
}

// An editor's frames of A, wiped away by the filter, over B by the editor's
// own track compositing: equal to `over` (raycurtain's A over B) to the bit
// wherever the effect left A opaque or fully removed (`alone`, raycurtain's
// A with its alpha, tells where), and within `tolerance` per channel where A
// is partly transparent, as the compositor rounds in premultiplied 8 bits.
void ExpectComposited(const Rgba& editor, const Rgba& over, const Rgba& alone, int tolerance) {
    ASSERT_EQ(editor.size(), kFrames * kW * kH * 4);
    ASSERT_EQ(over.size(), editor.size());
    ASSERT_EQ(alone.size(), editor.size());
    for (size_t k = 0; k < kFrames; ++k) {
        const size_t first = k * static_cast<size_t>(kW) * kH * 4;
        size_t exactMisses = 0, partial = 0, partialOff = 0;
        int worst = 0;
        for (size_t at = first; at < first + static_cast<size_t>(kW) * kH * 4; at += 4) {
            const uint8_t alpha = alone[at + 3];
            for (size_t c = 0; c < 3; ++c) {
                const int d = std::abs(int{editor[at + c]} - int{over[at + c]});
                if (alpha == 0 || alpha == 255) {
                    exactMisses += d != 0;
                } else {
                    partialOff += d != 0;
                    worst = std::max(worst, d);
                }
            }
            partial += alpha != 0 && alpha != 255;
        }
        EXPECT_EQ(exactMisses, 0u) << "frame " << k;
        EXPECT_LE(worst, tolerance) << "frame " << k << ": " << partialOff << " channels of "
                                    << partial << " partly transparent pixels differ";
    }
}

TEST_F(EditorProjects, KdenliveEffectOverTheLowerTrackEqualsRaycurtainTransition) {
    // Kdenlive composites its tracks with qtblend (QPainter, premultiplied).
    const std::string effect = "--shape round --center 1440,270 --intensity 400 --color 00FF80";
    ExpectComposited(Melt("effect.kdenlive", "kdenlive-effect"),
                     Raycurtain("-b b.mkv " + effect, "kdenlive-effect-rc"),
                     Raycurtain(effect, "kdenlive-effect-alpha"), 1);
}

TEST_F(EditorProjects, ShotcutFilterOverTheLowerTrackEqualsRaycurtainTransition) {
    // Shotcut composites its tracks with frei0r.cairoblend (premultiplied).
    const std::string effect =
        "--shape square --direction 22.5 --center 480,540 --color-from-source "
        "--reverse-transition";
    ExpectComposited(Melt("transition.mlt", "shotcut"),
                     Raycurtain("-b b.mkv " + effect, "shotcut-rc"),
                     Raycurtain(effect, "shotcut-alpha"), 2);
}

// Every parameter name in the editors' files, and every one of theirs the
// plug-in has: a misspelt name would be a control that does nothing.
// The quoted texts that follow `prefix` up to `quote`; with `within`, only
// those inside a span from `within` to the next '>' (an XML tag).
std::set<std::string> Quoted(const std::string& text, const std::string& prefix, char quote,
                             const std::string& within = "") {
    std::set<std::string> found;
    for (size_t at = text.find(within.empty() ? prefix : within); at != std::string::npos;) {
        const size_t end = within.empty() ? std::string::npos : text.find('>', at);
        size_t name = text.find(prefix, at);
        if (name != std::string::npos && name < end) {
            name += prefix.size();
            found.insert(text.substr(name, text.find(quote, name) - name));
        }
        at = text.find(within.empty() ? prefix : within, at + 1);
    }
    return found;
}

TEST(EditorDescriptions, NameOnlyTheFrei0rParameters) {
    std::set<std::string> filter, mixer;
    for (int i = 0; i < ParamCount(Kind::Filter); ++i) filter.insert(Param(i).name);
    for (int i = 0; i < ParamCount(Kind::Mixer); ++i) mixer.insert(Param(i).name);
    const std::string root = ZT_FREI0R_SOURCE;
    struct File {
        std::string path, prefix;
        char quote;
        std::string within;
        const std::set<std::string>* names;
    };
    const File files[] = {
        {root + "/kdenlive/frei0r_zt_raycurtain.xml", " name=\"", '"', "<parameter", &filter},
        {root + "/kdenlive/frei0r_zt_raycurtain_mixer.xml", " name=\"", '"', "<parameter", &mixer},
        {root + "/shotcut/zt_raycurtain/ui.qml", "filter.set('", '\'', "", &filter},
        {root + "/shotcut/zt_raycurtain/meta.qml", "property: '", '\'', "", &filter},
    };
    const auto used = [](const File& file) {
        return Quoted(Text(file.path), file.prefix, file.quote, file.within);
    };
    for (const File& file : files) {
        const std::set<std::string> names = used(file);
        EXPECT_FALSE(names.empty()) << file.path;
        for (const std::string& name : names) {
            EXPECT_TRUE(file.names->count(name)) << file.path << " names \"" << name << "\"";
        }
    }
    // The Kdenlive panels show every parameter but the time-driven ones.
    for (const File& file : {files[0], files[1]}) {
        const std::set<std::string> names = used(file);
        for (const std::string& name : *file.names) {
            if (name != "start") {
                EXPECT_TRUE(names.count(name)) << file.path << " lacks \"" << name << "\"";
            }
        }
    }
}

}  // namespace
}  // namespace zt::frei0r::test
