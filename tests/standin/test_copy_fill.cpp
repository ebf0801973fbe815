// Frames, copy and fill, and the maths and text services.
#include "test_support.h"

#include <cmath>
#include <cstring>

namespace standin::test {
namespace {

// Checks world copying and filling, bounded text output and the maths functions through the
// default service table that S() returns. No module is loaded and no effect exists, so the first
// argument of each world call is null. The pixel tests mostly start from Marked frames, whose
// pixels carry their own coordinates and a tag, so a wrong offset, a wrong source or a write
// outside the target shows up as a wrong value. The refusal tests depend on a World leading back
// to the Frame that owns it.
const UtilityServices& S() { return Host::DefaultUtilities(); }

// Pixel (x, y) of a marked frame is (255, x, y, tag).
Frame Marked(int32_t w, int32_t h, uint8_t tag, int32_t padding = 0) {
    // Coordinates are cut to 8 bits, so pixels stay distinct up to 256 columns and rows. The loop
    // stops at w, which leaves the row padding as the constructor made it; later checks expect
    // zeros there.
    Frame f(w, h, Depth::Bits8, padding);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            f.Row8(y)[x] = Pixel8{255, static_cast<uint8_t>(x), static_cast<uint8_t>(y), tag};
    return f;
}

TEST(Frame, WorldDescribesTheBufferAndLeadsBack) {
    Frame f(5, 3, Depth::Bits16, 4);
    // The stride counts pixels, not bytes: 5 columns plus 4 of padding.
    EXPECT_EQ(f.rowStride(), 9u);
    EXPECT_EQ(f.world().flags, uint32_t{WorldFlagDeep});
    EXPECT_EQ(f.world().width, 5);
    EXPECT_EQ(f.world().extent.right, 5);
    EXPECT_EQ(f.world().extent.bottom, 3);
    EXPECT_EQ(Frame::FromWorld(&f.world()), &f);
    World copy = f.world();  // a module may copy the record
    EXPECT_EQ(Frame::FromWorld(&copy), &f);
    copy.width = 6;          // ...but not claim another size
    EXPECT_EQ(Frame::FromWorld(&copy), nullptr);
    World zero{};
    EXPECT_EQ(Frame::FromWorld(&zero), nullptr);
    EXPECT_EQ(Frame::FromWorld(nullptr), nullptr);

    // After the move the record has to lead to the new object, so a link that kept the old address
    // would fail here.
    Frame moved = std::move(f);
    EXPECT_EQ(Frame::FromWorld(&moved.world()), &moved);
    EXPECT_THROW(moved.Row8(0), HostError);   // wrong depth
    EXPECT_THROW(moved.Row16(3), HostError);  // outside
    EXPECT_THROW(Frame(-1, 2, Depth::Bits8), HostError);
    // 2^60 pixels of 8 bytes would need 2^63 bytes. The size has to be refused as a HostError
    // before any allocation is tried.
    EXPECT_THROW(Frame(1 << 30, 1 << 30, Depth::Bits16), HostError);
    EXPECT_THROW(moved.SetExtent(Rect{0, 0, 6, 3}), HostError);
}

TEST(CopyWorld, WholeWorldsCopyTheirOverlap) {
    const Frame src = Marked(4, 3, 7);
    Frame dst = Marked(3, 5, 9, 2);
    // Null rectangles mean the whole world on either side. The overlap of 4x3 and 3x5 is 3x3, so
    // rows 3 and 4 keep tag 9.
    ASSERT_EQ(S().CopyWorld(nullptr, &src.world(), &dst.world(), nullptr, nullptr), HostErrNone);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(dst.Row8(y)[x].blue, y < 3 ? 7 : 9) << x << ", " << y;
    // Row padding is not part of the world and stays untouched.
    EXPECT_EQ(dst.Row8(0)[3], (Pixel8{0, 0, 0, 0}));
}

TEST(CopyWorld, RectanglesAreClippedToBothWorlds) {
    const Frame src = Marked(6, 6, 7);
    const struct {
        Rect from, to;
        // The shift is the top left corner of "to" minus that of "from", taken before clipping. In
        // the third case -3 maps to 0, so the shift is 3; the source really starts at 0, and the
        // copy therefore starts at 3 in the destination, not at 0.
        int32_t shiftX, shiftY;    // destination = source + shift
        Rect copied;               // in destination coordinates
    } cases[] = {
        {{1, 1, 3, 4}, {2, 0, 10, 10}, 1, -1, {2, 0, 4, 3}},
        {{0, 0, 6, 6}, {-2, -1, 4, 5}, -2, -1, {0, 0, 4, 5}},  // destination partly outside
        {{-3, -3, 2, 2}, {0, 0, 5, 5}, 3, 3, {3, 3, 5, 5}},     // source partly outside
        {{4, 4, 9, 9}, {0, 0, 2, 1}, -4, -4, {0, 0, 2, 1}},     // smaller destination
        {{2, 2, 2, 5}, {0, 0, 5, 5}, 0, 0, {0, 0, 0, 0}},       // empty
    };
    for (const auto& c : cases) {
        Frame dst = Marked(5, 5, 9);
        ASSERT_EQ(S().CopyWorld(nullptr, &src.world(), &dst.world(), &c.from, &c.to), HostErrNone);
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                const bool inside = x >= c.copied.left && x < c.copied.right && y >= c.copied.top && y < c.copied.bottom;
                // The source is read only for inside pixels, which keeps both indexes within the
                // 6x6 frame. Outside pixels must still hold the destination's own mark.
                const Pixel8 want = inside ? src.Row8(y - c.shiftY)[x - c.shiftX]
                                            : Pixel8{255, uint8_t(x), uint8_t(y), 9};
                ASSERT_EQ(dst.Row8(y)[x], want) << x << ", " << y << " for source rect " << c.from.left << ","
                                                << c.from.top;
            }
        }
    }
}

TEST(CopyWorld, OverlappingCopyWithinOneWorld) {
    Frame f = Marked(4, 4, 1);
    const Rect from{0, 0, 3, 3};
    const Rect to{1, 1, 4, 4};
    // Source pixel (1, 1) is also the target of (0, 0). A plain top-down copy would overwrite row
    // 1 before reading it, so the expected values are those from before the call.
    ASSERT_EQ(S().CopyWorld(nullptr, &f.world(), &f.world(), &from, &to), HostErrNone);
    for (int32_t y = 1; y < 4; ++y)
        for (int32_t x = 1; x < 4; ++x)
            EXPECT_EQ(f.Row8(y)[x], (Pixel8{255, uint8_t(x - 1), uint8_t(y - 1), 1})) << x << ", " << y;
}

TEST(CopyWorld, RefusesMismatchedOrForeignWorlds) {
    const Frame a(2, 2, Depth::Bits8);
    Frame b(2, 2, Depth::Bits16);
    World zero{};
    // Right lies left of left. This is refused, whereas an empty rectangle, as in the clipping
    // cases, succeeds and copies nothing.
    const Rect inverted{2, 0, 1, 1};
    EXPECT_EQ(S().CopyWorld(nullptr, &a.world(), &b.world(), nullptr, nullptr), HostErrBadArgument);
    EXPECT_EQ(S().CopyWorld(nullptr, &zero, &b.world(), nullptr, nullptr), HostErrBadArgument);
    EXPECT_EQ(S().CopyWorld(nullptr, &b.world(), nullptr, nullptr, nullptr), HostErrBadArgument);
    // Copying b onto itself keeps the depths equal, so the rectangle is the sole reason for the
    // refusal.
    EXPECT_EQ(S().CopyWorld(nullptr, &b.world(), &b.world(), &inverted, nullptr), HostErrBadArgument);
}

TEST(FillWorld, WholeRectangleAndDeep) {
    Frame f = Marked(4, 3, 5, 1);
    // A null colour clears all four channels, alpha included, and a null rectangle covers the
    // whole world.
    ASSERT_EQ(S().FillWorld(nullptr, nullptr, nullptr, &f.world()), HostErrNone);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(f.Row8(y)[x], (Pixel8{0, 0, 0, 0}));

    const Pixel8 colour{10, 20, 30, 40};
    const Rect rect{2, -5, 9, 2};  // clipped to columns 2..3, rows 0..1
    ASSERT_EQ(S().FillWorld(nullptr, &colour, &rect, &f.world()), HostErrNone);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(f.Row8(y)[x], ((x >= 2 && y < 2) ? colour : Pixel8{0, 0, 0, 0})) << x << ", " << y;
    EXPECT_EQ(f.Row8(0)[4], (Pixel8{0, 0, 0, 0}));  // padding

    Frame deep(2, 2, Depth::Bits16);
    const Pixel8 bytes{255, 255, 128, 1};
    ASSERT_EQ(S().FillWorld(nullptr, &bytes, nullptr, &deep.world()), HostErrNone);
    // Channels scale by 32768/255 with rounding: 255 gives 32768, 128 gives 16448.25 and so 16448,
    // 1 gives 128.5 and so 129. Cutting off the fraction would turn the last one into 128.
    EXPECT_EQ(deep.Row16(1)[1], (Pixel16{32768, 32768, 16448, 129}));
    const Pixel8 zero{0, 0, 0, 0};
    ASSERT_EQ(S().FillWorld(nullptr, &zero, nullptr, &deep.world()), HostErrNone);
    EXPECT_EQ(deep.Row16(0)[0], (Pixel16{0, 0, 0, 0}));

    const Rect inverted{0, 2, 1, 1};
    EXPECT_EQ(S().FillWorld(nullptr, nullptr, &inverted, &f.world()), HostErrBadArgument);
    World foreign{};
    EXPECT_EQ(S().FillWorld(nullptr, nullptr, nullptr, &foreign), HostErrBadArgument);
}

TEST(TextServices, FormatAndCopyAreBounded) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // "abcdef-42" has 9 characters, but 8 bytes hold 7 of them and the terminator. A result of at
    // least the capacity therefore tells the caller that text was cut.
    EXPECT_EQ(S().HostFormat(buffer, sizeof buffer, "%s-%d", "abcdef", 42), 9);  // full length reported
    EXPECT_STREQ(buffer, "abcdef-");
    EXPECT_EQ(S().HostFormat(buffer, 0, "%d", 12345), 5);                      // capacity 0 writes nothing
    EXPECT_EQ(buffer[0], 'a');
    // A null format produces an empty, terminated string instead of a failure.
    EXPECT_EQ(S().HostFormat(buffer, sizeof buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "");

    char dest[6];
    std::memset(dest, 'x', sizeof dest);
    EXPECT_EQ(S().HostCopyString(dest, sizeof dest, "Completion"), dest);
    EXPECT_STREQ(dest, "Compl");
    S().HostCopyString(dest, sizeof dest, "");
    EXPECT_STREQ(dest, "");
    // The buffer is already empty here, so this shows that a null source is accepted and leaves a
    // terminated string.
    S().HostCopyString(dest, sizeof dest, nullptr);
    EXPECT_STREQ(dest, "");
    dest[0] = 'q';
    // With capacity 0 there is no room even for a terminator, so the first byte must survive.
    S().HostCopyString(dest, 0, "abc");
    EXPECT_EQ(dest[0], 'q');
}

TEST(MathServices, AreTheStandardFunctions) {
    for (double v : {0.0, 0.5, -1.25, 3.141592653589793, 1e-300}) {
        EXPECT_EQ(S().HostSin(v), std::sin(v));
        EXPECT_EQ(S().HostCos(v), std::cos(v));
        // The absolute value keeps -1.25 from yielding NaN, which compares unequal even to itself.
        // The negative case is checked apart with isnan.
        EXPECT_EQ(S().HostSqrt(std::fabs(v)), std::sqrt(std::fabs(v)));
    }
    EXPECT_TRUE(std::isnan(S().HostSqrt(-1.0)));
}

}  // namespace
}  // namespace standin::test
