#include "host_layout.h"

#include <dlfcn.h>

namespace zt::frei0r {

HostLayout LayoutOfCaller(const void* caller, unsigned width) {
    HostLayout layout;
    layout.rowPixels = width;
    Dl_info info{};
    if (!caller || dladdr(caller, &info) == 0 || !info.dli_fname) {
        return layout;
    }
    // Already loaded (it is calling us): this only takes a reference.
    void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!library) {
        return layout;
    }
    using VersionFunction = unsigned (*)();
    const auto version = reinterpret_cast<VersionFunction>(dlsym(library, "avfilter_version"));
    // dlsym also searches the library's dependencies: the caller must be
    // libavfilter itself, not a program that merely links it.
    Dl_info defined{};
    if (version && dladdr(reinterpret_cast<const void*>(version), &defined) != 0 &&
        defined.dli_fbase == info.dli_fbase) {
        layout.ffmpeg = true;
        constexpr unsigned kPaddedRowsMajor = 8;  // ffmpeg 5.0 .. 5.1
        constexpr size_t kRowAlignment = 16;      // pixels
        if ((version() >> 16) == kPaddedRowsMajor) {
            layout.rowPixels = (width + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
        }
    }
    dlclose(library);
    return layout;
}

}  // namespace zt::frei0r
