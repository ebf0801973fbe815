// Rendering working frames through one effect instance, and the tools' own
// per-frame work (laying over B or black) in row bands on the host's pool.
#pragma once

#include "edit/keyframes.h"
#include "media/image.h"

#include <standin/host.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace raycurtain {

// Renders working frames through one effect instance. The host's two frames
// are made once and reused for every frame of the same size and depth.
class FrameRenderer {
public:
    FrameRenderer(standin::Effect& effect, standin::RenderSettings settings);
    // The effect's output for input (its own depth); throws ToolError when
    // the module returns an error.
    Image Render(const Image& input);
    // Lays out over bottom in place (straight-alpha over), in row bands on
    // the host's pool: the same values as CompositeOver, a fraction of the
    // time of one thread.
    void LayOver(Image& out, const Image& bottom);
    // Lays out over opaque black in place, in row bands the same way: the
    // same values as CompositeOverBlack.
    void OverBlack(Image& out);

private:
    standin::Effect& effect_;
    standin::RenderSettings settings_;
    // Made on first use: standin::Frame's inline default constructor needs
    // its storage type complete, so it is never default-constructed here.
    std::optional<standin::Frame> in_, out_;
};

// Applies every track's value at frame to the effect.
void ApplyTracks(standin::Effect& effect, const std::vector<std::pair<const ParamDesc*, Track>>& tracks,
                 double frame);

}  // namespace raycurtain
