// The frames of one transition instance, on OBS's graphics thread: both
// sources' textures are copied to memory through staging surfaces, the
// effect renders A and the tool's straight-alpha composite lays it over B on
// the host's thread pool, and the result is uploaded to a texture to draw.
#pragma once

#include "edit/keyframes.h"

#include <graphics/graphics.h>
#include <standin/host.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zt::obs {

// How the staging copies are read. Synchronous reads the copy of this frame's
// textures at once (the processor waits for OBS's rendering of both
// sources); Delayed reads the copy made one frame earlier, which is ready by
// then, and so shows each transition frame one frame late (the first frame
// of a transition is read at once).
enum class Readback { Synchronous, Delayed };

// $ZT_RAYCURTAIN_OBS_READBACK: "sync" or "delayed"; else the default.
Readback ReadbackFromEnvironment();

// Milliseconds spent in the frames' parts since the instance was made, and
// frames made (a reader takes differences). On Mesa's software OpenGL the
// staging copy is made at once, after Mesa has finished drawing both
// sources: `stage` holds that drawing too (a graphics card copies later, and
// the map waits instead).
struct FrameTimes {
    double stage = 0.0;      // gs_stage_texture of both sources
    double convert = 0.0;    // map, A premultiplied to straight colour
    double render = 0.0;     // the effect
    double compose = 0.0;    // A over B, premultiplied into the texture
    double unmap = 0.0;      // the texture's upload
    uint64_t frames = 0;
};

class FramePipeline {
public:
    FramePipeline(standin::Host& host, standin::Effect& effect, int32_t completionIndex, Readback readback);
    ~FramePipeline();  // call ReleaseGraphics inside OBS's graphics context first
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // Renders one transition frame of cx x cy from textures a and b (either
    // may be null: an absent source is transparent) at `completion` percent;
    // apply(width, height) sets the other parameters on the effect first.
    // Returns the texture to draw (premultiplied, cx x cy), or null with the
    // reason in `failure` when the frame cannot be made (a texture format
    // other than 8-bit RGBA, a refused staging surface, a failing render).
    gs_texture_t* Render(gs_texture_t* a, gs_texture_t* b, uint32_t cx, uint32_t cy, double completion,
                         const std::function<void(uint32_t, uint32_t)>& apply, std::string& failure);

    // The next frame is read at once (a transition starts).
    void Restart() { pendingValid_ = false; }
    void ReleaseGraphics();
    const FrameTimes& times() const { return times_; }
    Readback readback() const { return readback_; }

private:
    struct Staged {
        gs_stagesurf_t* surface[2] = {nullptr, nullptr};
        bool present[2] = {false, false};
        double completion = 0.0;
    };
    bool Resize(uint32_t cx, uint32_t cy, std::string& failure);
    bool Stage(Staged& staged, gs_texture_t* const textures[2], double completion, std::string& failure);
    bool Compute(const Staged& staged, const std::function<void(uint32_t, uint32_t)>& apply, std::string& failure);
    void Bands(const std::function<void(int32_t, int32_t)>& body);

    standin::Host& host_;
    standin::Effect& effect_;
    int32_t completionIndex_;
    Readback readback_;
    uint32_t cx_ = 0, cy_ = 0;
    std::array<Staged, 2> staged_{};
    size_t current_ = 0;
    bool pendingValid_ = false;
    standin::Frame input_, output_;
    gs_texture_t* texture_ = nullptr;
    FrameTimes times_{};
};

}  // namespace zt::obs
