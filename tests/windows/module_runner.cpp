// Loads an effect module as a host does (property list read from the file
// first, then the library loaded and its entry point resolved by the name
// the list gives) and checks what it answers. The same program is built for
// Linux and for Windows: the Linux build writes a transcript of everything
// the module answers and renders (--write-transcript), and the Windows build,
// run under wine, checks its own transcript against that file line by line,
// so the DLL is held to the same bits as the Linux module.
//
// Usage: zt_module_runner --module FILE [--pipl FILE] [--transcript FILE] [gtest flags]
//        zt_module_runner --module FILE --write-transcript FILE
#include "standin/host.h"
#include "standin/pe_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using standin::Depth;
using standin::Effect;
using standin::Frame;
using standin::Host;
using standin::Module;

// An empty string means the option was not given. The tests read these fields directly, so main
// fills them all before RUN_ALL_TESTS, and an empty pipl or transcript leaves out the comparison
// that needs it.
struct Options {
    std::string module;
    std::string pipl;             // expected property list bytes
    std::string transcript;       // expected transcript (from the Linux build)
    std::string writeTranscript;  // write mode: where to put this build's transcript
};

Options gOptions;
// Set by main before the transcript is written or any test runs. LoadedModule dereferences it
// without a check, so nothing may call that earlier, for example from a static initializer.
std::optional<Module> gModule;

// Parameter numbers count from 1 while the vector returned by Effect::params() counts from 0,
// hence the "- 1" wherever that vector is indexed: Direction, number 5, is params()[4].
enum Index : int32_t {
    kCompletion = 1,
    kCenter = 2,
    kIntensity = 3,
    kShape = 4,
    kDirection = 5,
    kColorFromSource = 6,
    kColor = 7,
    kReverse = 8
};
// These are popup values, counted from 1 in the order of the choice texts "Doors", "Round",
// "Square". They are also printed in the "rules" lines, so renumbering changes the transcript.
enum Shape : int32_t { kDoors = 1, kRound = 2, kSquare = 3 };

// The host's sine and cosine, the same bits on every platform. The system
// libraries' are not: the Windows runtime's differ from the Linux ones by an
// ulp for a fraction of a percent of arguments, which would make the two
// hosts hand the module different rotations. Quadrant reduction by pi/2 in
// three parts, then the classic minimax kernels; plain double arithmetic only
// (this file is built with exact floating point).
double ReducedSin(double x) {
    // Only accurate for the reduced range, about -pi/4 to pi/4, which PortableSinCos guarantees.
    // The nesting of the polynomial fixes the order of roundings, so regrouping terms that are
    // equal on paper can change the last bit.
    const double z = x * x;
    const double r = 8.33333333332248946124e-03 +
                     z * (-1.98412698298579493134e-04 +
                          z * (2.75573137070700676789e-06 + z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
    // The small correction is added to x last, so the result keeps nearly all the precision of x,
    // and an x of 0 gives exactly 0.
    return x + z * x * (-1.66666666666666324348e-01 + z * r);
}
double ReducedCos(double x) {
    // Same range and same rule about regrouping as ReducedSin. Here r already carries one factor
    // z, so z * r below starts with the fourth-power term, about x^4 / 24.
    const double z = x * x;
    const double r =
        z * (4.16666666666666019037e-02 +
             z * (-1.38888888888741095749e-03 +
                  z * (2.48015872894767294178e-05 +
                       z * (-2.75573143513906633035e-07 + z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
    return 1.0 - (0.5 * z - z * r);
}
// (sin, cos) of x; quadrant q = round(x / (pi/2)), exact for |q| < 2^20.
std::pair<double, double> PortableSinCos(double x) {
    // NaN and infinities have no quadrant and could not be cast to an integer below. The limit of
    // 1e6 keeps q near 636620 at most, under 2^20 = 1048576. Arguments that take this branch get
    // the system library's bits, so the same-bits promise covers only those within the limit.
    if (!std::isfinite(x) || std::fabs(x) > 1.0e6) return {std::sin(x), std::cos(x)};
    // The factor is 2 / pi. Worked example: x = 2.0 gives 1.273, so q = 1 and r = 2.0 - 1.5708 =
    // 0.4292; case 1 then returns (cos r, -sin r) = (0.9093, -0.4161), which is the sine and
    // cosine of 2.
    const double q = std::nearbyint(x * 6.36619772367581382433e-01);
    // The largest part of pi/2 has to go first: its product with q is exact, so the cancellation
    // leaves a clean remainder for the two smaller parts to correct. Folding the three into one
    // constant would lose low bits of r near multiples of pi/2.
    const double r = ((x - q * 1.57079632673412561417e+00) - q * 6.07710050630396597660e-11) - q * 2.02226624879595063154e-21;
    const double s = ReducedSin(r);
    const double c = ReducedCos(r);
    // Masking with 3 also works for negative q in two's complement: q = -1 becomes 3, so x = -pi/2
    // takes the default branch and gives a sine of -1 and a cosine of about 0.
    switch (static_cast<int64_t>(q) & 3) {
        case 0: return {s, c};
        case 1: return {c, -s};
        case 2: return {-s, -c};
        default: return {-c, s};
    }
}
double PortableSin(double x) { return PortableSinCos(x).first; }
double PortableCos(double x) { return PortableSinCos(x).second; }

// Every host of this runner uses the portable sine and cosine.
struct RunnerHost : Host {
    // The two functions are replaced in the constructor, before an Effect can be created on this
    // host, so the module has no chance to see the system versions.
    explicit RunnerHost(unsigned threads) : Host(threads) {
        utilities().HostSin = PortableSin;
        utilities().HostCos = PortableCos;
    }
};

std::vector<uint8_t> ReadBytes(const std::string& path) {
    // Binary mode matters on Windows, where text mode would turn CR LF pairs into LF and stop at a
    // 0x1A byte. An empty file yields an empty vector; only a failure to open throws.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw standin::HostError("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Hex(const void* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first and bytes in memory order, so the byte 0x3F is written "3f".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// Eight upper-case digits with leading zeros. Callers cast signed fields to uint32_t first, so -1
// appears as FFFFFFFF and each bit of the field shows in the transcript.
std::string Word(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// Control characters escaped, so that the About text's carriage returns
// cannot break the line-oriented transcript.
std::string Quoted(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        // Plain char may be signed; without this cast a byte such as 0xE9 would be negative, count
        // as below 0x20 and be printed sign-extended, overflowing the intended two digits.
        const auto u = static_cast<unsigned char>(*c);
        // The quote and the backslash are escaped too, so that different texts cannot produce the
        // same quoted form. A carriage return becomes the four characters \x0D.
        if (u < 0x20 || u == '"' || u == '\\' || u >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
            out += escaped;
        } else {
            out += *c;
        }
    }
    return out + "\"";
}

// FNV-1a over the visible pixels of a frame, channels in record order, 16-bit
// channels little-endian; row padding is not part of the picture.
uint64_t Digest(const Frame& frame) {
    uint64_t hash = 0xcbf29ce484222325ull;
    // The order is what makes this the 1a variant: xor the byte in first, then multiply, with
    // unsigned overflow wrapping modulo 2^64. Swapping the two steps changes every digest.
    auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    };
    for (int32_t y = 0; y < frame.height(); ++y) {
        for (int32_t x = 0; x < frame.width(); ++x) {
            if (frame.depth() == Depth::Bits8) {
                const Pixel8& p = frame.Row8(y)[x];
                // The channels are named one by one instead of hashing the struct's memory, so the
                // digest does not depend on its layout.
                for (uint8_t c : {p.alpha, p.red, p.green, p.blue}) mix(c);
            } else {
                const Pixel16& p = frame.Row16(y)[x];
                for (uint16_t c : {p.alpha, p.red, p.green, p.blue}) {
                    // The bytes are split by shifts, so the machine's byte order plays no part:
                    // 0x1234 is mixed as 34, then 12.
                    mix(static_cast<uint8_t>(c & 0xFF));
                    mix(static_cast<uint8_t>(c >> 8));
                }
            }
        }
    }
    return hash;
}

// A small layer with colour ramps, a few translucent and transparent pixels
// and padded rows.
Frame MakeLayer(int32_t width, int32_t height, Depth depth) {
    // Width and height must both be at least 2, because the ramps below divide by width - 1 and
    // height - 1.
    Frame frame(width, height, depth, 3);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Pixels with (x + 2y) divisible by 7 get their own alpha and the rest are opaque. For
            // instance (0, 0) gets 0, (7, 0) gets 203 and (1, 3) gets 29 + 159 = 188.
            const auto alpha = static_cast<uint32_t>((x + 2 * y) % 7 == 0 ? (x * 29 + y * 53) % 256 : 255);
            // The ramp runs over the full range: at width 24, x = 0 gives 0 and x = 23 gives 255.
            const auto red = static_cast<uint32_t>(x * 255 / (width - 1));
            const auto green = static_cast<uint32_t>(y * 255 / (height - 1));
            const auto blue = static_cast<uint32_t>((x * y * 13 + 40) % 256);
            if (depth == Depth::Bits8) {
                frame.Row8(y)[x] = Pixel8{static_cast<uint8_t>(alpha), static_cast<uint8_t>(red),
                                          static_cast<uint8_t>(green), static_cast<uint8_t>(blue)};
            } else {
                // 0..32768, with low bits the 8-bit picture does not have.
                auto deep = [x, y](uint32_t v) {
                    // Full value is a separate case because 255 * 128 is only 32640, short of the
                    // 16-bit maximum of 32768. Other values get low bits that vary with position:
                    // 100 at x + y = 5 becomes 12805. A zero channel also picks up x + y, so it is
                    // exactly 0 only where that sum is a multiple of 128.
                    return static_cast<uint16_t>(v == 255 ? 32768 : v * 128 + static_cast<uint32_t>(x + y) % 128);
                };
                frame.Row16(y)[x] = Pixel16{deep(alpha), deep(red), deep(green), deep(blue)};
            }
        }
    }
    return frame;
}

// One render to perform. An empty optional means that RenderLine does not touch the parameter, so
// the case runs with the value the module registered itself.
struct RenderCase {
    std::string name;
    Shape shape = kRound;
    bool reverse = false;
    Depth depth = Depth::Bits8;
    double completion = 0.0;    // percent
    double intensity = 100.0;   // percent
    double direction = 0.0;     // degrees; not set for Round
    bool colorFromSource = false;
    std::optional<Pixel8> color;
    std::optional<std::pair<double, double>> center;  // full-resolution layer pixels
    standin::RenderSettings settings;
};

// All twelve kernels (shape x direction x depth), each in three settings:
// high quality with the defaults; draft with every control moved; and half
// resolution with non-square pixels on part of the frame. Plus the copy at
// 0 % and the clear at 100 %.
std::vector<RenderCase> RenderCases() {
    // Yields 36 kernel cases, 80 direction cases and 4 edge cases, 120 in all. Transcripts are
    // compared by line position, so inserting, removing or reordering cases makes an existing
    // transcript file differ from that point on.
    std::vector<RenderCase> cases;
    const std::pair<Shape, const char*> shapes[] = {{kDoors, "doors"}, {kRound, "round"}, {kSquare, "square"}};
    for (const auto& [shape, shapeName] : shapes) {
        for (bool reverse : {false, true}) {
            for (Depth depth : {Depth::Bits8, Depth::Bits16}) {
                // Gives names such as "doors-rev-16". The name is part of the transcript line, so
                // renaming a case counts as a difference too.
                const std::string stem = std::string(shapeName) + (reverse ? "-rev-" : "-fwd-") +
                                         (depth == Depth::Bits8 ? "8" : "16");
                RenderCase a;
                a.name = stem + "-high-defaults";
                a.shape = shape;
                a.reverse = reverse;
                a.depth = depth;
                a.completion = 35.0;
                a.settings.quality = 1;
                cases.push_back(a);

                // Starts as a copy of a and so inherits shape, direction of travel and depth; all
                // the values that should differ have to be set again here.
                RenderCase b = a;
                b.name = stem + "-draft-moved";
                b.completion = 70.0;
                b.intensity = 250.0;
                b.direction = 30.0;
                b.colorFromSource = true;
                b.center = std::make_pair(5.5, 7.25);
                b.settings.quality = 0;
                cases.push_back(b);

                // Copied from a, not from b, so it keeps quality 1 and leaves Color from Source
                // off while an explicit colour is set.
                RenderCase c = a;
                c.name = stem + "-half-aspect-extent";
                c.completion = 50.0;
                c.intensity = 60.0;
                c.direction = -45.0;
                // Channel order is alpha, red, green, blue, as in MakeLayer: a colour with alpha
                // 200, not an opaque one.
                c.color = Pixel8{200, 40, 200, 90};
                c.center = std::make_pair(30.0, 10.0);
                c.settings.downsampleX = Rational{1, 2};
                c.settings.downsampleY = Rational{1, 2};
                c.settings.pixelAspect = Rational{3, 2};
                c.settings.extent = Rect{3, 2, 20, 15};
                cases.push_back(c);
            }
        }
    }
    // A sweep of directions: the angle reaches the frame through the host's
    // sine and cosine, so these cases also pin the host services down.
    for (const auto& [shape, shapeName] : {shapes[0], shapes[2]}) {
        for (int32_t step = 0; step < 40; ++step) {
            RenderCase sweep;
            // Runs from -720 degrees at step 0 to 750.3 at step 39, just over two turns each way
            // and through zero between steps 19 (-3.7) and 20 (34.0). Round is left out of the
            // sweep because RenderLine sets no direction for it.
            sweep.direction = -720.0 + 37.7 * step;
            sweep.name = std::string(shapeName) + "-fwd-8-direction-" + std::to_string(step);
            sweep.shape = shape;
            sweep.completion = 40.0;
            cases.push_back(sweep);
        }
    }
    for (Depth depth : {Depth::Bits8, Depth::Bits16}) {
        const std::string bits = depth == Depth::Bits8 ? "8" : "16";
        for (double completion : {0.0, 100.0}) {
            RenderCase edge;
            // Comparing a double with == is reliable here, since the value is one of the two
            // literals in the loop and not the result of arithmetic.
            edge.name = "round-fwd-" + bits + (completion == 0.0 ? "-copy-at-0" : "-clear-at-100");
            edge.depth = depth;
            edge.completion = completion;
            cases.push_back(edge);
        }
    }
    return cases;
}

// Renders one case on a fresh instance; the digest line of the transcript.
std::string RenderLine(Host& host, const Module& module, const RenderCase& c) {
    // A new Effect for each case keeps one case's parameter values from leaking into the next;
    // only the host is shared. The line for a case therefore does not depend on which cases ran
    // before it.
    Effect effect(host, module);
    effect.SetPopup(kShape, c.shape);
    // Direction is disabled for Round, as the interface rules test checks, so a user could not
    // move it there either.
    if (c.shape != kRound) effect.SetAngle(kDirection, c.direction);
    effect.SetSlider(kCompletion, c.completion);
    effect.SetSlider(kIntensity, c.intensity);
    effect.SetCheckbox(kColorFromSource, c.colorFromSource);
    if (c.color) effect.SetColor(kColor, *c.color);
    if (c.center) effect.SetPoint(kCenter, c.center->first, c.center->second);
    effect.SetCheckbox(kReverse, c.reverse);

    const Frame input = MakeLayer(24, 18, c.depth);
    Frame output(24, 18, c.depth);
    // A failing code does not stop the run: it goes into the line along with the digest of
    // whatever the output frame holds, so that both builds can be compared on failures as well.
    const HostErr code = effect.Render(input, output, c.settings);
    char digest[24];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(Digest(output)));
    // The test EveryCaseRendersAndTheCornerCasesAreExact searches for " code=0 " with both spaces,
    // so the fields around the code must stay separated this way.
    return "render " + c.name + " code=" + std::to_string(code) + " digest=" + digest;
}

std::string ParamLine(const standin::ParamInfo& info) {
    const ParamDef& d = info.registered;
    std::ostringstream line;
    // Prints both the name in the registered record and the name the host shows.
    line << "param " << info.index << " id=" << d.id << " type=" << d.type << " flags=" << Word(d.flags)
         << " ui=" << Word(d.uiFlags) << " name=" << Quoted(d.name) << " shown-as=" << Quoted(info.name.c_str());
    // The type decides which member of the union is valid, so each branch may read only its own.
    switch (d.type) {
        case ParamTypeSlider: {
            const SliderValue& s = d.u.slider;
            line << " value=" << Word(static_cast<uint32_t>(s.value)) << " valid=" << Word(static_cast<uint32_t>(s.validMin))
                 << ".." << Word(static_cast<uint32_t>(s.validMax)) << " slider="
                 << Word(static_cast<uint32_t>(s.sliderMin)) << ".." << Word(static_cast<uint32_t>(s.sliderMax))
                 << " default=" << Word(static_cast<uint32_t>(s.dflt)) << " precision=" << s.precision
                 << " display=" << s.displayFlags << " texts=" << Quoted(s.valueText) << Quoted(s.unitText);
            break;
        }
        case ParamTypeAngle:
            line << " value=" << Word(static_cast<uint32_t>(d.u.angle.value))
                 << " default=" << Word(static_cast<uint32_t>(d.u.angle.dflt));
            break;
        case ParamTypeCheckbox:
            // int{} makes the default stream as a number even if the field has a character-sized
            // type. A null label is spelled out, since Quoted needs a real string.
            line << " value=" << d.u.checkbox.value << " default=" << int{d.u.checkbox.dflt}
                 << " label=" << Quoted(d.u.checkbox.label != nullptr ? d.u.checkbox.label : "(null)");
            break;
        case ParamTypeColor:
            line << " value=" << Hex(&d.u.color.value, sizeof(Pixel8)) << " default=" << Hex(&d.u.color.dflt, sizeof(Pixel8));
            break;
        case ParamTypePoint:
            line << " value=" << Word(static_cast<uint32_t>(d.u.point.xValue)) << ","
                 << Word(static_cast<uint32_t>(d.u.point.yValue)) << " option=" << int{d.u.point.option}
                 << " default=" << Word(static_cast<uint32_t>(d.u.point.xDflt)) << ","
                 << Word(static_cast<uint32_t>(d.u.point.yDflt));
            break;
        case ParamTypePopup:
            line << " value=" << d.u.popup.value << " choices=" << d.u.popup.numChoices
                 << " default=" << d.u.popup.dflt
                 << " texts=" << Quoted(d.u.popup.choices != nullptr ? d.u.popup.choices : "(null)");
            break;
        default:
            // A type without a branch of its own is dumped as raw union bytes, so a difference in
            // it still shows up.
            line << " value=" << Hex(&d.u, sizeof d.u);
            break;
    }
    return line.str();
}

// Everything that must come out the same on every platform, one fact a line.
std::vector<std::string> Transcript(const Module& module, unsigned threads) {
    std::vector<std::string> lines;
    const standin::PropertyList& list = module.properties();
    lines.push_back("property-list " + Hex(list.raw.data(), list.raw.size()));

    RunnerHost host(threads);
    {
        // Lives in its own block so that this instance is gone before the render cases create
        // theirs. The parameter lines are taken before the popup and checkbox are changed below.
        Effect effect(host, module);
        const OutputRecord& global = effect.globalSetup();
        lines.push_back("global-setup version=" + Word(global.version) + " flags=" + Word(global.flags) +
                        " flags2=" + Word(global.flags2));
        for (const standin::ParamInfo& info : effect.params()) lines.push_back(ParamLine(info));
        lines.push_back("about " + Quoted(effect.About().c_str()));
        for (int32_t shape : {kDoors, kRound, kSquare}) {
            for (bool fromSource : {false, true}) {
                effect.SetPopup(kShape, shape);
                effect.SetCheckbox(kColorFromSource, fromSource);
                // Six lines, one for each shape with each checkbox state. at() throws when the
                // module registered too few parameters, which ends the run with an exception
                // instead of reading past the vector.
                lines.push_back("rules shape=" + std::to_string(shape) + " from-source=" + (fromSource ? "1" : "0") +
                                " direction=" + (effect.params().at(kDirection - 1).enabled ? "on" : "off") +
                                " color=" + (effect.params().at(kColor - 1).enabled ? "on" : "off"));
            }
        }
    }
    for (const RenderCase& c : RenderCases()) lines.push_back(RenderLine(host, module, c));
    return lines;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw standin::HostError("cannot read the transcript " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Accepts a transcript whose line ends became CR LF on the way. No content is lost,
        // because Quoted writes a carriage return inside a text as \x0D.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Written beside the destination and renamed into place, so that a failed
// run never leaves a partial transcript for the other build to compare with.
int WriteTranscript(const std::vector<std::string>& lines, const std::string& path) {
    const std::string temporary = path + ".tmp";
    {
        // Binary mode keeps '\n' as a single byte on Windows, so both builds write the same line
        // ends.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines) out << line << '\n';
        // Closed before the stream is tested, because the last buffered data is written only now
        // and a full disk may not show up until then.
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            std::fprintf(stderr, "zt_module_runner: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    std::error_code error;
    // The temporary file is in the same directory as the destination, so this is a rename within
    // one file system and it replaces an existing transcript. The error_code overload reports
    // failure without throwing, leaving room to remove the temporary file.
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        std::fprintf(stderr, "zt_module_runner: cannot move %s into place: %s\n", temporary.c_str(),
                     error.message().c_str());
        return 1;
    }
    return 0;
}

// ---- Checks --------------------------------------------------------------

const Module& LoadedModule() { return *gModule; }

TEST(ModuleFile, PropertyListIsReadBeforeLoading) {
    // Read again from the file here, then compared with the list that the loaded module holds, so
    // the two ways of getting it must agree byte for byte.
    const standin::PropertyList list = standin::ReadPropertyList(gOptions.module);
    EXPECT_EQ(list.raw.size(), 326u);
    EXPECT_EQ(list.raw, LoadedModule().properties().raw);
    EXPECT_EQ(list.kind, "eFKT");
    EXPECT_EQ(list.name, "ZT Raycurtain");
    EXPECT_EQ(list.matchName, "ZT Raycurtain");
    EXPECT_EQ(list.category, "$$$/HX/Effect/Category/Transition=Transition");
    EXPECT_EQ(list.entryPoint, ENTRY_POINT_NAME);
    EXPECT_EQ(list.version, 0x000B0600u);
    EXPECT_EQ(list.flags, 0x06000040u);
    EXPECT_EQ(list.flags2, 0x08000000u);
    if (!gOptions.pipl.empty()) {
        EXPECT_EQ(list.raw, ReadBytes(gOptions.pipl)) << "the module carries other bytes than " << gOptions.pipl;
    }
#ifdef _WIN32
    // A Windows host finds it as resource "PIPL" 16000, English (United States).
    const std::vector<uint8_t> image = ReadBytes(gOptions.module);
    EXPECT_EQ(standin::PEMachine(image), standin::kPeMachineX8664);
    EXPECT_EQ(standin::FindPEResource(image, "PIPL", 16000, 1033), list.raw);
#endif
}

TEST(PortableTrig, AgreesWithTheSystemLibraryToAnUlpOrSo) {
    // Exact equality is right at zero: the reduction leaves r = 0, and the kernels then return 0
    // and 1 without rounding.
    EXPECT_EQ(PortableSin(0.0), 0.0);
    EXPECT_EQ(PortableCos(0.0), 1.0);
    double worst = 0.0;
    for (int32_t i = -200000; i <= 200000; ++i) {
        const double x = i * 0.0031;  // -620 .. 620 radians, every quadrant
        // Two platforms with the same bits could still share a wrong result, so the values are
        // held against the system library as well. The error is absolute; the limit of 5e-16 is
        // between four and five spacings of doubles just below 1.
        worst = std::max({worst, std::fabs(PortableSin(x) - std::sin(x)), std::fabs(PortableCos(x) - std::cos(x))});
    }
    EXPECT_LT(worst, 5e-16);
}

TEST(EntryPoint, GlobalSetupKeepsHostBitsAndMatchesThePropertyList) {
    const standin::PropertyList& list = LoadedModule().properties();
    InputRecord input{};
    OutputRecord output{};
    // Filled in advance to tell overwriting from merging. The version must be replaced outright,
    // while the bits already in flags and flags2 must survive: 0x06000040 with bit 0 set has to
    // come back as 0x06000041.
    output.version = 0xDEADBEEFu;
    output.flags = 0x00000001u;
    output.flags2 = 0x00000100u;
    ASSERT_EQ(LoadedModule().entry()(CommandGlobalSetup, &input, &output, nullptr, nullptr), 0);
    EXPECT_EQ(output.version, list.version);
    EXPECT_EQ(output.flags, list.flags | 0x00000001u);
    EXPECT_EQ(output.flags2, list.flags2 | 0x00000100u);
}

TEST(EntryPoint, UnservedCommandsReturnZeroAndWriteNothing) {
    // 11, 13 and 14 are missing here because the next test expects an error from them. The last
    // two values try the largest signed and unsigned numbers.
    for (uint32_t command : {2u, 3u, 5u, 6u, 7u, 8u, 9u, 10u, 12u, 15u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        InputRecord input{};
        OutputRecord output;
        // A nonzero pattern reveals writes of zero as well, which a cleared record would hide. The
        // copy is made with memcpy because memcmp also looks at padding bytes, which plain
        // assignment need not preserve.
        std::memset(&output, 0xA5, sizeof output);
        OutputRecord before;
        std::memcpy(&before, &output, sizeof output);
        EXPECT_EQ(LoadedModule().entry()(command, &input, &output, nullptr, nullptr), 0) << command;
        EXPECT_EQ(std::memcmp(&output, &before, sizeof output), 0) << command;
    }
}

TEST(EntryPoint, SuiteCommandsWithoutABasicSuiteAreInternalFailures) {
    for (uint32_t command : {11u, 13u, 14u}) {
        // With zeroed records and null pointers the module has to notice the lack of a suite
        // before it uses one; calling through a null pointer would crash the runner instead of
        // failing the test.
        InputRecord input{};  // no basic suite, no services: nothing may be called
        OutputRecord output{};
        EXPECT_EQ(LoadedModule().entry()(command, &input, &output, nullptr, nullptr), HostErrInternal) << command;
    }
}

TEST(Parameters, RegisteredInIndexOrder) {
    RunnerHost host(1);
    Effect effect(host, LoadedModule());
    struct Expected {
        const char* name;
        int32_t type;
        uint32_t flags;
    };
    const Expected expected[] = {
        {"Completion", ParamTypeSlider, 0},      {"Center", ParamTypePoint, 0},
        {"Intensity", ParamTypeSlider, 0},       {"Shape", ParamTypePopup, 0x42},
        {"Direction", ParamTypeAngle, 0x20},     {"Color from Source", ParamTypeCheckbox, 0x42},
        {"Color", ParamTypeColor, 0x20},         {"Reverse Transition", ParamTypeCheckbox, 0},
    };
    // Has to be an ASSERT: with fewer parameters than expected, the loop below would index past
    // the end of the vector.
    ASSERT_EQ(effect.params().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const standin::ParamInfo& info = effect.params()[i];
        EXPECT_EQ(info.index, static_cast<int32_t>(i + 1));
        EXPECT_EQ(info.registered.id, static_cast<int32_t>(i + 1));
        EXPECT_EQ(info.name, expected[i].name);
        EXPECT_EQ(info.type, expected[i].type) << expected[i].name;
        EXPECT_EQ(info.registered.flags, expected[i].flags) << expected[i].name;
        EXPECT_EQ(info.registered.uiFlags, 0u) << expected[i].name;
    }
    EXPECT_EQ(effect.params()[3].choices, (std::vector<std::string>{"Doors", "Round", "Square"}));
}

TEST(Parameters, InterfaceRulesFollowShapeAndColorSource) {
    RunnerHost host(1);
    Effect effect(host, LoadedModule());
    struct Case {
        int32_t shape;
        bool fromSource;
        bool directionOn;
        bool colorOn;
    };
    const Case cases[] = {
        {kDoors, false, true, true},  {kRound, false, false, true},  {kSquare, false, true, true},
        {kDoors, true, true, false},  {kRound, true, false, false},  {kSquare, true, true, false},
    };
    // All cases run on one instance in sequence, so the rules must also switch a control back on:
    // Direction goes off for Round and has to return for Square.
    for (const Case& c : cases) {
        effect.SetPopup(kShape, c.shape);
        effect.SetCheckbox(kColorFromSource, c.fromSource);
        EXPECT_EQ(effect.params()[kDirection - 1].enabled, c.directionOn) << c.shape << " " << c.fromSource;
        EXPECT_EQ(effect.params()[kColor - 1].enabled, c.colorOn) << c.shape << " " << c.fromSource;
    }
    // Checked while the effect still exists, so suites acquired during the changes must already
    // have been released and not merely dropped at teardown.
    EXPECT_EQ(host.OutstandingSuites(), 0);
}

TEST(About, FiveLinesWithThePlatformLabel) {
    RunnerHost host(1);
    Effect effect(host, LoadedModule());
    const std::string text = effect.About();
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Splitting at the carriage return keeps an empty line between two separators, which is how
    // lines[3] can be "". A separator at the very end would not add a sixth line.
    for (std::string line; std::getline(in, line, '\r');) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "Quorvane 1.8.4");
    EXPECT_EQ(lines[1], "ZT Raycurtain, v1.6  (Wintel x64)");
    EXPECT_FALSE(lines[2].empty());
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "Wipe layer with edge warp simulating lightrays.");
}

TEST(Renders, SameBitsOnOneThreadAndOnSeveral) {
    RunnerHost one(1);
    RunnerHost several(4);
    for (const RenderCase& c : RenderCases()) {
        // Compares the error code as well as the digest. Two equal failures would pass here; that
        // each case returns 0 is checked by the next test.
        EXPECT_EQ(RenderLine(one, LoadedModule(), c), RenderLine(several, LoadedModule(), c));
    }
}

TEST(Renders, EveryCaseRendersAndTheCornerCasesAreExact) {
    RunnerHost host(1);
    for (const RenderCase& c : RenderCases()) {
        const std::string line = RenderLine(host, LoadedModule(), c);
        EXPECT_NE(line.find(" code=0 "), std::string::npos) << line;
    }
    // At 0 % the output is the input; at 100 % it is cleared.
    for (Depth depth : {Depth::Bits8, Depth::Bits16}) {
        Effect effect(host, LoadedModule());
        const Frame input = MakeLayer(24, 18, depth);
        Frame output(24, 18, depth);
        // No parameter is set first, so this also depends on Completion being registered with 0 %.
        ASSERT_EQ(effect.Render(input, output, {}), 0);
        EXPECT_EQ(Digest(output), Digest(input));
        effect.SetSlider(kCompletion, 100.0);
        // The output still holds the copied input from the render above, so a module that returned
        // 0 without writing anything would fail the digest check.
        ASSERT_EQ(effect.Render(input, output, {}), 0);
        EXPECT_EQ(Digest(output), Digest(Frame(24, 18, depth)));
    }
}

// The heart of the Windows run: the DLL answers and renders exactly what the
// Linux module does.
TEST(Transcript, SameAsTheLinuxBuild) {
    if (gOptions.transcript.empty()) GTEST_SKIP() << "no --transcript given";
    const std::vector<std::string> expected = ReadLines(gOptions.transcript);
    const std::vector<std::string> actual = Transcript(LoadedModule(), 0);
    ASSERT_FALSE(expected.empty()) << gOptions.transcript << " is empty";
    size_t shown = 0;
    // Runs to the longer of the two lengths, so lines that are absent on either side count as
    // differences.
    for (size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
        const std::string want = i < expected.size() ? expected[i] : "(missing)";
        const std::string got = i < actual.size() ? actual[i] : "(missing)";
        // The counter goes up only when the lines differ, because && stops early otherwise. It
        // counts all differences but prints the first 20: with 25 differing lines there are 20
        // detailed failures, and the final check reports 25.
        if (want != got && shown++ < 20) ADD_FAILURE() << "line " << i + 1 << "\n  expected: " << want << "\n  actual:   " << got;
    }
    EXPECT_EQ(shown, 0u) << shown << " lines differ from " << gOptions.transcript;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken the flags it recognises out of argv, so what is left must
    // be this program's own options. Calling it after this loop would make each gtest flag a usage
    // error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string* target = arg == "--module"             ? &gOptions.module
                              : arg == "--pipl"             ? &gOptions.pipl
                              : arg == "--transcript"       ? &gOptions.transcript
                              : arg == "--write-transcript" ? &gOptions.writeTranscript
                                                            : nullptr;
        // Refuses an unknown option and an option without a value after it. If an option is
        // repeated, the last value wins.
        if (target == nullptr || i + 1 >= argc) {
            std::fprintf(stderr,
                         "usage: zt_module_runner --module FILE [--pipl FILE] [--transcript FILE]\n"
                         "       zt_module_runner --module FILE --write-transcript FILE\n");
            return 2;
        }
        *target = argv[++i];
    }
    // Needed in both modes and checked before loading, so even listing the tests requires a
    // module. Exit code 2 stands for wrong usage and 1 for a failure to load or write.
    if (gOptions.module.empty()) {
        std::fprintf(stderr, "zt_module_runner: --module FILE is required\n");
        return 2;
    }
    try {
        gModule.emplace(Module::Load(gOptions.module));
        // Write mode returns here and runs no tests. The transcript is complete in memory before
        // WriteTranscript opens a file, so an exception while rendering leaves the destination
        // untouched.
        if (!gOptions.writeTranscript.empty()) return WriteTranscript(Transcript(*gModule, 0), gOptions.writeTranscript);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zt_module_runner: %s\n", error.what());
        return 1;
    }
    return RUN_ALL_TESTS();
}
