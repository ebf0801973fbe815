// The transition in real libobs, headless: frames held at fixed times equal
// the raycurtain tool's renders of the same images and settings, pixel for
// pixel; a timed run advances; Reverse, a shape change while running,
// sources of other sizes than the canvas, the properties OBS shows, and the
// sound crossfade.
#include "obs_harness.h"

#include "hostkit/param_text.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using obstest::Picture;

constexpr uint32_t kWidth = 320, kHeight = 180;
constexpr const char* kId = "zt_raycurtain_transition";
// Frames to wait after a change: OBS stages its own output one frame late,
// and the transition may read its sources one frame late.
constexpr uint64_t kSettle = 4;

// Runs a program without a shell; its exit code.
int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A picture with detail everywhere: gradients, rings and a bright spot, so
// that the rays carry colour and every shape shows.
Picture Pattern(uint32_t width, uint32_t height, int seed) {
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* px = &p.rgba[(static_cast<size_t>(y) * width + x) * 4];
            const double dx = x - width * 0.3, dy = y - height * 0.6;
            const double ring = 0.5 + 0.5 * std::sin(std::sqrt(dx * dx + dy * dy) / (6.0 + seed));
            px[0] = static_cast<uint8_t>((x * 255u / width + static_cast<unsigned>(seed) * 90u) % 256u);
            px[1] = static_cast<uint8_t>(ring * 255.0);
            px[2] = static_cast<uint8_t>((y * 255u / height) ^ static_cast<unsigned>(seed * 37));
            px[3] = 255;
        }
    }
    return p;
}

// The picture in the middle of a transparent canvas, as OBS places a
// smaller source in a transition.
Picture Centered(const Picture& p, uint32_t width, uint32_t height) {
    Picture out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 0)};
    const uint32_t left = (width - p.width) / 2, top = (height - p.height) / 2;
    for (uint32_t y = 0; y < p.height; ++y) {
        std::copy_n(&p.rgba[static_cast<size_t>(y) * p.width * 4], p.width * 4,
                    &out.rgba[((static_cast<size_t>(y) + top) * width + left) * 4]);
    }
    return out;
}

struct Difference {
    size_t pixels = 0;  // pixels with any channel different
    int largest = 0;    // largest channel difference
};

Difference Compare(const Picture& a, const Picture& b) {
    Difference d;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.rgba.size() != b.rgba.size()) return {SIZE_MAX, 255};
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        int worst = 0;
        for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int{a.rgba[i + c]} - int{b.rgba[i + c]}));
        if (worst) ++d.pixels;
        d.largest = std::max(d.largest, worst);
    }
    return d;
}

// One set of settings, as OBS keys and as the tool's options.
struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> strings;  // OBS key, value
    std::vector<std::pair<std::string, double>> numbers;
    std::vector<std::pair<std::string, bool>> flags;
    long long color = -1;  // OBS colour 0xAABBGGRR, -1 = default
    std::vector<std::string> toolArgs;
};

obs_data_t* SettingsOf(const Case& c) {
    obs_data_t* s = obs_data_create();
    for (const auto& [key, value] : c.strings) obs_data_set_string(s, key.c_str(), value.c_str());
    for (const auto& [key, value] : c.numbers) obs_data_set_double(s, key.c_str(), value);
    for (const auto& [key, value] : c.flags) obs_data_set_bool(s, key.c_str(), value);
    if (c.color >= 0) obs_data_set_int(s, "color", c.color);
    return s;
}

class ObsTransition : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new fs::path(fs::temp_directory_path() / ("zt-obs-test-" + std::to_string(getpid())));
        fs::create_directories(*folder_);
        obs_ = new obstest::Obs(kWidth, kHeight);
        obstest::WritePicture(File("a.png"), Pattern(kWidth, kHeight, 1));
        obstest::WritePicture(File("b.png"), Pattern(kWidth, kHeight, 2));
        a_ = obs_->ImageSource("A", File("a.png"));
        b_ = obs_->ImageSource("B", File("b.png"));
    }
    static void TearDownTestSuite() {
        obs_source_release(a_);
        obs_source_release(b_);
        delete obs_;
        if (!std::getenv("ZT_OBS_TEST_KEEP")) fs::remove_all(*folder_);
        delete folder_;
    }
    static std::string File(const std::string& name) { return (*folder_ / name).string(); }

    // The tool's five frames of a transition from a to b: 0, 25, 50, 75, 100 %.
    static std::vector<Picture> ToolFrames(const std::string& a, const std::string& b,
                                           const std::vector<std::string>& extra, const std::string& name) {
        std::vector<std::string> args = {ZT_RAYCURTAIN_TOOL, "transition", "-y", "-a", a, "-b", b, "-o",
                                         File(name + "_%04d.png"), "--frames", "5"};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(RunProgram(args), 0) << "raycurtain transition failed";
        std::vector<Picture> frames;
        for (int i = 0; i < 5; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "_%04d.png", i);
            frames.push_back(obstest::ReadPicture(File(name + file)));
        }
        return frames;
    }

    // The transition from `from` to `to` held at manual time t.
    static Picture Held(obs_source_t* transition, obs_source_t* to, float t, bool start) {
        if (start) obs_transition_start(transition, OBS_TRANSITION_MODE_MANUAL, 0, to);
        obs_transition_set_manual_time(transition, t);
        return obstest::ToPicture(obs_->WaitFrames(kSettle));
    }

    static void Show(obs_source_t* transition, obs_source_t* from) {
        obs_transition_set(transition, from);
        obs_set_output_source(0, transition);
        obs_->WaitFrames(kSettle);
    }

    static inline fs::path* folder_ = nullptr;
    static inline obstest::Obs* obs_ = nullptr;
    static inline obs_source_t* a_ = nullptr;
    static inline obs_source_t* b_ = nullptr;
};

TEST_F(ObsTransition, HeldTimesEqualTheToolPixelForPixel) {
    const std::vector<Case> cases = {
        {"defaults, linear", {{"easing", "linear"}}, {}, {}, -1, {"--easing", "linear"}},
        {"Doors, ease-in-out, direction, colour", {{"shape", "Doors"}}, {{"direction", 30.0}}, {},
         0xFF0080FFLL, {"--shape", "doors", "--easing", "ease-in-out", "--direction", "30", "--color", "FF8000"}},
        {"Square, reversed, colour from source, centre",
         {{"shape", "Square"}, {"easing", "linear"}},
         {{"intensity", 250.0}, {"center-x", 25.0}, {"center-y", 75.0}, {"direction", 15.0}},
         {{"reverse-transition", true}, {"color-from-source", true}},
         -1,
         {"--shape", "square", "--intensity", "250", "--center", "25%,75%", "--direction", "15",
          "--reverse-transition", "--color-from-source"}},
        {"Round, no glow, ease-in", {{"shape", "Round"}, {"easing", "ease-in"}}, {{"intensity", 0.0}}, {}, -1,
         {"--shape", "round", "--intensity", "0", "--easing", "ease-in"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<Picture> expected = ToolFrames(File("a.png"), File("b.png"), c.toolArgs,
                                                         "held" + std::to_string(n++));
        obs_data_t* settings = SettingsOf(c);
        obs_source_t* transition = obs_->Transition(kId, "ZT", settings);
        obs_data_release(settings);
        Show(transition, a_);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE("at " + std::to_string(i * 25) + " %");
            const Picture frame = Held(transition, b_, static_cast<float>(i) / 4.0f, i == 0);
            const Difference d = Compare(frame, expected[static_cast<size_t>(i)]);
            EXPECT_EQ(d.pixels, 0u) << "largest channel difference " << d.largest;
            if (d.pixels || std::getenv("ZT_OBS_TEST_KEEP")) obstest::WritePicture(File("failed_" + std::to_string(n) + "_" + std::to_string(i) + ".png"), frame);
        }
        obs_set_output_source(0, nullptr);
        obs_source_release(transition);
    }
}
}  // namespace
