// The tool's frame renderer over a still and a changing input: the host
// keeps the layer's area tables only while the rows it holds stay the same,
// and every frame equals a fresh renderer's.
#include "edit/transition.h"
#include "internal.h"  // the host's table counts

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using raycurtain::FrameRenderer;
using raycurtain::Image;

enum : int32_t { kCompletion = 1, kShape = 4 };

Image Pattern(int bits) {
    Image image = Image::Make(160, 120, bits);
    for (size_t i = 0; i < image.PixelCount(); ++i) {
        const auto v = static_cast<uint32_t>(i * 2654435761u >> 7);
        if (bits == 16)
            image.p16[i] = Pixel16{32768, static_cast<uint16_t>(v % 32769), static_cast<uint16_t>(v / 7 % 32769),
                                   static_cast<uint16_t>(v / 13 % 32769)};
        else
            image.p8[i] = Pixel8{255, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
    }
    return image;
}

standin::RenderSettings High() {
    standin::RenderSettings settings;
    settings.quality = 1;
    return settings;
}

// Doors in high quality: area samples of the layer.
void Configure(standin::Effect& effect) {
    effect.SetPopup(kShape, 1);
    effect.SetSlider(kCompletion, 45);
}

Image Fresh(const standin::Module& module, const Image& input) {
    standin::Host host(2);
    standin::Effect effect(host, module);
    Configure(effect);
    FrameRenderer renderer(effect, High());
    return renderer.Render(input);
}

uint64_t BandsSummed(const standin::Effect& effect) { return effect.effectRef()->effect->areaTables.BandsSummed(); }

bool Same(const Image& a, const Image& b) {
    if (!a.SameSize(b) || a.bits != b.bits) return false;
    const void* pa = a.bits == 16 ? static_cast<const void*>(a.p16.data()) : static_cast<const void*>(a.p8.data());
    const void* pb = b.bits == 16 ? static_cast<const void*>(b.p16.data()) : static_cast<const void*>(b.p8.data());
    return std::memcmp(pa, pb, a.Bytes()) == 0;
}

TEST(FrameRenderer, StillInputIsSummedOnceAndChangesAreSeen) {
    const standin::Module module = standin::Module::Load(ZT_MODULE);
    for (int bits : {8, 16}) {
        standin::Host host(2);
        standin::Effect effect(host, module);
        Configure(effect);
        FrameRenderer renderer(effect, High());
        Image input = Pattern(bits);
        const Image first = renderer.Render(input);
        EXPECT_TRUE(Same(first, Fresh(module, input))) << bits;
        const uint64_t summed = BandsSummed(effect);
        ASSERT_GT(summed, 0u) << bits;
        EXPECT_TRUE(Same(renderer.Render(input), first)) << bits;
        EXPECT_EQ(BandsSummed(effect), summed) << bits << "-bit: the same input again sums nothing";

        // One pixel in the last row, and one in the middle: each shows.
        for (size_t at : {input.PixelCount() - 1, input.PixelCount() / 2 + 80}) {
            if (bits == 16)
                input.p16[at].red = static_cast<uint16_t>(input.p16[at].red ^ 0x0fff);
            else
                input.p8[at].red = static_cast<uint8_t>(input.p8[at].red ^ 0xff);
            const Image fresh = Fresh(module, input);
            EXPECT_TRUE(Same(renderer.Render(input), fresh)) << bits << "-bit, pixel " << at;
        }
        EXPECT_GT(BandsSummed(effect), summed) << bits;
        EXPECT_FALSE(Same(renderer.Render(input), first)) << bits;
    }
}

}  // namespace
