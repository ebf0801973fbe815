/*
 * Calls MainEntry in-process against a FakeHost and checks what reaches the host, first for
 * parameter setup and then for the interface update. Setup is compared with a table built by
 * Record and ExpectedRegistrations, after TakeText has taken the text pointers out of each record.
 * The update tests share a fixture whose host, parameter records and output last for the whole
 * test, so loops clear the recorded updates before each run. An update run sends Direction first
 * and Color second, and the tests index the recorded updates by that order.
 */
#include "fake_host.h"
#include "main_entry.h"
#include "params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace shelltest {
namespace {

using Calls = std::vector<std::string>;

// The memset clears padding and unused union bytes too, which matters because whole records are
// later compared with memcmp. The name must fit its array with the terminator, as strcpy does not
// check.
ParamDef Record(int32_t id, int32_t type, const char* name, uint32_t flags) {
    ParamDef def;
    std::memset(&def, 0, sizeof def);
    def.id = id;
    def.type = type;
    std::strcpy(def.name, name);
    def.flags = flags;
    return def;
}

// The eight registrations, written out field by field; label and choice
// texts are checked separately and their pointers left null here.
std::vector<ParamDef> ExpectedRegistrations() {
    std::vector<ParamDef> want;

    ParamDef completion = Record(1, 2, "Completion", 0);
    // Slider numbers are shifted left by 16 bits: 0x00640000 is 100 << 16. The value and default
    // stay 0 from Record.
    completion.u.slider.validMax = 0x00640000;
    completion.u.slider.sliderMax = 0x00640000;
    completion.u.slider.precision = 1;
    completion.u.slider.displayFlags = 1;
    want.push_back(completion);

    ParamDef center = Record(2, 6, "Center", 0);
    // 0x00320000 is 50 << 16, used for both axes and for both the current and the default
    // position.
    center.u.point.xValue = 0x00320000;
    center.u.point.yValue = 0x00320000;
    center.u.point.xDflt = 0x00320000;
    center.u.point.yDflt = 0x00320000;
    want.push_back(center);

    ParamDef intensity = Record(3, 2, "Intensity", 0);
    intensity.u.slider.value = 0x00640000;
    // The accepted range is wider than the slider's travel: 0x01900000 is 400 << 16, while
    // 0x00C80000 is 200 << 16. The start value is 100 << 16.
    intensity.u.slider.validMax = 0x01900000;
    intensity.u.slider.sliderMax = 0x00C80000;
    intensity.u.slider.dflt = 0x00640000;
    intensity.u.slider.precision = 1;
    want.push_back(intensity);

    ParamDef shape = Record(4, 7, "Shape", 0x42);
    // Choices count from 1, so 2 is the middle one of three, "Round" in the text checked below.
    shape.u.popup.value = 2;
    shape.u.popup.numChoices = 3;
    shape.u.popup.dflt = 2;
    want.push_back(shape);

    want.push_back(Record(5, 3, "Direction", 0x20));
    // Checkboxes 6 and 8 have an empty name; their visible text is in the label, which TakeText
    // checks.
    want.push_back(Record(6, 4, "", 0x42));

    ParamDef color = Record(7, 5, "Color", 0x20);
    color.u.color.value = {255, 255, 255, 255};
    color.u.color.dflt = {255, 255, 255, 255};
    want.push_back(color);

    want.push_back(Record(8, 4, "", 0));
    return want;
}

// The text a record points at (label or choices), and the record with that
// pointer cleared so the rest compares byte for byte.
std::string TakeText(ParamDef& def) {
    // Only checkboxes and popups point at text; for other types the record is left alone and the
    // result is empty. A null pointer comes back as "(null)", so a missing text cannot pass for an
    // empty one.
    const char** text = nullptr;
    if (def.type == ParamTypeCheckbox) text = &def.u.checkbox.label;
    if (def.type == ParamTypePopup) text = &def.u.popup.choices;
    if (text == nullptr) return {};
    std::string taken = *text != nullptr ? *text : "(null)";
    *text = nullptr;
    return taken;
}

TEST(SetupParamsTest, RegistersTheEightRecordsExactly) {
    FakeHost host;
    OutputRecord output{};
    // Both fields start with marks: -1 shows that setup really stores the count, and the row of
    // 'm' shows that it leaves the start of the message alone.
    output.numParams = -1;
    std::memset(output.message, 'm', sizeof output.message - 1);

    EXPECT_EQ(MainEntry(CommandParamsSetup, &host.input, &output, nullptr, nullptr), 0);
    // Eight registrations give nine parameters, because index 0 is counted without being
    // registered.
    EXPECT_EQ(output.numParams, 9);
    EXPECT_EQ(output.message[0], 'm');
    EXPECT_EQ(host.calls, (Calls{"AddParam 1", "AddParam 2", "AddParam 3", "AddParam 4", "AddParam 5",
                                 "AddParam 6", "AddParam 7", "AddParam 8"}));

    const std::vector<ParamDef> want = ExpectedRegistrations();
    const std::string wantTexts[] = {"", "", "", "Doors|Round|Square", "", "Color from Source", "",
                                     "Reverse Transition"};
    // This has to be an ASSERT, since the loop below indexes host.added by the expected size.
    ASSERT_EQ(host.added.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].id);
        // TakeText clears a pointer in the record it gets, so it works on a copy and the host's
        // log stays whole.
        ParamDef got = host.added[i];
        EXPECT_EQ(TakeText(got), wantTexts[i]);
        EXPECT_EQ(std::memcmp(&got, &want[i], sizeof got), 0) << "record differs from the registration table";
        EXPECT_STREQ(got.name, want[i].name);
    }
}

TEST(SetupParamsTest, FailingAddParamStopsAtOnce) {
    struct Case {
        int failAt;  // 0-based registration that fails
        HostErr code;
    };
    // The host's code must come back unchanged, negative ones included. Failing at index 3 leaves
    // four records offered, at index 0 one, and at index 7 all eight.
    for (const Case& c : {Case{3, 1001}, Case{0, -4}, Case{7, 4}}) {
        SCOPED_TRACE(c.failAt);
        FakeHost host;
        host.addParamFailAt = c.failAt;
        host.addParamFailCode = c.code;
        OutputRecord output{};
        // The mark must survive, since a failed setup may not report a parameter count.
        output.numParams = 123;
        EXPECT_EQ(MainEntry(CommandParamsSetup, &host.input, &output, nullptr, nullptr), c.code);
        EXPECT_EQ(host.added.size(), static_cast<std::size_t>(c.failAt) + 1);  // the failing one was offered
        EXPECT_EQ(output.numParams, 123);
    }
}

class InterfaceRulesTest : public ::testing::Test {
protected:
    HostErr Run() { return MainEntry(CommandUpdateParamsUi, &host.input, &output, params.data(), nullptr); }

    FakeHost host;
    ParamSet params;
    OutputRecord output{};
};

TEST_F(InterfaceRulesTest, DirectionIsDisabledForRoundOnly) {
    struct Case {
        int32_t shape;
        bool disabled;
    };
    // The shape is compared as a whole number: 0x102 has 2 in its lowest byte and still leaves
    // Direction enabled. The checkbox rule in the next test looks at the lowest byte alone.
    for (const Case& c : {Case{2, true}, Case{0, false}, Case{1, false}, Case{3, false}, Case{4, false},
                          Case{-1, false}, Case{0x102, false}}) {
        SCOPED_TRACE(c.shape);
        // The fake host appends to its list, so without this the second case would find four
        // updates instead of two.
        host.updates.clear();
        params.defs[4].u.popup.value = c.shape;
        ASSERT_EQ(Run(), 0);
        // Both updates go out on each successful run, including when nothing is disabled.
        ASSERT_EQ(host.updates.size(), 2u);
        EXPECT_EQ(host.updates[0].index, 5);
        EXPECT_EQ((host.updates[0].record.uiFlags & 0x20u) != 0, c.disabled);
    }
}

TEST_F(InterfaceRulesTest, ColorIsDisabledWhenTheLowestByteOfColorFromSourceIsOne) {
    struct Case {
        int32_t value;
        bool disabled;
    };
    // 0x101 ends in byte 1 and disables. 256 ends in 0 and -1 in 0xFF, so neither does.
    for (const Case& c : {Case{1, true}, Case{0x101, true}, Case{0, false}, Case{2, false}, Case{256, false},
                          Case{-1, false}}) {
        SCOPED_TRACE(c.value);
        host.updates.clear();
        params.defs[6].u.checkbox.value = c.value;
        ASSERT_EQ(Run(), 0);
        ASSERT_EQ(host.updates.size(), 2u);
        EXPECT_EQ(host.updates[1].index, 7);
        EXPECT_EQ((host.updates[1].record.uiFlags & 0x20u) != 0, c.disabled);
    }
}

// What each update carries: the host's record with only the disabled bits
// changed; the flags word gains 0x20 only when disabling a type outside the
// host's UI-flags-only set.
TEST_F(InterfaceRulesTest, UpdatesAreChangedCopiesOfTheHostRecords) {
    struct Case {
        const char* what;
        int32_t type;       // type code of the record at index 5
        uint32_t uiFlags;   // host's UI flags
        uint32_t flags;     // host's flags
        int32_t shape;      // 2 disables
        uint32_t wantUiFlags;
        uint32_t wantFlags;
    };
    // Disabling ORs in 0x20, so UI flags 0x1 become 0x21; enabling clears that bit, so 0x21
    // becomes 0x01, but a flags word of 0x20 stays as it is. Types 0, 4, 5, 6, 7, 11 and 12 form
    // the set whose flags word is not touched. The codes 32 and -1 cannot be bit positions in a
    // 32-bit mask and must count as outside the set.
    const Case cases[] = {
        {"disable angle", ParamTypeAngle, 0x1, 0x0, 2, 0x21, 0x20},
        {"disable angle, flag already set", ParamTypeAngle, 0x20, 0x22, 2, 0x20, 0x22},
        {"enable angle keeps flags bit", ParamTypeAngle, 0x21, 0x20, 1, 0x01, 0x20},
        {"enable angle, flags clear", ParamTypeAngle, 0x20, 0x0, 3, 0x00, 0x0},
        {"disable slider (2)", 2, 0, 0, 2, 0x20, 0x20},
        {"disable layer (0)", 0, 0, 0, 2, 0x20, 0},
        {"disable checkbox (4)", 4, 0, 0, 2, 0x20, 0},
        {"disable colour (5)", 5, 0, 0x1, 2, 0x20, 0x1},
        {"disable point (6)", 6, 0, 0, 2, 0x20, 0},
        {"disable popup (7)", 7, 0, 0, 2, 0x20, 0},
        {"disable 8", 8, 0, 0, 2, 0x20, 0x20},
        {"disable 11", 11, 0, 0, 2, 0x20, 0},
        {"disable 12", 12, 0, 0, 2, 0x20, 0},
        {"disable 13", 13, 0, 0, 2, 0x20, 0x20},
        {"disable 31", 31, 0, 0, 2, 0x20, 0x20},
        {"disable 32", 32, 0, 0, 2, 0x20, 0x20},
        {"disable negative type", -1, 0, 0, 2, 0x20, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.updates.clear();
        ParamDef& direction = params.defs[5];
        direction.type = c.type;
        direction.uiFlags = c.uiFlags;
        direction.flags = c.flags;
        direction.u.angle.value = 0x002D0000;
        // Clearing the whole array first leaves no remains of an earlier name behind the
        // terminator, where the byte compare would see them.
        std::memset(direction.name, 0, sizeof direction.name);
        std::strcpy(direction.name, "Direction");
        params.defs[4].u.popup.value = c.shape;
        // Taken after the last edit to the record, this snapshot serves twice: to show that the
        // host's record was not written, and as the base of the expected update.
        const ParamDef before = direction;

        ASSERT_EQ(Run(), 0);
        ASSERT_EQ(host.updates.size(), 2u);
        EXPECT_EQ(std::memcmp(&direction, &before, sizeof before), 0) << "host record was written";

        ParamDef want = before;
        want.uiFlags = c.wantUiFlags;
        want.flags = c.wantFlags;
        EXPECT_EQ(host.updates[0].record.uiFlags, c.wantUiFlags);
        EXPECT_EQ(host.updates[0].record.flags, c.wantFlags);
        EXPECT_EQ(std::memcmp(&host.updates[0].record, &want, sizeof want), 0) << "other fields changed";
    }
}

TEST_F(InterfaceRulesTest, ColorDisableSetsOnlyTheUiBit) {
    params.defs[6].u.checkbox.value = 1;
    params.defs[7].uiFlags = 0x4;
    params.defs[7].flags = 0x0;
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(host.updates.size(), 2u);
    // 0x4 | 0x20 is 0x24: the bit that was already there is kept.
    EXPECT_EQ(host.updates[1].record.uiFlags, 0x24u);
    EXPECT_EQ(host.updates[1].record.flags, 0x0u);
    // The new bit appears only in the copy sent to the host, not in the record that was passed in.
    EXPECT_EQ(params.defs[7].uiFlags, 0x4u);
}

TEST_F(InterfaceRulesTest, DefaultsDisableDirectionAndEnableColor) {
    params.defs[7].uiFlags = 0x20;  // left disabled by an earlier run
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(host.updates.size(), 2u);
    // No shape is set here, so this result rests on ParamSet starting out with the shape that
    // disables Direction.
    EXPECT_EQ(host.updates[0].record.uiFlags, 0x20u);
    EXPECT_EQ(host.updates[0].record.flags, 0x20u);
    EXPECT_EQ(host.updates[1].record.uiFlags, 0x0u);
    // Enabling removes only the UI bit; the 0x20 in the flags word was in the host's record
    // already and stays.
    EXPECT_EQ(host.updates[1].record.flags, 0x20u);
}

TEST_F(InterfaceRulesTest, RunningTwiceSendsTheSameUpdatesTwice) {
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(host.updates.size(), 4u);
    // Updates 0 and 1 come from the first run and 2 and 3 from the second, so each is compared
    // with the one two places on.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(host.updates[i].index, host.updates[i + 2].index);
        EXPECT_EQ(std::memcmp(&host.updates[i].record, &host.updates[i + 2].record, sizeof(ParamDef)), 0);
    }
}

TEST_F(InterfaceRulesTest, FailingFirstUpdateSkipsTheColorRule) {
    // The host refuses the first update with 77. It still logs the refused update, so one entry is
    // expected, and the code comes back unchanged.
    host.updateResults = {77};
    EXPECT_EQ(Run(), 77);
    ASSERT_EQ(host.updates.size(), 1u);
    EXPECT_EQ(host.updates[0].index, 5);
}

TEST_F(InterfaceRulesTest, MissingRecordsAreAnInternalFailure) {
    params.pointers[6] = nullptr;
    EXPECT_EQ(Run(), HostErrInternal);
    // Index 6 is put back so that the second run can fail on index 7 alone.
    params.pointers[6] = &params.defs[6];
    params.pointers[7] = nullptr;
    EXPECT_EQ(Run(), HostErrInternal);  // Direction went out, Color cannot
    // One acquire and one release over both runs: the first run gave up before taking the suite,
    // and the second released it although it failed halfway.
    EXPECT_EQ(host.Count(kReleaseParamUtils), 1);
    EXPECT_EQ(host.Count(kAcquireParamUtils), 1);
}

}  // namespace
}  // namespace shelltest
