/*
 * Derives the library folder from the program's path alone, without checking that it exists:
 * /opt/x/bin/tool gives /opt/x/lib/zt-raycurtain.
 */
#include "common/install_layout.h"

namespace fs = std::filesystem;

namespace raycurtain {

fs::path InstalledLibraryDir(const char* argv0) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec && argv0 != nullptr) exe = fs::absolute(argv0, ec);
    if (ec || exe.empty()) return {};
    return (exe.parent_path() / ".." / "lib" / "zt-raycurtain").lexically_normal();
}

}  // namespace raycurtain
