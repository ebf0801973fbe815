/*
 * Takes a host's parameter calls and RGBA frames, drives the loaded effect with them and writes
 * the result back in the host's row layout. SetParam stores frei0r values; Update converts them,
 * sends the changed ones to the effect, unpacks the frame, renders, composites where needed and
 * packs the rows again. These calls share one mutex, because they work on the same stored values,
 * frames and facts learnt from earlier calls. The module is loaded once and shared, while each
 * instance owns its host and effect. A failing render resets what is known of the effect's
 * parameters, copies the first input to the output and rethrows.
 */
#include "instance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <hostkit/bands.h>
#include <hostkit/module_path.h>
#include <hostkit/pixels.h>
#include <hostkit/pool.h>

namespace zt::frei0r {
namespace {

// Center and the sampling services use 16.16 layer pixels: sizes beyond the
// largest 16.16 value cannot be addressed.
constexpr unsigned kLargestSide = 32767;

// The plug-in file this code is part of.
std::filesystem::path PluginFile() {
    // The function's own address identifies the binary it was linked into. The fallback name keeps
    // the message in LoadOnce readable when that lookup yields nothing.
    const std::filesystem::path file = hostkit::BinaryOf(reinterpret_cast<const void*>(&PluginFile));
    return file.empty() ? std::filesystem::path("./zt_raycurtain.so") : file;
}

standin::Module LoadModule() {
    // Beside this plug-in first (hostkit/module_path.h).
    const hostkit::ModuleLocation location = hostkit::FindModule({}, reinterpret_cast<const void*>(&PluginFile));
    if (!location.found()) throw standin::HostError(hostkit::NotFoundText(location));
    return standin::Module::Load(location.path);
}

// Outcome of the one load attempt: either module is set, or it is empty and failure holds the
// reason.
struct LoadedModule {
    std::optional<standin::Module> module;
    std::string failure;
};

// Turns a load exception into stored text instead of letting it out. SharedModule keeps the result
// in a static, and an exception leaving a static's initialiser would make the next call run the
// load again.
LoadedModule LoadOnce() {
    LoadedModule loaded;
    try {
        loaded.module.emplace(LoadModule());
    } catch (const std::exception& error) {
        loaded.failure = error.what();
        // Once per plug-in file and process (each file has its own copy).
        std::fprintf(stderr,
                     "zt_raycurtain: %s cannot load the effect module: %s. The effect stays "
                     "off in this process: install ZTRaycurtain.so beside the plug-ins (see "
                     "the README) or set ZT_RAYCURTAIN_MODULE, then restart the host "
                     "(GStreamer: also delete ~/.cache/gstreamer-1.0).\n",
                     PluginFile().filename().c_str(), loaded.failure.c_str());
    }
    return loaded;
}

// A host of this many threads, or of as many as the system allows (down to
// the calling thread alone) when it refuses some: a host application must
// not die because a process limit was reached.
std::unique_ptr<standin::Host> MakeHost(unsigned threads) {
    // Every instance has a host of its own (instances render at once on the
    // host's frame threads); they share one shelf, so that an instance's
    // first frame sums into the table an ended one left.
    static const std::shared_ptr<standin::TableShelf> shelf = std::make_shared<standin::TableShelf>();
    std::unique_ptr<standin::Host> host = hostkit::MakeHost(threads, shelf);
    // 0 asks for every core, so it has to be resolved to a real count before it can be compared
    // with what the host got.
    const unsigned wanted = threads ? threads : hostkit::AllCores();
    if (host->threads() != wanted) {
        std::fprintf(stderr, "zt_raycurtain: the system refused some of %u worker threads; using %u\n", wanted,
                     host->threads());
    }
    return host;
}

// frei0r passes a string parameter as a pointer to a char pointer, so there are two levels to
// check. Null at either level reads as an empty text.
std::string CopyText(const void* value) {
    const char* const* text = static_cast<const char* const*>(value);
    return (text && *text) ? std::string(*text) : std::string();
}

}  // namespace

const standin::Module& SharedModule() {
    // C++ runs this initialiser once even when several instances are created at the same time; the
    // other threads wait for it and then see the same module or the same failure.
    static const LoadedModule loaded = LoadOnce();
    if (!loaded.module) {
        throw AlreadySaid(loaded.failure);
    }
    return *loaded.module;
}

unsigned ThreadsPerInstance() {
    const char* text = std::getenv("ZT_RAYCURTAIN_THREADS");
    if (!text) {
        return 0;
    }
    // "8" gives 8, while "2.5", "0", "300" and "many" all give 0, which MakeHost takes as every
    // core. ParseNumber refuses NaN and infinities, so the comparisons below see finite numbers.
    const std::optional<double> n = ParseNumber(text);
    if (!n || *n < 1 || *n > 256 || std::floor(*n) != *n) {
        return 0;
    }
    return static_cast<unsigned>(*n);
}

namespace {

// Checked before anything is built for the instance.
int32_t Side(unsigned width, unsigned height, bool wantWidth) {
    // Both sides are checked on either call, so a bad size throws while width_ is being
    // initialised, before the host and its threads exist.
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
        throw standin::HostError("frame size " + std::to_string(width) + "x" +
                                 std::to_string(height) + " outside 1..32767");
    }
    return static_cast<int32_t>(wantWidth ? width : height);
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. The
// effect needs the host, and the map needs the effect, so host_, effect_ and map_ must stay
// declared in that order.
Instance::Instance(Kind kind, unsigned width, unsigned height)
    : kind_(kind),
      width_(Side(width, height, true)),
      height_(Side(width, height, false)),
      host_(MakeHost(ThreadsPerInstance())),
      effect_(*host_, SharedModule()),
      input_(width_, height_, standin::Depth::Bits8),
      output_(width_, height_, standin::Depth::Bits8),
      map_(MapEffect(hostkit::ReadParams(effect_))) {
    values_ = DefaultValues(map_);
}

// Members are destroyed in reverse order of declaration, so the effect goes before the host it was
// built on.
Instance::~Instance() = default;

// The set remembers whole texts, so the same complaint with another value in it is printed again.
// Both callers, SetParam and Update, hold the mutex, which also guards the set.
void Instance::Warn(const std::string& message) {
    if (said_.insert(message).second) {
        std::fprintf(stderr, "zt_raycurtain: %s\n", message.c_str());
    }
}

void Instance::SetParam(int index, const void* value) {
    std::lock_guard lock(mutex_);
    if (!value) {
        return;
    }
    // The type behind value depends on the index. This reads a double only when called, so the
    // colour and string cases must not use it.
    const auto number = [&] { return *static_cast<const double*>(value); };
    // Refuses NaN and infinities but does not limit the range: 1.5 is stored and handed back by
    // GetParam as 1.5, and becomes 1 only when ToEffect converts it.
    const auto finite = [&](double& target, const char* name) {
        const double v = number();
        if (std::isfinite(v)) {
            target = v;
        } else {
            Warn(std::string(name) + ": not a number, keeping " + std::to_string(target));
        }
    };
    switch (index) {
        case kCompletion: finite(values_.completion, "completion"); break;
        case kCenterX: finite(values_.centerX, "center x"); break;
        case kCenterY: finite(values_.centerY, "center y"); break;
        case kIntensity: finite(values_.intensity, "intensity"); break;
        case kDirection: finite(values_.direction, "direction"); break;
        case kColorFromSource: values_.colorFromSource = BoolValue(number()); break;
        case kReverse: values_.reverse = BoolValue(number()); break;
        case kBackground:
            if (kind_ == Kind::Filter) values_.background = BoolValue(number());
            break;
        case kColor:
        case kBackgroundColor: {
            // The mixer lays its result over the second input and has no background colour to
            // store.
            if (index == kBackgroundColor && kind_ != Kind::Filter) break;
            const float* rgb = static_cast<const float*>(value);
            std::copy(rgb, rgb + 3, index == kColor ? values_.color : values_.backgroundColor);
            break;
        }
        case kShape: {
            const std::string text = CopyText(value);
            // The host's own spelling is stored once it is known to name a choice. GetParam
            // returns that text, and ToEffect parses it again for each frame.
            if (ParseShape(text, map_)) {
                values_.shape = text;
            } else {
                Warn("shape \"" + text + "\" is none of " + ShapeNames(map_) + "; keeping " + values_.shape);
            }
            break;
        }
        case kStart:
        case kDuration: {
            const std::string text = CopyText(value);
            // Start and duration are each kept twice, as text for GetParam and as a number for
            // Update. Both are changed together after a successful parse, so a refused text leaves
            // the old pair intact.
            const std::optional<double> parsed = ParseNumber(text);
            const char* name = index == kStart ? "start" : "duration";
            if (!parsed) {
                Warn(std::string(name) + " \"" + text + "\" is not a number; keeping " +
                     (index == kStart ? values_.start : values_.duration));
                break;
            }
            (index == kStart ? values_.start : values_.duration) = text;
            (index == kStart ? start_ : duration_) = *parsed;
            break;
        }
        default: break;
    }
}

// An unknown index, or a background index on a mixer, leaves the host's variable as it was.
void Instance::GetParam(int index, void* value) {
    std::lock_guard lock(mutex_);
    if (!value) {
        return;
    }
    // Both pointers view the same address; each case writes through the one that matches its
    // parameter's type.
    double* number = static_cast<double*>(value);
    const char** text = static_cast<const char**>(value);
    switch (index) {
        case kCompletion: *number = values_.completion; break;
        case kCenterX: *number = values_.centerX; break;
        case kCenterY: *number = values_.centerY; break;
        case kIntensity: *number = values_.intensity; break;
        case kDirection: *number = values_.direction; break;
        case kColorFromSource: *number = values_.colorFromSource ? 1.0 : 0.0; break;
        case kReverse: *number = values_.reverse ? 1.0 : 0.0; break;
        case kColor: std::copy(values_.color, values_.color + 3, static_cast<float*>(value)); break;
        case kBackground:
            if (kind_ == Kind::Filter) *number = values_.background ? 1.0 : 0.0;
            break;
        case kBackgroundColor:
            if (kind_ == Kind::Filter) {
                std::copy(values_.backgroundColor, values_.backgroundColor + 3,
                          static_cast<float*>(value));
            }
            break;
        // The host keeps the pointer until it sets the value again.
        case kShape: *text = values_.shape.c_str(); break;
        case kStart: *text = values_.start.c_str(); break;
        case kDuration: *text = values_.duration.c_str(); break;
        default: break;
    }
}

// Comparison is made on the converted values, so a host change too small to alter a 16.16 word
// sends nothing. The setters take plain numbers, hence the divisions: the word 1638400 is sent as
// 25.0.
void Instance::Apply(const EffectValues& v) {
    // Each setter sends Update parameter UI; only changed values are sent.
    const bool all = !appliedValid_;
    const EffectValues& a = applied_;
    const EffectMap& m = map_;
    if (all || v.completion != a.completion) {
        effect_.SetSlider(m.completion.index, v.completion / 65536.0);
    }
    // The point is set as a whole, so a change in either coordinate sends both.
    if (all || v.centerX != a.centerX || v.centerY != a.centerY) {
        effect_.SetPoint(m.center.index, v.centerX / 65536.0, v.centerY / 65536.0);
    }
    if (all || v.intensity != a.intensity) {
        effect_.SetSlider(m.intensity.index, v.intensity / 65536.0);
    }
    if (all || v.shape != a.shape) {
        effect_.SetPopup(m.shape.index, v.shape);
    }
    if (all || v.direction != a.direction) {
        effect_.SetAngle(m.direction.index, v.direction / 65536.0);
    }
    if (all || v.colorFromSource != a.colorFromSource) {
        effect_.SetCheckbox(m.colorFromSource.index, v.colorFromSource);
    }
    if (all || std::memcmp(&v.color, &a.color, sizeof v.color) != 0) {
        effect_.SetColor(m.color.index, v.color);
    }
    if (all || v.reverse != a.reverse) {
        effect_.SetCheckbox(m.reverse.index, v.reverse);
    }
    // Recorded only after every setter has returned. If one throws, Update's handler clears
    // appliedValid_ and the next frame sends the full set again.
    applied_ = v;
    appliedValid_ = true;
}

// Copies the visible pixels of each row and leaves any padding in the output alone. With a width
// of 1000 and rows of 1008 pixels, rows start 4032 bytes apart and 4000 bytes are copied. Equal
// pointers need no work, and null ones are accepted because Update calls this when a frame pointer
// is null.
void Instance::PassThrough(const uint8_t* a, uint8_t* out, size_t rowPixels) const {
    if (!a || !out || a == out) {
        return;
    }
    const size_t rowBytes = static_cast<size_t>(width_) * 4;
    hostkit::ForRowBands(*host_, width_, height_, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            const size_t at = static_cast<size_t>(y) * rowPixels * 4;
            std::memcpy(out + at, a + at, rowBytes);
        }
    });
}

// Colour is tested as well as alpha. The shortcut in Update writes four zero bytes per pixel,
// which equals the rendered output only if no colour is left under the zero alpha.
bool Instance::AllClear(const standin::Frame& frame) const {
    for (int32_t y = 0; y < height_; ++y) {
        const Pixel8* row = frame.Row8(y);
        for (int32_t x = 0; x < width_; ++x) {
            if (row[x].alpha != 0 || row[x].red != 0 || row[x].green != 0 || row[x].blue != 0) return false;
        }
    }
    return true;
}

// Going row by row over width_ pixels keeps any bytes between the rows out of the comparison.
bool Instance::SameRows(const standin::Frame& a, const standin::Frame& b) const {
    for (int32_t y = 0; y < height_; ++y) {
        if (std::memcmp(a.Row8(y), b.Row8(y), static_cast<size_t>(width_) * sizeof(Pixel8)) != 0) return false;
    }
    return true;
}

bool Instance::IsStrip(double time, const uint8_t* a, uint8_t* out) {
    // MLT's "threads" property builds one instance of a strip's height and
    // calls it for every strip of the frame with the same time and inputs
    // and output that many packed strips further on. Addresses are compared
    // as numbers: the strips of one frame share one buffer.
    constexpr uintptr_t kMostStrips = 256;
    // Strips are packed, so this uses the plain width. A 1920x270 strip is 2073600 bytes, and the
    // next strip's pointers lie exactly that far on.
    const uintptr_t stripBytes =
        static_cast<uintptr_t>(width_) * static_cast<uintptr_t>(height_) * 4;
    bool strip = false;
    // The same time with the same input address is a repeated render of one frame, not another
    // strip.
    if (last_ && last_->time == time && last_->a != a) {
        const uintptr_t na = reinterpret_cast<uintptr_t>(a);
        const uintptr_t nout = reinterpret_cast<uintptr_t>(out);
        const uintptr_t la = reinterpret_cast<uintptr_t>(last_->a);
        const uintptr_t lout = reinterpret_cast<uintptr_t>(last_->out);
        // Addresses are unsigned, so the smaller is taken from the larger; the direction of the
        // move is compared separately below.
        const uintptr_t da = na > la ? na - la : la - na;
        const uintptr_t dout = nout > lout ? nout - lout : lout - nout;
        // Input and output must have moved the same way by the same whole number of strips, which
        // separately allocated frames are unlikely to do.
        strip = da == dout && (na > la) == (nout > lout) && da % stripBytes == 0 &&
                da / stripBytes < kMostStrips;
    }
    // Every call replaces the record, so a strip is recognised against the call just before it.
    last_ = LastCall{time, a, out};
    return strip;
}

void Instance::Update(double time, const uint8_t* a, const uint8_t* b, uint8_t* out,
                      const void* caller) {
    std::lock_guard lock(mutex_);
    // The row layout is looked up on the first call and kept, so the caller argument of later
    // calls has no effect.
    if (!layout_) {
        layout_ = LayoutOfCaller(caller, static_cast<unsigned>(width_));
    }
    const size_t rowPixels = layout_->rowPixels;
    const size_t rowBytes = rowPixels * 4;
    // If only the mixer's second input is null, the first one is still copied to the output. If a
    // or out is null, PassThrough writes nothing.
    if (!a || !out || (kind_ == Kind::Mixer && !b)) {
        Warn("the host passed no frame");
        PassThrough(a, out, rowPixels);
        return;
    }
    // Must be copied before IsStrip runs, because that overwrites last_ with the present call.
    const std::optional<LastCall> previous = last_;
    if (!strips_ && IsStrip(time, a, out)) {
        strips_ = true;
        Warn("MLT's \"threads\" property cuts every frame into strips of " +
             std::to_string(width_) + "x" + std::to_string(height_) +
             ", and a strip alone cannot show the effect: remove \"threads\" from the "
             "filter or transition (frame threads, real_time=-N, are fine). Frames pass "
             "through unchanged.");
        // The strip rendered before this one belongs to the same frame.
        PassThrough(previous->a, previous->out, rowPixels);
    }
    // Once set, strips_ stays set for the life of the instance, so the strips of all later frames
    // are treated alike.
    if (strips_) {
        PassThrough(a, out, rowPixels);
        return;
    }
    try {
        // Empty when no duration is set or the time is unusable. ToEffect then falls back to the
        // completion parameter, and only the second case is worth a warning.
        const std::optional<double> timed = CompletionFromTime(time, start_, duration_);
        if (duration_ > 0.0 && !timed) {
            Warn(layout_->ffmpeg
                     ? "ffmpeg passed no frame time: its frei0r filter drops the timestamp when "
                       "it copies a frame into its own row layout. Put a frei0r=zt_raycurtain "
                       "in front of this one (see the README); using completion meanwhile"
                     : "the host gave no usable frame time; using completion");
        }
        const EffectValues values = ToEffect(values_, map_, width_, height_, timed);
        const bool overBackground = kind_ == Kind::Filter && values_.background;
        // At the ends of the transition the effect copies its input (0 %) or
        // clears its output (100 %); the first such frame of the instance
        // renders and checks that it does. Later ones are made from the
        // bytes: the frame in front of ffmpeg's timed instance, which only
        // carries the time, is a copy, and a finished wipe costs no render.
        const Fixed full = static_cast<Fixed>(std::lround(map_.completion.validMax * 65536.0));
        // Until a frame at this end has been rendered and compared, the optional is empty and
        // counts as false, so the normal path runs.
        const bool copies = values.completion == 0 && zeroCopies_.value_or(false);
        const bool clears = values.completion == full && fullClears_.value_or(false);
        // A mixer or a filter with a background still has to composite the unchanged input, so
        // those go on below without rendering.
        if (copies && kind_ == Kind::Filter && !overBackground) {
            PassThrough(a, out, rowPixels);
            rendered_ = values;
            return;
        }
        if (clears) {
            uint8_t fill[4] = {0, 0, 0, 0};
            if (overBackground) ToRgba(OpaqueColor(values_.backgroundColor), fill);
            // This is the visible part of a row, while rowBytes is the distance between row starts
            // and may include padding.
            const size_t rowBytesOut = static_cast<size_t>(width_) * 4;
            hostkit::ForRowBands(*host_, width_, height_, [&](int32_t first, int32_t end) {
                for (int32_t y = first; y < end; ++y) {
                    uint8_t* dst = out + static_cast<size_t>(y) * rowBytes;
                    if (kind_ == Kind::Mixer) {
                        // Nothing over B is B (a host may hand B as the output).
                        const uint8_t* under = b + static_cast<size_t>(y) * rowBytes;
                        if (under != dst) std::memcpy(dst, under, rowBytesOut);
                    } else {
                        for (size_t x = 0; x < rowBytesOut; x += 4) std::memcpy(dst + x, fill, 4);
                    }
                }
            });
            rendered_ = values;
            return;
        }
        // The whole input is unpacked before anything is written to out, so a host may use one
        // buffer for both.
        hostkit::ForRowBands(*host_, width_, height_, [&](int32_t first, int32_t end) {
            for (int32_t y = first; y < end; ++y) {
                hostkit::RgbaToPixels(a + static_cast<size_t>(y) * rowBytes, input_.Row8(y),
                                      static_cast<size_t>(width_));
            }
        });
        if (!copies) {
            Apply(values);
            standin::RenderSettings settings;
            settings.quality = 1;  // final frames: the effect's high-quality sampling
            const HostErr code = effect_.Render(input_, output_, settings);
            if (code != HostErrNone) {
                throw standin::HostError("the effect failed to render (code " + std::to_string(code) + ")");
            }
            // Each end is compared once. A negative answer is stored too, which ends the
            // comparisons and keeps that end on the rendering path.
            if (values.completion == 0 && !zeroCopies_) zeroCopies_ = SameRows(input_, output_);
            if (values.completion == full && !fullClears_) fullClears_ = AllClear(output_);
        }
        rendered_ = values;

        // At a known 0 % nothing was rendered, so output_ holds an older frame and the unpacked
        // input stands in for it.
        standin::Frame& result = copies ? input_ : output_;
        const Pixel8 background = OpaqueColor(values_.backgroundColor);
        if (kind_ == Kind::Mixer && under_.width() != width_) under_ = standin::Frame(width_, height_, standin::Depth::Bits8);
        const auto count = static_cast<size_t>(width_);
        hostkit::ForRowBands(*host_, width_, height_, [&](int32_t first, int32_t end) {
            for (int32_t y = first; y < end; ++y) {
                Pixel8* row = result.Row8(y);
                uint8_t* dst = out + static_cast<size_t>(y) * rowBytes;
                if (kind_ == Kind::Mixer) {
                    Pixel8* under = under_.Row8(y);
                    hostkit::RgbaToPixels(b + static_cast<size_t>(y) * rowBytes, under, count);
                    // The effect's row is laid over the second input inside under_. B's row was
                    // unpacked before dst is written, so B and the output may be the same buffer.
                    hostkit::OverRow(row, under, under, count);
                    row = under;
                } else if (overBackground) {
                    // Blends in place: the row is both source and destination, and is packed right
                    // after.
                    hostkit::OverColorRow(row, background, row, count);
                }
                hostkit::PixelsToRgba(row, dst, count);
            }
        });
    } catch (...) {
        // The effect's state is unknown now: send every value again next time.
        appliedValid_ = false;
        // Some rows of out may already hold new pixels, so the whole picture is written again from
        // the first input.
        PassThrough(a, out, rowPixels);
        throw;
    }
}

}  // namespace zt::frei0r
