// Working frames of the tool and the channel arithmetic between files and the
// effect. A working frame holds the effect's own pixels (alpha, red, green,
// blue, straight colour): 8-bit channels 0..255 or 16-bit channels 0..32768.
#pragma once

#include "host_api.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace raycurtain {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 8;                // 8: p8 holds the pixels; 16: p16 does
    std::vector<Pixel8> p8;      // row-major, no padding
    std::vector<Pixel16> p16;

    static Image Make(int32_t width, int32_t height, int bits);
    size_t PixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    size_t Bytes() const { return PixelCount() * (bits == 16 ? sizeof(Pixel16) : sizeof(Pixel8)); }
    bool SameSize(const Image& other) const { return width == other.width && height == other.height; }
};

// 16-bit files run 0..65535, the effect 0..32768. Both directions round to
// nearest (halves up), so an effect value survives a trip through a 16-bit
// file exactly; a file value comes back within one file step (the effect has
// 32769 levels, the file 65536).
constexpr uint16_t FileToWork16(uint16_t v) {
    return static_cast<uint16_t>((uint32_t{v} * 32768u + 32767u) / 65535u);
}
constexpr uint16_t WorkToFile16(uint16_t v) {
    const uint32_t c = v > 32768u ? 32768u : v;
    return static_cast<uint16_t>((c * 65535u + 16384u) / 32768u);
}
// Between the two working depths, rounded to nearest; 8 -> 16 -> 8 is exact.
// 8 -> 16 is the conversion the effect itself applies to its colour.
constexpr uint16_t Work8To16(uint8_t v) {
    return static_cast<uint16_t>((uint32_t{v} * 32768u + 128u) / 255u);
}
constexpr uint8_t Work16To8(uint16_t v) {
    const uint32_t c = v > 32768u ? 32768u : v;
    return static_cast<uint8_t>((c * 255u + 16384u) / 32768u);
}

// A copy of image at the given depth (the same pixels when it already is).
Image ConvertDepth(const Image& image, int bits);

// Straight-alpha "over" (hostkit/composite.h, where it is defined): top laid
// over bottom, both the same size and depth. out may be top itself.
void CompositeOver(const Image& top, const Image& bottom, Image& out);
// The same for rows [firstRow, endRow) of frames already checked and sized
// (out the size of top), so that bands can be laid on several threads.
void CompositeOverRows(const Image& top, const Image& bottom, Image& out, int32_t firstRow, int32_t endRow);
// The same over opaque black, for outputs that cannot hold alpha.
void CompositeOverBlack(Image& image);
// The same for rows [firstRow, endRow), so that bands can run at once.
void CompositeOverBlackRows(Image& image, int32_t firstRow, int32_t endRow);
// One pixel of "over" computed in double as defined: what the composites'
// integer arithmetic must agree with.
Pixel8 OverByDefinition(const Pixel8& top, const Pixel8& bottom);
Pixel16 OverByDefinition(const Pixel16& top, const Pixel16& bottom);

}  // namespace raycurtain
