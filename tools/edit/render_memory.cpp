#include "edit/render_memory.h"

#include "edit/transition.h"
#include "media/image.h"

#include <cstdint>

namespace raycurtain {

namespace {

uint64_t WorkingBytes(int bits) { return bits == 16 ? sizeof(Pixel16) : sizeof(Pixel8); }

// A decoded frame of a clip or a sequence: the reader's buffer (float RGBA,
// or a raw video frame) before it becomes a working frame.
constexpr uint64_t kDecodeBytesPerPixel = 4 * sizeof(float);

}  // namespace

uint64_t HostRenderBytes(int64_t width, int64_t height, int bits, const standin::RenderSettings& settings) {
    if (width <= 0 || height <= 0) return 0;
    if (width > INT32_MAX || height > INT32_MAX) return UINT64_MAX;
    const uint64_t frames = 2 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * WorkingBytes(bits);
    const size_t host = standin::RenderHostBytes(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                 bits == 16 ? standin::Depth::Bits16 : standin::Depth::Bits8,
                                                 settings.quality);
    return host > UINT64_MAX - frames ? UINT64_MAX : frames + host;
}

RenderMemory FrameRenderMemory(int64_t width, int64_t height, int bits, uint64_t decodeBytesPerPixel,
                               const standin::RenderSettings& settings, const std::string& output, unsigned threads) {
    // The input and the output working frames; the decode buffer is gone by
    // the time the writer's exists, but both are counted.
    const uint64_t perPixel = 2 * WorkingBytes(bits) + decodeBytesPerPixel + SinkBytesPerPixel(output, bits, threads);
    return RenderMemory{width, height, perPixel, HostRenderBytes(width, height, bits, settings)};
}

RenderMemory TransitionMemory(const TransitionPlan& plan, const standin::RenderSettings& settings,
                              const std::string& output, unsigned threads) {
    // A still is held once, and once more at the working depth when that
    // differs; a clip as the pipeline holds it.
    uint64_t frames = 0;
    uint64_t decoding = 0;  // clips decoded at the same time, each through its own buffer
    for (const FrameSource* source : {plan.a, plan.b}) {
        if (source == nullptr) continue;
        if (source->still()) {
            frames += source->bits() == plan.bits ? 1u : 2u;
        } else {
            frames += kPipeline.PerClip();
            ++decoding;
        }
    }
    // The outputs, and one frame of slack for the allocator's rounding.
    frames += kPipeline.Outputs() + 1;
    const uint64_t perPixel = frames * WorkingBytes(plan.bits) + decoding * kDecodeBytesPerPixel +
                              SinkBytesPerPixel(output, plan.bits, threads);
    const int64_t width = plan.a->width(), height = plan.a->height();
    return RenderMemory{width, height, perPixel, HostRenderBytes(width, height, plan.bits, settings)};
}

}  // namespace raycurtain
