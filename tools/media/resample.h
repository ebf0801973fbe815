// Smaller copies of a frame, as a host makes the layer it hands an effect
// at a reduced preview resolution.
#pragma once

#include "media/image.h"

namespace raycurtain {

// The frame at 1/fx by 1/fy of its size (rounded up: a partial box at the
// right or bottom edge averages the pixels it holds). Each output pixel is
// the mean of its box with colour weighted by alpha, so transparent pixels
// lend no colour; every channel rounds to nearest, halves up. Factors of 1
// give a copy.
Image Downscale(const Image& image, int fx, int fy);

}  // namespace raycurtain
