// The tool's building blocks: channel mapping, compositing, value and
// keyframe parsing, image files, atomic output and the ffmpeg pipes.
#include "media/atomic_output.h"
#include "common/error.h"
#include "media/ffmpeg.h"
#include "media/image.h"
#include "media/image_io.h"
#include "edit/keyframes.h"
#include "common/progress.h"
#include "media/sources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace raycurtain;

namespace {

// Gives each test its own directory under /tmp and deletes it when the object leaves scope, so a
// failed ASSERT that returns early still cleans up. Tests compare the complete listing, which
// works only because nothing else writes here.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so the template must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/raycurtain-core-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path_); }
    // An empty name gives the directory itself with a trailing slash; the tests use dir / "" as a
    // path that exists but is no file.
    std::string operator/(const std::string& name) const { return (fs::path(path_) / name).string(); }
    // Lists one level only, so a staging directory counts as a single entry whatever it holds.
    // Directory order is unspecified, hence the sort before tests compare lists.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// Every channel value of the depth appears somewhere, with varied alpha.
Image Ramp(int32_t width, int32_t height, int bits) {
    Image image = Image::Make(width, height, bits);
    // Full scale is 32768 for 16-bit work pixels, not 65535, so a channel has 32769 levels.
    const uint32_t full = bits == 16 ? 32768u : 255u;
    for (size_t i = 0; i < image.PixelCount(); ++i) {
        // 7919 shares no factor with 256 or 32769, so v visits each level once before repeating,
        // which takes full + 1 pixels. A 37 by 11 image therefore covers all 256 8-bit levels but
        // only 407 of the 16-bit ones. Pixel 1 at 8 bits is alpha 25, red 239, green 16, blue 205.
        const uint32_t v = static_cast<uint32_t>(i * 7919u) % (full + 1);
        const uint32_t a = static_cast<uint32_t>(i * 104729u) % (full + 1);
        if (bits == 16) {
            image.p16[i] = Pixel16{static_cast<uint16_t>(a), static_cast<uint16_t>(v),
                                   static_cast<uint16_t>(full - v), static_cast<uint16_t>((v * 3) % (full + 1))};
        } else {
            image.p8[i] = Pixel8{static_cast<uint8_t>(a), static_cast<uint8_t>(v), static_cast<uint8_t>(full - v),
                                 static_cast<uint8_t>((v * 3) % (full + 1))};
        }
    }
    return image;
}

// Compares colour even where alpha is 0, so a round trip passes only if the format keeps the
// colour of transparent pixels. Size and depth are checked first because the depth decides which
// pixel vector is read.
bool SamePixels(const Image& a, const Image& b) {
    if (!a.SameSize(b) || a.bits != b.bits) return false;
    for (size_t i = 0; i < a.PixelCount(); ++i) {
        if (a.bits == 16) {
            const Pixel16 &p = a.p16[i], &q = b.p16[i];
            if (p.alpha != q.alpha || p.red != q.red || p.green != q.green || p.blue != q.blue) return false;
        } else {
            const Pixel8 &p = a.p8[i], &q = b.p8[i];
            if (p.alpha != q.alpha || p.red != q.red || p.green != q.green || p.blue != q.blue) return false;
        }
    }
    return true;
}

// The range 0 to 100 set here is the one quoted in the error text that the value test expects.
ParamDesc SliderDesc() {
    ParamDesc s;
    s.index = 1, s.name = "Completion", s.option = "completion", s.kind = ParamDesc::Kind::Slider;
    s.validMin = 0, s.validMax = 100, s.dflt = {0};
    return s;
}

// Only popups need extra data. Choices count from 1 in parsed values, so "Square" is 3. No range
// is set here, so the limits that reject a point or an angle in the tests do not come from this
// helper.
ParamDesc KindDesc(ParamDesc::Kind kind, const char* option) {
    ParamDesc s;
    s.option = option;
    s.kind = kind;
    if (kind == ParamDesc::Kind::Popup) s.choices = {"Doors", "Round", "Square"};
    return s;
}

}  // namespace

TEST(ChannelMapping, SixteenBitFilesMapWithRounding) {
    struct Case { uint16_t file, work; };
    // The scale is 32768 / 65535, a hair over one half. File value 1 gives 0.500008 and goes up to
    // 1, while 65534 gives 32767.49999 and stays at 32767. These neighbours catch a mapping that
    // truncates or simply halves.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {32767, 16384}, {32768, 16384}, {65533, 32767}, {65534, 32767}, {65535, 32768}};
    for (const Case& c : cases) EXPECT_EQ(FileToWork16(c.file), c.work) << c.file;
    EXPECT_EQ(WorkToFile16(0), 0);
    // 1 * 65535 / 32768 is 1.99997, so one work step is about two file steps.
    EXPECT_EQ(WorkToFile16(1), 2);
    EXPECT_EQ(WorkToFile16(16384), 32768);  // 32767.5 rounds half up
    EXPECT_EQ(WorkToFile16(32768), 65535);
    EXPECT_EQ(WorkToFile16(40000), 65535);  // above full clamps
}

TEST(ChannelMapping, RoundTripsAreExactWhereTheyCanBe) {
    // Every effect value survives a 16-bit file; every 8-bit value survives 16-bit work.
    for (uint32_t v = 0; v <= 32768; ++v) ASSERT_EQ(FileToWork16(WorkToFile16(static_cast<uint16_t>(v))), v);
    for (uint32_t v = 0; v <= 255; ++v) ASSERT_EQ(Work16To8(Work8To16(static_cast<uint8_t>(v))), v);
    // A file value comes back within one step (32769 levels for 65536).
    for (uint32_t v = 0; v <= 65535; ++v) {
        // Both sides are made signed before the subtraction, because v is unsigned and a result
        // one step below it would wrap to a huge number.
        const int back = WorkToFile16(FileToWork16(static_cast<uint16_t>(v)));
        ASSERT_LE(std::abs(back - static_cast<int>(v)), 1) << v;
    }
    // 1 * 32768 / 255 is 128.502, which rounds to 129; 128 gives 16448.25, which rounds to 16448.
    EXPECT_EQ(Work8To16(1), 129);  // the effect's own colour conversion
    EXPECT_EQ(Work8To16(128), 16448);
}

TEST(Composite, EndsAreExactAndMiddleIsStraightOver) {
    // out starts as an empty image, so CompositeOver has to give it its size and depth before the
    // pixels are read below.
    Image top = Image::Make(4, 1, 8), bottom = Image::Make(4, 1, 8), out;
    // Pixels list alpha first, then red, green and blue, and the colour is straight, not
    // multiplied by alpha. The odd colours under alpha 0 would show up in the result if a
    // transparent layer leaked into it.
    top.p8 = {{255, 10, 20, 30}, {0, 99, 99, 99}, {128, 255, 0, 0}, {128, 200, 100, 50}};
    bottom.p8 = {{255, 1, 2, 3}, {200, 4, 5, 6}, {255, 0, 0, 255}, {0, 7, 7, 7}};
    CompositeOver(top, bottom, out);
    const Pixel8 expect[] = {{255, 10, 20, 30},   // opaque top
                             {200, 4, 5, 6},      // transparent top: bottom exactly
                             {255, 128, 0, 127},  // 128/255 red over blue
                             {128, 200, 100, 50}};  // transparent bottom: top
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out.p8[i].alpha, expect[i].alpha) << i;
        EXPECT_EQ(out.p8[i].red, expect[i].red) << i;
        EXPECT_EQ(out.p8[i].green, expect[i].green) << i;
        EXPECT_EQ(out.p8[i].blue, expect[i].blue) << i;
    }
    Image top16 = Image::Make(1, 1, 16), bottom16 = Image::Make(1, 1, 16), out16;
    top16.p16 = {{16384, 32768, 0, 0}};
    bottom16.p16 = {{16384, 0, 0, 32768}};
    CompositeOver(top16, bottom16, out16);
    // alpha 0.5 + 0.25, red 0.5 / 0.75, blue 0.25 / 0.75
    EXPECT_EQ(out16.p16[0].alpha, 24576);
    // Two thirds of 32768 is 21845.33 and one third is 10922.67, so red rounds down and blue
    // rounds up; truncation would fail on blue.
    EXPECT_EQ(out16.p16[0].red, 21845);
    EXPECT_EQ(out16.p16[0].blue, 10923);

    Image black = Image::Make(1, 1, 8);
    black.p8 = {{51, 255, 100, 0}};
    // Works in place and leaves the pixel opaque. Alpha 51 of 255 is 0.2, so red 255 becomes 51
    // and green 100 becomes 20.
    CompositeOverBlack(black);
    EXPECT_EQ(black.p8[0].alpha, 255);
    EXPECT_EQ(black.p8[0].red, 51);
    EXPECT_EQ(black.p8[0].green, 20);
}

// Counts every differing pixel but prints only the first five, since the callers pass images with
// up to millions of pixels. top and bottom serve only the messages. All four vectors must be
// equally long, because got alone bounds the loop. Adding 0 turns an 8-bit channel into an int,
// which would otherwise print as a character.
template <typename Pixel>
void ExpectSamePixels(const std::vector<Pixel>& got, const std::vector<Pixel>& want, const std::vector<Pixel>& top,
                      const std::vector<Pixel>& bottom) {
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const Pixel& g = got[i];
        const Pixel& w = want[i];
        if (g.alpha != w.alpha || g.red != w.red || g.green != w.green || g.blue != w.blue) {
            if (++wrong <= 5)
                ADD_FAILURE() << "top alpha " << top[i].alpha + 0 << " colour " << top[i].red + 0 << ", bottom alpha "
                              << bottom[i].alpha + 0 << " colour " << bottom[i].red + 0;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// The composites compute in integers; they must agree with the definition
// in double value for value.
TEST(Composite, AgreesWithTheDefinitionInDoubles) {
    // 8 bit: every pair of alphas with colour pairs from both ends and the
    // middle. All 2^32 cases were compared once when the integer form was
    // written: 832 276 colours lie exactly half way, and in 83 598 of them
    // the doubles round down; some of those are the table below.
    const Pixel8 halves[][2] = {{{2, 171, 0, 0}, {6, 2, 0, 0}},   // the doubles give 44, not 45
                                {{2, 179, 0, 0}, {6, 10, 0, 0}},  // 52
                                {{2, 205, 0, 0}, {6, 36, 0, 0}}};  // 78
    // The first pair shows the tie: the weights are 2 * 255 = 510 and 6 * 253 = 1518, so red is
    // (171 * 510 + 2 * 1518) / 2028 = 44.5 exactly. The integer form has to take the same side as
    // OverByDefinition, so plain half-up rounding fails here.
    for (const auto& pair : halves) {
        Image t = Image::Make(1, 1, 8), u = Image::Make(1, 1, 8), o;
        t.p8[0] = pair[0];
        u.p8[0] = pair[1];
        CompositeOver(t, u, o);
        const Pixel8 w = OverByDefinition(pair[0], pair[1]);
        EXPECT_EQ(o.p8[0].red, w.red);
    }
    const std::vector<uint8_t> colours = {0, 1, 2, 3, 63, 64, 85, 127, 128, 129, 170, 191, 192, 252, 253, 254, 255};
    // One row holds all 65536 alpha pairs for one colour pair, and the 17 * 17 = 289 rows go
    // through the colour pairs, about 18.9 million pixels.
    const int32_t width = 256 * 256;
    const auto height = static_cast<int32_t>(colours.size() * colours.size());
    Image top = Image::Make(width, height, 8), bottom = Image::Make(width, height, 8), out;
    std::vector<Pixel8> want(top.p8.size());
    size_t i = 0;
    for (uint8_t ct : colours)
        for (uint8_t cb : colours)
            for (int a = 0; a <= 255; ++a)
                for (int b = 0; b <= 255; ++b, ++i) {
                    // Each pixel tests three colour pairs at once: red has ct over cb, green has
                    // them swapped, and blue has 255 - ct over ct / 2.
                    top.p8[i] = {static_cast<uint8_t>(a), ct, cb, static_cast<uint8_t>(255 - ct)};
                    bottom.p8[i] = {static_cast<uint8_t>(b), cb, ct, static_cast<uint8_t>(ct / 2)};
                    want[i] = OverByDefinition(top.p8[i], bottom.p8[i]);
                }
    CompositeOver(top, bottom, out);
    ExpectSamePixels(out.p8, want, top.p8, bottom.p8);

    // 16 bit: alphas on a stride that meets 0, halves, quarters and full,
    // colours from a fixed generator and the ends.
    std::vector<uint16_t> alphas;
    // This gives 128 values, the last being 32639, so the stride alone never reaches full scale.
    for (uint32_t v = 0; v <= 32768; v += 257) alphas.push_back(static_cast<uint16_t>(v));
    // None of these eight lies on the stride. They add full scale, the quarters and the neighbours
    // of one half, for 136 alphas in all.
    alphas.insert(alphas.end(), {1, 8192, 16383, 16384, 16385, 24576, 32767, 32768});
    const auto count = static_cast<int32_t>(alphas.size());
    // A row of 136 * 136 = 18496 pixels holds each alpha pair once; the 16 rows repeat the pairs
    // with fresh colours.
    Image top16 = Image::Make(count * count, 16, 16), bottom16 = Image::Make(count * count, 16, 16), out16;
    std::vector<Pixel16> want16(top16.p16.size());
    // The fixed seed gives the same colours on every run, so a failure can be reproduced. The
    // arithmetic below relies on unsigned wraparound.
    uint32_t state = 12345;
    const auto colour = [&state] {
        state = state * 1664525u + 1013904223u;
        // The shift drops the low bits, which repeat with short periods in this kind of generator.
        // The remainder runs from 0 to 32770, two more than the largest channel value.
        const uint32_t r = (state >> 8) % 32771;
        // The two surplus values become the ends: 32769 gives 0 and 32770 gives 32768. Both ends
        // thus come up about twice as often as other colours.
        return static_cast<uint16_t>(r > 32768 ? (r - 32769) * 32768 : r);
    };
    for (size_t k = 0; k < top16.p16.size(); ++k) {
        // A braced list is evaluated left to right, so the order of the colour() calls, and with
        // it the test data, is the same with every compiler.
        top16.p16[k] = {alphas[k % alphas.size()], colour(), colour(), colour()};
        // The bottom alpha advances once per full pass of the top alphas, which is what pairs
        // every alpha with every other.
        bottom16.p16[k] = {alphas[(k / alphas.size()) % alphas.size()], colour(), colour(), colour()};
        want16[k] = OverByDefinition(top16.p16[k], bottom16.p16[k]);
    }
    CompositeOver(top16, bottom16, out16);
    ExpectSamePixels(out16.p16, want16, top16.p16, bottom16.p16);

    // Over black: the same definition with an opaque black bottom.
    Image black = top;
    CompositeOverBlack(black);
    // The odd step of 97 does not divide the row length of 65536, so successive rows are sampled
    // at different alpha pairs.
    for (size_t k = 0; k < black.p8.size(); k += 97) {
        const Pixel8 w = OverByDefinition(top.p8[k], Pixel8{255, 0, 0, 0});
        ASSERT_EQ(black.p8[k].alpha, w.alpha);
        ASSERT_EQ(black.p8[k].red, w.red);
        ASSERT_EQ(black.p8[k].green, w.green);
        ASSERT_EQ(black.p8[k].blue, w.blue);
    }
}

TEST(Values, ParseAndCheckAgainstTheRegistration) {
    // An empty expect marks text that must be rejected, and error is then a part of the reason,
    // not all of it. No valid row may therefore expect an empty Value.
    struct Case {
        ParamDesc desc;
        std::string text;
        Value expect;  // empty: must fail
        std::string error;
    };
    ParamDesc slider = SliderDesc();
    // Colours are parsed to alpha, red, green, blue, although the text puts alpha last:
    // "#10203040" becomes 64, 16, 32, 48, and without an alpha part it is 255. Popups yield the
    // number of the choice, whether given by name in any case or by number.
    const Case cases[] = {
        {slider, "40", {40}, ""},
        {slider, "100", {100}, ""},
        {slider, "100.5", {}, "outside the valid range 0 to 100"},
        {slider, "-1", {}, "outside the valid range"},
        {slider, "abc", {}, "not a number"},
        {slider, "nan", {}, "not a number"},
        {KindDesc(ParamDesc::Kind::Popup, "shape"), "SQUARE", {3}, ""},
        {KindDesc(ParamDesc::Kind::Popup, "shape"), "1", {1}, ""},
        {KindDesc(ParamDesc::Kind::Popup, "shape"), "4", {}, "unknown choice '4' (choose doors, round, square)"},
        {KindDesc(ParamDesc::Kind::Popup, "shape"), "blob", {}, "unknown choice"},
        {KindDesc(ParamDesc::Kind::Color, "color"), "FF8000", {255, 255, 128, 0}, ""},
        {KindDesc(ParamDesc::Kind::Color, "color"), "#10203040", {64, 16, 32, 48}, ""},
        {KindDesc(ParamDesc::Kind::Color, "color"), "1,2,3", {255, 1, 2, 3}, ""},
        {KindDesc(ParamDesc::Kind::Color, "color"), "1,2,3,4", {4, 1, 2, 3}, ""},
        {KindDesc(ParamDesc::Kind::Color, "color"), "1,2,256", {}, "not a colour"},
        {KindDesc(ParamDesc::Kind::Color, "color"), "GG0000", {}, "not a colour"},
        {KindDesc(ParamDesc::Kind::Point, "center"), "10.5,-3", {10.5, -3}, ""},
        {KindDesc(ParamDesc::Kind::Point, "center"), "10", {}, "not a point"},
        {KindDesc(ParamDesc::Kind::Point, "center"), "1,40000", {}, "outside"},
        {KindDesc(ParamDesc::Kind::Angle, "direction"), "-30", {-30}, ""},
        {KindDesc(ParamDesc::Kind::Angle, "direction"), "1e9", {}, "outside"},
        {KindDesc(ParamDesc::Kind::Checkbox, "reverse"), "on", {1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc.option + " " + c.text);
        if (c.expect.empty()) {
            // Only ToolError is caught, so any other exception type escapes and fails the test.
            // The error must name the option as the user types it, with two dashes.
            try {
                ParseValue(c.desc, c.text);
                ADD_FAILURE() << "accepted";
            } catch (const ToolError& e) {
                EXPECT_EQ(e.thing(), "--" + c.desc.option);
                EXPECT_NE(e.reason().find(c.error), std::string::npos) << e.reason();
            }
        } else {
            EXPECT_EQ(ParseValue(c.desc, c.text), c.expect);
        }
    }
    EXPECT_EQ(OptionName("Color from Source"), "color-from-source");
    EXPECT_EQ(OptionName("Reverse Transition"), "reverse-transition");
}

TEST(Keyframes, InterpolateAndHold) {
    const ParamDesc angle = KindDesc(ParamDesc::Kind::Angle, "direction");
    // Each key is value@frame. Between keys the value is linear: frame 12 of 48 gives 90 * 12 / 48
    // = 22.5, which a double holds exactly, so plain equality is enough.
    const Track track = Track::Parse(angle, "90@48, 0@0");  // order does not matter
    EXPECT_EQ(track.At(0), Value{0});
    EXPECT_EQ(track.At(24), Value{45});
    EXPECT_EQ(track.At(12), Value{22.5});
    EXPECT_EQ(track.At(100), Value{90});  // held after the last key

    const Track constant = Track::Parse(angle, "30");
    EXPECT_EQ(constant.At(7), Value{30});

    // Commas separate both the coordinates and the keys, so the parser has to find that 30 starts
    // a new key after "@0". The result is (10,20) at frame 0 and (30,60) at frame 10.
    const Track point = Track::Parse(KindDesc(ParamDesc::Kind::Point, "center"), "10,20@0,30,60@10");
    EXPECT_EQ(point.At(5), (Value{20, 40}));

    // A semicolon separates keys as well. Alpha stays 255 throughout because neither key gives
    // one.
    const Track color = Track::Parse(KindDesc(ParamDesc::Kind::Color, "color"), "000000@0;FFFFFF@2");
    EXPECT_EQ(color.At(1), (Value{255, 128, 128, 128}));  // 127.5 rounds up

    const Track popup = Track::Parse(KindDesc(ParamDesc::Kind::Popup, "shape"), "doors@0,square@10");
    EXPECT_EQ(popup.At(9.5), Value{1});  // choices step, they do not blend
    EXPECT_EQ(popup.At(10), Value{3});

    // In order: no frame, a frame that is no number, two keys on one frame, no value, and a
    // negative frame.
    for (const char* bad : {"0@", "0@x", "10@0,20@0", "@3", "0@-1"}) {
        EXPECT_THROW(Track::Parse(angle, bad), ToolError) << bad;
    }
}

TEST(Keyframes, CompletionCurveEndsExactly) {
    // The arguments are the frame index and the frame count, and the last frame is count - 1, so
    // frame 1 of 5 lies at t = 1/4.
    EXPECT_EQ(CompletionAt(0, 5, Easing::Linear), 0.0);
    EXPECT_EQ(CompletionAt(1, 5, Easing::Linear), 25.0);
    EXPECT_EQ(CompletionAt(4, 5, Easing::Linear), 100.0);
    // Here t is 1/2: ease-in gives t squared, 25 percent, and ease-out mirrors it with 75.
    // Ease-in-out at t = 1/4 gives 2 * t * t, 12.5 percent.
    EXPECT_EQ(CompletionAt(1, 3, Easing::EaseIn), 25.0);
    EXPECT_EQ(CompletionAt(1, 3, Easing::EaseOut), 75.0);
    EXPECT_EQ(CompletionAt(1, 5, Easing::EaseInOut), 12.5);
    EXPECT_EQ(CompletionAt(3, 5, Easing::EaseInOut), 87.5);
    for (const Easing e : {Easing::EaseIn, Easing::EaseOut, Easing::EaseInOut}) {
        // Exact equality is intended: a final value just under 100 would leave a transition
        // visibly unfinished on its last frame.
        EXPECT_EQ(CompletionAt(0, 7, e), 0.0);
        EXPECT_EQ(CompletionAt(6, 7, e), 100.0);
    }
    EXPECT_EQ(ParseEasing("Ease-In-Out"), Easing::EaseInOut);
    EXPECT_THROW(ParseEasing("bounce"), ToolError);
}

TEST(ImageFiles, RoundTripPerFormatAndDepth) {
    TempDir dir;
    struct Case { const char* name; int bits; bool exact; };
    const Case cases[] = {{"a.png", 8, true}, {"a16.png", 16, true}, {"a.tif", 8, true}, {"a16.tif", 16, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The odd width and height expose mistakes in row length or padding that a round size
        // could hide.
        const Image image = Ramp(37, 11, c.bits);
        WriteImage(dir / c.name, image);
        const Image back = ReadImage(dir / c.name);
        EXPECT_EQ(back.bits, c.bits);
        EXPECT_TRUE(SamePixels(image, back));
    }
    // EXR stores premultiplied half floats: opaque pixels come back exactly.
    Image opaque = Ramp(16, 4, 16);
    // With full alpha, premultiplying changes nothing, which leaves the half-float rounding as the
    // only loss.
    for (Pixel16& p : opaque.p16) p.alpha = 32768;
    WriteImage(dir / "a.exr", opaque);
    const Image exr = ReadImage(dir / "a.exr");
    EXPECT_EQ(exr.bits, 16);
    for (size_t i = 0; i < opaque.PixelCount(); ++i) {
        ASSERT_EQ(exr.p16[i].alpha, 32768);
        // Between 0.5 and 1 a half float steps by 1/2048, which is 16 of the 32768 levels, so
        // rounding moves a value by at most 8.
        ASSERT_LE(std::abs(exr.p16[i].red - opaque.p16[i].red), 8) << i;  // half has 11 bits
    }
    EXPECT_EQ(dir.Files().size(), 5u);  // no temporary files left
}

TEST(ImageFiles, NoAlphaReadsOpaqueAndJpegHasNoAlpha) {
    TempDir dir;
    Image image = Ramp(8, 8, 8);
    // JPEG cannot store alpha, so the input is made opaque first. The colours are not compared
    // because the format is lossy.
    for (Pixel8& p : image.p8) p.alpha = 255;
    WriteImage(dir / "a.jpg", image);
    EXPECT_FALSE(ImageFormatHoldsAlpha(dir / "a.jpg"));
    EXPECT_TRUE(ImageFormatHoldsAlpha(dir / "a.png"));
    const Image back = ReadImage(dir / "a.jpg");
    for (const Pixel8& p : back.p8) ASSERT_EQ(p.alpha, 255);
    // 16-bit frames go to JPEG as 8-bit.
    WriteImage(dir / "b.jpg", ConvertDepth(image, 16));
    // The depth is read back from the file, since the Image passed in was 16-bit.
    EXPECT_EQ(ProbeImage(dir / "b.jpg").bits, 8);
}

TEST(ImageFiles, BadFilesNameTheProblem) {
    TempDir dir;
    WriteImage(dir / "good.png", Ramp(64, 64, 8));
    std::ifstream in(dir / "good.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Half the bytes keep the PNG header, so the file is recognised and fails only at the pixels,
    // unlike text.png. The unnamed stream is closed at the end of the statement, so the data is on
    // file before ReadImage opens it.
    std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(dir / "text.png") << "not an image";
    struct Case { std::string path; std::string reason; };
    const Case cases[] = {{dir / "missing.png", "no such file"},
                          {dir / "text.png", "not a readable image"},
                          {dir / "cut.png", "cannot read the pixels"},
                          {dir / "", "is a directory"}};
    for (const Case& c : cases) {
        try {
            ReadImage(c.path);
            ADD_FAILURE() << c.path;
        } catch (const ToolError& e) {
            EXPECT_EQ(e.thing(), c.path);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
        }
    }
    EXPECT_THROW(WriteImage(dir / "a.unknownext", Ramp(2, 2, 8)), ToolError);
}

TEST(AtomicOutput, TemporaryFileOnlyBecomesTheTargetOnCommit) {
    TempDir dir;
    const std::string target = dir / "out.png";
    {
        // The inner block ends without Commit, so the destructor has to remove both the partial
        // file and its staging directory.
        AtomicFile file(target);
        std::ofstream(file.tempPath()) << "partial";
        // In a private directory beside the target, named after it.
        const fs::path staging = fs::path(file.tempPath()).parent_path();
        EXPECT_EQ(staging.parent_path(), fs::path(target).parent_path());
        // rfind with position 0 is a starts-with test; the rest of the name is left open.
        EXPECT_EQ(staging.filename().string().rfind(".out.png.raycurtain-tmp-", 0), 0u) << staging;
        EXPECT_EQ(fs::status(staging).permissions(), fs::perms::owner_all);
        // The extension has to survive because image writing picks the format from it and refuses
        // an unknown one.
        EXPECT_EQ(fs::path(file.tempPath()).extension(), ".png");
    }
    EXPECT_TRUE(dir.Files().empty());  // abandoned: removed, target never made
    {
        AtomicFile file(target);
        std::ofstream(file.tempPath()) << "whole";
        file.Commit();
    }
    // The listing also shows that the staging directory is gone after a commit.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.png"});

    EXPECT_THROW(CheckOutputPath(dir / "no/such/dir/x.png"), ToolError);
    EXPECT_THROW(CheckOutputPath(dir / ""), ToolError);
    // The target exists by now, so this checks that an existing file is accepted as an output
    // path.
    EXPECT_NO_THROW(CheckOutputPath(target));
    EXPECT_TRUE(SamePath(target, dir / "./out.png"));
    EXPECT_FALSE(SamePath(target, dir / "other.png"));
}

TEST(SequencePatterns, ParseFormatAndReject) {
    const SequencePattern p = SequencePattern::Parse("dir/frame_%04d.png");
    EXPECT_EQ(p.Format(7), "dir/frame_0007.png");
    // The width is a minimum, so larger numbers are written in full and not cut.
    EXPECT_EQ(p.Format(12345), "dir/frame_12345.png");
    EXPECT_EQ(SequencePattern::Parse("f%d.tif").Format(3), "f3.tif");
    EXPECT_FALSE(SequencePattern::Looks("plain.png"));
    // A percent sign alone does not make a pattern; such a name is treated as a plain file.
    EXPECT_FALSE(SequencePattern::Looks("100%.png"));
    EXPECT_THROW(SequencePattern::Parse("a_%04d_%04d.png"), ToolError);
    EXPECT_THROW(SequencePattern::Parse("a_%04d_%s.png"), ToolError);
}

TEST(Sources, SequenceReadsInOrderAndHoldsTheLastFrame) {
    TempDir dir;
    for (int i = 3; i <= 5; ++i) {
        Image image = Image::Make(4, 2, 8);
        // Red carries the file number, so each frame read back tells which file it came from. PNG
        // keeps it exact.
        for (Pixel8& p : image.p8) p = Pixel8{255, static_cast<uint8_t>(i), 0, 0};
        WriteImage(dir / ("s_" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png"), image);
    }
    std::unique_ptr<FrameSource> source = OpenSource(dir / "s_%02d.png");
    EXPECT_EQ(source->width(), 4);
    EXPECT_EQ(source->frameCount(), 3);
    // The numbering starts at 3, yet frames are indexed from 0: indices 0 to 4 give red 3, 4, 5,
    // 5, 5.
    for (const int index : {0, 1, 2, 3, 4}) EXPECT_EQ(source->At(index, 8)->p8[0].red, std::min(index, 2) + 3);
    EXPECT_THROW(OpenSource(dir / "none_%02d.png"), ToolError);
}

TEST(Sinks, AnUnfinishedSequenceRemovesItsFrames) {
    TempDir dir;
    {
        auto sink = OpenSink(dir / "o_%03d.png", 4, 4, 8, FrameRate{24, 1});
        sink->Write(Ramp(4, 4, 8));
        sink->Write(Ramp(4, 4, 8));
        // Staged, not yet under the final names.
        const std::vector<std::string> files = dir.Files();
        // Both frames sit inside one staging directory, so the listing has one entry. ASSERT
        // protects the access to files[0] that follows.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].rfind(".o_%03d.png.raycurtain-tmp-", 0), 0u) << files[0];
    }
    EXPECT_TRUE(dir.Files().empty());
    {
        // The last argument is the number of the first frame, hence o_010.png. Frames get their
        // final names only through Finish.
        auto sink = OpenSink(dir / "o_%03d.png", 4, 4, 8, FrameRate{24, 1}, 10);
        sink->Write(Ramp(4, 4, 8));
        sink->Finish();
    }
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"o_010.png"});
}

TEST(Video, LosslessRoundTripThroughFfmpeg) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not on PATH";
    TempDir dir;
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const std::string path = dir / ("v" + std::to_string(bits) + ".mkv");
        // At 16 bits the second frame holds only levels converted from 8 bits. The odd size of 17
        // by 9 would fail with a pixel format that halves the colour resolution.
        std::vector<Image> frames = {Ramp(17, 9, bits), ConvertDepth(Ramp(17, 9, 8), bits)};
        {
            // The writer gets its own block so that it is finished and destroyed before the file
            // is probed and read.
            VideoWriter writer(path, 17, 9, bits, FrameRate{24, 1});
            for (const Image& f : frames) writer.Write(f);
            writer.Finish();
        }
        EXPECT_EQ(ProbeVideo(path).bits, bits);
        VideoReader reader(path, bits);
        Image frame;
        for (const Image& f : frames) {
            ASSERT_TRUE(reader.Next(frame));
            EXPECT_TRUE(SamePixels(frame, f));
        }
        EXPECT_FALSE(reader.Next(frame));
    }
    {
        VideoWriter abandoned(dir / "gone.mkv", 4, 4, 8, FrameRate{24, 1});
        abandoned.Write(Ramp(4, 4, 8));
    }
    EXPECT_FALSE(fs::exists(dir / "gone.mkv"));
    // This count must come before junk.mp4 is written, and it would also reveal a staging
    // directory left by the abandoned writer.
    EXPECT_EQ(dir.Files().size(), 2u);  // only the two finished videos
    std::ofstream(dir / "junk.mp4") << "junk";
    EXPECT_THROW(ProbeVideo(dir / "junk.mp4"), ToolError);
}

TEST(ProgressLine, ShowsFramesRateAndTimeLeft) {
    // The arguments are frames done, total, elapsed seconds and bar width, where 0 omits the bar.
    // 12 frames in 2 s is 6 fps, so the 36 remaining need 6 s. Once all are done, the elapsed time
    // is shown as the total.
    EXPECT_EQ(Progress::Line(12, 48, 2.0, 0), "12/48 frames  6.0 fps  0:06 left");
    EXPECT_EQ(Progress::Line(5, 10, 1.0, 10), "[#####     ]  5/10 frames  5.0 fps  0:01 left");
    EXPECT_EQ(Progress::Line(48, 48, 8.0, 0), "48/48 frames  6.0 fps  0:08 total");
}

// The one rule for text in messages: short texts stay as they are (controls
// escaped), long ones keep their start and end around a count of what was
// left out, and no cut splits a UTF-8 sequence.
TEST(MessageText, EscapesControlsAndBoundsLongTextAtCharacterStarts) {
    EXPECT_EQ(MessageText("a.png"), "a.png");
    EXPECT_EQ(MessageText("two\nlines\t\x1b[2J"), "two\\nlines\\t\\x1b[2J");
    const std::string name = "frames/" + std::string(5000, 'x') + "/last.png";
    const std::string shown = MessageText(name);
    EXPECT_LE(shown.size(), kMessagePartMax);
    EXPECT_EQ(shown.rfind("frames/xxx", 0), 0u) << shown;
    EXPECT_TRUE(shown.ends_with("xxx/last.png")) << shown;
    const size_t cut = shown.find(" ... ["), resume = shown.find("] ... ");
    ASSERT_NE(resume, std::string::npos) << shown;
    // kept adds the bytes before the marker to those after it; the 6 is the length of "] ... ".
    // The name has no controls to escape, so shown bytes equal original bytes and the count in the
    // marker must be 5016 - kept.
    const size_t kept = cut + (shown.size() - resume - 6);
    EXPECT_EQ(shown.substr(cut, resume + 6 - cut), " ... [" + std::to_string(name.size() - kept) + " bytes left out] ... ");
    // Two-byte and four-byte characters on every side of both cuts.
    for (const std::string unit : {"\xc3\xa9", "\xf0\x9f\x8e\xac"}) {
        // Four paddings shift the text through every alignment of a four-byte character. The text
        // must stay longer than kMessagePartMax, or there is no marker for the searches below to
        // find.
        for (size_t pad = 0; pad < 4; ++pad) {
            std::string text(pad, 'p');
            while (text.size() < 3000) text += unit;
            const std::string bounded = MessageText(text);
            const std::string head = bounded.substr(0, bounded.find(" ... ["));
            const std::string tail = bounded.substr(bounded.find("] ... ") + 6);
            // The padding sits only at the start, so it is subtracted from the head but not from
            // the tail. A remainder means that a cut went through a character.
            EXPECT_EQ((head.size() - pad) % unit.size(), 0u) << "pad " << pad;
            EXPECT_EQ(tail.size() % unit.size(), 0u) << "pad " << pad;
        }
    }
}
