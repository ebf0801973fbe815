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

// A composition (or effect) as Kdenlive makes it when it is dropped on the
// clips: each parameter at the initial value (or the default) its
// description gives, so Completion runs 0 -> 100 % over its length with no
// keyframe work. Built from the installed description itself, the
// composition equals `raycurtain transition` with no options.
std::string NewItemProperties(const std::string& description) {
    const std::string xml = Text(std::string(ZT_FREI0R_SOURCE) + "/kdenlive/" + description);
    const auto attribute = [](const std::string& tag, const std::string& name) {
        const std::string key = " " + name + "=\"";
        const size_t at = tag.find(key);
        if (at == std::string::npos) return std::string();
        const size_t from = at + key.size();
        return tag.substr(from, tag.find('"', from) - from);
    };
    std::string properties;
    for (size_t at = xml.find("<parameter "); at != std::string::npos;
         at = xml.find("<parameter ", at + 1)) {
        const std::string tag = xml.substr(at, xml.find('>', at) - at);
        std::string value = attribute(tag, "value");
        if (value.empty()) value = attribute(tag, "default");
        properties += "   <property name=\"" + attribute(tag, "name") + "\">" + value +
                      "</property>\n";
    }
    return properties;
}

// `project` (of editors/) with the settings of its item, from its completion
// property up to `end`, replaced by a new item's from `description`;
// written to the test folder as `name`.
void WriteWithNewItem(const std::string& project, const std::string& description,
                      const std::string& end, const std::string& folder,
                      const std::string& name) {
    std::string text = Text(std::string(ZT_EDITOR_PROJECTS) + "/" + project);
    const size_t from = text.find("<property name=\"completion\">");
    const size_t to = text.find(end, from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const size_t line = text.rfind('\n', from) + 1;
    text.replace(line, to - line, NewItemProperties(description));
    std::ofstream(folder + "/" + name) << text;
}

TEST_F(EditorProjects, KdenliveNewCompositionAnimatesByItself) {
    const std::string properties = NewItemProperties("frei0r_zt_raycurtain_mixer.xml");
    EXPECT_NE(properties.find("\"completion\">0=0;-1=1<"), std::string::npos) << properties;
    // transition.kdenlive with its composition's settings replaced.
    WriteWithNewItem("transition.kdenlive", "frei0r_zt_raycurtain_mixer.xml", "  </transition>",
                     dir, "new-composition.kdenlive");
    const Rgba expected = Raycurtain("-b b.mkv", "new-composition-rc");
    const Rgba editor = Melt("new-composition.kdenlive", "new-composition");
    ASSERT_EQ(editor.size(), kFrames * kW * kH * 4);
    for (size_t k = 0; k < kFrames; ++k) {
        EXPECT_EQ(Difference(FrameOf(expected, kW, kH, k), FrameOf(editor, kW, kH, k), kW), "")
            << "frame " << k;
    }
}

TEST_F(EditorProjects, KdenliveSameTrackMixEqualsRaycurtainTransition) {
    // A same-track mix made in Kdenlive (two 2-second clips on V1, "Add mix"
    // at the cut, ZT Raycurtain chosen in the mix's panel) and saved by it:
    // 26 frames from frame 25, Completion 0 -> 100 % as a new composition
    // has it. Frames 25..49, while A lasts, against raycurtain of A from its
    // frame 25 over B.
    const char* sources[] = {"testsrc2", "smptehdbars"};
    const char* names[] = {"a50.mkv", "b50.mkv"};
    for (int i = 0; i < 2; ++i) {
        const std::string clip = dir + "/" + names[i];
        if (!fs::exists(clip)) {
            ASSERT_TRUE(MakeLosslessClip(sources[i], kW, kH, 50, clip));
        }
    }
    fs::copy_file(fs::path(ZT_EDITOR_PROJECTS) / "mix-saved.kdenlive",
                  fs::path(dir) / "mix-saved.kdenlive", fs::copy_options::overwrite_existing);
    Run("env -u ZT_RAYCURTAIN_MODULE FREI0R_PATH=" +
            Quote(std::string(ZT_FREI0R_PLUGIN_DIR) + ":/usr/lib/frei0r-1") +
            " xvfb-run -a melt -silent mix-saved.kdenlive in=25 out=49 -consumer "
            "avformat:mix.rgba f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1",
        "mix");
    Run(Quote(ZT_RAYCURTAIN_TOOL) + " transition -q -a a50.mkv --a-start 25f -b b50.mkv "
            "--frames 26 -o mix-rc_%02d.png 2>/dev/null && ffmpeg -hide_banner -loglevel error -y "
            "-i mix-rc_%02d.png -frames:v 25 -f rawvideo -pix_fmt rgba mix-rc.rgba",
        "mix-rc");
    const Rgba editor = ReadFile(dir + "/mix.rgba");
    const Rgba expected = ReadFile(dir + "/mix-rc.rgba");
    constexpr size_t kMixFrames = 25;
    ASSERT_EQ(editor.size(), kMixFrames * kW * kH * 4) << Text(dir + "/mix.log");
    ASSERT_EQ(expected.size(), editor.size()) << Text(dir + "/mix-rc.log");
    for (size_t k = 0; k < kMixFrames; ++k) {
        EXPECT_EQ(Difference(FrameOf(expected, kW, kH, k), FrameOf(editor, kW, kH, k), kW), "")
            << "mix frame " << k;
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

TEST_F(EditorProjects, KdenliveNewEffectAnimatesByItself) {
    // effect.kdenlive with its effect's settings replaced by a new one's:
    // A wiped away over its 9 frames by itself, composited over B by qtblend.
    WriteWithNewItem("effect.kdenlive", "frei0r_zt_raycurtain.xml", "   </filter>", dir,
                     "new-effect.kdenlive");
    ExpectComposited(Melt("new-effect.kdenlive", "new-effect"),
                     Raycurtain("-b b.mkv", "new-effect-rc"), Raycurtain("", "new-effect-alpha"),
                     1);
}

TEST_F(EditorProjects, GesTimelineWithTheFilterEqualsRaycurtainTransition) {
    // Pitivi's timelines: GStreamer Editing Services, the filter as clip A's
    // effect on the upper layer, Completion keyframed over the clip.
    if (!HaveProgram("/usr/bin/python3") ||
        std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GES\", \"1.0\"); "
                    "from gi.repository import GES' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GES for Python (gir1.2-ges-1.0, python3-gi) not installed; "
                        "run .ci/adapters.sh";
    }
    Run("env -u ZT_RAYCURTAIN_MODULE FREI0R_PATH=" + Quote(ZT_FREI0R_PLUGIN_DIR) +
            " GST_REGISTRY=" + Quote(dir + "/gst-registry.bin") + " /usr/bin/python3 " +
            Quote(std::string(ZT_EDITOR_PROJECTS) + "/ges_render.py") +
            " a.mkv b.mkv ges.rgba 1920 1080 9 shape=square direction=0.0625 center-x=0.25",
        "ges");
    const std::string effect = "--shape square --direction 22.5 --center 480,540";
    // GStreamer's compositor lays the layers over each other in RGBA.
    ExpectComposited(ReadFile(dir + "/ges.rgba"), Raycurtain("-b b.mkv " + effect, "ges-rc"),
                     Raycurtain(effect, "ges-alpha"), 0);
}

TEST_F(EditorProjects, MeltWithoutDisplayNotesWhatAKdenliveProjectNeeds) {
    // Without a display qtblend cannot load and melt still exits 0: the
    // plug-in says so, once; with xvfb-run it says nothing.
    const std::string plugins =
        "FREI0R_PATH=" + Quote(std::string(ZT_FREI0R_PLUGIN_DIR) + ":/usr/lib/frei0r-1");
    const std::string melt = " melt -silent transition.kdenlive in=0 out=2 -consumer "
                             "avformat:headless.rgba f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1";
    const auto said = [&](const std::string& command, const std::string& name) {
        Run(command, name);
        return Text(dir + "/" + name + ".log");
    };
    const std::string note = "render it with xvfb-run -a melt";
    const std::string bare = said("env -u ZT_RAYCURTAIN_MODULE -u DISPLAY -u WAYLAND_DISPLAY " +
                                      plugins + melt,
                                  "headless");
    size_t count = 0;
    for (size_t at = bare.find(note); at != std::string::npos; at = bare.find(note, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << bare;
    EXPECT_EQ(said("env -u ZT_RAYCURTAIN_MODULE " + plugins + " xvfb-run -a" + melt, "xvfb")
                  .find(note),
              std::string::npos);
}

TEST_F(EditorProjects, ReadmeHeadlessKdenliveRenderRunsAsWritten) {
    // The README's command for rendering a Kdenlive project without a
    // desktop, as it stands there, on a project of that name.
    const std::string readme = Text(std::string(ZT_FREI0R_SOURCE) + "/README.md");
    const size_t section = readme.find("### Rendering Kdenlive projects without a desktop");
    ASSERT_NE(section, std::string::npos);
    const size_t from = readme.find("```sh\n", section);
    ASSERT_NE(from, std::string::npos);
    const std::string block = readme.substr(from + 6, readme.find("```", from + 6) - from - 6);
    fs::copy_file(fs::path(ZT_EDITOR_PROJECTS) / "transition.kdenlive",
                  fs::path(dir) / "project.kdenlive", fs::copy_options::overwrite_existing);
    std::ofstream(dir + "/headless.sh") << "set -euo pipefail\n" << block;
    Run("env -u DISPLAY -u WAYLAND_DISPLAY -u ZT_RAYCURTAIN_MODULE FREI0R_PATH=" +
            Quote(std::string(ZT_FREI0R_PLUGIN_DIR) + ":/usr/lib/frei0r-1") + " bash headless.sh",
        "readme-headless");
    // It wrote a video that decodes, and the plug-in saw the display.
    Run("ffmpeg -hide_banner -loglevel error -y -i out.mp4 -frames:v 9 -f rawvideo -pix_fmt rgba "
        "readme-out.rgba",
        "readme-decode");
    EXPECT_EQ(ReadFile(dir + "/readme-out.rgba").size(), kFrames * kW * kH * 4);
    EXPECT_EQ(Text(dir + "/readme-headless.log").find("render it with xvfb-run"),
              std::string::npos);
}

TEST(GstreamerNames, FilterAndTransitionApartWithTheElementNamesKept) {
#ifdef ZT_SANITIZED
    GTEST_SKIP() << "sanitizer build: its plug-ins cannot be loaded by uninstrumented hosts";
#endif
    if (!HaveProgram("gst-inspect-1.0")) GTEST_SKIP() << "gst-inspect-1.0 not installed";
    const std::string dir = MakeTestFolder("gst-names");
    ASSERT_FALSE(dir.empty());
    const auto longName = [&](const std::string& element) {
        const std::string log = dir + "/" + element + ".txt";
        const std::string command = "env FREI0R_PATH=" + Quote(ZT_FREI0R_PLUGIN_DIR) +
                                    " GST_REGISTRY=" + Quote(dir + "/registry.bin") +
                                    " gst-inspect-1.0 " + element + " >" + Quote(log) + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << element << ": " << Text(log);
        const std::string text = Text(log);
        const size_t at = text.find("Long-name");
        if (at == std::string::npos) return std::string();
        const size_t from = text.find_first_not_of(" \t", at + 9);
        return text.substr(from, text.find('\n', from) - from);
    };
    // Pitivi shows the filter by its long name, with the element name
    // appended when two elements share one.
    const std::string filter = longName("frei0r-filter-zt-raycurtain");
    const std::string mixer = longName("frei0r-mixer-zt-raycurtain");
    EXPECT_EQ(filter, "ZT Raycurtain");
    EXPECT_FALSE(mixer.empty());
    EXPECT_NE(filter, mixer);
    RemoveTestFolder(dir);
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
        {root + "/shotcut/zt_raycurtain/vui.qml", "filter.set('", '\'', "", &filter},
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
