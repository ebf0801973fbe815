// Where a host finds the effect module: one policy for the command-line
// tools, the frei0r plug-ins and the OBS plug-in. First match wins:
//   1. a path the user gave (a --module option, a plug-in setting), as is;
//   2. $ZT_RAYCURTAIN_MODULE, as is (an explicit choice is not second-guessed
//      by the fallbacks: a wrong one is an error, not a different module);
//   3. the installed layout, beside the calling binary (the program or the
//      plug-in .so that hostkit is linked into, found with dladdr):
//        <binary's folder>/../lib/zt-raycurtain/ZTRaycurtain.so
//            (a program in <prefix>/bin)
//        <binary's folder>/../zt-raycurtain/ZTRaycurtain.so
//            (a plug-in in <prefix>/lib/frei0r-1 or lib/obs-plugins, or in the
//            per-user ~/.frei0r-1/lib)
//        <binary's folder>/ZTRaycurtain.so
//            (a plug-in folder that carries its module, as OBS's per-user
//            ~/.config/obs-studio/plugins/<name>/bin/64bit)
//   4. the module of the build tree this library was built in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hostkit {

// The module's file name and the environment variable of step 2.
inline constexpr std::string_view kModuleFileName = "ZTRaycurtain.so";
inline constexpr const char* kModuleVariable = "ZT_RAYCURTAIN_MODULE";

// The file of the binary (program or shared object) whose code holds
// `address`; the running program (/proc/self/exe) for an address of the main
// program. `address` defaults to hostkit's own code, which is linked into
// the calling binary. Empty when it cannot be told.
std::filesystem::path BinaryOf(const void* address = nullptr);

// The folders an installation keeps the loadable parts in (the module, the
// tools' image codec), as seen from the binary holding `address`: the three
// of step 3, in that order. Empty when the binary cannot be told. The
// folders need not exist.
std::vector<std::filesystem::path> InstalledDirs(const void* address = nullptr);

struct ModuleLocation {
    std::string path;                // the module to load; empty when none was found
    std::vector<std::string> tried;  // every candidate of steps 3 and 4 looked at, in order
    // Why this one: "given", "ZT_RAYCURTAIN_MODULE", "installed", "build tree".
    std::string_view source;
    bool found() const { return !path.empty(); }
};

// Applies the policy. Steps 1 and 2 are returned whether the file exists or
// not (loading it says what is wrong); steps 3 and 4 only when the file
// exists.
ModuleLocation FindModule(std::string_view givenPath = {}, const void* address = nullptr);

// "ZTRaycurtain.so not found; looked at A, B, C": for a ModuleLocation that
// found nothing.
std::string NotFoundText(const ModuleLocation& location);

}  // namespace hostkit
