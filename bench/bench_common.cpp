/*
 * Prepares what a benchmark render needs: a reproducible layer, a readable name for a
 * configuration, and the effect's parameters. MakeLayer picks pixel type and full-scale value by
 * depth, and FillLayer derives each pixel from its position and the frame size alone. Configure
 * finds parameters through ParamIndex, so a missing one throws before anything is rendered.
 */
#include "bench_common.h"

#include <sstream>
#include <type_traits>

namespace bench {

const char* ShapeName(int32_t shape) { return shape == 1 ? "Doors" : shape == 2 ? "Round" : "Square"; }

std::string Name(const Config& c) {
    std::ostringstream s;
    s << "Render/" << ShapeName(c.shape) << '/' << (c.reverse ? "reverse" : "forward") << '/'
      << (c.depth == standin::Depth::Bits16 ? 16 : 8) << "bit/c" << c.completion << '/'
      << (c.high ? "high" : "draft");
    return s.str();
}

namespace {

template <class P>
void FillLayer(standin::Frame& frame, uint32_t full) {
    // At width 1920 this is 1440, so columns 1440 to 1919 get the scattered alpha.
    const int32_t opaqueWidth = frame.width() / 4 * 3;
    for (int32_t y = 0; y < frame.height(); ++y) {
        P* row = nullptr;
        if constexpr (std::is_same_v<P, Pixel16>)
            row = frame.Row16(y);
        else
            row = frame.Row8(y);
        for (int32_t x = 0; x < frame.width(); ++x) {
            const uint32_t hash = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
            // The remainder by full + 1 lets alpha take both ends, 0 and full.
            const uint32_t a = x < opaqueWidth ? full : (hash >> 9) % (full + 1);
            using C = decltype(P{}.alpha);
            row[x].alpha = static_cast<C>(a);
            // Stops short of full: at 8 bits and width 1920 the last column gives 1919 * 255 /
            // 1920 = 254.
            row[x].red = static_cast<C>(static_cast<uint32_t>(x) * full / static_cast<uint32_t>(frame.width()));
            row[x].green = static_cast<C>(static_cast<uint32_t>(y) * full / static_cast<uint32_t>(frame.height()));
            row[x].blue = static_cast<C>((static_cast<uint32_t>(x + y) * 7u) % (full + 1));
        }
    }
}

}  // namespace

standin::Frame MakeLayer(standin::Depth depth, int32_t width, int32_t height) {
    standin::Frame frame(width, height, depth);
    if (depth == standin::Depth::Bits16)
        FillLayer<Pixel16>(frame, 32768);
    else
        FillLayer<Pixel8>(frame, 255);
    return frame;
}

void MarkChanged(standin::Frame& frame) {
    // An empty frame has no first pixel to rewrite.
    if (frame.height() == 0 || frame.width() == 0) return;
    if (frame.depth() == standin::Depth::Bits16) {
        Pixel16* row = frame.Row16(0);
        row[0] = Pixel16{row[0]};
    } else {
        Pixel8* row = frame.Row8(0);
        row[0] = Pixel8{row[0]};
    }
}

int32_t ParamIndex(const standin::Effect& effect, const char* name) {
    const standin::ParamInfo* info = effect.FindParam(name);
    if (!info) throw standin::HostError(std::string("the module has no parameter \"") + name + "\"");
    return info->index;
}

// Depth and quality are not set here; callers choose them through the frames and the render
// settings.
void Configure(standin::Effect& effect, const Config& c) {
    effect.SetSlider(ParamIndex(effect, "Completion"), c.completion);
    effect.SetPopup(ParamIndex(effect, "Shape"), c.shape);
    effect.SetCheckbox(ParamIndex(effect, "Reverse Transition"), c.reverse);
}

}  // namespace bench
