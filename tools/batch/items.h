// Rendering one item of a batch and joining segments: the mechanics under
// the orchestration (run.cpp), which decides what is rendered, where and how
// often.
#pragma once

#include "batch/entry.h"
#include "batch/share.h"
#include "batch/sidecar.h"
#include "edit/transition.h"
#include "media/sources.h"

#include <standin/host.h>

#include <cstdint>
#include <string>
#include <vector>

namespace raycurtain {

struct Context {
    const standin::Module& module;
    const ParamDesc* completion;
    standin::Host& host;
    unsigned threads;
};

// Who made a finished output, recorded in its sidecar for the status.
struct Provenance {
    std::string node;
    int64_t attempt = 0;
};

// Beside the output, hidden: ".<output name>.segments/".
std::string SegmentDir(const std::string& output);
std::string SegmentPath(const std::string& output, int64_t first, int64_t last, const std::string& extension);
// The entry's segment of frames first..last, of the kind its plan says.
inline std::string SegmentOf(const BatchEntry& entry, int64_t first, int64_t last) {
    return SegmentPath(entry.output, first, last, entry.segments.extension);
}

using Sources = SourcePair;
Sources OpenEntrySources(const BatchEntry& entry);
TransitionPlan PlanEntry(const BatchEntry& entry, const Sources& sources, const ParamDesc* completion);
int64_t EntryFrames(const BatchEntry& entry, const ParamDesc* completion);

// An unsplit sequence longer than this renders in parts of this many frames,
// each kept beside the output (in its folder of segments) until the whole is
// committed: an interrupted run resumes at the first part not finished, and
// the sequence still appears whole at once.
inline constexpr int64_t kSequencePartFrames = 16;
// Where part first..last of such a sequence is written (a sequence pattern).
std::string SequencePartTarget(const std::string& output, int64_t first, int64_t last);
// The frames of its finished parts (0 for any other output).
int64_t FinishedPartFrames(const BatchEntry& entry, const std::string& hash);

// Renders the item into its target and records it in a sidecar; throws.
// Returns the frames rendered now (fewer when parts finished before were
// kept; reuseParts false renders them again).
int64_t RenderUnit(const Context& ctx, const BatchEntry& entry, const WorkUnit& unit, const std::string& hash,
                   const Provenance& by, bool reuseParts);

struct Segment {
    std::string path;
    int64_t first = 0, last = 0;
    Sidecar info;
};
// Finished segments of the entry that tile all its frames, in order; throws
// naming the first frames no finished segment covers.
std::vector<Segment> SegmentChain(const BatchEntry& entry, const std::string& hash);
void JoinSegments(const Context& ctx, const BatchEntry& entry, const std::string& hash,
                  const std::vector<Segment>& chain, const Provenance& by);
void RemoveSegments(const BatchEntry& entry);

}  // namespace raycurtain
