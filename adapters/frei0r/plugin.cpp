// The frei0r entry points. Built twice: the filter (ZT_FREI0R_MIXER 0, one
// input, the effect's output with its alpha) and the transition (1, mixer2:
// the first input wiped away over the second). Every entry point is guarded:
// no exception reaches the host application, a failure is said on stderr.
#include "instance.h"
#include "mapping.h"

// frei0r.h declares the entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#ifndef ZT_FREI0R_MIXER
#error "ZT_FREI0R_MIXER must be 0 (filter) or 1 (transition)"
#endif

namespace {

using zt::frei0r::Instance;
using zt::frei0r::Kind;
using zt::frei0r::ParamKind;

// The enumerators reach the host through a plain cast in f0r_get_param_info, so each must equal
// frei0r's own constant; a mismatch stops the build instead of announcing a wrong parameter type.
static_assert(static_cast<int>(ParamKind::Bool) == F0R_PARAM_BOOL);
static_assert(static_cast<int>(ParamKind::Double) == F0R_PARAM_DOUBLE);
static_assert(static_cast<int>(ParamKind::Color) == F0R_PARAM_COLOR);
static_assert(static_cast<int>(ParamKind::Position) == F0R_PARAM_POSITION);
static_assert(static_cast<int>(ParamKind::String) == F0R_PARAM_STRING);

// Fixed per build. The parameter count told to the host and the instances built for it both come
// from this one value, so they cannot disagree.
constexpr Kind kKind = ZT_FREI0R_MIXER ? Kind::Mixer : Kind::Filter;

void Report(const char* where, const char* what) noexcept {
    std::fprintf(stderr, "zt_raycurtain: %s: %s\n", where, what);
}

// Runs the body and ends every exception here, because unwinding must not cross the C boundary
// into the host. The order of the handlers matters: AlreadySaid is swallowed without a message,
// and bad_alloc derives from std::exception, so it has to come first to get its own text. What the
// body assigned before throwing stays assigned.
template <typename Body>
void Guarded(const char* where, Body&& body) noexcept {
    try {
        body();
    } catch (const zt::frei0r::AlreadySaid&) {
    } catch (const std::bad_alloc&) {
        Report(where, "out of memory");
    } catch (const std::exception& error) {
        Report(where, error.what());
    } catch (...) {
        Report(where, "unknown failure");
    }
}

// The handle is the void pointer made from the Instance pointer in f0r_construct, so casting back
// to exactly that type is valid; null stays null.
Instance* AsInstance(f0r_instance_t instance) { return static_cast<Instance*>(instance); }

// True when this process is melt rendering a Kdenlive project (an argument
// ending in ".kdenlive" on its command line).
bool MeltRendersKdenliveProject() {
    if (std::strcmp(program_invocation_short_name, "melt") != 0) {
        return false;
    }
    std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (!file) {
        return false;
    }
    std::string arguments;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        arguments.append(chunk, n);
    }
    std::fclose(file);
    constexpr std::string_view kSuffix = ".kdenlive";
    for (size_t at = 0; at < arguments.size();) {
        const size_t end = std::min(arguments.find('\0', at), arguments.size());
        const std::string_view argument(arguments.data() + at, end - at);
        if (argument.size() >= kSuffix.size() &&
            argument.substr(argument.size() - kSuffix.size()) == kSuffix) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// melt without a display renders a Kdenlive project wrongly and still exits
// 0: its track compositing (qtblend) needs one. The plug-ins cannot see the
// tracks, but they can see that, and say it once.
void HintWhenMeltHasNoDisplay() noexcept {
    static const bool said = [] {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        try {
            if ((!x11 || !*x11) && (!wayland || !*wayland) && MeltRendersKdenliveProject()) {
                Report("note", "no display: the Kdenlive project's track compositing "
                               "(qtblend) cannot load, so its frames come out wrong; render "
                               "it with xvfb-run -a melt ...");
            }
        } catch (...) {
        }
        return true;
    }();
    (void)said;
}

}  // namespace

extern "C" {

// The visibility attribute keeps the symbol exported even when the build hides symbols by default;
// the host looks the entry points up by name.
__attribute__((visibility("default"))) int f0r_init(void) {
    // The module is loaded by the first instance, so that a host that only
    // lists plug-ins does not pay for it (and one that lacks it still lists).
    return 1;
}

__attribute__((visibility("default"))) void f0r_deinit(void) {}

__attribute__((visibility("default"))) void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (!info) {
        return;
    }
    // GStreamer makes both each element's name and its long name of this:
    // the element name lower-cased with every character but letters, digits,
    // '-' and '+' turned into '-' (frei0r-filter-zt-raycurtain and
    // frei0r-mixer-zt-raycurtain, which pipelines use), the long name as it
    // is. Pitivi appends the element name to a long name two elements share,
    // so the two must differ, but only where the element name does not: a
    // name such as "ZT Raycurtain Transition" would rename the element.
    info->name = ZT_FREI0R_MIXER ? "ZT-Raycurtain" : "ZT Raycurtain";
    info->author = "ZT Raycurtain developers";
    info->plugin_type = ZT_FREI0R_MIXER ? F0R_PLUGIN_TYPE_MIXER2 : F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 6;
    info->num_params = zt::frei0r::ParamCount(kKind);
    info->explanation =
        ZT_FREI0R_MIXER
            ? "Transition: wipes the first clip away over the second, the edge throwing "
              "light rays (Doors, Round or Square)."
            : "Wipes the clip away (transparent where removed, or over a background "
              "colour), the edge throwing light rays (Doors, Round or Square).";
}

__attribute__((visibility("default"))) void f0r_get_param_info(f0r_param_info_t* info,
                                                               int param_index) {
    if (!info) {
        return;
    }
    if (param_index < 0 || param_index >= zt::frei0r::ParamCount(kKind)) {
        *info = f0r_param_info_t{"", F0R_PARAM_DOUBLE, ""};
        return;
    }
    // Hosts keep the pointers: the texts live as long as the plug-in.
    static const std::array<std::string, zt::frei0r::kParamCount> explanations = [] {
        std::array<std::string, zt::frei0r::kParamCount> texts;
        for (int i = 0; i < zt::frei0r::kParamCount; ++i) texts[static_cast<size_t>(i)] = zt::frei0r::Explanation(i);
        return texts;
    }();
    const zt::frei0r::ParamDesc& desc = zt::frei0r::Param(param_index);
    info->name = desc.name;
    info->type = static_cast<int>(desc.kind);
    info->explanation = explanations[static_cast<size_t>(param_index)].c_str();
}

__attribute__((visibility("default"))) f0r_instance_t f0r_construct(unsigned int width,
                                                                    unsigned int height) {
    HintWhenMeltHasNoDisplay();
    Instance* instance = nullptr;
    Guarded("construct", [&] { instance = new Instance(kKind, width, height); });
    return instance;
}

__attribute__((visibility("default"))) void f0r_destruct(f0r_instance_t instance) {
    // Deleting null does nothing, so a handle from a failed construct needs no check here.
    Guarded("destruct", [&] { delete AsInstance(instance); });
}

__attribute__((visibility("default"))) void f0r_set_param_value(f0r_instance_t instance,
                                                                f0r_param_t param,
                                                                int param_index) {
    // Null is what a failed f0r_construct returned, and a host may carry on with it; the call is
    // then ignored.
    if (!instance) {
        return;
    }
    Guarded("set_param_value", [&] { AsInstance(instance)->SetParam(param_index, param); });
}

__attribute__((visibility("default"))) void f0r_get_param_value(f0r_instance_t instance,
                                                                f0r_param_t param,
                                                                int param_index) {
    if (!instance) {
        return;
    }
    Guarded("get_param_value", [&] { AsInstance(instance)->GetParam(param_index, param); });
}

__attribute__((visibility("default"))) void f0r_update(f0r_instance_t instance, double time,
                                                       const uint32_t* inframe,
                                                       uint32_t* outframe) {
    if (!instance) {
        return;
    }
    // Which library calls tells how it lays out the frames (host_layout.h).
    const void* caller = __builtin_return_address(0);
    Guarded("update", [&] {
        // The filter has no second clip, so null stands in its place. The frames go on as bytes,
        // four to each uint32_t pixel.
        AsInstance(instance)->Update(time, reinterpret_cast<const uint8_t*>(inframe), nullptr,
                                     reinterpret_cast<uint8_t*>(outframe), caller);
    });
}

__attribute__((visibility("default"))) void f0r_update2(f0r_instance_t instance, double time,
                                                        const uint32_t* inframe1,
                                                        const uint32_t* inframe2,
                                                        const uint32_t* inframe3,
                                                        uint32_t* outframe) {
    (void)inframe3;
    if (!instance) {
        return;
    }
    // Read here and not in the lambda, where the return address could lie in this module instead
    // of in the calling library.
    const void* caller = __builtin_return_address(0);
    Guarded("update2", [&] {
        AsInstance(instance)->Update(time, reinterpret_cast<const uint8_t*>(inframe1),
                                     reinterpret_cast<const uint8_t*>(inframe2),
                                     reinterpret_cast<uint8_t*>(outframe), caller);
    });
}

}  // extern "C"
