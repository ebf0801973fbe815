// Subpixel and area sampling against values worked by hand, and the area
// sampler against a direct per-pixel sum.
#include "test_support.h"

#include "services.h"

#include <climits>

namespace standin::test {
namespace {

const UtilityServices& S() { return Host::DefaultUtilities(); }

struct Case8 {
    double x, y;
    Pixel8 expected;
};

// A B C
// D E F   (F is transparent, its colour must not count)
Frame SubpixelFrame() {
    return Frame8({{{255, 0, 0, 0}, {255, 100, 0, 0}, {255, 200, 0, 0}},
                   {{255, 0, 50, 0}, {255, 100, 50, 0}, {0, 90, 90, 90}}},
                  3);
}

TEST(SampleSubpixel, BilinearWithAlphaWeightedColour) {
    const Frame f = SubpixelFrame();
    const SamplingParams p = Sampling(f);
    const Case8 cases[] = {
        {1, 0, {255, 100, 0, 0}},       // pixel centres sit at integer coordinates
        {0, 1, {255, 0, 50, 0}},
        {0.5, 0, {255, 50, 0, 0}},
        {0.25, 0.5, {255, 25, 25, 0}},  // four neighbours
        {0.125, 0, {255, 13, 0, 0}},    // 12.5 rounds half up
        {1.5, 1, {128, 100, 50, 0}},    // transparent neighbour: alpha halves, colour stays
        {2, 1, {0, 0, 0, 0}},           // a transparent result is transparent black
        {2.5, 0, {128, 200, 0, 0}},     // half outside the right border
        {-0.5, 0, {128, 0, 0, 0}},      // half outside the left border
        {0, -0.25, {191, 0, 0, 0}},     // 191.25
        {3, 0, {0, 0, 0, 0}},
        {-1, 0, {0, 0, 0, 0}},
        {-10, -10, {0, 0, 0, 0}},
    };
    for (const Case8& c : cases) {
        Pixel8 out{1, 2, 3, 4};
        EXPECT_EQ(S().SampleSubpixel8(nullptr, Fx(c.x), Fx(c.y), &p, &out), HostErrNone);
        EXPECT_EQ(out, c.expected) << "at (" << c.x << ", " << c.y << ")";
    }
}

__extension__ typedef unsigned __int128 Wide;

// A sample from its weighted sums, rounded to nearest: alpha over the total
// weight, colour over the weighted alpha (transparent black without it).
template <class P>
P WeightedResult(Wide alpha, Wide weight, const Wide colour[3]) {
    using C = decltype(P{}.alpha);
    P out{static_cast<C>((alpha + weight / 2) / weight), 0, 0, 0};
    if (alpha != 0) {
        out.red = static_cast<C>((colour[0] + alpha / 2) / alpha);
        out.green = static_cast<C>((colour[1] + alpha / 2) / alpha);
        out.blue = static_cast<C>((colour[2] + alpha / 2) / alpha);
    }
    return out;
}

// The bilinear sums written out pixel by pixel, outside transparent.
template <class P>
P DirectBilinear(const Frame& f, Fixed x, Fixed y) {
    const int64_t x0 = int64_t{x} >> 16, y0 = int64_t{y} >> 16;
    const uint64_t fx = static_cast<uint32_t>(x) & 0xFFFF, fy = static_cast<uint32_t>(y) & 0xFFFF;
    Wide a = 0, c[3] = {0, 0, 0};
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            const int64_t px = x0 + i, py = y0 + j;
            if (px < 0 || py < 0 || px >= f.width() || py >= f.height()) continue;
            P p;
            if constexpr (std::is_same_v<P, Pixel8>)
                p = f.Row8(static_cast<int32_t>(py))[px];
            else
                p = f.Row16(static_cast<int32_t>(py))[px];
            const Wide w = Wide{i ? fx : 65536 - fx} * (j ? fy : 65536 - fy) * p.alpha;
            a += w;
            c[0] += w * p.red;
            c[1] += w * p.green;
            c[2] += w * p.blue;
        }
    }
    return WeightedResult<P>(a, Wide{1} << 32, c);
}

// Random points over a pattern whose left part has one alpha (the path for
// opaque footage), whose right part has any alpha (zeros included), and
// around and beyond its borders.
template <class P>
void CompareBilinear(Depth depth) {
    Frame f = Pattern(11, 8, depth, 5, 2);
    for (int32_t y = 0; y < f.height(); ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            if constexpr (std::is_same_v<P, Pixel8>)
                f.Row8(y)[x].alpha = y == 3 ? 0 : 255;
            else
                f.Row16(y)[x].alpha = y == 3 ? 0 : 32768;
        }
    }
    const SamplingParams p = Sampling(f);
    Lcg rng{9};
    for (int i = 0; i < 20000; ++i) {
        const Fixed x = static_cast<Fixed>(rng.Next() % (15 * 65536)) - 2 * 65536;
        const Fixed y = static_cast<Fixed>(rng.Next() % (12 * 65536)) - 2 * 65536;
        P out{};
        HostErr code;
        if constexpr (std::is_same_v<P, Pixel8>)
            code = S().SampleSubpixel8(nullptr, x, y, &p, &out);
        else
            code = S().SampleSubpixel16(nullptr, x, y, &p, &out);
        ASSERT_EQ(code, HostErrNone);
        ASSERT_EQ(out, DirectBilinear<P>(f, x, y)) << "at " << x << ", " << y;
    }
}

TEST(SampleSubpixel, MatchesDirectSum8) { CompareBilinear<Pixel8>(Depth::Bits8); }
TEST(SampleSubpixel, MatchesDirectSum16) { CompareBilinear<Pixel16>(Depth::Bits16); }

TEST(SampleSubpixel, ExtremeCoordinatesAreOutsideAndSafe) {
    // One-pixel frames: every extreme coordinate lies outside them.
    const Frame f8 = Frame8({{{255, 255, 255, 255}}});
    const Frame f16 = Frame16({{{32768, 32768, 32768, 32768}}});
    const SamplingParams p8 = Sampling(f8);
    const SamplingParams p16 = Sampling(f16);
    const Fixed values[] = {INT32_MIN, INT32_MIN + 1, -65536, 65536, INT32_MAX - 1, INT32_MAX};
    for (Fixed x : values) {
        for (Fixed y : {Fixed{0}, INT32_MIN, INT32_MAX}) {
            Pixel8 o8{9, 9, 9, 9};
            Pixel16 o16{9, 9, 9, 9};
            ASSERT_EQ(S().SampleSubpixel8(nullptr, x, y, &p8, &o8), HostErrNone);
            ASSERT_EQ(S().SampleSubpixel16(nullptr, x, y, &p16, &o16), HostErrNone);
            EXPECT_EQ(o8, (Pixel8{0, 0, 0, 0})) << x << ", " << y;
            EXPECT_EQ(o16, (Pixel16{0, 0, 0, 0})) << x << ", " << y;
        }
    }
}

TEST(SampleSubpixel, DeepPixels) {
    const Frame f = Frame16({{{32768, 32768, 0, 0}, {32768, 0, 32768, 0}}});
    const SamplingParams p = Sampling(f);
    const struct {
        double x;
        Pixel16 expected;
    } cases[] = {
        {0, {32768, 32768, 0, 0}},
        {0.5, {32768, 16384, 16384, 0}},
        {0.125, {32768, 28672, 4096, 0}},
        {1.5, {16384, 0, 32768, 0}},
    };
    for (const auto& c : cases) {
        Pixel16 out{};
        EXPECT_EQ(S().SampleSubpixel16(nullptr, Fx(c.x), 0, &p, &out), HostErrNone);
        EXPECT_EQ(out, c.expected) << "at x " << c.x;
    }
}

TEST(Sampling, RefusesWrongDepthAndForeignWorlds) {
    const Frame f8 = Frame8({{{255, 1, 2, 3}}});
    const SamplingParams p8 = Sampling(f8);
    World foreign{};
    foreign.width = foreign.height = 1;
    SamplingParams pf{};
    pf.source = &foreign;
    Pixel16 o16{};
    Pixel8 o8{};
    EXPECT_EQ(S().SampleSubpixel16(nullptr, 0, 0, &p8, &o16), HostErrBadArgument);
    EXPECT_EQ(S().SampleArea16(nullptr, 0, 0, &p8, &o16), HostErrBadArgument);
    EXPECT_EQ(S().SampleSubpixel8(nullptr, 0, 0, &pf, &o8), HostErrBadArgument);
    EXPECT_EQ(S().SampleArea8(nullptr, 0, 0, nullptr, &o8), HostErrBadArgument);
    EXPECT_EQ(S().SampleSubpixel8(nullptr, 0, 0, &p8, nullptr), HostErrBadArgument);
}

struct AreaCase {
    double x, y, rx, ry;
    Pixel8 expected;
};

TEST(SampleArea, BoxAverageWithFractionalBorders) {
    // Red 0, 40, 80, 120; pixel i covers [i - 1/2, i + 1/2).
    const Frame f = Frame8({{{255, 0, 0, 0}, {255, 40, 0, 0}, {255, 80, 0, 0}, {255, 120, 0, 0}}}, 2);
    const AreaCase cases[] = {
        {1, 0, 0.5, 0.5, {255, 40, 0, 0}},     // exactly one pixel
        {1.5, 0, 0.5, 0.5, {255, 60, 0, 0}},   // half of two pixels
        {1.5, 0, 1, 0.5, {255, 60, 0, 0}},     // two whole pixels
        {1.25, 0, 0.75, 0.5, {255, 53, 0, 0}}, // 1 + 1/2 pixel: 80 / 1.5
        {0, 0, 1, 0.5, {191, 13, 0, 0}},       // a quarter of the box outside the left border
        {1, 0, 0.5, 1, {128, 40, 0, 0}},       // half of the box above and below the row
        {1.5, 0, 1000, 1000, {0, 60, 0, 0}},   // large radius: the whole frame, diluted
        {1.4, 0, 0, 0, {255, 40, 0, 0}},       // no size: the pixel it lies in
        {1.5, 0, 0, 0, {255, 80, 0, 0}},       // ... halves up
        {-2, 0, 0.5, 0.5, {0, 0, 0, 0}},       // outside
        {1, 0, -0.5, -0.5, {255, 40, 0, 0}},   // a negative radius counts as its size
    };
    for (const AreaCase& c : cases) {
        const SamplingParams p = Sampling(f, Fx(c.rx), Fx(c.ry));
        Pixel8 out{1, 2, 3, 4};
        EXPECT_EQ(S().SampleArea8(nullptr, Fx(c.x), Fx(c.y), &p, &out), HostErrNone);
        EXPECT_EQ(out, c.expected) << "at (" << c.x << ", " << c.y << ") radius (" << c.rx << ", " << c.ry << ")";
    }
}

TEST(SampleArea, ExtremeCentresAndRadii) {
    const Frame f = Frame8({{{255, 0, 0, 0}, {255, 40, 0, 0}, {255, 80, 0, 0}, {255, 120, 0, 0}}});
    const struct {
        Fixed x, y, rx, ry;
        Pixel8 expected;
    } cases[] = {
        {0, 0, INT32_MAX, INT32_MAX, {0, 60, 0, 0}},
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, {0, 0, 0, 0}},
        // Reaches back to x = 0: half of pixel 0 and pixels 1..3, (0 / 2 + 40 + 80 + 120) / 3.5.
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, {0, 69, 0, 0}},
        {INT32_MAX, INT32_MAX, 0, 0, {0, 0, 0, 0}},
        {INT32_MIN, 0, 0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SamplingParams p = Sampling(f, c.rx, c.ry);
        Pixel8 out{1, 2, 3, 4};
        EXPECT_EQ(S().SampleArea8(nullptr, c.x, c.y, &p, &out), HostErrNone);
        EXPECT_EQ(out, c.expected) << c.x << ", " << c.y << " radius " << c.rx << ", " << c.ry;
    }
}

// Direct per-pixel sum with the same conventions, written without a table.

template <class P>
P DirectArea(const Frame& f, int64_t cx, int64_t cy, int64_t rx, int64_t ry) {
    auto cover = [](int64_t c, int64_t r, int64_t i, uint64_t& span) -> uint64_t {
        const int64_t lo = c - r, hi = c + r;
        if (lo == hi) {
            span = 1;
            const int64_t pixel = (lo + 32768) >> 16;
            return pixel == i ? 1 : 0;
        }
        span = static_cast<uint64_t>(hi - lo);
        const int64_t a = std::max(lo, i * 65536 - 32768), b = std::min(hi, i * 65536 + 32768);
        return b > a ? static_cast<uint64_t>(b - a) : 0;
    };
    Wide a = 0, c[3] = {0, 0, 0};
    uint64_t sx = 0, sy = 0;
    for (int32_t y = 0; y < f.height(); ++y) {
        const uint64_t wy = cover(cy, ry, y, sy);
        for (int32_t x = 0; x < f.width(); ++x) {
            const uint64_t wx = cover(cx, rx, x, sx);
            P p;
            if constexpr (std::is_same_v<P, Pixel8>)
                p = f.Row8(y)[x];
            else
                p = f.Row16(y)[x];
            const Wide wa = Wide{wx} * wy * p.alpha;
            a += wa;
            c[0] += wa * p.red;
            c[1] += wa * p.green;
            c[2] += wa * p.blue;
        }
    }
    if (sx == 0) cover(cx, rx, 0, sx);
    if (sy == 0) cover(cy, ry, 0, sy);
    return WeightedResult<P>(a, Wide{sx} * sy, c);
}

// Negative radii are taken by their magnitude, including the one a module
// gets from an out-of-range conversion (INT32_MIN + 1/2 pixel) and INT32_MIN
// itself (2^31, which no 32-bit value can name positively); huge boxes are
// diluted averages, the same as a direct sum gives.
TEST(SampleArea, NegativeAndHugeRadii) {
    const Frame f = Pattern(37, 21, Depth::Bits8, 9);
    const Fixed radii[] = {-1, -Fx(1.5), -Fx(300), INT32_MIN + 32768, INT32_MIN + 1};
    Lcg rng{5};
    for (const Fixed r : radii) {
        for (int i = 0; i < 40; ++i) {
            const Fixed x = static_cast<Fixed>(rng.Next() % (45 * 65536)) - 4 * 65536;
            const Fixed y = static_cast<Fixed>(rng.Next() % (29 * 65536)) - 4 * 65536;
            const Fixed other = i % 2 ? r : Fx(2);
            const SamplingParams negative = Sampling(f, r, other);
            const SamplingParams positive = Sampling(f, -r, other < 0 ? -other : other);
            Pixel8 a{1, 2, 3, 4}, b{5, 6, 7, 8};
            ASSERT_EQ(S().SampleArea8(nullptr, x, y, &negative, &a), HostErrNone);
            ASSERT_EQ(S().SampleArea8(nullptr, x, y, &positive, &b), HostErrNone);
            ASSERT_EQ(a, b) << "radius " << r << " at " << x << ", " << y;
        }
    }
    // INT32_MIN is 2^31: half of a 2^32-wide box, and of everything there is.
    for (const Fixed x : {0, Fx(18), INT32_MAX}) {
        const SamplingParams p = Sampling(f, INT32_MIN, INT32_MIN);
        Pixel8 out{};
        ASSERT_EQ(S().SampleArea8(nullptr, x, Fx(10), &p, &out), HostErrNone);
        EXPECT_EQ(out, DirectArea<Pixel8>(f, x, Fx(10), int64_t{1} << 31, int64_t{1} << 31)) << "at " << x;
    }
}

// The area sampler of P's depth, without an effect (a table per call), and
// the same with the plain form of its speed-ups and with the SSE2 forms
// alone: every comparison with the direct sum checks all three.
template <class P>
HostErr SampleAreaOf(Fixed x, Fixed y, const SamplingParams& p, P* out) {
    P plain{}, sse2{};
    HostErr code = HostErrNone, plainCode = HostErrNone, sse2Code = HostErrNone;
    if constexpr (std::is_same_v<P, Pixel8>) {
        code = S().SampleArea8(nullptr, x, y, &p, out);
        plainCode = detail::SampleAreaPlain8(nullptr, x, y, &p, &plain);
        sse2Code = detail::SampleAreaSse2_8(nullptr, x, y, &p, &sse2);
    } else {
        code = S().SampleArea16(nullptr, x, y, &p, out);
        plainCode = detail::SampleAreaPlain16(nullptr, x, y, &p, &plain);
        sse2Code = detail::SampleAreaSse2_16(nullptr, x, y, &p, &sse2);
    }
    EXPECT_EQ(plainCode, code);
    EXPECT_EQ(plain, *out) << "the plain form differs at " << x << ", " << y;
    EXPECT_EQ(sse2Code, code);
    EXPECT_EQ(sse2, *out) << "the SSE2 form differs at " << x << ", " << y;
    return code;
}

// A short frame keeps every box within one band of the area table; a tall
// one also gives boxes that cross band edges and boxes taller than a band.
template <class P>
void CompareWithDirectSum(Depth depth, int32_t height = 9) {
    const Frame f = Pattern(13, height, depth, 7, 3);
    Lcg rng{42};
    const int32_t ySpan = height > 9 ? 20 : 6;
    for (int i = 0; i < 3000; ++i) {
        const Fixed x = static_cast<Fixed>(rng.Next() % (20 * 65536)) - 3 * 65536;
        const Fixed y = static_cast<Fixed>(rng.Next() % (static_cast<uint32_t>(height + 7) * 65536)) - 3 * 65536;
        const Fixed rx = i % 7 == 0 ? 0 : static_cast<Fixed>(rng.Next() % (6 * 65536));
        const Fixed ry = i % 11 == 0 ? 0 : static_cast<Fixed>(rng.Next() % (static_cast<uint32_t>(ySpan) * 65536));
        const SamplingParams p = Sampling(f, rx, ry);
        P out{};
        ASSERT_EQ(SampleAreaOf(x, y, p, &out), HostErrNone);
        ASSERT_EQ(out, DirectArea<P>(f, x, y, rx, ry)) << "at " << x << ", " << y << " radius " << rx << ", " << ry;
    }
}

TEST(SampleArea, MatchesDirectSum8) { CompareWithDirectSum<Pixel8>(Depth::Bits8); }
TEST(SampleArea, MatchesDirectSum16) { CompareWithDirectSum<Pixel16>(Depth::Bits16); }
TEST(SampleArea, MatchesDirectSumAcrossBands8) { CompareWithDirectSum<Pixel8>(Depth::Bits8, 75); }
TEST(SampleArea, MatchesDirectSumAcrossBands16) { CompareWithDirectSum<Pixel16>(Depth::Bits16, 75); }

// Full channels in the biggest boxes the 64-bit sums take (2^16 pixels),
// within one band and across bands, and just beyond, where the wide sums
// take over: the sums reach their bounds here, not in the patterns above.
template <class P>
void CompareFullChannels(Depth depth) {
    constexpr int32_t kWidth = 2100;
    constexpr int32_t kHeight = 70;
    Frame f(kWidth, kHeight, depth);
    using C = decltype(P{}.alpha);
    const C top = std::numeric_limits<C>::max();
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            // Mostly full, a few notches so that alpha is not uniform.
            const C a = (x * 7 + y) % 97 == 0 ? C(top / 2) : top;
            const P p{a, top, C(top - (x + y) % 3), top};
            if constexpr (std::is_same_v<P, Pixel8>)
                f.Row8(y)[x] = p;
            else
                f.Row16(y)[x] = p;
        }
    }
    const struct {
        double x, y, rx, ry;
    } boxes[] = {
        {1024.0, 15.5, 1023.4, 15.9},   // 2047 x 32 pixels, rows 0..31 of band 0
        {1024.0, 40.0, 1023.5, 15.4},   // 2047 x 31 pixels across the band edge at row 32
        {1024.0, 15.5, 1024.6, 15.9},   // 2050 x 32 pixels, beyond 2^16
        {1049.5, 34.5, 1050.0, 35.0},   // the whole frame, wide sums
        {600.25, 31.75, 255.7, 15.2},
        {3.0, 3.0, 0.0, 0.0},
    };
    for (const auto& b : boxes) {
        const Fixed x = Fx(b.x), y = Fx(b.y), rx = Fx(b.rx), ry = Fx(b.ry);
        const SamplingParams p = Sampling(f, rx, ry);
        P out{};
        ASSERT_EQ(SampleAreaOf(x, y, p, &out), HostErrNone);
        EXPECT_EQ(out, DirectArea<P>(f, x, y, rx, ry)) << "at " << b.x << ", " << b.y << " radius " << b.rx << ", " << b.ry;
    }
}

TEST(SampleArea, FullChannelsInTheBiggestBoxes8) { CompareFullChannels<Pixel8>(Depth::Bits8); }
TEST(SampleArea, FullChannelsInTheBiggestBoxes16) { CompareFullChannels<Pixel16>(Depth::Bits16); }

TEST(SampleArea, DeepBoxAverage) {
    const Frame f = Frame16({{{32768, 32768, 0, 0}, {32768, 0, 32768, 0}}});
    const SamplingParams p = Sampling(f, Fx(0.5), Fx(0.5));
    Pixel16 out{};
    EXPECT_EQ(S().SampleArea16(nullptr, Fx(0.5), 0, &p, &out), HostErrNone);
    EXPECT_EQ(out, (Pixel16{32768, 16384, 16384, 0}));
    EXPECT_EQ(S().SampleArea16(nullptr, Fx(1.5), 0, &p, &out), HostErrNone);
    EXPECT_EQ(out, (Pixel16{16384, 0, 32768, 0}));
}

}  // namespace
}  // namespace standin::test
