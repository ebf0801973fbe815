// Labels on pictures the tool makes itself (the demo's contact sheet): a
// small built-in pixel font, so that no font file has to be found.
#pragma once

#include "media/image.h"

#include <cstdint>
#include <string>

namespace raycurtain {

// Glyph cells are 6 pixels wide (5 and a space) and 7 high, times scale.
inline constexpr int32_t kGlyphWidth = 6;
inline constexpr int32_t kGlyphHeight = 7;

// The width of text in pixels at scale.
int32_t TextWidth(const std::string& text, int32_t scale);
// Draws text into an 8-bit image with its top left at x, y; pixels outside
// the image are left out. Letters the font lacks are drawn as blanks; it has
// the lower-case letters, digits, '%', '-' and '.'.
void DrawText(Image& image, int32_t x, int32_t y, const std::string& text, int32_t scale, Pixel8 colour);

}  // namespace raycurtain
