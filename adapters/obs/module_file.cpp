/*
 * Finds the effect module from an environment variable or, failing that, relative to the folder of
 * the shared object that contains PluginFile, and loads it.
 */
#include "module_file.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace zt::obs {

std::string PluginFile() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&PluginFile), &info) != 0 && info.dli_fname) {
        return info.dli_fname;
    }
    return "./zt-raycurtain.so";
}

standin::Module LoadModule() {
    // A variable that is set but empty counts as unset.
    if (const char* path = std::getenv("ZT_RAYCURTAIN_MODULE"); path && *path) {
        return standin::Module::Load(path);
    }
    const std::filesystem::path folder = std::filesystem::path(PluginFile()).parent_path();
    std::string tried;
    for (const char* relative :
         {"ZTRaycurtain.so", "zt-raycurtain/ZTRaycurtain.so", "../module/ZTRaycurtain.so"}) {
        const std::filesystem::path candidate = (folder / relative).lexically_normal();
        std::error_code error;
        // The error_code overload returns false for a path that cannot be examined instead of
        // throwing, so the search goes on to the next candidate.
        if (std::filesystem::is_regular_file(candidate, error)) {
            return standin::Module::Load(candidate.string());
        }
        tried += (tried.empty() ? "" : ", ") + candidate.string();
    }
    throw standin::HostError("ZTRaycurtain.so not found (looked at " + tried +
                             "; ZT_RAYCURTAIN_MODULE is not set)");
}

}  // namespace zt::obs
