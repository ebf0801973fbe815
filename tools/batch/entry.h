// One manifest entry checked against the module's parameters and turned into
// what a render needs: the same transition the transition command renders,
// with the same options under the same names (without the dashes).
#pragma once

#include "batch/manifest.h"
#include "edit/effect_options.h"
#include "edit/keyframes.h"
#include "edit/transition.h"
#include "media/atomic_output.h"
#include "media/video_concat.h"

#include <standin/host.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace raycurtain {

struct BatchEntry {
    std::string where;            // "jobs.csv line 5"
    size_t position = 0;          // 1-based place in the manifest (--entry, item names)
    std::string a, b, output;     // relative paths resolved against the manifest's folder
    TimingRequest timing;         // frames or seconds, fps, edit, in-points
    int64_t frames = 0;           // output frames, filled in once the timing is known
    bool noAudio = false;
    Easing easing = Easing::Linear;
    HostOptions host;             // depth, quality, downsample, pixel-aspect, extent as given
    standin::RenderSettings settings;
    int depth = 0;                // 0 = the input's
    bool holdsAlpha = true;       // whether the output keeps alpha
    std::vector<std::pair<const ParamDesc*, Track>> tracks;  // effect parameters given
    SegmentPlan segments;         // how its segments are written and joined (--exact-join)
};

// The output frames when the entry itself says (an overlay with its length
// given, its rate given or only still images, no in-points), else -1: the
// inputs decide.
int64_t StatedFrames(const BatchEntry& entry);

// Checks one entry; throws ToolError(entry.where, reason). Paths are
// resolved against baseDir (the manifest's folder). Touches no file except
// to see that the inputs exist and the output's folder is writable, and,
// with createFolders, to create the output's folder (a sequence's too) when
// it is missing; without, a missing folder passes when it can be created.
// An existing output is replaced when a sidecar beside it records it as a
// batch output, otherwise as write.overwrite says.
BatchEntry CheckEntry(const ManifestEntry& entry, const std::vector<ParamDesc>& descs, const std::string& baseDir,
                      const OutputOptions& write, bool createFolders);

// Checks every entry and the entries against each other (two entries may not
// write the same output, nor one read what another writes). Every problem is
// one line "<where>: <reason>" in errors; entries holds only the good ones.
struct CheckedManifest {
    std::vector<BatchEntry> entries;
    std::vector<std::string> errors;
};
CheckedManifest CheckManifest(const std::vector<ManifestEntry>& manifest, const std::vector<ParamDesc>& descs,
                              const std::string& baseDir, const OutputOptions& write, bool createFolders);

// The files an output consists of: the file itself, or every frame of a
// sequence pattern for frames first..first+frames-1.
std::vector<std::string> OutputFiles(const std::string& output, int64_t frames, int64_t first = 0);

}  // namespace raycurtain
