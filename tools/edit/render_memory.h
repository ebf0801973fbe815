// What a render holds at its peak, counted before any of it is allocated,
// for the memory limit (--max-memory): the host's frames and tables, the
// decoders' buffers, the frames in the pipeline's queues and the writer's.
#pragma once

#include "common/memory_limit.h"
#include "edit/plan.h"

#include <standin/host.h>

#include <cstdint>
#include <string>

namespace raycurtain {

// What the host side holds for one render of a width x height frame at the
// given depth and quality: the input and output frames the renderer makes
// and what the stand-in host allocates itself (its area tables).
uint64_t HostRenderBytes(int64_t width, int64_t height, int bits, const standin::RenderSettings& settings);

// The memory of one frame rendered by the render command: the input (read
// through a decode buffer of decodeBytesPerPixel), the host's part, the
// output, and the sink's buffers for output (threads as --threads gives it).
RenderMemory FrameRenderMemory(int64_t width, int64_t height, int bits, uint64_t decodeBytesPerPixel,
                               const standin::RenderSettings& settings, const std::string& output,
                               unsigned threads);
// The memory of a streamed transition at its peak: every frame the reader,
// the queues, the renderer and the writer hold at once, with their buffers.
RenderMemory TransitionMemory(const TransitionPlan& plan, const standin::RenderSettings& settings,
                              const std::string& output, unsigned threads);

}  // namespace raycurtain
