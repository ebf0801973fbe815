/*
 * Registers the effect's parameters with the host from one constant table and later enables or
 * disables two of them according to the values of two others. Setup appends the table entries in
 * order, so an entry's position decides the index under which it is read back. The interface rules
 * read their inputs from the command's parameter array and send altered copies of the target
 * records through a suite taken from the context's cache. The host's own records are not written.
 */
#include "params.h"

#include <array>
#include <cstring>

namespace zt {
namespace {

// 16.16 fixed point from a whole number.
constexpr Fixed Whole(int32_t value) { return value * 65536; }

struct ParamDesc {
    ParamIndex index;
    const char* name;  // checkboxes go by their label and register no name
    int32_t type;
    uint32_t flags;
    // The initialised union member has to match type, because CopyValueRecord picks the member by
    // type alone.
    ParamValue value;  // the member selected by type
};

constexpr char kShapeChoices[] = "Doors|Round|Square";
constexpr char kColorFromSourceLabel[] = "Color from Source";
constexpr char kReverseLabel[] = "Reverse Transition";

// Parameters whose values the rules read carry 0x42, those they disable 0x20.
constexpr uint32_t kFlagsRuleInput = 0x42;
constexpr uint32_t kFlagsRuleTarget = 0x20;

// Slider limits and point coordinates are 16.16, so 100 is stored as 6553600; popup and checkbox
// values are plain integers.
constexpr std::array<ParamDesc, ParamCount - 1> kParamTable{{
    {ParamCompletion, "Completion", ParamTypeSlider, 0,
     {.slider = {.value = 0, .valueText = {}, .unitText = {}, .validMin = 0, .validMax = Whole(100),
                 .sliderMin = 0, .sliderMax = Whole(100), .dflt = 0, .precision = 1, .displayFlags = 1}}},
    {ParamCenter, "Center", ParamTypePoint, 0,
     {.point = {.xValue = Whole(50), .yValue = Whole(50), .reserved = {}, .option = 0, .xDflt = Whole(50),
                .yDflt = Whole(50)}}},
    {ParamIntensity, "Intensity", ParamTypeSlider, 0,
     {.slider = {.value = Whole(100), .valueText = {}, .unitText = {}, .validMin = 0, .validMax = Whole(400),
                 .sliderMin = 0, .sliderMax = Whole(200), .dflt = Whole(100), .precision = 1,
                 .displayFlags = 0}}},
    {ParamShape, "Shape", ParamTypePopup, kFlagsRuleInput,
     {.popup = {.value = ShapeRound, .numChoices = 3, .dflt = ShapeRound, .choices = kShapeChoices}}},
    {ParamDirection, "Direction", ParamTypeAngle, kFlagsRuleTarget, {.angle = {.value = 0, .dflt = 0}}},
    {ParamColorFromSource, "", ParamTypeCheckbox, kFlagsRuleInput,
     {.checkbox = {.value = 0, .dflt = 0, .reserved = {}, .label = kColorFromSourceLabel}}},
    {ParamColor, "Color", ParamTypeColor, kFlagsRuleTarget,
     {.color = {.value = {255, 255, 255, 255}, .dflt = {255, 255, 255, 255}}}},
    {ParamReverse, "", ParamTypeCheckbox, 0,
     {.checkbox = {.value = 0, .dflt = 0, .reserved = {}, .label = kReverseLabel}}},
}};
static_assert(kParamTable.size() + 1 == ParamCount, "eight registered parameters plus the input layer");
// An entry out of place would be registered under a neighbour's index, and readers using
// ParamIndex would get the wrong value.
static_assert([] {
    for (std::size_t i = 0; i < kParamTable.size(); ++i) {
        if (kParamTable[i].index != static_cast<int32_t>(i) + 1) return false;
    }
    return true;
}(), "the table is in index order, starting after the input layer");

// Copies the value record that the type selects; the other bytes of the
// union stay as the caller cleared them.
void CopyValueRecord(const ParamDesc& desc, ParamValue& value) {
    switch (desc.type) {
        case ParamTypeSlider: value.slider = desc.value.slider; break;
        case ParamTypeAngle: value.angle = desc.value.angle; break;
        case ParamTypeCheckbox: value.checkbox = desc.value.checkbox; break;
        case ParamTypeColor: value.color = desc.value.color; break;
        case ParamTypePoint: value.point = desc.value.point; break;
        case ParamTypePopup: value.popup = desc.value.popup; break;
        default: break;
    }
}

// Types for which the host takes the disabled state from the UI flags alone;
// for every other type it also wants bit 0x20 of the flags word.
constexpr uint32_t kUiFlagsOnlyTypes = 0x18F1;  // 0, 4, 5, 6, 7, 11, 12

constexpr bool DisabledInFlagsToo(int32_t type) {
    const auto code = static_cast<uint32_t>(type);  // negative codes fall outside the set
    // The range test must come first, since shifting a 32-bit value by 32 or more is undefined; -1
    // arrives as 4294967295 and stops there. Type 5 shifts the mask to 0xC7, whose low bit is set,
    // giving false; type 3 gives 0x31E, low bit clear, so true.
    return code > 12 || ((kUiFlagsOnlyTypes >> code) & 1u) == 0;
}
static_assert(DisabledInFlagsToo(ParamTypeAngle) && !DisabledInFlagsToo(ParamTypeColor));
static_assert(DisabledInFlagsToo(13) && DisabledInFlagsToo(-1) && !DisabledInFlagsToo(12));

HostErr SendParamState(CommandContext& context, int32_t index, bool disabled) {
    // Rejects the input layer and anything past the table before the index reaches the array.
    if (index <= ParamInput || index >= ParamCount) return HostErrInternal;
    const ParamDef* held = context.params[index];
    if (held == nullptr) return HostErrInternal;

    ParamDef copy;
    // The held record is const, so the flags change in a full copy that keeps every other field as
    // the host had it.
    std::memcpy(&copy, held, sizeof copy);
    if (disabled) {
        copy.uiFlags |= ParamUiFlagDisabled;
        if (DisabledInFlagsToo(copy.type)) copy.flags |= ParamUiFlagDisabled;
    } else {
        // Only the UI flag is cleared; the flags word goes back as it was held.
        copy.uiFlags &= ~static_cast<uint32_t>(ParamUiFlagDisabled);
    }

    // GetSuite raises HostCodeError if the suite is unavailable, which RunGuarded turns into the
    // return code. The suite is not released here, because the cache gives it back when the
    // command ends.
    const auto* utils = static_cast<const ParamUtilsSuite2*>(context.suites.GetSuite(SuiteCache::ParamUtils2));
    if (utils->UpdateParamUI == nullptr) return HostErrInternal;
    return utils->UpdateParamUI(context.input.effectRef, index, &copy);
}

}  // namespace

HostErr SetupParams(const InputRecord& input, OutputRecord& output) {
    // Checked before the loop, so a missing service leaves no parameter registered.
    if (input.AddParam == nullptr || input.utils == nullptr || input.utils->HostCopyString == nullptr) {
        return HostErrInternal;
    }
    for (const ParamDesc& desc : kParamTable) {
        ParamDef def;
        std::memset(&def, 0, sizeof def);  // every byte not set below stays 0
        def.type = desc.type;
        static_cast<void>(input.utils->HostCopyString(def.name, sizeof def.name, desc.name));
        def.flags = desc.flags;
        CopyValueRecord(desc, def.u);
        def.id = desc.index;
        // The first refusal ends setup with the host's code, and numParams is then left unset.
        if (const HostErr err = input.AddParam(input.effectRef, ParamAddAppend, &def); err != HostErrNone) {
            return err;
        }
    }
    // The count includes the input layer, so it is 9 although eight parameters were added.
    output.numParams = ParamCount;
    return HostErrNone;
}

// Round disables Direction, and a checked Color from Source disables Color; otherwise each is
// enabled. With Shape 1 and the box at 0, both are enabled. Each call sends both states, whatever
// they were before.
HostErr ApplyInterfaceRules(CommandContext& context) {
    const ParamDef* shape = context.params[ParamShape];
    const ParamDef* colorFromSource = context.params[ParamColorFromSource];
    if (shape == nullptr || colorFromSource == nullptr) return HostErrInternal;

    // Both values are read before any update goes out.
    const int32_t shapeValue = shape->u.popup.value;
    // Only the low byte counts: 256 reads as 0 and 257 as 1.
    const auto fromSource = static_cast<uint8_t>(static_cast<uint32_t>(colorFromSource->u.checkbox.value) & 0xFFu);

    const HostErr err =
        shapeValue == ShapeRound ? DisableParam(context, ParamDirection) : EnableParam(context, ParamDirection);
    // A failed Direction update returns here, so Color is not sent.
    if (err != HostErrNone) return err;
    return fromSource == 1 ? DisableParam(context, ParamColor) : EnableParam(context, ParamColor);
}

HostErr DisableParam(CommandContext& context, int32_t index) { return SendParamState(context, index, true); }

HostErr EnableParam(CommandContext& context, int32_t index) { return SendParamState(context, index, false); }

}  // namespace zt
