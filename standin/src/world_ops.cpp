// World operations: copy and fill.
#include "services.h"

#include <algorithm>
#include <cstring>

namespace standin::detail {

namespace {

// Moves w pixels per row with no bounds check of its own, so the caller must pass offsets and
// sizes already clipped to both frames.
template <class P>
void CopyRows(const Frame& from, Frame& to, int64_t sx, int64_t sy, int64_t dx, int64_t dy, int64_t w, int64_t h) {
    // When a frame is copied downward onto itself, top-down order would overwrite source rows
    // before they are read. With sy 0, dy 1 and h 3, rows go 2, 1, 0, so row 1 is read before row
    // 0 lands on it.
    const bool bottomUp = &from == &to && dy > sy;  // overlapping rows of one world
    for (int64_t k = 0; k < h; ++k) {
        const int64_t row = bottomUp ? h - 1 - k : k;
        const P* src = RowOf<P>(from, static_cast<int32_t>(sy + row)) + sx;
        P* dst = RowOf<P>(to, static_cast<int32_t>(dy + row)) + dx;
        // With dy equal to sy in one frame, the two spans can overlap within a row, which memcpy
        // does not allow.
        std::memmove(dst, src, static_cast<size_t>(w) * sizeof(P));
    }
}

// The right and bottom edges are exclusive, and r must already lie inside the frame.
template <class P>
void FillRows(Frame& frame, const Rect& r, const P& value) {
    for (int32_t y = r.top; y < r.bottom; ++y) std::fill(RowOf<P>(frame, y) + r.left, RowOf<P>(frame, y) + r.right, value);
}

// Scales 0..255 to 0..32768, adding about half the divisor to round to nearest: 1 gives 129, 128
// gives 16448, 255 gives 32768.
uint16_t Deep(uint8_t b) { return static_cast<uint16_t>((uint32_t{b} * 32768u + 128u) / 255u); }

}  // namespace

// Copies the source rectangle to the destination rectangle's top-left
// corner; the size is the smaller of the two rectangles, clipped to both
// worlds (no scaling).
HostErr CopyWorld(EffectRef, const World* source, World* dest, const Rect* sourceRect, const Rect* destRect) {
    const Frame* from = Frame::FromWorld(source);
    Frame* to = Frame::FromWorld(dest);
    if (!from || !to || from->depth() != to->depth()) return HostErrBadArgument;
    const Rect sr = sourceRect ? *sourceRect : WholeOf(*from);
    const Rect dr = destRect ? *destRect : WholeOf(*to);
    if (Inverted(sr) || Inverted(dr)) return HostErrBadArgument;
    // Widening to 64 bits before subtracting keeps extreme 32-bit edges from overflowing.
    const int64_t w = std::min(int64_t{sr.right} - sr.left, int64_t{dr.right} - dr.left);
    const int64_t h = std::min(int64_t{sr.bottom} - sr.top, int64_t{dr.bottom} - dr.top);
    // Offsets k with the source and the destination pixel both inside.
    const int64_t kx0 = std::max({int64_t{0}, -int64_t{sr.left}, -int64_t{dr.left}});
    // With sr.left -10, dr.left 0, w 50, a source 100 wide and a destination 30 wide, k runs from
    // 10 up to 30: source columns 0..19 land on 10..29.
    const int64_t kx1 = std::min({w, from->width() - int64_t{sr.left}, to->width() - int64_t{dr.left}});
    const int64_t ky0 = std::max({int64_t{0}, -int64_t{sr.top}, -int64_t{dr.top}});
    const int64_t ky1 = std::min({h, from->height() - int64_t{sr.top}, to->height() - int64_t{dr.top}});
    if (kx0 >= kx1 || ky0 >= ky1) return HostErrNone;
    const int64_t sx = sr.left + kx0, sy = sr.top + ky0, dx = dr.left + kx0, dy = dr.top + ky0;
    if (from->depth() == Depth::Bits16)
        CopyRows<Pixel16>(*from, *to, sx, sy, dx, dy, kx1 - kx0, ky1 - ky0);
    else
        CopyRows<Pixel8>(*from, *to, sx, sy, dx, dy, kx1 - kx0, ky1 - ky0);
    return HostErrNone;
}

HostErr FillWorld(EffectRef, const Pixel8* color, const Rect* rect, World* world) {
    Frame* frame = Frame::FromWorld(world);
    if (!frame) return HostErrBadArgument;
    Rect r = rect ? *rect : WholeOf(*frame);
    if (Inverted(r)) return HostErrBadArgument;
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, frame->width());
    r.bottom = std::min(r.bottom, frame->height());
    // A rectangle wholly outside the frame ends up crossed after clamping, for example left 120
    // and right 100 at width 100; that counts as success with nothing written.
    if (r.left >= r.right || r.top >= r.bottom) return HostErrNone;
    const Pixel8 c = color ? *color : Pixel8{};
    if (frame->depth() == Depth::Bits16)
        FillRows(*frame, r, Pixel16{Deep(c.alpha), Deep(c.red), Deep(c.green), Deep(c.blue)});
    else
        FillRows(*frame, r, c);
    return HostErrNone;
}

}  // namespace standin::detail
