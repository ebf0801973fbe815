// Fuzzes the module through MainEntry, linked in statically: any command
// code, any parameter values, rationals, quality, small worlds of any size
// and extent, any pixels, in both depths; the stand-in host's services as
// they are or replaced by ones that fail with chosen codes, return hostile
// maths values or are missing. Checks the cheap invariants of every command.
//
// Input layout (little-endian, read front to back; missing bytes read 0):
//   u8 selector        command: 0-3 Render, 4 Parameter changed, 5 Update
//                      parameter UI, 6 About / Global setup / Parameter setup,
//                      7 a raw u32 command code follows
//   u8 nulls           bit 0 no InputRecord, 1 no OutputRecord, 2 no
//                      parameter array, 3 no extra (Render's output World)
//   ...                the command's own fields (see the Fuzz* functions)
#include "main_entry.h"
#include "standin/host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace {

// Aborting rather than returning an error is what makes libFuzzer stop and keep the input. The two
// numbers are free context, such as a result code or a pixel position.
[[noreturn]] void Violated(const char* what, long long a = 0, long long b = 0) {
    std::fprintf(stderr, "fuzz_main_entry: invariant violated: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// The condition's source text becomes the message. The do/while wrapper makes each use a single
// statement, so the macro also works as the body of an unbraced if or for.
#define CHECK(cond)                   \
    do {                              \
        if (!(cond)) Violated(#cond); \
    } while (0)
#define CHECKV(cond, a, b)                  \
    do {                                    \
        if (!(cond)) Violated(#cond, a, b); \
    } while (0)

// Sequential reader: fields are taken front to back, zeros once exhausted.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() {
        // The low byte is read in its own statement because the operands of | have no fixed
        // evaluation order. Bytes 34 12 (hex) give 0x1234.
        const uint8_t low = U8();
        return static_cast<uint16_t>(low | U8() << 8);
    }
    uint32_t U32() {
        uint32_t v = 0;
        // Each byte is widened to 32 bits before the shift, so the top byte moved by 24 does not
        // overflow an int.
        for (int i = 0; i < 4; ++i) v |= uint32_t{U8()} << (8 * i);
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// ---- Replaced services -------------------------------------------------------
// The harness runs one input at a time on one thread (no effectRef, so the
// stand-in iterates on the calling thread), so plain globals suffice.

struct Injection {
    // FuzzRender passes the code through NonZero before storing it, since a failure that returned
    // 0 would look like success.
    HostErr code = 0;       // the code a failing service returns (never 0)
    uint32_t period = 0;    // fail every period-th call (0: never)
    uint32_t phase = 0;
    bool write = false;     // a failing sampler still writes its result pixel
    uint32_t calls = 0;
    bool Fails() {
        // Calls are counted from 0 whether or not they fail. With period 3 and phase 4 the calls
        // 1, 4, 7 and so on fail, as 4 % 3 is 1. The period is tested first so that a period of 0
        // never reaches the modulo.
        const uint32_t n = calls++;
        return period != 0 && n % period == phase % period;
    }
};

struct Faults {
    Injection sample;        // subpixel and area sampling
    uint8_t iterateMode = 0; // 0 honest, 1 fail at once, 2 run and then fail
    HostErr iterateCode = 0;
    HostErr copyCode = 0;    // 0: honest
    HostErr fillCode = 0;
    uint8_t mathsMode = 0;   // 0 honest, else hostile values
    std::set<HostErr> injected;
    bool iterated = false;   // the kernel path was taken
};
Faults g_faults;

// Every injected failure has to return through here. One that returned its code directly would be
// missing from the set and could be reported as an unknown result.
HostErr Injected(HostErr code) {
    g_faults.injected.insert(code);
    return code;
}

// The honest sampler of depth P: subpixel, or area when `area` is set.
template <class P>
auto HonestSampler(bool area) {
    // The pointers come from the shared default table, not from the table handed to the module, so
    // a wrapper installed there does not end up calling itself.
    const UtilityServices& honest = standin::Host::DefaultUtilities();
    if constexpr (std::is_same_v<P, Pixel16>) {
        return area ? honest.SampleArea16 : honest.SampleSubpixel16;
    } else {
        return area ? honest.SampleArea8 : honest.SampleSubpixel8;
    }
}

// Both choices are template arguments because a service slot takes a plain function pointer and
// has no room for captured state. The four instantiations share one Injection and therefore one
// call count.
template <class P, bool Area>
HostErr FailingSample(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, P* result) {
    const auto honest = HonestSampler<P>(Area);
    if (!g_faults.sample.Fails()) return honest(effect, x, y, params, result);
    // The real sampler runs for its effect on the result pixel, and its own code is dropped. The
    // module then sees a failure together with a pixel that looks valid.
    if (g_faults.sample.write) static_cast<void>(honest(effect, x, y, params, result));
    return Injected(g_faults.sample.code);
}

template <class Fn>
HostErr FailingIterate(const InputRecord* input, int32_t base, int32_t final, const World* source,
                       const Rect* area, const void* ref, Fn fn, World* dest) {
    // Set before any failure is chosen, so an iteration refused at once still puts the output
    // under the extent check in FuzzRender.
    g_faults.iterated = true;
    if (g_faults.iterateMode == 1) return Injected(g_faults.iterateCode);
    const UtilityServices& honest = standin::Host::DefaultUtilities();
    HostErr err = 0;
    if constexpr (std::is_same_v<Fn, PixelFunc16>) {
        err = honest.IteratePixels16(input, base, final, source, area, ref, fn, dest);
    } else {
        err = honest.IteratePixels8(input, base, final, source, area, ref, fn, dest);
    }
    // An error that came out of the real iteration, for instance from a failing sampler, is passed
    // on unchanged. Only a success is turned into the injected failure.
    if (g_faults.iterateMode == 2 && err == 0) return Injected(g_faults.iterateCode);
    return err;
}

HostErr Iterate8(const InputRecord* input, int32_t base, int32_t final, const World* source, const Rect* area,
                 const void* ref, PixelFunc8 fn, World* dest) {
    return FailingIterate(input, base, final, source, area, ref, fn, dest);
}
HostErr Iterate16(const InputRecord* input, int32_t base, int32_t final, const World* source, const Rect* area,
                  const void* ref, PixelFunc16 fn, World* dest) {
    return FailingIterate(input, base, final, source, area, ref, fn, dest);
}

HostErr Copy(EffectRef effect, const World* source, World* dest, const Rect* sr, const Rect* dr) {
    // Here 0 means the real copy runs, which is why FuzzRender stores this code and the fill code
    // without NonZero.
    if (g_faults.copyCode != 0) return Injected(g_faults.copyCode);
    return standin::Host::DefaultUtilities().CopyWorld(effect, source, dest, sr, dr);
}

HostErr Fill(EffectRef effect, const Pixel8* color, const Rect* rect, World* world) {
    if (g_faults.fillCode != 0) return Injected(g_faults.fillCode);
    return standin::Host::DefaultUtilities().FillWorld(effect, color, rect, world);
}

// The true result is computed first, so that modes 4 and 5 can distort it. Mode 8 gives 8 % 6 = 2,
// infinity, while 0 and the multiples of 6 leave the value alone.
double Hostile(double honest) {
    switch (g_faults.mathsMode % 6) {
        case 1: return std::numeric_limits<double>::quiet_NaN();
        case 2: return std::numeric_limits<double>::infinity();
        case 3: return -std::numeric_limits<double>::infinity();
        case 4: return -honest;
        case 5: return honest * 1e300;
        default: return honest;
    }
}
double Cos(double v) { return Hostile(std::cos(v)); }
double Sin(double v) { return Hostile(std::sin(v)); }
double Sqrt(double v) { return Hostile(std::sqrt(v)); }

HostErr NonZero(int32_t code) { return code == 0 ? 77 : code; }

// ---- Worlds ----------------------------------------------------------------

constexpr int32_t kPadding = 2;  // extra pixels per row that nobody may write
// FuzzRender fills the whole output with this byte before the call and afterwards looks for it
// wherever the module must not have written.
constexpr uint8_t kUntouched = 0xA5;

// The padding makes the row stride larger than the width, so code that steps through rows by width
// lands in the wrong place and writes past a row's end become visible.
standin::Frame MakeFrame(int32_t w, int32_t h, bool deep) {
    return standin::Frame(w, h, deep ? standin::Depth::Bits16 : standin::Depth::Bits8, kPadding);
}

// Every byte of the frame's rows, padding included.
std::vector<uint8_t> Snapshot(const standin::Frame& f) {
    std::vector<uint8_t> bytes;
    const size_t pixel = f.depth() == standin::Depth::Bits16 ? sizeof(Pixel16) : sizeof(Pixel8);
    // The stride counts pixels, not bytes. Rows are packed one after another in the result, so
    // pixel x of row y starts at y * rowBytes + x * pixel, the formula FuzzRender uses to look
    // bytes up.
    const size_t rowBytes = f.rowStride() * pixel;
    for (int32_t y = 0; y < f.height(); ++y) {
        const auto* row = f.depth() == standin::Depth::Bits16
                              ? reinterpret_cast<const uint8_t*>(f.Row16(y))
                              : reinterpret_cast<const uint8_t*>(f.Row8(y));
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    return bytes;
}

uint8_t* RowBytes(standin::Frame& f, int32_t y) {
    return f.depth() == standin::Depth::Bits16 ? reinterpret_cast<uint8_t*>(f.Row16(y))
                                               : reinterpret_cast<uint8_t*>(f.Row8(y));
}

// Only the visible pixels are set, not the padding. Without rawDeep, 16-bit channels are folded
// into 0..32768, so 32769 becomes 0 and 40000 becomes 7231. With it, values up to 65535 reach the
// module.
void FillPixels(standin::Frame& f, Reader& in, bool rawDeep) {
    for (int32_t y = 0; y < f.height(); ++y) {
        if (f.depth() == standin::Depth::Bits16) {
            Pixel16* row = f.Row16(y);
            for (int32_t x = 0; x < f.width(); ++x) {
                uint16_t c[4];
                // The channels are read in a loop, one full U16 each, so a 16-bit pixel takes
                // eight input bytes where an 8-bit one takes four.
                for (uint16_t& v : c) v = rawDeep ? in.U16() : static_cast<uint16_t>(in.U16() % 32769u);
                row[x] = Pixel16{c[0], c[1], c[2], c[3]};
            }
        } else {
            Pixel8* row = f.Row8(y);
            for (int32_t x = 0; x < f.width(); ++x) row[x] = Pixel8{in.U8(), in.U8(), in.U8(), in.U8()};
        }
    }
}

// Unlike FillPixels this covers the full stride, so the padding gets the byte as well.
void FillFrame(standin::Frame& f, uint8_t byte) {
    const size_t pixel = f.depth() == standin::Depth::Bits16 ? sizeof(Pixel16) : sizeof(Pixel8);
    for (int32_t y = 0; y < f.height(); ++y) std::memset(RowBytes(f, y), byte, f.rowStride() * pixel);
}

// ---- Records ---------------------------------------------------------------

struct Params {
    // The pointers refer to this object's own records. A copy of a Params therefore has pointers
    // into the original, and only its defs are independent.
    ParamDef defs[9]{};
    const ParamDef* ptrs[9]{};
    Params() {
        const int32_t types[9] = {ParamTypeLayer,    ParamTypeSlider,   ParamTypePoint,
                                  ParamTypeSlider,   ParamTypePopup,    ParamTypeAngle,
                                  ParamTypeCheckbox, ParamTypeColor,    ParamTypeCheckbox};
        for (int i = 0; i < 9; ++i) {
            defs[i].id = i;
            defs[i].type = types[i];
            ptrs[i] = &defs[i];
        }
    }
};

OutputRecord PatternedOutput(Reader& in) {
    OutputRecord out;
    // The pattern covers the whole record, so a stray write to a field that no check names still
    // shows in the byte comparison. Version and flags then come from the input, to try arbitrary
    // starting values.
    std::memset(&out, 0x5C, sizeof out);
    out.version = in.U32();
    out.flags = in.U32();
    out.flags2 = in.U32();
    return out;
}

struct Nulls {
    bool input, output, params, extra;
};

// ---- Render ----------------------------------------------------------------

HostErr FuzzRender(Reader& in, const Nulls& nulls) {
    // Fields that depend on a mode bit are read only when that bit is set, so changing a bit
    // shifts the meaning of the bytes that follow.
    const uint8_t modes = in.U8();
    const uint8_t modes2 = in.U8();
    const bool deep = modes & 0x01;
    const bool layerOtherDepth = modes & 0x02;
    const bool failSampling = modes & 0x04;
    const bool failOthers = modes & 0x08;
    const bool hostileMaths = modes & 0x10;
    const bool missingService = modes & 0x20;
    const bool noBasic = modes & 0x40;
    const bool otherSize = modes & 0x80;
    const bool rawDeep = modes2 & 0x01;
    const bool missingParam = modes2 & 0x02;

    // Sizes run from 0 to 16, so empty worlds are included. Layer and output share a size unless
    // otherSize is set.
    const int32_t lw = in.U8() % 17, lh = in.U8() % 17;
    int32_t ow = lw, oh = lh;
    if (otherSize) {
        ow = in.U8() % 17;
        oh = in.U8() % 17;
    }
    standin::Frame layer = MakeFrame(lw, lh, layerOtherDepth ? !deep : deep);
    standin::Frame output = MakeFrame(ow, oh, deep);

    Rect extent{0, 0, ow, oh};
    switch (in.U8() % 3) {
        case 1:  // any rectangle inside the world, possibly empty or inverted
            // The + 1 lets an edge lie on the far border and keeps the modulo valid for a width or
            // height of 0. The four edges are drawn independently, so left may exceed right.
            extent = Rect{in.U8() % (ow + 1), in.U8() % (oh + 1), in.U8() % (ow + 1), in.U8() % (oh + 1)};
            break;
        case 2: extent = Rect{in.I32(), in.I32(), in.I32(), in.I32()}; break;
        default: break;
    }
    output.world().extent = extent;

    Params p;
    p.defs[0].u.layer = layer.world();
    p.defs[1].u.slider.value = in.I32();
    p.defs[2].u.point.xValue = in.I32();
    p.defs[2].u.point.yValue = in.I32();
    p.defs[3].u.slider.value = in.I32();
    p.defs[4].u.popup.value = in.I32();
    p.defs[5].u.angle.value = in.I32();
    p.defs[6].u.checkbox.value = in.I32();
    p.defs[7].u.color.value = Pixel8{in.U8(), in.U8(), in.U8(), in.U8()};
    p.defs[8].u.checkbox.value = in.I32();
    // Read even when missingParam is off, so this bit does not move the fields after it.
    const uint8_t missingIndex = in.U8() % 9;
    if (missingParam) p.ptrs[missingIndex] = nullptr;

    InputRecord input{};
    input.quality = in.I32();
    // Numerators may be negative and denominators 0, as nothing is filtered here.
    input.downsampleX = Rational{in.I32(), in.U32()};
    input.downsampleY = Rational{in.I32(), in.U32()};
    input.pixelAspect = Rational{in.I32(), in.U32()};

    // The globals outlive one input, so faults, call count and recorded codes are cleared here.
    // Otherwise a result would depend on the inputs that ran earlier and could not be reproduced
    // from its own bytes.
    g_faults = Faults{};
    if (failSampling) {
        g_faults.sample.code = NonZero(in.I32());
        // A period of 0 is possible, and then no sample fails even though failSampling is set.
        g_faults.sample.period = in.U8();
        g_faults.sample.phase = in.U8();
        g_faults.sample.write = in.U8() & 1;
    }
    if (failOthers) {
        g_faults.iterateMode = in.U8() % 3;
        g_faults.iterateCode = NonZero(in.I32());
        g_faults.copyCode = in.I32();
        g_faults.fillCode = in.I32();
    }
    if (hostileMaths) g_faults.mathsMode = in.U8();
    const uint8_t missingWhich = missingService ? in.U8() : 0;

    // A copy of the table is edited, so the shared defaults, which the wrappers call, stay as they
    // are.
    UtilityServices utils = standin::Host::DefaultUtilities();
    utils.IteratePixels8 = &Iterate8;
    utils.IteratePixels16 = &Iterate16;
    utils.CopyWorld = &Copy;
    utils.FillWorld = &Fill;
    utils.SampleSubpixel8 = &FailingSample<Pixel8, false>;
    utils.SampleSubpixel16 = &FailingSample<Pixel16, false>;
    utils.SampleArea8 = &FailingSample<Pixel8, true>;
    utils.SampleArea16 = &FailingSample<Pixel16, true>;
    utils.HostCos = &Cos;
    utils.HostSin = &Sin;
    utils.HostSqrt = &Sqrt;
    if (missingService) {
        // Entries are removed after the wrappers are installed, otherwise the assignments above
        // would put them back. The remainders 0 to 11 are listed, and 12 falls to the default.
        switch (missingWhich % 13) {
            case 0: utils.IteratePixels8 = nullptr; break;
            case 1: utils.IteratePixels16 = nullptr; break;
            case 2: utils.SampleSubpixel8 = nullptr; break;
            case 3: utils.SampleSubpixel16 = nullptr; break;
            case 4: utils.SampleArea8 = nullptr; break;
            case 5: utils.SampleArea16 = nullptr; break;
            case 6: utils.CopyWorld = nullptr; break;
            case 7: utils.FillWorld = nullptr; break;
            case 8: utils.HostCos = nullptr; break;
            case 9: utils.HostSin = nullptr; break;
            case 10: utils.HostSqrt = nullptr; break;
            case 11: utils.HostFormat = nullptr; break;
            default: utils.HostCopyString = nullptr; break;
        }
    }

    // Render acquires no suite at all.
    static int acquires = 0;
    // The counter is static so that the lambda can reach it without a capture, which would stop it
    // converting to a function pointer. It must be reset because it keeps its value between
    // inputs.
    acquires = 0;
    BasicSuite basic{[](const char*, int32_t, const void**) -> HostErr {
                         ++acquires;
                         return 1002;
                     },
                     [](const char*, int32_t) -> HostErr { return 1005; }};
    input.utils = &utils;
    input.basic = noBasic ? nullptr : &basic;

    FillPixels(layer, in, rawDeep);
    FillFrame(output, kUntouched);
    p.defs[0].u.layer = layer.world();
    // Both snapshots have to be taken after the frames are filled and before the call. They are
    // the reference for the checks below.
    const std::vector<uint8_t> layerBefore = Snapshot(layer);
    const std::vector<uint8_t> outputBefore = Snapshot(output);

    OutputRecord out = PatternedOutput(in);
    const OutputRecord outBefore = out;
    const HostErr err = MainEntry(CommandRender, nulls.input ? nullptr : &input, nulls.output ? nullptr : &out,
                                  nulls.params ? nullptr : p.ptrs, nulls.extra ? nullptr : &output.world());

    // The module never writes its input, the padding or the OutputRecord.
    CHECK(Snapshot(layer) == layerBefore);
    // Holds when the record was withheld too, since the local copy is then simply not passed.
    CHECK(std::memcmp(&out, &outBefore, sizeof out) == 0);
    const std::vector<uint8_t> outputAfter = Snapshot(output);
    // The output's depth decides the pixel size here, even when the layer has the other depth.
    const size_t pixel = deep ? sizeof(Pixel16) : sizeof(Pixel8);
    const size_t rowBytes = output.rowStride() * pixel;
    for (int32_t y = 0; y < oh; ++y)
        for (size_t b = static_cast<size_t>(ow) * pixel; b < rowBytes; ++b)
            CHECKV(outputAfter[static_cast<size_t>(y) * rowBytes + b] == kUntouched, y, static_cast<long long>(b));
    CHECKV(acquires == 0, acquires, 0);

    // Render reads no OutputRecord; without the other records it refuses.
    if (nulls.input || nulls.params || nulls.extra) {
        // These checks come after the ones on untouched memory, so a refused call is also held to
        // leaving the layer, padding and OutputRecord alone.
        CHECKV(err == HostErrInternal, err, 0);
        return err;
    }
    const bool sameDepth = !layerOtherDepth;
    // Hostile maths, raw 16-bit channels, odd extents and differing sizes are not listed, so with
    // those a render must still return 0.
    const bool honest = !failSampling && !failOthers && !missingService && !noBasic && !missingParam && sameDepth;
    if (honest) CHECKV(err == 0, err, 0);
    // A code that was configured but not returned by a service is not accepted. If copyCode is 5
    // and the copy is never called, a result of 5 has to match one of the other terms to pass.
    const bool known = err == 0 || err == HostErrOutOfMemory || err == HostErrInternal ||
                       g_faults.injected.count(err) != 0 ||
                       (err >= standin::HostErrBadArgument && err <= standin::HostErrHostFailure);
    CHECKV(known, err, 0);

    // The remaining checks apply to calls where all services, the basic suite and every parameter
    // were present.
    if (missingService || noBasic || missingParam) return err;
    // An unknown shape between the two ends writes nothing and succeeds.
    const double c = static_cast<double>(p.defs[1].u.slider.value) * (1.0 / 65536.0) * 0.01;
    // The factor above reads the slider as 16.16 hundredths: a raw value of 3276800 is 50.0 and
    // gives 0.5, and 6553600 gives exactly 1.0. Values below 0 or above 1 also count as lying
    // between the ends here.
    const int32_t shape = p.defs[4].u.popup.value;
    if (c != 0.0 && c != 1.0 && (shape < 1 || shape > 3)) {
        CHECKV(err == 0, err, 0);
        CHECK(outputAfter == outputBefore);
        CHECK(!g_faults.iterated);
    }
    // The kernels write the output extent only (clipped to the world).
    if (g_faults.iterated) {
        // An extent of left -5, top 2, right 40, bottom 9 on a 16x10 world leaves columns 0 to 15
        // and rows 2 to 8. An empty or inverted extent leaves nothing, so every pixel must then be
        // untouched.
        const int32_t left = std::max(extent.left, 0), right = std::min(extent.right, ow);
        const int32_t top = std::max(extent.top, 0), bottom = std::min(extent.bottom, oh);
        for (int32_t y = 0; y < oh; ++y) {
            for (int32_t x = 0; x < ow; ++x) {
                if (x >= left && x < right && y >= top && y < bottom) continue;
                const size_t at = static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * pixel;
                for (size_t b = 0; b < pixel; ++b) CHECKV(outputAfter[at + b] == kUntouched, x, y);
            }
        }
    }
    return err;
}

// ---- Parameter changed / Update parameter UI --------------------------------

struct UiLog {
    int acquired = 0;  // successful acquisitions
    int released = 0;
    int acquireCalls = 0;
    bool badRelease = false;
    // The records are kept by value, so the checks after the call do not rely on the module's own
    // record still existing.
    std::vector<std::pair<int32_t, ParamDef>> updates;
    HostErr acquireCode = 0;
    bool acquireNull = false;
    HostErr updateCode = 0;
    // Compared with a 0-based update index, so -1 matches none.
    int updateFailAt = -1;
    ParamUtilsSuite2 suite{};
};
UiLog g_ui;

HostErr FuzzInterfaceRules(uint32_t command, Reader& in, const Nulls& nulls) {
    const uint8_t modes = in.U8();
    g_ui = UiLog{};
    g_ui.acquireCode = (modes & 0x02) ? NonZero(in.I32()) : 0;
    g_ui.acquireNull = modes & 0x04;
    if (modes & 0x08) {
        g_ui.updateCode = NonZero(in.I32());
        // Picks the first or the second of the two expected updates to fail.
        g_ui.updateFailAt = in.U8() % 2;
    }
    // The unary plus turns the lambda into a function pointer, which the conditional needs to find
    // a common type with nullptr.
    g_ui.suite.UpdateParamUI = (modes & 0x10) ? nullptr : +[](EffectRef, int32_t index, const ParamDef* changed) {
        g_ui.updates.emplace_back(index, *changed);
        // The update is recorded before the comparison, so size - 1 is this call's index. With
        // updateFailAt 1 the second call sees 2 - 1 and fails.
        if (static_cast<int>(g_ui.updates.size()) - 1 == g_ui.updateFailAt) return g_ui.updateCode;
        return HostErr{0};
    };
    BasicSuite basic{[](const char* name, int32_t version, const void** suite) -> HostErr {
                         // Counted before any refusal, so the limit of one attempt checked below
                         // covers failed acquisitions too.
                         ++g_ui.acquireCalls;
                         if (std::strcmp(name, PARAM_UTILS_SUITE_NAME) != 0 || version != PARAM_UTILS_SUITE_VERSION)
                             return standin::HostErrUnknownSuite;
                         if (g_ui.acquireCode != 0) return g_ui.acquireCode;
                         *suite = g_ui.acquireNull ? nullptr : &g_ui.suite;
                         // A call that reports success but hands out a null suite is not counted.
                         // A release after it is therefore flagged as one without an acquisition.
                         if (!g_ui.acquireNull) ++g_ui.acquired;
                         return 0;
                     },
                     [](const char* name, int32_t version) -> HostErr {
                         // The balance is tested before this release is counted, so the first
                         // release is fine only after one successful acquisition.
                         if (std::strcmp(name, PARAM_UTILS_SUITE_NAME) != 0 ||
                             version != PARAM_UTILS_SUITE_VERSION || g_ui.released >= g_ui.acquired)
                             g_ui.badRelease = true;
                         ++g_ui.released;
                         // The first release returns 7, so a module that passed this code on would
                         // turn a success into a failure.
                         return static_cast<HostErr>(g_ui.released * 7);  // ignored
                     }};
    Params p;
    // Starts at 1 and so leaves the layer's record as Params set it up.
    for (int i = 1; i < 9; ++i) {
        if (in.U8() & 1) p.defs[i].type = in.I32();  // any type code the host may use
        p.defs[i].uiFlags = in.U32();
        p.defs[i].flags = in.U32();
    }
    p.defs[4].u.popup.value = in.I32();
    p.defs[6].u.checkbox.value = in.I32();
    if (modes & 0x20) p.ptrs[in.U8() % 9] = nullptr;

    InputRecord input{};
    input.utils = &standin::Host::DefaultUtilities();
    input.basic = (modes & 0x01) ? nullptr : &basic;
    // Only the defs of this copy are compared later. Its pointers still lead into p.
    const Params before = p;
    OutputRecord out = PatternedOutput(in);
    const OutputRecord outBefore = out;
    int extra = 0;
    const HostErr err = MainEntry(command, nulls.input ? nullptr : &input, nulls.output ? nullptr : &out,
                                  nulls.params ? nullptr : p.ptrs, &extra);

    CHECK(std::memcmp(&out, &outBefore, sizeof out) == 0);
    CHECK(std::memcmp(p.defs, before.defs, sizeof p.defs) == 0);  // the host's records are only read
    CHECK(!g_ui.badRelease);
    // Has to hold on every path, including a failed update or a suite without UpdateParamUI:
    // whatever was acquired is released before MainEntry returns.
    CHECKV(g_ui.released == g_ui.acquired, g_ui.released, g_ui.acquired);
    CHECKV(g_ui.acquireCalls <= 1, g_ui.acquireCalls, 0);
    CHECKV(g_ui.updates.size() <= 2, static_cast<long long>(g_ui.updates.size()), 0);
    // A missing OutputRecord is not among the reasons for refusal. These commands are expected to
    // work without it.
    if (nulls.input || nulls.params) {
        CHECKV(err == HostErrInternal, err, 0);
        return err;
    }
    // acquireCode is absent from this list. Success needs two recorded updates, which a module
    // without the suite cannot make, so a failed acquisition has to come back as HostErrInternal
    // rather than as the host's code.
    const bool known = err == 0 || err == HostErrInternal || (err == g_ui.updateCode && err != 0);
    CHECKV(known, err, 0);
    if (err == 0) {
        CHECKV(g_ui.updates.size() == 2, static_cast<long long>(g_ui.updates.size()), 0);
        // Order matters as well as number: index 5, the angle in Params, comes before index 7, the
        // colour.
        CHECK(g_ui.updates[0].first == 5 && g_ui.updates[1].first == 7);
        const bool round = p.defs[4].u.popup.value == 2;
        // Only the low byte of the checkbox counts, and it must be exactly 1. A value of 257 is
        // on, while 256 and 3 are off.
        const bool fromSource = (static_cast<uint32_t>(p.defs[6].u.checkbox.value) & 0xFF) == 1;
        // The disabled bit must follow the popup in both directions, whatever random uiFlags the
        // host's record started with.
        CHECK(((g_ui.updates[0].second.uiFlags & ParamUiFlagDisabled) != 0) == round);
        CHECK(((g_ui.updates[1].second.uiFlags & ParamUiFlagDisabled) != 0) == fromSource);
    }
    return err;
}

// ---- About, Global setup, Parameter setup, unknown codes ---------------------

struct SetupLog {
    int calls = 0;
    int failAt = -1;
    HostErr code = 0;
    bool badDef = false;
};
SetupLog g_setup;

HostErr FuzzOther(uint32_t command, Reader& in, const Nulls& nulls) {
    const uint8_t modes = in.U8();
    g_setup = SetupLog{};
    if (modes & 0x01) {
        g_setup.code = NonZero(in.I32());
        // The range 0 to 7 covers each of the eight registrations a complete setup makes.
        g_setup.failAt = in.U8() % 8;
    }
    UtilityServices utils = standin::Host::DefaultUtilities();
    if (modes & 0x02) utils.HostFormat = nullptr;
    if (modes & 0x04) utils.HostCopyString = nullptr;
    InputRecord input{};
    input.utils = (modes & 0x08) ? nullptr : &utils;
    input.AddParam = (modes & 0x10) ? nullptr : +[](EffectRef, int32_t index, const ParamDef* def) -> HostErr {
        // The name must end within its own array. memchr looks no further than that, so an
        // unterminated name is noticed without reading past it.
        if (index != ParamAddAppend || def == nullptr || std::memchr(def->name, 0, sizeof def->name) == nullptr)
            g_setup.badDef = true;
        // The count rises on failing calls too. With failAt 7 the eighth registration is the one
        // that fails.
        if (g_setup.calls++ == g_setup.failAt) return g_setup.code;
        return 0;
    };
    OutputRecord out = PatternedOutput(in);
    // The message starts as arbitrary bytes, possibly with no terminator, so the checks on it
    // below do not rest on a cleared buffer.
    for (char& c : out.message) c = static_cast<char>(in.U8());
    const OutputRecord before = out;
    Params p;
    const HostErr err =
        MainEntry(command, nulls.input ? nullptr : &input, nulls.output ? nullptr : &out, p.ptrs, nullptr);

    // An unrecognised command must succeed and change nothing, even with null records or missing
    // services.
    if (command != CommandAbout && command != CommandGlobalSetup && command != CommandParamsSetup) {
        CHECKV(err == 0, err, 0);
        CHECK(std::memcmp(&out, &before, sizeof out) == 0);
        return err;
    }
    if (command == CommandGlobalSetup) {
        // The OutputRecord is the one thing this command depends on. Missing input or services
        // must not make it fail.
        if (nulls.output) {
            CHECKV(err == HostErrInternal, err, 0);
            return err;
        }
        CHECKV(err == 0, err, 0);
        CHECK(out.version == 0x000B0600u);
        // The module adds its bits and keeps the host's. Starting flags of 1 must end as
        // 0x06000041, whereas the version is simply replaced.
        CHECK(out.flags == (before.flags | 0x06000040u));
        CHECK(out.flags2 == (before.flags2 | 0x08000000u));
        CHECK(out.numParams == before.numParams);
        CHECK(std::memcmp(out.message, before.message, sizeof out.message) == 0);
        return err;
    }
    if (command == CommandAbout) {
        CHECKV(err == 0 || err == HostErrInternal, err, 0);
        // On success the message must hold a terminator somewhere in its array. After an error its
        // contents are not judged.
        CHECK(std::memchr(out.message, 0, sizeof out.message) != nullptr || err != 0);
        return err;
    }
    if (command == CommandParamsSetup) {
        CHECK(!g_setup.badDef);
        CHECKV(err == 0 || err == HostErrInternal || (err == g_setup.code && err != 0), err, 0);
        if (err == 0) {
            // Eight registrations make nine parameters because the layer at index 0 counts without
            // being added through AddParam.
            CHECKV(g_setup.calls == 8, g_setup.calls, 0);
            CHECKV(out.numParams == 9, out.numParams, 0);
        } else {
            // A setup that fails part-way must leave the record untouched, so numParams may be
            // stored only once the registrations have succeeded.
            CHECK(std::memcmp(&out, &before, sizeof out) == 0);
            CHECKV(g_setup.calls <= 8, g_setup.calls, 0);
        }
    }
    return err;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t selector = in.U8();
    const uint8_t nullBits = in.U8();
    // The bits fill the members in declaration order: input, output, params, extra.
    // FuzzInterfaceRules does not use the last one, and FuzzOther uses only the first two.
    const Nulls nulls{(nullBits & 1) != 0, (nullBits & 2) != 0, (nullBits & 4) != 0, (nullBits & 8) != 0};
    uint32_t command = 0;
    switch (selector % 8) {
        case 0: case 1: case 2: case 3: command = CommandRender; break;
        case 4: command = CommandUserChangedParam; break;
        case 5: command = CommandUpdateParamsUi; break;
        case 6: {
            static constexpr uint32_t kSetup[3] = {CommandAbout, CommandGlobalSetup, CommandParamsSetup};
            // The bits above the lowest three choose the command: selector 6 gives About, 14 gives
            // Global setup and 22 gives Parameter setup.
            command = kSetup[(selector >> 3) % 3];
            break;
        }
        default: command = in.U32(); break;
    }
    // Dispatch goes by the command, not the selector, so a raw code that happens to equal a known
    // one still gets the records and checks that command needs.
    if (command == CommandRender) {
        FuzzRender(in, nulls);
    } else if (command == CommandUserChangedParam || command == CommandUpdateParamsUi) {
        FuzzInterfaceRules(command, in, nulls);
    } else {
        FuzzOther(command, in, nulls);
    }
    return 0;
}
