// Where an installed tool keeps its loadable parts (the effect module, the
// image codec): lib/zt-raycurtain beside the bin/ folder of the program.
#pragma once

#include <filesystem>

namespace raycurtain {

// <program's folder>/../lib/zt-raycurtain, normalised; the program is the
// one running (/proc/self/exe), else argv0 when given. Empty when neither
// names it. The folder need not exist (a tool run from its build tree).
std::filesystem::path InstalledLibraryDir(const char* argv0 = nullptr);

}  // namespace raycurtain
