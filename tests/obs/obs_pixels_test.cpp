// The plug-in's conversions between OBS's premultiplied pixels and the
// effect's straight ones, over every alpha and colour byte.
#include "pixels.h"

#include <gtest/gtest.h>
#include <hostkit/composite.h>

#include <random>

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

// The composing row's shortcuts give the bytes of the three steps it
// stands for, on every mix of alphas (opaque, transparent, partial, on both
// sides) and on B bytes that are not valid premultiplied colour too.
TEST(ObsPixels, ComposeRowEqualsConvertOverAndPremultiply) {
    std::mt19937 random(7);
    const size_t n = 200000;
    std::vector<Pixel8> top(n);
    std::vector<uint8_t> b(n * 4);
    const uint8_t alphas[] = {0, 255, 1, 128, 254};
    for (size_t i = 0; i < n; ++i) {
        const auto pick = [&] { return random() % 3 == 0 ? static_cast<uint8_t>(random()) : alphas[random() % 5]; };
        top[i] = Pixel8{pick(), static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                        static_cast<uint8_t>(random())};
        b[i * 4 + 3] = pick();
        for (size_t c = 0; c < 3; ++c) {
            // Mostly valid premultiplied colour (at most alpha), sometimes not.
            const unsigned limit = random() % 10 == 0 ? 255u : b[i * 4 + 3];
            b[i * 4 + c] = static_cast<uint8_t>(random() % (limit + 1));
        }
    }
    std::vector<uint8_t> fast(n * 4), reference(n * 4);
    zt::obs::ComposeRow(top.data(), b.data(), fast.data(), n);
    std::vector<Pixel8> under(n);
    zt::obs::UnpremultiplyRow(b.data(), under.data(), n);
    hostkit::OverRow(top.data(), under.data(), under.data(), n);
    zt::obs::PremultiplyRow(under.data(), reference.data(), n);
    size_t wrong = 0;
    for (size_t i = 0; i < fast.size(); ++i) wrong += fast[i] != reference[i] ? 1u : 0u;
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
