/*
 * Locates the module file for a host, stopping at the first source that answers. FindModule drives
 * the search; for the installed layout it asks InstalledDirs, which derives its folders from what
 * BinaryOf reports. A missing file raises no exception here: the paths looked at come back in the
 * result, and NotFoundText turns them into a message.
 */
#include "hostkit/module_path.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <system_error>

#ifndef ZT_HOSTKIT_BUILD_MODULE
#error "ZT_HOSTKIT_BUILD_MODULE must name the module of the build tree"
#endif

namespace fs = std::filesystem;

namespace hostkit {

fs::path BinaryOf(const void* address) {
    if (address == nullptr) address = reinterpret_cast<const void*>(&BinaryOf);
    Dl_info info{};
    link_map* map = nullptr;
    // The link map is fetched too because its name tells the main program from a shared object; a
    // return of 0 means no loaded object holds the address.
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
    std::error_code ec;
    // The main program's link map has no name (dladdr then reports argv[0],
    // which may be relative to a folder left since).
    if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        return ec ? fs::path() : exe;
    }
    fs::path file = fs::absolute(map->l_name, ec);
    return ec ? fs::path() : file.lexically_normal();
}

std::vector<fs::path> InstalledDirs(const void* address) {
    const fs::path binary = BinaryOf(address);
    if (binary.empty()) return {};
    const fs::path dir = binary.parent_path();
    // The ".." parts are folded as text, without touching the disk: /usr/bin/tool gives
    // /usr/lib/zt-raycurtain, /usr/zt-raycurtain and /usr/bin.
    return {(dir / ".." / "lib" / "zt-raycurtain").lexically_normal(),
            (dir / ".." / "zt-raycurtain").lexically_normal(), dir};
}

ModuleLocation FindModule(std::string_view givenPath, const void* address) {
    ModuleLocation location;
    if (!givenPath.empty()) {
        location.path = givenPath;
        location.source = "given";
        return location;
    }
    // A variable set to an empty string counts as unset, and the search goes on.
    if (const char* env = std::getenv(kModuleVariable); env != nullptr && *env != '\0') {
        location.path = env;
        location.source = kModuleVariable;
        return location;
    }
    const auto exists = [](const fs::path& file) {
        // With an error code the test does not throw, so a folder that cannot be read counts as
        // holding no module.
        std::error_code ec;
        return fs::is_regular_file(file, ec);
    };
    for (const fs::path& dir : InstalledDirs(address)) {
        const fs::path candidate = dir / kModuleFileName;
        location.tried.push_back(candidate.string());
        if (exists(candidate)) {
            location.path = candidate.string();
            location.source = "installed";
            return location;
        }
    }
    const fs::path built = ZT_HOSTKIT_BUILD_MODULE;
    // Recorded before the test, so that a failed search names this path too.
    location.tried.push_back(built.string());
    if (exists(built)) {
        location.path = built.string();
        location.source = "build tree";
    }
    return location;
}

std::string NotFoundText(const ModuleLocation& location) {
    std::string text = std::string(kModuleFileName) + " not found; looked at";
    for (size_t i = 0; i < location.tried.size(); ++i) text += (i ? ", " : " ") + location.tried[i];
    return text;
}

}  // namespace hostkit
