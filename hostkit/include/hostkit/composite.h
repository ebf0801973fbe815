// Straight-alpha "over": the one composite every host of the effect lays the
// effect's output over the second picture of a transition with (the tools'
// transition and preview, the frei0r mixer, the OBS transition), and over a
// plain colour for outputs that cannot hold alpha.
//
// Defined in double, each result rounded to nearest and clamped to full:
//   alpha  = a + b (F - a) / F
//   colour = (ct a + cb b (F - a) / F) / alpha
// with a, b the top's and bottom's alpha and F the full value (255 in 8 bits,
// 32768 in 16). The ends are exact: an opaque top pixel gives the top pixel,
// a transparent one the bottom pixel, a transparent bottom the top pixel.
// Over() computes it in integers with the same results on every input (the
// 8-bit exact halves, where the doubles' rounding decides, take the double
// form); OverByDefinition() is the double form itself, for tests.
#pragma once

#include "host_api.h"

#include <cstddef>

namespace hostkit {

Pixel8 Over(const Pixel8& top, const Pixel8& bottom);
Pixel16 Over(const Pixel16& top, const Pixel16& bottom);

Pixel8 OverByDefinition(const Pixel8& top, const Pixel8& bottom);
Pixel16 OverByDefinition(const Pixel16& top, const Pixel16& bottom);

// count pixels: out[i] = Over(top[i], bottom[i]). out may be top or bottom.
void OverRow(const Pixel8* top, const Pixel8* bottom, Pixel8* out, size_t count);
void OverRow(const Pixel16* top, const Pixel16* bottom, Pixel16* out, size_t count);

// count pixels laid over one colour: out[i] = Over(top[i], bottom). out may
// be top.
void OverColorRow(const Pixel8* top, const Pixel8& bottom, Pixel8* out, size_t count);
void OverColorRow(const Pixel16* top, const Pixel16& bottom, Pixel16* out, size_t count);

}  // namespace hostkit
