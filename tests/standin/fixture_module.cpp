// A small effect module for the loader and life-cycle tests. Built several
// times with different defines to make each kind of bad module file:
//   FIXTURE_MISMATCH    Global setup answers other flags than its list
//   FIXTURE_OTHER_KIND  the list names another kind than an effect
//   FIXTURE_NO_PIPL     no property list at all
//   FIXTURE_NO_ENTRY    a list, but no symbol of the name it gives
// The good build registers four parameters, disables "Mode" while "Invert"
// is on, renders out = (255, x, y, Amount) and reports the point it was
// handed in the message buffer.
#include "host_api.h"

#include <cstdint>

// Writes a four-character code backwards, as a little-endian number is stored: 'k', 'i', 'n', 'd'
// comes out as d, n, i, k.
#define FCC(a, b, c, d) d, c, b, a
// Lowest byte first: 0x00010200 becomes 00, 02, 01, 00.
#define U32(v) ((v)&0xFF), (((v) >> 8) & 0xFF), (((v) >> 16) & 0xFF), (((v) >> 24) & 0xFF)
// Writes only the 16 bytes before a property's data: vendor, key, id 0 and length. The data must
// follow by hand and be exactly as long as stated.
#define PROP(a, b, c, d, length) FCC('8', 'B', 'I', 'M'), FCC(a, b, c, d), U32(0), U32(length)

namespace {

constexpr uint32_t kVersion = 0x00010200;
constexpr uint32_t kFlags = HostFlagsSendUpdateUi | HostFlagsExtentOnly;
constexpr uint32_t kFlags2 = HostFlags2MultiThreadedRender;
#ifdef FIXTURE_MISMATCH
// One flag more than Global setup reports, which is the whole mismatch.
constexpr uint32_t kListedFlags = kFlags | HostFlagsDeepColor;
#else
constexpr uint32_t kListedFlags = kFlags;
#endif

#ifndef FIXTURE_NO_PIPL
// No code refers to the array, so gnu::used is what keeps the compiler from dropping it. The 7 in
// its header must equal the number of PROP entries. Each name fills its 16 bytes with a length
// byte of 12, twelve characters and three zeros.
[[gnu::section(".pipl"), gnu::used]] const unsigned char kPropertyList[] = {
    1, 0, U32(0), U32(7),
#ifdef FIXTURE_OTHER_KIND
    PROP('k', 'i', 'n', 'd', 4), FCC('f', 'l', 't', 'r'),
#else
    PROP('k', 'i', 'n', 'd', 4), FCC('e', 'F', 'K', 'T'),
#endif
    PROP('n', 'a', 'm', 'e', 16), 12, 'T', 'e', 's', 't', ' ', 'F', 'i', 'x', 't', 'u', 'r', 'e', 0, 0, 0,
    PROP('8', '6', '6', '4', 12), 'M', 'a', 'i', 'n', 'E', 'n', 't', 'r', 'y', 0, 0, 0,
    PROP('e', 'V', 'E', 'R', 4), U32(kVersion),
    PROP('e', 'G', 'L', 'O', 4), U32(kListedFlags),
    PROP('e', 'G', 'L', '2', 4), U32(kFlags2),
    PROP('e', 'M', 'N', 'A', 16), 12, 'T', 'e', 's', 't', ' ', 'F', 'i', 'x', 't', 'u', 'r', 'e', 0, 0, 0,
};
#endif

// These are indices into the params array as well as ids. Index 0 is the input layer, so four
// registered parameters make a count of 5.
enum { kAmount = 1, kInvert = 2, kMode = 3, kSpot = 4, kParamCount = 5 };

// The record is taken by value, so the pointer the host gets is good only during the call.
HostErr Register(const InputRecord* in, ParamDef def) {
    return in->AddParam(in->effectRef, ParamAddAppend, &def);
}

HostErr SetupParams(const InputRecord* in, OutputRecord* out) {
    ParamDef def{};
    def.id = kAmount;
    def.type = ParamTypeSlider;
    in->utils->HostCopyString(def.name, sizeof def.name, "Amount");
    // Values are shifted left by 16 bits, so this is 50 in a range from 0 to 100.
    def.u.slider.value = def.u.slider.dflt = 50 << 16;
    def.u.slider.validMax = def.u.slider.sliderMax = 100 << 16;
    if (HostErr e = Register(in, def)) return e;

    // Starting from an empty record keeps the slider's values out of the checkbox; the later
    // records are reset for the same reason.
    def = ParamDef{};
    def.id = kInvert;
    def.type = ParamTypeCheckbox;
    def.u.checkbox.label = "Invert";
    if (HostErr e = Register(in, def)) return e;

    def = ParamDef{};
    def.id = kMode;
    def.type = ParamTypePopup;
    in->utils->HostCopyString(def.name, sizeof def.name, "Mode");
    def.u.popup.value = def.u.popup.dflt = 2;
    def.u.popup.numChoices = 3;
    def.u.popup.choices = "Alpha|Beta|Gamma";
    if (HostErr e = Register(in, def)) return e;

    def = ParamDef{};
    def.id = kSpot;
    def.type = ParamTypePoint;
    in->utils->HostCopyString(def.name, sizeof def.name, "Spot");
    def.u.point.xValue = def.u.point.xDflt = 25 << 16;
    def.u.point.yValue = def.u.point.yDflt = 75 << 16;
    if (HostErr e = Register(in, def)) return e;

    // Reached only when all four registrations succeeded; an earlier failure returns the host's
    // code and leaves the count alone.
    out->numParams = kParamCount;
    return 0;
}

HostErr UpdateUi(const InputRecord* in, const ParamDef* const* params) {
    const void* suite = nullptr;
    if (in->basic->AcquireSuite(PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION, &suite) != 0 || !suite)
        return HostErrInternal;
    // The host's record is const, so the change is made in a copy and handed back through
    // UpdateParamUI.
    ParamDef copy = *params[kMode];
    // Only the lowest byte decides: 0x101 counts as on, 0x100 as off.
    if ((params[kInvert]->u.checkbox.value & 0xFF) == 1)
        copy.uiFlags |= ParamUiFlagDisabled;
    else
        copy.uiFlags &= ~uint32_t{ParamUiFlagDisabled};
    // The result is kept rather than returned at once, so that the suite is released after a
    // failed update too.
    const HostErr e = static_cast<const ParamUtilsSuite2*>(suite)->UpdateParamUI(in->effectRef, kMode, &copy);
    in->basic->ReleaseSuite(PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION);
    return e;
}

// The ref pointer leads to the single amount byte in Render. Coordinates are cut to eight bits, so
// x = 300 is written as 44.
HostErr Pattern(const void* ref, int32_t x, int32_t y, const Pixel8*, Pixel8* out) {
    const auto amount = *static_cast<const uint8_t*>(ref);
    *out = Pixel8{255, static_cast<uint8_t>(x), static_cast<uint8_t>(y), amount};
    return 0;
}

HostErr Render(const InputRecord* in, OutputRecord* out, const ParamDef* const* params, World* dest) {
    const PointValue& spot = params[kSpot]->u.point;
    // The raw shifted numbers are printed: a point at 25, 75 reads "1638400 4915200".
    in->utils->HostFormat(out->message, sizeof out->message, "%d %d", spot.xValue, spot.yValue);
    // Shifting right by 16 drops the fraction, so 50 << 16 gives 50.
    const uint8_t amount = static_cast<uint8_t>(params[kAmount]->u.slider.value >> 16);
    // The address of a local goes in as the ref, so it must not be used once Render has returned.
    return in->utils->IteratePixels8(in, 0, dest->extent.bottom - dest->extent.top, &params[0]->u.layer,
                                     &dest->extent, &amount, Pattern, dest);
}

}  // namespace

#ifdef FIXTURE_NO_ENTRY
// The list still names MainEntry while the exported function is called OtherEntry, so looking up
// the listed name finds nothing.
#define FIXTURE_ENTRY_NAME OtherEntry
#else
#define FIXTURE_ENTRY_NAME MainEntry
#endif

// C linkage keeps the symbol name unmangled, so it can be found under the name in the list.
// Default visibility exports it even when the build hides symbols.
extern "C" [[gnu::visibility("default")]] HostErr FIXTURE_ENTRY_NAME(uint32_t command, const InputRecord* in,
                                                                      OutputRecord* out,
                                                                      const ParamDef* const* params, void* extra) {
    switch (command) {
        case CommandAbout:
            in->utils->HostFormat(out->message, sizeof out->message, "%s\r%s", "Test Fixture", "about text");
            return 0;
        case CommandGlobalSetup:
            out->version = kVersion;
            // The flags are ORed in, so bits already in the record survive, whereas the version is
            // overwritten.
            out->flags |= kFlags;
            out->flags2 |= kFlags2;
            return 0;
        case CommandParamsSetup: return SetupParams(in, out);
        case CommandRender: return Render(in, out, params, static_cast<World*>(extra));
        case CommandUserChangedParam:
        case CommandUpdateParamsUi: return UpdateUi(in, params);
        // Unknown commands succeed without touching the output.
        default: return 0;
    }
}
