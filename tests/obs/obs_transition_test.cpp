// The transition in real libobs, headless: frames held at fixed times equal
// the raycurtain tool's renders of the same images and settings, pixel for
// pixel; a timed run advances; Reverse, a shape change while running,
// sources of other sizes than the canvas, the properties OBS shows, and the
// sound crossfade.
#include "obs_harness.h"

#include "hostkit/param_text.h"

#include <gtest/gtest.h>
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
constexpr uint64_t kSettle = 6;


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
        EXPECT_EQ(obstest::RunProgram(args), 0) << "raycurtain transition failed";
        std::vector<Picture> frames;
        for (int i = 0; i < 5; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "_%04d.png", i);
            frames.push_back(obstest::ReadPicture(File(name + file)));
        }
        return frames;
    }

    // The transition from `from` to `to` held at manual time t.
    // The transition from `from` to `to` held at manual time t. A loaded
    // machine makes OBS repeat frames it could not render in time, so this
    // waits for frames the transition itself made at t (or, at t = 1, for
    // the transition to have ended) before the output frames that follow.
    static Picture Held(obs_source_t* transition, obs_source_t* to, float t, bool start) {
        if (start) obs_transition_start(transition, OBS_TRANSITION_MODE_MANUAL, 0, to);
        const long long before = obstest::FramesMade(transition);
        obs_transition_set_manual_time(transition, t);
        for (int i = 0; i < 600; ++i) {
            if (t >= 1.0f) {
                obs_source_t* b = obs_transition_get_source(transition, OBS_TRANSITION_SOURCE_B);
                obs_source_release(b);
                if (!b) break;
            } else if (obstest::FramesMade(transition) >= before + 3) {
                break;
            }
            obs_->WaitFrames(1);
        }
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

// The same frames when the transition reads its sources one frame late.
TEST_F(ObsTransition, DelayedReadbackHoldsTheSameFrames) {
    const std::vector<Picture> expected =
        ToolFrames(File("a.png"), File("b.png"), {"--shape", "doors", "--direction", "60", "--easing", "linear"},
                   "delayed");
    setenv("ZT_RAYCURTAIN_OBS_READBACK", "delayed", 1);
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "shape", "Doors");
    obs_data_set_double(settings, "direction", 60.0);
    obs_data_set_string(settings, "easing", "linear");
    obs_source_t* transition = obs_->Transition(kId, "ZT delayed", settings);
    obs_data_release(settings);
    unsetenv("ZT_RAYCURTAIN_OBS_READBACK");
    Show(transition, a_);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("at " + std::to_string(i * 25) + " %");
        const Difference d = Compare(Held(transition, b_, static_cast<float>(i) / 4.0f, i == 0),
                                     expected[static_cast<size_t>(i)]);
        EXPECT_EQ(d.pixels, 0u) << "largest channel difference " << d.largest;
    }
    obs_set_output_source(0, nullptr);
    obs_source_release(transition);
}

// Of the tool's renders at 0, 1, ..., 100 %, the completion whose render is
// nearest to the frame (sum of absolute channel differences).
size_t NearestCompletion(const Picture& frame, const std::vector<Picture>& renders) {
    size_t best = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (size_t c = 0; c < renders.size(); ++c) {
        uint64_t distance = 0;
        for (size_t i = 0; i < frame.rgba.size() && distance < bestDistance; ++i) {
            distance += static_cast<uint64_t>(std::abs(int{frame.rgba[i]} - int{renders[c].rgba[i]}));
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = c;
        }
    }
    return best;
}

// A timed run (obs_transition_start, one second at 30 fps): each frame's
// nearest tool render lies at a completion no lower than the frame before's,
// the run passes through many of them, from near 0 to 100; reversed too.
TEST_F(ObsTransition, TimedRunAdvancesMonotonically) {
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reversed" : "forward");
        std::vector<std::string> args = {ZT_RAYCURTAIN_TOOL, "transition", "-y", "-a", File("a.png"), "-b",
                                         File("b.png"), "-o", File("run_%04d.png"), "--frames", "101"};
        if (reverse) args.push_back("--reverse-transition");
        ASSERT_EQ(obstest::RunProgram(args), 0);
        std::vector<Picture> renders;
        for (int i = 0; i <= 100; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "run_%04d.png", i);
            renders.push_back(obstest::ReadPicture(File(name)));
        }
        obs_data_t* settings = obs_data_create();
        obs_data_set_string(settings, "easing", "linear");
        obs_data_set_bool(settings, "reverse-transition", reverse);
        obs_source_t* transition = obs_->Transition(kId, "ZT timed", settings);
        obs_data_release(settings);
        Show(transition, a_);
        ASSERT_TRUE(obs_transition_start(transition, OBS_TRANSITION_MODE_AUTO, 1000, b_));
        const std::vector<obstest::Frame> frames = obs_->Collect(45);
        std::vector<size_t> completion;
        std::string list;
        for (const obstest::Frame& frame : frames) {
            completion.push_back(NearestCompletion(obstest::ToPicture(frame), renders));
            list += " " + std::to_string(completion.back());
        }
        SCOPED_TRACE("nearest completions:" + list);
        for (size_t i = 1; i < completion.size(); ++i) {
            EXPECT_GE(completion[i], completion[i - 1]) << "frame " << i << " went back";
        }
        std::vector<size_t> distinct = completion;
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_GE(distinct.size(), 15u) << "a one-second run at 30 fps should move on most frames";
        EXPECT_LE(completion.front(), 10u);
        EXPECT_EQ(completion.back(), 100u) << "the run ends on B";
        obs_set_output_source(0, nullptr);
        obs_source_release(transition);
    }
}

// Settings changed while the transition runs take effect at the next frames.
TEST_F(ObsTransition, ShapeChangeWhileRunning) {
    const std::vector<Picture> square =
        ToolFrames(File("a.png"), File("b.png"), {"--shape", "square", "--easing", "linear"}, "square");
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "easing", "linear");
    obs_source_t* transition = obs_->Transition(kId, "ZT change", settings);
    Show(transition, a_);
    const Picture round = Held(transition, b_, 0.5f, true);
    EXPECT_GT(Compare(round, square[2]).pixels, 1000u) << "Round and Square should differ at 50 %";
    obs_data_set_string(settings, "shape", "Square");
    obs_source_update(transition, settings);
    obs_data_release(settings);
    const Difference d = Compare(Held(transition, b_, 0.5f, false), square[2]);
    EXPECT_EQ(d.pixels, 0u) << "largest channel difference " << d.largest;
    obs_set_output_source(0, nullptr);
    obs_source_release(transition);
}

// OBS's BGRA output of a straight pixel the transition draws: the canvas
// holds it premultiplied (colour x alpha, rounded to 8 bits), and the output
// pass divides by alpha in linear light (DrawAlphaDivide: decode sRGB,
// divide, encode).
const uint8_t* ObsOutputOf(const uint8_t* straight) {
    static thread_local uint8_t out[4];
    const double a = straight[3] / 255.0;
    const auto decode = [](double u) { return u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4); };
    const auto encode = [](double l) {
        l = std::clamp(l, 0.0, 1.0);
        return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
    };
    for (size_t c = 0; c < 3; ++c) {
        const double premultiplied = std::floor(straight[c] * straight[3] / 255.0 + 0.5) / 255.0;
        out[c] = static_cast<uint8_t>(std::lround(encode(decode(premultiplied) / a) * 255.0));
    }
    out[3] = straight[3];
    return out;
}
// The GPU's sRGB conversions round differently from this double model by at
// most one step (measured: 1 over some 27000 partly transparent pixels).
constexpr int kPartialBound = 1;

// Sources smaller than the canvas: OBS centres them on a transparent
// transition-sized texture, which is what the effect gets, so the tool's
// renders of the images centred on a transparent canvas are the reference.
// Where the rays fall on transparent canvas the result is partly
// transparent, and OBS's output divides the premultiplied colour by alpha in
// linear light (DrawAlphaDivide) where the tool works on straight sRGB
// bytes: those pixels are compared within a bound, all others exactly.
TEST_F(ObsTransition, SourcesOfOtherSizesThanTheCanvas) {
    const Picture smallA = Pattern(200, 120, 3), smallB = Pattern(256, 100, 4);
    obstest::WritePicture(File("small_a.png"), smallA);
    obstest::WritePicture(File("small_b.png"), smallB);
    obstest::WritePicture(File("small_a_canvas.png"), Centered(smallA, kWidth, kHeight));
    obstest::WritePicture(File("small_b_canvas.png"), Centered(smallB, kWidth, kHeight));
    const std::vector<Picture> expected = ToolFrames(File("small_a_canvas.png"), File("small_b_canvas.png"),
                                                     {"--easing", "linear", "--intensity", "200"}, "sizes");
    obs_source_t* a = obs_->ImageSource("small A", File("small_a.png"));
    obs_source_t* b = obs_->ImageSource("small B", File("small_b.png"));
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "easing", "linear");
    obs_data_set_double(settings, "intensity", 200.0);
    obs_source_t* transition = obs_->Transition(kId, "ZT sizes", settings);
    obs_data_release(settings);
    Show(transition, a);
    size_t partial = 0;
    int largest = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("at " + std::to_string(i * 25) + " %");
        const Picture frame = Held(transition, b, static_cast<float>(i) / 4.0f, i == 0);
        const Picture& want = expected[static_cast<size_t>(i)];
        if (std::getenv("ZT_OBS_TEST_KEEP")) obstest::WritePicture(File("sizes_obs_" + std::to_string(i) + ".png"), frame);
        ASSERT_EQ(frame.rgba.size(), want.rgba.size());
        size_t exactWrong = 0, boundWrong = 0;
        int worst = 0;
        for (size_t p = 0; p < want.rgba.size(); p += 4) {
            const uint8_t alpha = want.rgba[p + 3];
            if (alpha == 0) {
                // Premultiplied, a transparent pixel has no colour to keep.
                exactWrong += frame.rgba[p + 3] == 0 ? 0u : 1u;
                continue;
            }
            if (alpha == 255) {
                exactWrong += std::equal(&frame.rgba[p], &frame.rgba[p + 4], &want.rgba[p]) ? 0u : 1u;
                continue;
            }
            ++partial;
            const uint8_t* obsView = ObsOutputOf(&want.rgba[p]);
            for (size_t c = 0; c < 4; ++c) {
                const int d = std::abs(int{frame.rgba[p + c]} - int{obsView[c]});
                worst = std::max(worst, d);
                boundWrong += d > kPartialBound ? 1u : 0u;
            }
        }
        EXPECT_EQ(exactWrong, 0u) << "opaque or transparent pixels that differ";
        EXPECT_EQ(boundWrong, 0u) << "partly transparent pixels beyond the bound; largest difference " << worst;
        largest = std::max(largest, worst);
    }
    EXPECT_GT(partial, 0u) << "the rays should reach over transparent canvas here";
    std::printf("partly transparent pixels compared: %zu, largest difference from OBS's conversion of the tool's "
                "pixel: %d\n", partial, largest);
    obs_set_output_source(0, nullptr);
    obs_source_release(transition);
    obs_source_release(a);
    obs_source_release(b);
}

// The properties OBS shows are the module's registration: names, ranges,
// defaults, choices, hostkit's descriptions, and Color greyed out while
// Color from Source is on.
TEST_F(ObsTransition, PropertiesFollowTheRegistration) {
    obs_properties_t* props = obs_get_source_properties(kId);
    ASSERT_NE(props, nullptr);
    obs_data_t* defaults = obs_get_source_defaults(kId);
    struct Expect {
        const char* key;
        const char* registered;
        obs_property_type type;
    };
    for (const Expect& e : {Expect{"center-x", "Center", OBS_PROPERTY_FLOAT},
                            Expect{"center-y", "Center", OBS_PROPERTY_FLOAT},
                            Expect{"intensity", "Intensity", OBS_PROPERTY_FLOAT},
                            Expect{"shape", "Shape", OBS_PROPERTY_LIST},
                            Expect{"direction", "Direction", OBS_PROPERTY_FLOAT},
                            Expect{"color-from-source", "Color from Source", OBS_PROPERTY_BOOL},
                            Expect{"color", "Color", OBS_PROPERTY_COLOR},
                            Expect{"reverse-transition", "Reverse Transition", OBS_PROPERTY_BOOL}}) {
        SCOPED_TRACE(e.key);
        obs_property_t* p = obs_properties_get(props, e.key);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(obs_property_get_type(p), e.type);
        EXPECT_EQ(std::string(obs_property_long_description(p)), std::string(hostkit::ParamDescription(e.registered)));
        if (e.type == OBS_PROPERTY_FLOAT && std::string(e.key) != "intensity") continue;
        if (e.type != OBS_PROPERTY_FLOAT) {
            EXPECT_STREQ(obs_property_description(p), e.registered);
        }
    }
    EXPECT_EQ(obs_properties_get(props, "completion"), nullptr) << "Completion follows the transition's time";
    obs_property_t* intensity = obs_properties_get(props, "intensity");
    EXPECT_EQ(obs_property_float_min(intensity), 0.0);
    EXPECT_EQ(obs_property_float_max(intensity), 400.0);
    EXPECT_EQ(obs_data_get_double(defaults, "intensity"), 100.0);
    EXPECT_EQ(obs_data_get_double(defaults, "center-x"), 50.0);
    EXPECT_EQ(obs_data_get_double(defaults, "center-y"), 50.0);
    EXPECT_STREQ(obs_data_get_string(defaults, "shape"), "Round");
    EXPECT_EQ(obs_data_get_int(defaults, "color"), 0xFFFFFFFFLL);
    obs_property_t* shape = obs_properties_get(props, "shape");
    ASSERT_EQ(obs_property_list_item_count(shape), 3u);
    EXPECT_STREQ(obs_property_list_item_string(shape, 0), "Doors");
    EXPECT_STREQ(obs_property_list_item_string(shape, 1), "Round");
    EXPECT_STREQ(obs_property_list_item_string(shape, 2), "Square");
    obs_property_t* easing = obs_properties_get(props, "easing");
    ASSERT_EQ(obs_property_list_item_count(easing), 4u);
    EXPECT_STREQ(obs_property_list_item_name(easing, 3), "Ease in and out");

    obs_data_t* settings = obs_data_create();
    obs_data_apply(settings, defaults);
    obs_properties_apply_settings(props, settings);
    EXPECT_TRUE(obs_property_enabled(obs_properties_get(props, "color")));
    obs_data_set_bool(settings, "color-from-source", true);
    obs_properties_apply_settings(props, settings);
    EXPECT_FALSE(obs_property_enabled(obs_properties_get(props, "color")));
    obs_data_set_bool(settings, "color-from-source", false);
    obs_properties_apply_settings(props, settings);
    EXPECT_TRUE(obs_property_enabled(obs_properties_get(props, "color")));
    // Round ignores Direction; the other shapes use it.
    EXPECT_FALSE(obs_property_enabled(obs_properties_get(props, "direction")));
    obs_data_set_string(settings, "shape", "Doors");
    obs_properties_apply_settings(props, settings);
    EXPECT_TRUE(obs_property_enabled(obs_properties_get(props, "direction")));
    obs_data_release(settings);
    obs_data_release(defaults);
    obs_properties_destroy(props);
}

double Median(std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Sound crossfades as in OBS's own Fade: A's level x (1 - t) plus B's x t.
TEST_F(ObsTransition, SoundIsCrossfaded) {
    obs_data_t* toneSettings = obs_data_create();
    obs_data_set_double(toneSettings, "level", 0.8);
    obs_source_t* a = obs_source_create("zt_test_tone", "tone A", toneSettings, nullptr);
    obs_data_set_double(toneSettings, "level", 0.2);
    obs_source_t* b = obs_source_create("zt_test_tone", "tone B", toneSettings, nullptr);
    obs_data_release(toneSettings);
    obs_source_t* transition = obs_->Transition(kId, "ZT sound");
    Show(transition, a);
    obs_->CollectSound(48000 / 2);  // the tone reaches the mix
    EXPECT_NEAR(Median(obs_->CollectSound(4800).left), 0.8, 0.01);
    for (const float t : {0.25f, 0.75f}) {
        SCOPED_TRACE("at t = " + std::to_string(t));
        Held(transition, b, t, t == 0.25f);
        obs_->CollectSound(48000 / 2);
        EXPECT_NEAR(Median(obs_->CollectSound(4800).left), 0.8 * (1.0 - t) + 0.2 * t, 0.01);
    }
    obs_set_output_source(0, nullptr);
    obs_source_release(transition);
    obs_source_release(a);
    obs_source_release(b);
}

}  // namespace
