// The yardstick of the frei0r tests: the same frame rendered by the stand-in
// host directly, with the effect's parameters given in the effect's own units.
#pragma once

#include "mapping.h"

#include <standin/host.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zt::frei0r::test {

using Rgba = std::vector<uint8_t>;  // packed R, G, B, A rows

struct Reference {
    explicit Reference(const std::string& modulePath);
    // The effect's output for one RGBA frame, as RGBA.
    Rgba Render(const Rgba& input, int32_t width, int32_t height, const EffectValues& values);
    // Render(top), then straight-alpha over `bottom`: the transition's frame.
    Rgba Transition(const Rgba& top, const Rgba& bottom, int32_t width, int32_t height,
                    const EffectValues& values);

    standin::Module module;
    standin::Host host;
    EffectMap map;  // the adapter's reading of the module's registration
};

// The effect's values a new instance starts from, as the module registers
// them (intensity 100 %, Round, white rays), written out by hand; the centre
// is left at 0 for each test to set.
EffectValues Defaults();

Rgba ReadFile(const std::string& path);
// Frame `index` of a raw RGBA stream.
Rgba FrameOf(const Rgba& stream, int32_t width, int32_t height, size_t index);

// "" when equal, else where and how they first differ and how many bytes do.
std::string Difference(const Rgba& expected, const Rgba& actual, int32_t width);

// The host tests run the hosts as programs, as a user would.
bool HaveProgram(const std::string& name);
std::string Quote(const std::string& text);  // for the test's own temporary paths
// A fresh folder /tmp/zt-frei0r-<name>-XXXXXX, or "" when none can be made.
std::string MakeTestFolder(const std::string& name);
// Removes it, unless ZT_KEEP_TEST_FILES is set (to look at what a host wrote).
void RemoveTestFolder(const std::string& dir);
// What a suite that runs real host programs checks before its tests: the
// build (a sanitizer build's plug-ins cannot be loaded by uninstrumented
// hosts), the programs it needs, and a fresh folder, set in dir. Empty when
// the suite can run, else why its tests are skipped.
inline std::string PrepareHostSuite(const std::string& folder, std::initializer_list<const char*> programs,
                                    std::string& dir) {
#ifdef ZT_SANITIZED
    (void)folder;
    (void)programs;
    (void)dir;
    return "sanitizer build: its plug-ins cannot be loaded by uninstrumented hosts";
#else
    for (const char* program : programs) {
        if (!HaveProgram(program)) return std::string(program) + " not installed; run .ci/adapters.sh";
    }
    dir = MakeTestFolder(folder);
    return dir.empty() ? "no temporary folder" : "";
#endif
}

// A lossless RGB clip at 25 fps of ffmpeg's generator `source` (testsrc2,
// smptebars...), so that every host decodes the same pixels; false when
// ffmpeg fails.
bool MakeLosslessClip(const std::string& source, int32_t width, int32_t height, size_t frames,
                      const std::string& path);

}  // namespace zt::frei0r::test
