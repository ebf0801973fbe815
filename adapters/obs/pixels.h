// OBS hands a transition its two sources as textures of premultiplied colour
// (R, G, B, A bytes, the colour already multiplied by alpha, in the sRGB
// encoding the canvas uses) and blends what the transition draws as
// premultiplied too. The effect and the tool's composite work in straight
// colour. These are the conversions between the two, one row at a time.
#pragma once

#include "host_api.h"

#include <cstddef>
#include <cstdint>

namespace zt::obs {

// Premultiplied R, G, B, A bytes to the effect's straight pixels:
// colour = round(c x 255 / a), capped at 255; alpha 0 gives (0, 0, 0, 0).
// Opaque pixels pass unchanged.
void UnpremultiplyRow(const uint8_t* rgba, Pixel8* out, size_t pixels);

// Straight pixels to premultiplied R, G, B, A bytes: c = round(c x a / 255).
// Opaque pixels pass unchanged, so an opaque frame makes the round trip exactly.
void PremultiplyRow(const Pixel8* in, uint8_t* rgba, size_t pixels);

// One row of the transition's result: top (the effect's straight pixels)
// over B (OBS's premultiplied bytes) with hostkit's composite, written
// premultiplied. The same bytes as UnpremultiplyRow(B), hostkit::OverRow,
// PremultiplyRow in turn; where top is opaque, or transparent over an
// opaque B, the result is taken as it is, without converting B.
void ComposeRow(const Pixel8* top, const uint8_t* bRgba, uint8_t* outRgba, size_t pixels);

}  // namespace zt::obs
