// The effect life cycle on the fixture module: parameters as registered,
// interface state, setters, render settings and points, suites and their
// balance, replaceable services.
#include "test_support.h"

#include <cmath>
#include <limits>
#include <string>

namespace standin::test {
namespace {

// Runs effects against a loaded fixture module, or against the small SuiteModule below, and checks
// the state that the host keeps for them. Constructing an Effect takes the module through its
// setup and a first interface update; setters then change values and trigger further updates, and
// Render hands over frames and settings. EffectTest supplies a fresh module and host for each
// test. The suite tests steer SuiteModule through file-level variables, which must be set before
// the call that should see them.
class EffectTest : public ::testing::Test {
protected:
    EffectTest() : module_(Module::Load(FIXTURE_GOOD)), host_(2) {}
    // Tests create their Effect as a local from these two members, so it is gone before either of
    // them is destroyed.
    Module module_;
    Host host_;
};

TEST_F(EffectTest, ParametersAsRegistered) {
    Effect effect(host_, module_);
    EXPECT_EQ(effect.globalSetup().version, 0x00010200u);
    const auto& params = effect.params();
    // params() leaves out the input layer, so a position is one less than the parameter index:
    // params[1] has index 2. param(), in contrast, takes the index itself, with the layer at 0 and
    // 4 as the highest.
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0].name, "Amount");
    EXPECT_EQ(params[0].type, ParamTypeSlider);
    EXPECT_EQ(params[0].registered.u.slider.validMax, 100 << 16);
    EXPECT_EQ(params[1].name, "Invert");  // the checkbox label stands in for its empty name
    EXPECT_EQ(params[1].index, 2);
    EXPECT_EQ(params[2].choices, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(params[3].type, ParamTypePoint);
    ASSERT_NE(effect.FindParam("Mode"), nullptr);
    EXPECT_EQ(effect.FindParam("Mode")->index, 3);
    // Names are matched with regard to case.
    EXPECT_EQ(effect.FindParam("mode"), nullptr);
    // Values start at the registered defaults.
    EXPECT_EQ(effect.param(1).u.slider.value, 50 << 16);
    // Popup values count from 1, so the default 2 selects "Beta".
    EXPECT_EQ(effect.param(3).u.popup.value, 2);
    EXPECT_EQ(effect.param(0).type, ParamTypeLayer);
    EXPECT_THROW(effect.param(5), HostError);
    // The update after setup ran and gave its suite back.
    EXPECT_TRUE(effect.FindParam("Mode")->enabled);
    EXPECT_EQ(host_.OutstandingSuites(), 0);
}

TEST_F(EffectTest, InterfaceStateFollowsEveryChange) {
    Effect effect(host_, module_);
    // The setter makes the module update its interface, and the result can be read at once:
    // checking "Invert" disables "Mode".
    effect.SetCheckbox(2, true);
    EXPECT_FALSE(effect.FindParam("Mode")->enabled);
    effect.SetSlider(1, 12.5);
    // The slider change runs another update. "Mode" has to stay disabled because the checkbox is
    // still on.
    EXPECT_FALSE(effect.FindParam("Mode")->enabled);
    effect.SetCheckbox(2, false);
    EXPECT_TRUE(effect.FindParam("Mode")->enabled);
    EXPECT_EQ(effect.param(1).u.slider.value, 12 * 65536 + 32768);
    EXPECT_EQ(host_.OutstandingSuites(), 0);
}

TEST_F(EffectTest, SettersRefuseWrongIndexTypeAndRange) {
    Effect effect(host_, module_);
    // Index 0 is the input layer, which has no slider value; 9 is past the last parameter.
    EXPECT_THROW(effect.SetSlider(0, 1), HostError);
    EXPECT_THROW(effect.SetSlider(9, 1), HostError);
    EXPECT_THROW(effect.SetSlider(2, 1), HostError);  // a checkbox
    EXPECT_THROW(effect.SetSlider(1, 100.01), HostError);
    EXPECT_THROW(effect.SetSlider(1, -0.5), HostError);
    // NaN compares false with both limits, so a test for "below minimum or above maximum" alone
    // would let it through.
    EXPECT_THROW(effect.SetSlider(1, std::nan("")), HostError);
    EXPECT_THROW(effect.SetPopup(3, 0), HostError);
    // The three choices are numbered 1 to 3, so 0 and 4 are the nearest wrong values on either
    // side.
    EXPECT_THROW(effect.SetPopup(3, 4), HostError);
    // In 16.16 form 1e9 would be about 6.6e13, more than 32 bits can hold.
    EXPECT_THROW(effect.SetPoint(4, 1e9, 0), HostError);
    EXPECT_THROW(effect.SetColor(1, Pixel8{}), HostError);
    EXPECT_THROW(effect.SetAngle(1, 5), HostError);
    EXPECT_EQ(effect.param(1).u.slider.value, 50 << 16);  // unchanged
    // The upper limits themselves are accepted: 100 for the slider and 3 for the popup.
    effect.SetSlider(1, 100);
    effect.SetPopup(3, 3);
    EXPECT_EQ(effect.param(3).u.popup.value, 3);
}

// The fixture reports the point it received at render in the message.
std::string RenderedPoint(Effect& effect, int32_t w, int32_t h, const RenderSettings& settings) {
    Frame in(w, h, Depth::Bits8);
    Frame out(w, h, Depth::Bits8);
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a string.
    EXPECT_EQ(effect.Render(in, out, settings), 0);
    return effect.lastOutput().message;
}

TEST_F(EffectTest, PointsReachRenderInDownsampledLayerPixels) {
    Effect effect(host_, module_);
    RenderSettings half;
    half.downsampleX = {1, 2};
    half.downsampleY = {1, 4};
    // Unset: the default 25 %, 75 % of the (downsampled) layer.
    EXPECT_EQ(RenderedPoint(effect, 200, 100, RenderSettings{}), std::to_string(50 << 16) + " " + std::to_string(75 << 16));
    // The frame is already the downsampled layer, so the default percentages apply to it directly:
    // 25 % of 100 is 25, and 75 % of 25 is 18.75, which is 1228800 in 16.16. Scaling by the
    // downsampling again would give smaller numbers.
    EXPECT_EQ(RenderedPoint(effect, 100, 25, half), std::to_string(25 << 16) + " " + std::to_string(1228800));
    // Set: full-resolution pixels, scaled by the downsampling.
    effect.SetPoint(4, 101, 40.5);
    // A point that was set is scaled once: 101 / 2 is 50.5 and 40.5 / 4 is 10.125.
    EXPECT_EQ(RenderedPoint(effect, 100, 25, half),
              std::to_string(static_cast<int>(50.5 * 65536)) + " " + std::to_string(static_cast<int>(10.125 * 65536)));
    // Scaling happens on the way to the module; the stored value stays in full-resolution pixels.
    EXPECT_EQ(effect.param(4).u.point.xValue, 101 << 16);
}

TEST_F(EffectTest, RenderWritesTheExtentOnly) {
    Effect effect(host_, module_);
    // The fixture writes this amount into the blue channel, which ties each rendered pixel to the
    // slider.
    effect.SetSlider(1, 77);
    Frame in(20, 10, Depth::Bits8);
    Frame out(20, 10, Depth::Bits8, 2);
    RenderSettings settings;
    settings.extent = Rect{3, 2, 15, 9};
    ASSERT_EQ(effect.Render(in, out, settings), 0);
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            const bool inside = x >= 3 && x < 15 && y >= 2 && y < 9;
            const Pixel8 want = inside ? Pixel8{255, uint8_t(x), uint8_t(y), 77} : Pixel8{0, 0, 0, 0};
            EXPECT_EQ(out.Row8(y)[x], want) << x << ", " << y;
        }
    }
    // One column wider than the frame. The extent is refused, not clipped.
    settings.extent = Rect{0, 0, 21, 10};
    EXPECT_THROW(effect.Render(in, out, settings), HostError);
}

TEST_F(EffectTest, RenderRefusesBadFramesAndSettings) {
    Effect effect(host_, module_);
    Frame in8(4, 4, Depth::Bits8), out8(4, 4, Depth::Bits8);
    Frame in16(4, 4, Depth::Bits16), out16(4, 4, Depth::Bits16);
    EXPECT_THROW(effect.Render(in8, out16, RenderSettings{}), HostError);
    // A plain EXPECT_THROW would accept any HostError. The message is searched so that a failure
    // for another reason does not pass.
    try {
        effect.Render(in16, out16, RenderSettings{});  // the fixture does not declare deep colour
        ADD_FAILURE() << "16-bit frames handed to an 8-bit module";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("16-bit"), std::string::npos);
    }
    for (Rational bad : {Rational{0, 1}, Rational{1, 0}, Rational{-1, 2}}) {
        RenderSettings s;
        s.downsampleX = bad;
        EXPECT_THROW(effect.Render(in8, out8, s), HostError);
        // The settings are reset so that the pixel aspect is the one bad value in the second call.
        s = RenderSettings{};
        s.pixelAspect = bad;
        EXPECT_THROW(effect.Render(in8, out8, s), HostError);
    }
}

TEST_F(EffectTest, About) {
    Effect effect(host_, module_);
    EXPECT_EQ(effect.About(), "Test Fixture\rabout text");
}

// A module whose suite use the tests control.
enum class SuiteUse { Balanced, Leak, Unknown, Twice };
// An entry function gets no pointer to test data, so the tests pass the wanted behaviour in, and
// read results back, through these variables.
SuiteUse gSuiteUse = SuiteUse::Balanced;
// Holds the result of the last suite call, which in the Twice case is a release and not an
// acquire.
HostErr gAcquireCode = 0;
const void* gAcquired = nullptr;

// Does its suite work in the interface update and returns 0 in every case, so a failed suite call
// shows in gAcquireCode and not in the command's result.
HostErr SuiteModule(uint32_t command, const InputRecord* in, OutputRecord* out, const ParamDef* const*, void*) {
    // Asks for interface updates. The Balanced check relies on one having run by the time the
    // Effect is constructed.
    if (command == CommandGlobalSetup) out->flags |= HostFlagsSendUpdateUi;
    if (command == CommandParamsSetup) out->numParams = 1;
    if (command != CommandUpdateParamsUi) return 0;
    const void* suite = nullptr;
    switch (gSuiteUse) {
        case SuiteUse::Balanced:
            gAcquireCode = in->basic->AcquireSuite(PARAM_UTILS_SUITE_NAME, 2, &suite);
            gAcquired = suite;
            in->basic->ReleaseSuite(PARAM_UTILS_SUITE_NAME, 2);
            return 0;
        case SuiteUse::Leak:
            gAcquireCode = in->basic->AcquireSuite(PARAM_UTILS_SUITE_NAME, 2, &suite);
            gAcquired = suite;
            return 0;
        case SuiteUse::Unknown:
            // Starts from a non-null value, so the test can tell that the host itself clears the
            // pointer when it refuses version 3.
            suite = &suite;
            gAcquireCode = in->basic->AcquireSuite(PARAM_UTILS_SUITE_NAME, 3, &suite);
            gAcquired = suite;
            return 0;
        case SuiteUse::Twice:
            gAcquireCode = in->basic->ReleaseSuite(PARAM_UTILS_SUITE_NAME, 2);  // nothing to release
            return 0;
    }
    return 0;
}

TEST(Suites, AcquireReleaseAndBalance) {
    Host host(1);
    gSuiteUse = SuiteUse::Balanced;
    {
        Effect effect(host, SuiteModule);
        EXPECT_EQ(gAcquireCode, 0);
        // gAcquired starts as null, so this also proves that the update really ran; the code alone
        // starts at 0 and would not.
        EXPECT_EQ(gAcquired, &host.paramUtilsSuite());
        EXPECT_EQ(host.OutstandingSuites(), 0);

        gSuiteUse = SuiteUse::Unknown;
        EXPECT_EQ(effect.Send(CommandUpdateParamsUi), 0);
        EXPECT_EQ(gAcquireCode, HostErrUnknownSuite);
        EXPECT_EQ(gAcquired, nullptr);
        EXPECT_EQ(host.OutstandingSuites(), 0);

        gSuiteUse = SuiteUse::Twice;
        EXPECT_EQ(effect.Send(CommandUpdateParamsUi), 0);
        EXPECT_EQ(gAcquireCode, HostErrNotBalanced);
        EXPECT_EQ(host.OutstandingSuites(), 0);

        // The leak comes last because its count stays at 1, while the earlier steps expect 0.
        gSuiteUse = SuiteUse::Leak;
        EXPECT_EQ(effect.Send(CommandUpdateParamsUi), 0);
        EXPECT_EQ(host.OutstandingSuites(), 1);  // the imbalance shows
    }
    // Outside a call made through an Effect there is no host to serve.
    const void* suite = &suite;
    // The Effect has left its scope. The refusal must also clear the pointer, which was
    // deliberately not null before.
    EXPECT_EQ(host.basicSuite().AcquireSuite(PARAM_UTILS_SUITE_NAME, 2, &suite), HostErrNoActiveCall);
    EXPECT_EQ(suite, nullptr);
    // Restores the shared variable, so that no later user of SuiteModule inherits Leak.
    gSuiteUse = SuiteUse::Balanced;
}

TEST_F(EffectTest, ServicesCanBeReplacedOneByOne) {
    // A failing AddParam ends Parameter setup: the effect cannot start.
    host_.addParam() = [](EffectRef, int32_t, const ParamDef*) -> HostErr { return 77; };
    try {
        Effect effect(host_, module_);
        ADD_FAILURE() << "started without parameters";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("code 77"), std::string::npos) << e.what();
    }
    // Has to happen before the next Effect is built, since its setup registers parameters through
    // this service.
    host_.addParam() = Host::DefaultAddParam();

    // A recording UpdateParamUI that forwards to the honest one.
    static int updates = 0;
    // The counter is static so that the lambda needs no capture and can still become a plain
    // function pointer. It is reset because a static keeps its value when the test is repeated in
    // one process.
    updates = 0;
    host_.paramUtilsSuite().UpdateParamUI = [](EffectRef e, int32_t i, const ParamDef* d) -> HostErr {
        ++updates;
        // Without forwarding, the disabled state would not reach the effect and the check on
        // "Mode" below would fail.
        return Host::DefaultParamUtilsSuite().UpdateParamUI(e, i, d);
    };
    Effect effect(host_, module_);
    effect.SetCheckbox(2, true);
    // One update comes from the setup and one from SetCheckbox.
    EXPECT_EQ(updates, 2);
    EXPECT_FALSE(effect.FindParam("Mode")->enabled);

    // A failing iteration's code is the render's result.
    host_.utilities().IteratePixels8 = [](const InputRecord*, int32_t, int32_t, const World*, const Rect*, const void*,
                                          PixelFunc8, World*) -> HostErr { return 1234; };
    Frame in(4, 4, Depth::Bits8), out(4, 4, Depth::Bits8);
    EXPECT_EQ(effect.Render(in, out, RenderSettings{}), 1234);
    host_.utilities().IteratePixels8 = Host::DefaultUtilities().IteratePixels8;
    // The same effect renders again, so a failed render leaves it usable.
    EXPECT_EQ(effect.Render(in, out, RenderSettings{}), 0);
}

TEST(UpdateParamUI, RefusesWrongIndexAndType) {
    Host host(1);
    Module module = Module::Load(FIXTURE_GOOD);
    Effect effect(host, module);
    // A valid record for parameter 3, so each refusal below comes from the index or the reference
    // and not from the record itself.
    ParamDef def = effect.param(3);
    const auto& suite = Host::DefaultParamUtilsSuite();
    EXPECT_EQ(suite.UpdateParamUI(effect.effectRef(), 0, &def), HostErrBadArgument);
    EXPECT_EQ(suite.UpdateParamUI(effect.effectRef(), 5, &def), HostErrBadArgument);
    EXPECT_EQ(suite.UpdateParamUI(effect.effectRef(), 1, &def), HostErrBadArgument);  // a popup record for a slider
    EXPECT_EQ(suite.UpdateParamUI(nullptr, 3, &def), HostErrBadArgument);
    // This changes a local copy; the effect sees the flag only through the call that follows.
    def.uiFlags |= ParamUiFlagDisabled;
    EXPECT_EQ(suite.UpdateParamUI(effect.effectRef(), 3, &def), HostErrNone);
    EXPECT_FALSE(effect.FindParam("Mode")->enabled);
    // AddParam outside Parameter setup is refused.
    EXPECT_EQ(Host::DefaultAddParam()(effect.effectRef(), ParamAddAppend, &def), HostErrBadArgument);
    // The refused AddParam must not have appended anything.
    EXPECT_EQ(effect.params().size(), 4u);
}

}  // namespace
}  // namespace standin::test
