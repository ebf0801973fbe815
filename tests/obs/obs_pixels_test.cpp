// The plug-in's conversions between OBS's premultiplied pixels and the
// effect's straight ones, over every alpha and colour byte.
#include "pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ObsPixels, OpaqueAndTransparentPixelsPassExactly) {
    const std::vector<uint8_t> rgba = {10, 20, 30, 255, 0, 0, 0, 0, 200, 100, 50, 255};
    std::vector<Pixel8> straight(3);
    zt::obs::UnpremultiplyRow(rgba.data(), straight.data(), 3);
    EXPECT_EQ(straight[0].alpha, 255);
    EXPECT_EQ(straight[0].red, 10);
    EXPECT_EQ(straight[0].green, 20);
    EXPECT_EQ(straight[0].blue, 30);
    EXPECT_EQ(straight[1].alpha, 0);
    EXPECT_EQ(straight[2].blue, 50);
    std::vector<uint8_t> back(12);
    zt::obs::PremultiplyRow(straight.data(), back.data(), 3);
    EXPECT_EQ(back, rgba);
}

// Every premultiplied pixel OBS can hold (colour at most alpha) comes back
// the same through straight colour and back: the conversions lose nothing
// of what OBS hands over, whatever the alpha.
TEST(ObsPixels, EveryPremultipliedPixelSurvivesTheRoundTrip) {
    std::vector<uint8_t> rgba;
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned c = 0; c <= a; ++c) {
            rgba.insert(rgba.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(a - c),
                                     static_cast<uint8_t>(c / 2), static_cast<uint8_t>(a)});
        }
    }
    const size_t n = rgba.size() / 4;
    std::vector<Pixel8> straight(n);
    zt::obs::UnpremultiplyRow(rgba.data(), straight.data(), n);
    std::vector<uint8_t> back(rgba.size());
    zt::obs::PremultiplyRow(straight.data(), back.data(), n);
    size_t wrong = 0;
    for (size_t i = 0; i < rgba.size(); ++i) wrong += back[i] != rgba[i] ? 1u : 0u;
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
