// One effect instance driven through its life cycle as a compositing host
// drives it.
#include "internal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace standin {

namespace {

// Sets up a module's effect through its entry function, then keeps the parameter values and passes
// them to later commands. Construction runs global setup and then parameter setup, during which
// the module registers its parameters through AddParam. The setters change the stored records and
// let the module refresh its interface, while Render works on a private copy of them. Commands go
// through Driver::Call, which builds the input record and marks the thread as serving this
// instance. A per-instance mutex is taken by the public methods that send commands, not by Driver,
// so Driver must run with it held.
ParamDef EmptyLayer() {
    ParamDef def{};
    def.type = ParamTypeLayer;
    return def;
}

// Gives Checked the words for its error message; a command without a case here reads as plain
// "command".
const char* CommandName(uint32_t command) {
    switch (command) {
        case CommandAbout: return "About";
        case CommandGlobalSetup: return "Global setup";
        case CommandParamsSetup: return "Parameter setup";
        case CommandRender: return "Render";
        case CommandUserChangedParam: return "Parameter changed";
        case CommandUpdateParamsUi: return "Update parameter UI";
        default: return "command";
    }
}

// Divides without a check, so Render passes the fractions through CheckRational first.
double ToDouble(const Rational& r) { return static_cast<double>(r.num) / static_cast<double>(r.den); }

void CheckRational(const Rational& r, const char* what) {
    if (r.num <= 0 || r.den == 0)
        throw HostError(std::string(what) + " " + std::to_string(r.num) + "/" + std::to_string(r.den) +
                        " must be a positive fraction");
}

// Nearest 16.16 value; throws when value is not finite or does not fit.
Fixed ToFixed(double value, const std::string& what) {
    // Scaling comes before the range test, so the limits are those of the raw 32-bit value: 1.5
    // becomes 98304, while 32768.0 becomes 2147483648 and is refused. NaN and infinity must be
    // caught here too, because llround has no defined result for them.
    const double scaled = value * 65536.0;
    if (!std::isfinite(scaled) || scaled < -2147483648.0 || scaled > 2147483647.0)
        throw HostError(what + ": " + std::to_string(value) + " does not fit a 16.16 value");
    return static_cast<Fixed>(std::llround(scaled));
}

}  // namespace

namespace {

// Holds only a reference to the instance, so the public methods can make one per call at no cost.
// Its methods do not lock; the caller holds callMutex.
class Driver {
public:
    explicit Driver(Effect::Impl& e) : e_(e) {}

    // The record points into the instance and its host instead of copying them, so both must
    // outlive the call. The AddParam pointer is read from the host each time, so one replaced
    // through Host::addParam takes effect with the next command.
    InputRecord MakeInput(const RenderSettings& settings) const {
        InputRecord input{};
        input.effectRef = &e_.self;
        input.utils = &e_.host.utilities();
        input.AddParam = e_.host.addParam();
        input.basic = &e_.host.basicSuite();
        input.quality = settings.quality;
        input.downsampleX = settings.downsampleX;
        input.downsampleY = settings.downsampleY;
        input.pixelAspect = settings.pixelAspect;
        return input;
    }

    // values is a copy: AddParam grows the instance's own list during the call.
    HostErr Call(uint32_t command, std::vector<ParamDef> values, void* extra, OutputRecord& output,
                 const RenderSettings& settings) {
        // The module gets an array of pointers, one per parameter with the layer first. They point
        // into this call's own copy, so they end with the call and module writes to those records
        // do not reach the stored values.
        std::vector<const ParamDef*> params;
        params.reserve(values.size());
        for (const ParamDef& def : values) params.push_back(&def);
        const InputRecord input = MakeInput(settings);
        // Suite calls carry no effect reference and find their host through this thread-local
        // record. The scope puts the previous record back on return or exception, so nested calls
        // on one thread work.
        detail::ActiveCall call{&e_.host.impl(), &e_};
        detail::ActiveCallScope scope(&call);
        // Opens parameter registration only while parameter setup runs; HonestAddParam refuses
        // calls when the flag is off. The destructor clears it even when the entry function
        // throws.
        struct SetupFlag {
            Effect::Impl& e;
            bool on;
            SetupFlag(Effect::Impl& impl, bool setup) : e(impl), on(setup) { e.inParamSetup = on; }
            ~SetupFlag() { e.inParamSetup = false; }
        } setupFlag(e_, command == CommandParamsSetup);
        return e_.entry(command, &input, &output, params.data(), extra);
    }

    // For commands whose failure is an error for the caller. The output is stored in last before
    // the code is tested, so lastOutput shows what a failed command left behind.
    void Checked(uint32_t command) {
        OutputRecord output{};
        const HostErr code = Call(command, e_.values, nullptr, output, RenderSettings{});
        e_.last = output;
        if (code != HostErrNone)
            throw HostError(std::string(CommandName(command)) + " failed with code " + std::to_string(code));
    }

    // Slot 0 of values and points stands for the layer, but params has no entry for it. Parameter
    // i is therefore values[i], points[i] and params[i - 1], and HonestAddParam keeps that offset
    // by growing all three.
    void ResetParams() {
        e_.params.clear();
        e_.values.assign(1, EmptyLayer());
        e_.points.assign(1, PointState{});
    }

    // Update parameter UI, when the module asked for it.
    void UpdateUi() {
        // Tests the flags stored by Start, so the command goes only to modules that declared the
        // flag at global setup.
        if ((e_.global.flags & HostFlagsSendUpdateUi) != 0) Checked(CommandUpdateParamsUi);
    }

    void Start() {
        // The lists must hold just the layer before parameter setup, as registration numbers
        // parameters from the current list size.
        ResetParams();
        OutputRecord output{};
        const HostErr code = Call(CommandGlobalSetup, e_.values, nullptr, output, RenderSettings{});
        if (code != HostErrNone) throw HostError("Global setup failed with code " + std::to_string(code));
        // Kept only after success, and before anything that reads the flags, such as UpdateUi
        // below.
        e_.global = output;
        // Present when the effect was built with a property list; a host that trusted the list
        // before loading would otherwise act on values the running module contradicts.
        if (e_.expected) {
            const PropertyList& list = *e_.expected;
            auto mismatch = [&](const char* what, uint32_t said, uint32_t listed) {
                if (said != listed)
                    throw HostError(std::string("Global setup declares the ") + what + " " + HexWord(said) +
                                    " but the property list gives " + HexWord(listed));
            };
            mismatch("version", output.version, list.version);
            mismatch("first flag word", output.flags, list.flags);
            mismatch("second flag word", output.flags2, list.flags2);
        }
        OutputRecord setup{};
        const HostErr setupCode = Call(CommandParamsSetup, e_.values, nullptr, setup, RenderSettings{});
        e_.last = setup;
        if (setupCode != HostErrNone)
            throw HostError("Parameter setup failed with code " + std::to_string(setupCode));
        // The module's count includes the layer, params does not: three registered parameters must
        // be reported as 4.
        if (setup.numParams != static_cast<int32_t>(e_.params.size() + 1))
            throw HostError("Parameter setup reports " + std::to_string(setup.numParams) + " parameters but " +
                            std::to_string(e_.params.size()) + " were registered besides the layer");
        UpdateUi();
    }

    // Common lookup of the setters. Index 0, the layer, is refused because Render fills it in. The
    // reference points into the stored values and stays valid until the list is reset or grows.
    ParamDef& Def(int32_t index, int32_t type, const char* typeName) {
        if (index < 1 || static_cast<size_t>(index) > e_.params.size())
            throw HostError("there is no parameter " + std::to_string(index) + " (1.." +
                            std::to_string(e_.params.size()) + ")");
        const ParamInfo& info = e_.params[static_cast<size_t>(index) - 1];
        if (info.type != type)
            throw HostError("parameter " + std::to_string(index) + " (\"" + info.name + "\") is not " + typeName);
        return e_.values[static_cast<size_t>(index)];
    }

    // Does no range check; call it after Def has accepted the index.
    const std::string& Name(int32_t index) const { return e_.params[static_cast<size_t>(index) - 1].name; }

private:
    Effect::Impl& e_;
};

}  // namespace

// Runs the whole setup, so an Effect that exists has passed it; any failure throws and leaves no
// object.
Effect::Effect(Host& host, EntryFunc entry, const PropertyList* expected)
    : impl_(std::make_unique<Impl>(host, entry)) {
    if (!entry) throw HostError("the effect has no entry point");
    if (expected) impl_->expected = *expected;
    std::lock_guard lock(impl_->callMutex);
    Driver(*impl_).Start();
}

// A build with the module linked in statically (the browser's) has no loader.
#ifndef ZT_STATIC_MODULE
Effect::Effect(Host& host, const Module& module) : Effect(host, module.entry(), &module.properties()) {}
#endif

// Defined here because destroying the unique_ptr needs the complete Impl.
Effect::~Effect() = default;

// Holds the record from construction; Send does not replace it, even for a global setup command.
const OutputRecord& Effect::globalSetup() const { return impl_->global; }
const std::vector<ParamInfo>& Effect::params() const { return impl_->params; }
const OutputRecord& Effect::lastOutput() const { return impl_->last; }
EffectRef Effect::effectRef() const { return &impl_->self; }

Host& Effect::host() const { return impl_->host; }

// With duplicate names the first registered wins; no match gives null. The pointer is into params,
// so sending parameter setup again invalidates it.
const ParamInfo* Effect::FindParam(const std::string& name) const {
    for (const ParamInfo& info : impl_->params)
        if (info.name == name) return &info;
    return nullptr;
}

// Unlike the setters, accepts index 0, which returns the empty layer record because Render puts
// the real layer only in its own copy.
const ParamDef& Effect::param(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= impl_->values.size())
        throw HostError("there is no parameter " + std::to_string(index));
    return impl_->values[static_cast<size_t>(index)];
}

void Effect::SetSlider(int32_t index, double value) {
    std::lock_guard lock(impl_->callMutex);
    Driver d(*impl_);
    ParamDef& def = d.Def(index, ParamTypeSlider, "a slider");
    const Fixed fixed = ToFixed(value, d.Name(index));
    // Both limits are raw 16.16 values, so the comparison is exact; only the message divides by
    // 65536. A refused value leaves the old one in place.
    if (fixed < def.u.slider.validMin || fixed > def.u.slider.validMax)
        throw HostError(d.Name(index) + ": " + std::to_string(value) + " is outside " +
                        std::to_string(def.u.slider.validMin / 65536.0) + ".." +
                        std::to_string(def.u.slider.validMax / 65536.0));
    def.u.slider.value = fixed;
    d.UpdateUi();
}

void Effect::SetAngle(int32_t index, double degrees) {
    std::lock_guard lock(impl_->callMutex);
    Driver d(*impl_);
    ParamDef& def = d.Def(index, ParamTypeAngle, "an angle");
    // Stored as given without wrapping into one turn: 720 degrees becomes 47185920.
    def.u.angle.value = ToFixed(degrees, d.Name(index));
    d.UpdateUi();
}

void Effect::SetPoint(int32_t index, double x, double y) {
    std::lock_guard lock(impl_->callMutex);
    Driver d(*impl_);
    ParamDef& def = d.Def(index, ParamTypePoint, "a point");
    // Outside a render the record carries the point in full-resolution
    // layer pixels; Render converts it to the downsampled layer.
    const Fixed fx = ToFixed(x, d.Name(index));
    // Both coordinates are converted before either is stored, so a y that does not fit leaves the
    // point unchanged.
    const Fixed fy = ToFixed(y, d.Name(index));
    def.u.point.xValue = fx;
    def.u.point.yValue = fy;
    // Keeps the unrounded position for Render to scale; the set mark makes Render use it instead
    // of the default percentage.
    impl_->points[static_cast<size_t>(index)] = PointState{true, x, y};
    d.UpdateUi();
}

void Effect::SetCheckbox(int32_t index, bool on) {
    std::lock_guard lock(impl_->callMutex);
    Driver d(*impl_);
    d.Def(index, ParamTypeCheckbox, "a checkbox").u.checkbox.value = on ? 1 : 0;
    d.UpdateUi();
}

void Effect::SetColor(int32_t index, Pixel8 color) {
    std::lock_guard lock(impl_->callMutex);
    Driver d(*impl_);
    d.Def(index, ParamTypeColor, "a colour").u.color.value = color;
    d.UpdateUi();
}

void Effect::SetPopup(int32_t index, int32_t choice) {
    std::lock_guard lock(impl_->callMutex);
    Driver d(*impl_);
    ParamDef& def = d.Def(index, ParamTypePopup, "a popup");
    // Choices count from 1, so 0 is refused.
    if (choice < 1 || choice > def.u.popup.numChoices)
        throw HostError(d.Name(index) + ": choice " + std::to_string(choice) + " is outside 1.." +
                        std::to_string(def.u.popup.numChoices));
    def.u.popup.value = choice;
    d.UpdateUi();
}

// Bad arguments throw, but a failure code from the module is returned for the caller to judge.
HostErr Effect::Render(const Frame& input, Frame& output, const RenderSettings& settings) {
    if (input.depth() != output.depth()) throw HostError("input and output frames differ in depth");
    if (input.depth() == Depth::Bits16 && (impl_->global.flags & HostFlagsDeepColor) == 0)
        throw HostError("the module does not render 16-bit frames");
    CheckRational(settings.downsampleX, "downsample x");
    CheckRational(settings.downsampleY, "downsample y");
    CheckRational(settings.pixelAspect, "pixel aspect ratio");
    // An empty extent passes the check below; a reversed one or one outside the frame does not.
    const Rect extent = settings.extent ? *settings.extent : output.world().extent;
    if (extent.left < 0 || extent.top < 0 || extent.right > output.width() || extent.bottom > output.height() ||
        extent.left > extent.right || extent.top > extent.bottom)
        throw HostError("the output extent does not lie within the " + std::to_string(output.width()) + "x" +
                        std::to_string(output.height()) + " output frame");

    std::lock_guard lock(impl_->callMutex);
    // Points are rescaled in this copy only. Doing it in the stored records would shrink them
    // again at each downsampled render.
    std::vector<ParamDef> values = impl_->values;
    values[0] = EmptyLayer();
    values[0].u.layer = input.world();
    const double dsx = ToDouble(settings.downsampleX);
    const double dsy = ToDouble(settings.downsampleY);
    for (size_t i = 1; i < values.size(); ++i) {
        if (values[i].type != ParamTypePoint) continue;
        const PointState& p = impl_->points[i];
        PointValue& point = values[i].u.point;
        double x = 0.0;
        double y = 0.0;
        if (p.set) {
            // At a downsample of 1/2, a point set at (200, 100) reaches the module as (100, 50).
            x = p.x * dsx;
            y = p.y * dsy;
        } else {
            // The default is a percentage of the layer, the same fraction of
            // the downsampled layer as of the full one.
            x = point.xDflt / 65536.0 / 100.0 * input.width();
            y = point.yDflt / 65536.0 / 100.0 * input.height();
        }
        const std::string& name = impl_->params[i - 1].name;
        point.xValue = ToFixed(x, name);
        point.yValue = ToFixed(y, name);
    }
    // The requested extent goes into a copy of the record, leaving the frame's own extent as it
    // was; the pixels are still the frame's.
    World outWorld = output.world();
    outWorld.extent = extent;
    OutputRecord record{};
    // The layer's area tables may outlive this render only while the module
    // cannot write the layer itself, which it can when it is also the output.
    struct LayerScope {
        Impl& impl;
        ~LayerScope() { impl.layer = nullptr; }
    } layerScope{*impl_};
    if (&input != &output) impl_->layer = detail::StorageOf(&input.world(), input.depth());
    const HostErr code = Driver(*impl_).Call(CommandRender, std::move(values), &outWorld, record, settings);
    impl_->last = record;
    return code;
}

std::string Effect::About() {
    std::lock_guard lock(impl_->callMutex);
    Driver(*impl_).Checked(CommandAbout);
    const OutputRecord& out = impl_->last;
    // The message may fill its array without a terminator, so the length is bounded. The lock is
    // still held while copying, so no other command can replace last first.
    return std::string(out.message, strnlen(out.message, sizeof out.message));
}

// Passes a command through as it is and returns the module's code without throwing or making the
// checks of Start.
HostErr Effect::Send(uint32_t command, void* extra) {
    std::lock_guard lock(impl_->callMutex);
    Driver d(*impl_);
    // Without the reset, a second parameter setup would append its parameters after the existing
    // ones.
    if (command == CommandParamsSetup) d.ResetParams();
    OutputRecord output{};
    const HostErr code = d.Call(command, impl_->values, extra, output, RenderSettings{});
    impl_->last = output;
    return code;
}

}  // namespace standin
