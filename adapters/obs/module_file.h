// Finding and loading the effect module for the OBS plug-in.
#pragma once

#include <standin/host.h>

#include <string>

namespace zt::obs {

// Where the module is looked for, first match wins:
//   $ZT_RAYCURTAIN_MODULE (a file path; an explicit choice, no fallback),
//   <plug-in folder>/ZTRaycurtain.so (the per-user layout, bin/64bit),
//   <plug-in folder>/zt-raycurtain/ZTRaycurtain.so (system-wide: OBS loads
//     every .so in its obs-plugins folder, so the module has a folder),
//   <plug-in folder>/../module/ZTRaycurtain.so (build tree).
// Throws standin::HostError saying what was tried.
standin::Module LoadModule();

// The plug-in file this code is part of.
std::string PluginFile();

}  // namespace zt::obs
