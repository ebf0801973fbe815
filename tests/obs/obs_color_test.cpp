// On an HDR canvas (Rec. 2100 PQ, P010) the transition still gets 8-bit
// sRGB textures, because it tells OBS its colour space is sRGB, and renders
// every frame itself: no fallback, no warning.
#include "obs_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr const char* kId = "zt_raycurtain_transition";

TEST(ObsColor, HdrCanvasGetsAnSrgbTransition) {
    // The process id keeps runs going on at the same time out of each other's files.
    const fs::path folder = fs::temp_directory_path() / ("zt-obs-color-" + std::to_string(getpid()));
    fs::create_directories(folder);
    obstest::Picture picture{64, 36, std::vector<uint8_t>(64 * 36 * 4, 255)};
    obstest::WritePicture((folder / "a.png").string(), picture);
    // Clearing each pixel's first byte, red, turns white into cyan, so the two pictures differ.
    for (size_t i = 0; i < picture.rgba.size(); i += 4) picture.rgba[i] = 0;
    obstest::WritePicture((folder / "b.png").string(), picture);

    obstest::Obs obs(320, 180, 30, {}, {}, VIDEO_FORMAT_P010, VIDEO_CS_2100_PQ);
    obs_source_t* a = obs.ImageSource("A", (folder / "a.png").string());
    obs_source_t* b = obs.ImageSource("B", (folder / "b.png").string());
    obs_source_t* transition = obs.Transition(kId, "ZT");
    obs_transition_set(transition, a);
    obs_set_output_source(0, transition);
    obs.WaitFrames(3);
    // Offers only an extended space; the answer must still be sRGB.
    const gs_color_space preferred[] = {GS_CS_709_EXTENDED};
    EXPECT_EQ(obs_source_get_color_space(transition, 1, preferred), GS_CS_SRGB);
    // In manual mode the progress comes from the call below, so the transition stays halfway while
    // frames are made.
    ASSERT_TRUE(obs_transition_start(transition, OBS_TRANSITION_MODE_MANUAL, 0, b));
    obs_transition_set_manual_time(transition, 0.5f);
    obs.WaitFrames(10);
    // Ten frames pass but five are enough, so the test does not hang on exactly when the
    // transition starts rendering.
    EXPECT_GE(obstest::FramesMade(transition), 5) << "the transition should make its frames itself";
    for (const std::string& line : obstest::Obs::LogLines()) {
        EXPECT_EQ(line.find("cuts instead"), std::string::npos) << line;
    }
    // The output channel holds its own reference, so it is cleared before the test gives up its
    // three.
    obs_set_output_source(0, nullptr);
    obs_source_release(transition);
    obs_source_release(a);
    obs_source_release(b);
    fs::remove_all(folder);
}

}  // namespace
