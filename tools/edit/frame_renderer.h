// Rendering working frames through one effect instance, and the tools' own
// per-frame work (laying over B or black) in row bands on the host's pool.
#pragma once

#include "edit/keyframes.h"
#include "media/image.h"

#include <standin/host.h>

#include <functional>
#include <optional>
#include <string>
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

// The given parameters that have no effect for the values given: those the
// effect disables (as a host greys them) at frame 0 and at every keyframe.
// Each comes with the choices in force and the switches on ("shape round",
// "shape doors, color-from-source"). Leaves the effect
// with the tracks' values at frame 0.
struct IdleOption {
    const ParamDesc* desc;
    std::string with;
};
std::vector<IdleOption> IdleOptions(standin::Effect& effect, const std::vector<ParamDesc>& descs,
                                    const std::vector<std::pair<const ParamDesc*, Track>>& tracks);

// Applies every track's value at frame to the effect.
void ApplyTracks(standin::Effect& effect, const std::vector<std::pair<const ParamDesc*, Track>>& tracks,
                 double frame);

}  // namespace raycurtain
