// The yardstick of the frei0r tests: the same frame rendered by the stand-in
// host directly, with the effect's parameters given in the effect's own units.
#pragma once

#include "mapping.h"

#include <standin/host.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zt::frei0r::test {

using Rgba = std::vector<uint8_t>;  // packed R, G, B, A rows

struct Reference {
    explicit Reference(const std::string& modulePath);
    // The effect's output for one RGBA frame, as RGBA.
    Rgba Render(const Rgba& input, int32_t width, int32_t height, const EffectValues& values);
    // Render(top), then straight-alpha over `bottom`: the transition's frame.
    Rgba Transition(const Rgba& top, const Rgba& bottom, int32_t width, int32_t height,
                    const EffectValues& values);

    standin::Module module;
    standin::Host host;
};

Rgba ReadFile(const std::string& path);
// Frame `index` of a raw RGBA stream.
Rgba FrameOf(const Rgba& stream, int32_t width, int32_t height, size_t index);

// "" when equal, else where and how they first differ and how many bytes do.
std::string Difference(const Rgba& expected, const Rgba& actual, int32_t width);

}  // namespace zt::frei0r::test
