// A few pixels per band of every kernel, rendered through MainEntry as a host
// renders, against values worked out by hand from the wipe's formulas.
//
// The setting keeps the arithmetic short: a 16 x 12 layer, full resolution,
// the centre on the pixel (8, 6), "Direction" 0 (rotation (1, 0, -0, 1), so
// Doors measures d = |dy| + 0.001 and Square d = max(|dx|, |dy|)),
// "Intensity" 100 (1.0), "Completion" 50 (c = 0.5), "Color from Source" on.
// Every corner lies 10 units from the centre, so Round and Square have the
// extent 10 and R = 5 both ways; Doors has the extent 6 (rows only) and R = 3.
// Every layer pixel is (160, 40, 0, 240) in 8-bit and (20000, 5000, 0, 30000)
// in 16-bit. The sampler is linear in the sample point: alpha 200 (25000),
// red fx >> 13 (fx >> 5), green fy >> 13 (fy >> 5), blue 0, or for an area
// request its radius >> 12 (radius >> 5). The ray alpha is the sample's alpha
// times k, truncated and clamped to full. Forward: union in single precision,
// alpha s = a + b - a b / F, colour (layer a + ray b) / s, then the ramp
// 1 - (R - d) 0.6666667 on the alpha inside the edge. Reverse: the layer alpha
// times min(1, (R + 1 - d) 0.6666667), the ray alpha faded inside the edge,
// then the integer over blend. The comment above each row gives the steps.
#include "main_entry.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

namespace zt_test {
namespace {

int32_t Clamp(int32_t v, int32_t full) { return std::clamp(v, 0, full); }

Pixel8 LinearSample8(Fixed fx, Fixed fy, bool area, Fixed radius) {
    return {200, static_cast<uint8_t>(Clamp(fx >> 13, 255)), static_cast<uint8_t>(Clamp(fy >> 13, 255)),
            static_cast<uint8_t>(area ? Clamp(radius >> 12, 255) : 0)};
}

Pixel16 LinearSample16(Fixed fx, Fixed fy, bool area, Fixed radius) {
    return {25000, static_cast<uint16_t>(Clamp(fx >> 5, 32768)), static_cast<uint16_t>(Clamp(fy >> 5, 32768)),
            static_cast<uint16_t>(area ? Clamp(radius >> 5, 32768) : 0)};
}

struct HandPixel {
    int32_t a, r, g, b;
};

// The sampling call of a pixel: the fixed point, and for an area request its
// radius (both axes) and box area; radius 0 means a subpixel call.
struct HandSample {
    Fixed fx, fy, radius, area;
};
constexpr HandSample kNoSample{-1, -1, -1, -1};  // inside the inner margin: no call

struct HandCase {
    int32_t shape;
    int32_t reverse;
    int32_t quality;
    bool deep;
    int32_t x, y;
    HandPixel want;
    HandSample sample;
};

// Per kernel: inside the inner margin; forward: the ramp band, just past the
// edge and far out; reverse: the fringe inside and outside the edge, then
// beyond R + 1.
const HandCase kHandCases[] = {
    // Doors forward 8-bit
    // (5, 7) d 1.001; < R - 1.5 = 1.5: alpha 0, no sample
    {1, 0, 0, false, 5, 7, {0, 40, 0, 240}, kNoSample},
    // (9, 8) d 2.001; k 1 at (9, 8) = (589824, 524288); sample (200, 72, 64, 0), ray a 200; union (234, 88, 54, 163); ramp 234 x 0.334
    {1, 0, 0, false, 9, 8, {78, 88, 54, 163}, {589824, 524288, 0, 0}},
    // (2, 9) d 3.001; k 0.999667 at (2.001999, 8.999) = (131203, 589758); sample (200, 16, 71, 0), ray a 199.93335; union (234, 40, 60, 164)
    {1, 0, 0, false, 2, 9, {234, 40, 60, 164}, {131203, 589758, 0, 0}},
    // (14, 1) d 5.001; k 0.59988 at (11.59928, 3.0006) = (760170, 196647); sample (200, 92, 24, 0), ray a 119.976006; union (204, 84, 13, 187)
    {1, 0, 0, false, 14, 1, {204, 84, 13, 187}, {760170, 196647, 0, 0}},
    // Doors reverse 8-bit
    // (5, 7) d 1.001; < R - 1.5 = 1.5: the input, no sample
    {1, 1, 0, false, 5, 7, {160, 40, 0, 240}, kNoSample},
    // (9, 8) d 2.001; layer a 160 x 1 = 160; k 1 at (9, 8) = (589824, 524288); sample (200, 72, 64, 0), ray a 200; fade 200 x 0.334 = 66; over
    {1, 1, 0, false, 9, 8, {185, 51, 22, 154}, {589824, 524288, 0, 0}},
    // (2, 9) d 3.001; layer a 160 x 0.666 = 106; k 0.999667 at (2.001999, 8.999) = (131203, 589758); sample (200, 16, 71, 0), ray a 199.93335; over
    {1, 1, 0, false, 2, 9, {223, 18, 63, 25}, {131203, 589758, 0, 0}},
    // (14, 1) d 5.001; layer a 0; k 0.59988 at (11.59928, 3.0006) = (760170, 196647); sample (200, 92, 24, 0), ray a 119.976006; over
    {1, 1, 0, false, 14, 1, {119, 92, 24, 0}, {760170, 196647, 0, 0}},
    // Doors forward 8-bit, high quality
    // (5, 7) d 1.001; < R - 1.5 = 1.5: alpha 0, no sample
    {1, 0, 1, false, 5, 7, {0, 40, 0, 240}, kNoSample},
    // (9, 8) d 2.001; k 1 at (9, 8) = (589824, 524288); v 4.497751 r 327532; sample (200, 72, 64, 79), ray a 200; union (234, 88, 54, 231); ramp 234 x 0.334
    {1, 0, 1, false, 9, 8, {78, 88, 54, 231}, {589824, 524288, 327532, 6547680}},
    // (2, 9) d 3.001; k 0.999667 at (2.001999, 8.999) = (131203, 589758); v 0.667111 r 76487; sample (200, 16, 71, 18), ray a 199.93335; union (234, 40, 60, 179)
    {1, 0, 1, false, 2, 9, {234, 40, 60, 179}, {131203, 589758, 76487, 357068}},
    // (14, 1) d 5.001; k 0.59988 at (11.59928, 3.0006) = (760170, 196647); v 2.319392 r 184771; sample (200, 92, 24, 45), ray a 119.976006; union (204, 84, 13, 214)
    {1, 0, 1, false, 14, 1, {204, 84, 13, 214}, {760170, 196647, 184771, 2083756}},
    // Doors reverse 8-bit, high quality
    // (5, 7) d 1.001; < R - 1.5 = 1.5: the input, no sample
    {1, 1, 1, false, 5, 7, {160, 40, 0, 240}, kNoSample},
    // (9, 8) d 2.001; layer a 160 x 1 = 160; k 1 at (9, 8) = (589824, 524288); v 4.497751 r 327532; sample (200, 72, 64, 79), ray a 200; fade 200 x 0.334 = 66; over
    {1, 1, 1, false, 9, 8, {185, 51, 22, 182}, {589824, 524288, 327532, 6547680}},
    // (2, 9) d 3.001; layer a 160 x 0.666 = 106; k 0.999667 at (2.001999, 8.999) = (131203, 589758); v 0.667111 r 76487; sample (200, 16, 71, 18), ray a 199.93335; over
    {1, 1, 1, false, 2, 9, {223, 18, 63, 41}, {131203, 589758, 76487, 357068}},
    // (14, 1) d 5.001; layer a 0; k 0.59988 at (11.59928, 3.0006) = (760170, 196647); v 2.319392 r 184771; sample (200, 92, 24, 45), ray a 119.976006; over
    {1, 1, 1, false, 14, 1, {119, 92, 24, 45}, {760170, 196647, 184771, 2083756}},
    // Round forward 8-bit
    // (10, 6) d 2.001; < R - 1.5 = 3.5: alpha 0, no sample
    {2, 0, 0, false, 10, 6, {0, 40, 0, 240}, kNoSample},
    // (12, 6) d 4.001; k 1.249688 at (12.99875, 6) = (851886, 393216); sample (200, 103, 48, 0), ray a 249.937515; union (252, 126, 47, 151); ramp 252 x 0.334
    {2, 0, 0, false, 12, 6, {84, 126, 47, 151}, {851886, 393216, 0, 0}},
    // (11, 10) d 5.001; k 0.9998 at (10.9994, 9.9992) = (720856, 655307); sample (200, 87, 79, 0), ray a 199.960007; union (234, 101, 67, 164)
    {2, 0, 0, false, 11, 10, {234, 101, 67, 164}, {720856, 655307, 0, 0}},
    // (15, 6) d 7.001; k 0.714184 at (12.999286, 6) = (851921, 393216); sample (200, 103, 48, 0), ray a 142.836731; union (212, 98, 32, 180)
    {2, 0, 0, false, 15, 6, {212, 98, 32, 180}, {851921, 393216, 0, 0}},
    // Round reverse 8-bit
    // (10, 6) d 2.001; < R - 1.5 = 3.5: the input, no sample
    {2, 1, 0, false, 10, 6, {160, 40, 0, 240}, kNoSample},
    // (12, 6) d 4.001; layer a 160 x 1 = 160; k 1.249688 at (12.99875, 6) = (851886, 393216); sample (200, 103, 48, 0), ray a 249.937515; fade 249 x 0.334 = 83; over
    {2, 1, 0, false, 12, 6, {191, 67, 20, 135}, {851886, 393216, 0, 0}},
    // (11, 10) d 5.001; layer a 160 x 0.666 = 106; k 0.9998 at (10.9994, 9.9992) = (720856, 655307); sample (200, 87, 79, 0), ray a 199.960007; over
    {2, 1, 0, false, 11, 10, {223, 82, 70, 25}, {720856, 655307, 0, 0}},
    // (15, 6) d 7.001; layer a 0; k 0.714184 at (12.999286, 6) = (851921, 393216); sample (200, 103, 48, 0), ray a 142.836731; over
    {2, 1, 0, false, 15, 6, {142, 103, 48, 0}, {851921, 393216, 0, 0}},
    // Square forward 8-bit
    // (10, 7) d 2; < R - 1.5 = 3.5: alpha 0, no sample
    {3, 0, 0, false, 10, 7, {0, 40, 0, 240}, kNoSample},
    // (12, 4) d 4; k 1.25 at (13, 3.5) = (851968, 229376); sample (200, 104, 28, 0), ray a 250; union (253, 127, 27, 151); ramp 253 x 0.333333
    {3, 0, 0, false, 12, 4, {84, 127, 27, 151}, {851968, 229376, 0, 0}},
    // (13, 9) d 5; k 1 at (13, 9) = (851968, 589824); sample (200, 104, 72, 0), ray a 200; union (234, 115, 61, 163)
    {3, 0, 0, false, 13, 9, {234, 115, 61, 163}, {851968, 589824, 0, 0}},
    // (3, 0) d 6; k 0.833333 at (3.833333, 1) = (251221, 65536); sample (200, 30, 8, 0), ray a 166.666672; union (221, 51, 5, 173)
    {3, 0, 0, false, 3, 0, {221, 51, 5, 173}, {251221, 65536, 0, 0}},
    // Square reverse 8-bit
    // (10, 7) d 2; < R - 1.5 = 3.5: the input, no sample
    {3, 1, 0, false, 10, 7, {160, 40, 0, 240}, kNoSample},
    // (12, 4) d 4; layer a 160 x 1 = 160; k 1.25 at (13, 3.5) = (851968, 229376); sample (200, 104, 28, 0), ray a 250; fade 250 x 0.333333 = 83; over
    {3, 1, 0, false, 12, 4, {191, 67, 12, 135}, {851968, 229376, 0, 0}},
    // (13, 9) d 5; layer a 160 x 0.666667 = 106; k 1 at (13, 9) = (851968, 589824); sample (200, 104, 72, 0), ray a 200; over
    {3, 1, 0, false, 13, 9, {223, 97, 64, 24}, {851968, 589824, 0, 0}},
    // (3, 0) d 6; layer a 0; k 0.833333 at (3.833333, 1) = (251221, 65536); sample (200, 30, 8, 0), ray a 166.666672; over
    {3, 1, 0, false, 3, 0, {166, 30, 8, 0}, {251221, 65536, 0, 0}},
    // Doors forward 16-bit
    // (5, 7) d 1.001; < R - 1.5 = 1.5: alpha 0, no sample
    {1, 0, 0, true, 5, 7, {0, 5000, 0, 30000}, kNoSample},
    // (9, 8) d 2.001; k 1 at (9, 8) = (589824, 524288); sample (25000, 18432, 16384, 0), ray a 25000; union (29741, 18855, 13772, 20174); ramp 29741 x 0.334
    {1, 0, 0, true, 9, 8, {9933, 18855, 13772, 20174}, {589824, 524288, 0, 0}},
    // (2, 9) d 3.001; k 0.999667 at (2.001999, 8.999) = (131203, 589758); sample (25000, 4100, 18429, 0), ray a 24991.669922; union (29737, 6808, 15487, 20176)
    {1, 0, 0, true, 2, 9, {29737, 6808, 15487, 20176}, {131203, 589758, 0, 0}},
    // (14, 1) d 5.001; k 0.59988 at (11.59928, 3.0006) = (760170, 196647); sample (25000, 23755, 6145, 0), ray a 14997.000977; union (25843, 17654, 3565, 23216)
    {1, 0, 0, true, 14, 1, {25843, 17654, 3565, 23216}, {760170, 196647, 0, 0}},
    // Doors reverse 16-bit
    // (5, 7) d 1.001; < R - 1.5 = 1.5: the input, no sample
    {1, 1, 0, true, 5, 7, {20000, 5000, 0, 30000}, kNoSample},
    // (9, 8) d 2.001; layer a 20000 x 1 = 20000; k 1 at (9, 8) = (589824, 524288); sample (25000, 18432, 16384, 0), ray a 25000; fade 25000 x 0.334 = 8349; over
    {1, 1, 0, true, 9, 8, {23254, 9822, 5882, 19228}, {589824, 524288, 0, 0}},
    // (2, 9) d 3.001; layer a 20000 x 0.666 = 13320; k 0.999667 at (2.001999, 8.999) = (131203, 589758); sample (25000, 4100, 18429, 0), ray a 24991.669922; over
    {1, 1, 0, true, 2, 9, {28153, 4201, 16359, 3368}, {131203, 589758, 0, 0}},
    // (14, 1) d 5.001; layer a 0; k 0.59988 at (11.59928, 3.0006) = (760170, 196647); sample (25000, 23755, 6145, 0), ray a 14997.000977; over
    {1, 1, 0, true, 14, 1, {14997, 23755, 6145, 0}, {760170, 196647, 0, 0}},
    // Doors forward 16-bit, high quality
    // (5, 7) d 1.001; < R - 1.5 = 1.5: alpha 0, no sample
    {1, 0, 1, true, 5, 7, {0, 5000, 0, 30000}, kNoSample},
    // (9, 8) d 2.001; k 1 at (9, 8) = (589824, 524288); v 4.497751 r 327532; sample (25000, 18432, 16384, 10235), ray a 25000; union (29741, 18855, 13772, 28777); ramp 29741 x 0.334
    {1, 0, 1, true, 9, 8, {9933, 18855, 13772, 28777}, {589824, 524288, 327532, 6547680}},
    // (2, 9) d 3.001; k 0.999667 at (2.001999, 8.999) = (131203, 589758); v 0.667111 r 76487; sample (25000, 4100, 18429, 2390), ray a 24991.669922; union (29737, 6808, 15487, 22184)
    {1, 0, 1, true, 2, 9, {29737, 6808, 15487, 22184}, {131203, 589758, 76487, 357068}},
    // (14, 1) d 5.001; k 0.59988 at (11.59928, 3.0006) = (760170, 196647); v 2.319392 r 184771; sample (25000, 23755, 6145, 5774), ray a 14997.000977; union (25843, 17654, 3565, 26567)
    {1, 0, 1, true, 14, 1, {25843, 17654, 3565, 26567}, {760170, 196647, 184771, 2083756}},
    // Doors reverse 16-bit, high quality
    // (5, 7) d 1.001; < R - 1.5 = 1.5: the input, no sample
    {1, 1, 1, true, 5, 7, {20000, 5000, 0, 30000}, kNoSample},
    // (9, 8) d 2.001; layer a 20000 x 1 = 20000; k 1 at (9, 8) = (589824, 524288); v 4.497751 r 327532; sample (25000, 18432, 16384, 10235), ray a 25000; fade 25000 x 0.334 = 8349; over
    {1, 1, 1, true, 9, 8, {23254, 9822, 5882, 22903}, {589824, 524288, 327532, 6547680}},
    // (2, 9) d 3.001; layer a 20000 x 0.666 = 13320; k 0.999667 at (2.001999, 8.999) = (131203, 589758); v 0.667111 r 76487; sample (25000, 4100, 18429, 2390), ray a 24991.669922; over
    {1, 1, 1, true, 2, 9, {28153, 4201, 16359, 5490}, {131203, 589758, 76487, 357068}},
    // (14, 1) d 5.001; layer a 0; k 0.59988 at (11.59928, 3.0006) = (760170, 196647); v 2.319392 r 184771; sample (25000, 23755, 6145, 5774), ray a 14997.000977; over
    {1, 1, 1, true, 14, 1, {14997, 23755, 6145, 5774}, {760170, 196647, 184771, 2083756}},
    // Round forward 16-bit
    // (10, 6) d 2.001; < R - 1.5 = 3.5: alpha 0, no sample
    {2, 0, 0, true, 10, 6, {0, 5000, 0, 30000}, kNoSample},
    // (12, 6) d 4.001; k 1.249688 at (12.99875, 6) = (851886, 393216); sample (25000, 26621, 12288, 0), ray a 31242.189453; union (32173, 28958, 11932, 18648); ramp 32173 x 0.334
    {2, 0, 0, true, 12, 6, {10745, 28958, 11932, 18648}, {851886, 393216, 0, 0}},
    // (11, 10) d 5.001; k 0.9998 at (10.9994, 9.9992) = (720856, 655307); sample (25000, 22526, 20478, 0), ray a 24995.001953; union (29739, 22295, 17211, 20175)
    {2, 0, 0, true, 11, 10, {29739, 22295, 17211, 20175}, {720856, 655307, 0, 0}},
    // (15, 6) d 7.001; k 0.714184 at (12.999286, 6) = (851921, 393216); sample (25000, 26622, 12288, 0), ray a 17854.591797; union (26956, 21341, 8138, 22257)
    {2, 0, 0, true, 15, 6, {26956, 21341, 8138, 22257}, {851921, 393216, 0, 0}},
    // Round reverse 16-bit
    // (10, 6) d 2.001; < R - 1.5 = 3.5: the input, no sample
    {2, 1, 0, true, 10, 6, {20000, 5000, 0, 30000}, kNoSample},
    // (12, 6) d 4.001; layer a 20000 x 1 = 20000; k 1.249688 at (12.99875, 6) = (851886, 393216); sample (25000, 26621, 12288, 0), ray a 31242.189453; fade 31242 x 0.334 = 10434; over
    {2, 1, 0, true, 12, 6, {24066, 14374, 5327, 16992}, {851886, 393216, 0, 0}},
    // (11, 10) d 5.001; layer a 20000 x 0.666 = 13320; k 0.9998 at (10.9994, 9.9992) = (720856, 655307); sample (25000, 22526, 20478, 0), ray a 24995.001953; over
    {2, 1, 0, true, 11, 10, {28155, 20559, 18180, 3366}, {720856, 655307, 0, 0}},
    // (15, 6) d 7.001; layer a 0; k 0.714184 at (12.999286, 6) = (851921, 393216); sample (25000, 26622, 12288, 0), ray a 17854.591797; over
    {2, 1, 0, true, 15, 6, {17854, 26622, 12288, 0}, {851921, 393216, 0, 0}},
    // Square forward 16-bit
    // (10, 7) d 2; < R - 1.5 = 3.5: alpha 0, no sample
    {3, 0, 0, true, 10, 7, {0, 5000, 0, 30000}, kNoSample},
    // (12, 4) d 4; k 1.25 at (13, 3.5) = (851968, 229376); sample (25000, 26624, 7168, 0), ray a 31250; union (32176, 28965, 6961, 18647); ramp 32176 x 0.333333
    {3, 0, 0, true, 12, 4, {10725, 28965, 6961, 18647}, {851968, 229376, 0, 0}},
    // (13, 9) d 5; k 1 at (13, 9) = (851968, 589824); sample (25000, 26624, 18432, 0), ray a 25000; union (29741, 25742, 15493, 20174)
    {3, 0, 0, true, 13, 9, {29741, 25742, 15493, 20174}, {851968, 589824, 0, 0}},
    // (3, 0) d 6; k 0.833333 at (3.833333, 1) = (251221, 65536); sample (25000, 7850, 2048, 0), ray a 20833.333984; union (28117, 9372, 1517, 21338)
    {3, 0, 0, true, 3, 0, {28117, 9372, 1517, 21338}, {251221, 65536, 0, 0}},
    // Square reverse 16-bit
    // (10, 7) d 2; < R - 1.5 = 3.5: the input, no sample
    {3, 1, 0, true, 10, 7, {20000, 5000, 0, 30000}, kNoSample},
    // (12, 4) d 4; layer a 20000 x 1 = 20000; k 1.25 at (13, 3.5) = (851968, 229376); sample (25000, 26624, 7168, 0), ray a 31250; fade 31250 x 0.333333 = 10416; over
    {3, 1, 0, true, 12, 4, {24059, 14362, 3103, 17011}, {851968, 229376, 0, 0}},
    // (13, 9) d 5; layer a 20000 x 0.666667 = 13333; k 1 at (13, 9) = (851968, 589824); sample (25000, 26624, 18432, 0), ray a 25000; over
    {3, 1, 0, true, 13, 9, {28161, 24197, 16363, 3366}, {851968, 589824, 0, 0}},
    // (3, 0) d 6; layer a 0; k 0.833333 at (3.833333, 1) = (251221, 65536); sample (25000, 7850, 2048, 0), ray a 20833.333984; over
    {3, 1, 0, true, 3, 0, {20833, 7850, 2048, 0}, {251221, 65536, 0, 0}},
};

template <class Pixel>
void CheckHandCase(const HandCase& hc, const std::string& label) {
    FrameParams v;
    v.completion = 50 << 16;
    v.centerX = 8 << 16;
    v.centerY = 6 << 16;
    v.intensity = 100 << 16;
    v.direction = 0;
    v.colorFromSource = 1;
    v.shape = hc.shape;
    v.reverse = hc.reverse;
    Frame<Pixel> frame(16, 12, v);
    for (Pixel& p : frame.layer.pixels) {
        if constexpr (sizeof(Pixel) == sizeof(Pixel8)) {
            p = {160, 40, 0, 240};
        } else {
            p = {20000, 5000, 0, 30000};
        }
    }
    frame.quality = hc.quality;
    frame.entry = &MainEntry;
    TestHost host;
    host.sampler8 = LinearSample8;
    host.sampler16 = LinearSample16;
    ASSERT_EQ(frame.Render(host), 0) << label;
    ASSERT_EQ(host.iterations, 1) << label;
    EXPECT_EQ(host.suiteAcquires + host.suiteReleases, 0) << label;

    const Pixel& got = frame.output.At(hc.x, hc.y);
    EXPECT_TRUE(got.alpha == hc.want.a && got.red == hc.want.r && got.green == hc.want.g && got.blue == hc.want.b)
        << label << ": got (" << got.alpha << ", " << got.red << ", " << got.green << ", " << got.blue
        << "), expected (" << hc.want.a << ", " << hc.want.r << ", " << hc.want.g << ", " << hc.want.b << ")";

    int calls = 0;
    for (const SampleCall& s : host.samples) {
        if (s.pixelX != hc.x || s.pixelY != hc.y) continue;
        ++calls;
        const bool area = hc.sample.radius != 0;
        EXPECT_EQ(s.area, area) << label;
        EXPECT_EQ(s.fx, hc.sample.fx) << label;
        EXPECT_EQ(s.fy, hc.sample.fy) << label;
        EXPECT_EQ(s.params.xRadius, hc.sample.radius) << label;
        EXPECT_EQ(s.params.yRadius, hc.sample.radius) << label;
        EXPECT_EQ(s.params.area, hc.sample.area) << label;
    }
    EXPECT_EQ(calls, hc.sample.fx == kNoSample.fx ? 0 : 1) << label;
}

TEST(HandValues, PixelsPerBandThroughMainEntry) {
    for (const HandCase& hc : kHandCases) {
        std::ostringstream label;
        label << (hc.shape == 1 ? "Doors" : hc.shape == 2 ? "Round" : "Square")
              << (hc.reverse ? " reverse" : " forward") << (hc.quality == 1 ? " hq" : "")
              << (hc.deep ? " 16-bit" : " 8-bit") << " pixel (" << hc.x << ", " << hc.y << ")";
        if (hc.deep) {
            CheckHandCase<Pixel16>(hc, label.str());
        } else {
            CheckHandCase<Pixel8>(hc, label.str());
        }
    }
}

}  // namespace
}  // namespace zt_test
