// raycurtain batch: renders every transition of a manifest, or this task's
// share of them when the work is spread over an array of scheduler tasks,
// and joins the segments of split transitions afterwards.
#pragma once

#include "batch/claim.h"
#include "edit/keyframes.h"
#include "media/atomic_output.h"

#include <standin/host.h>

#include <cstdint>
#include <string>
#include <vector>

namespace raycurtain {

// Further attempts of a failed item in the same run, unless told.
inline constexpr int64_t kDefaultRetries = 2;

struct BatchArgs {
    std::string jobs;             // the manifest
    bool check = false;           // validate only (and open every input)
    bool join = false;            // join split entries; render nothing
    bool force = false;           // render again even what is recorded as finished
    bool quiet = false;
    int64_t taskIndex = -1;       // -1: from the scheduler's environment, else 0
    int64_t taskCount = 0;        // 0: from the scheduler's environment, else 1
    int64_t splitFrames = 0;      // segments of this many frames for longer entries; 0 = none
    // Segments of lossy outputs lossless, encoded once at the join, so the
    // output equals an unsplit render; else they are encoded in the
    // output's codec and joined by stream copy (PlanSegments).
    bool exactJoin = false;
    std::string frameRange;       // START-END of the one selected entry
    int64_t entry = 0;            // 1-based position of the one entry to render; 0 = all
    int64_t threads = -1;         // render threads; -1: SLURM_CPUS_PER_TASK, else all cores
    bool status = false;          // print the state of every entry and segment; render nothing
    bool plan = false;            // print each task's share; render nothing
    bool listPending = false;     // print the ids of the items not done; render nothing
    bool strict = false;          // render nothing when an entry is invalid
    std::string items;            // only these items ("3,13:0-23"), as --list-pending prints them
    int64_t retries = kDefaultRetries;         // further attempts of a failed item in the same run
    int64_t leaseSeconds = kDefaultLeaseSeconds; // a claim not renewed for this long is abandoned
    std::string submission;       // compare with the markers of this submission before working
    std::string markSubmission;   // write them (at submit, with the check)
    // For outputs no sidecar claims (-y, -n); those a sidecar records are
    // the batch's own and are replaced when they are stale or damaged.
    OutputOptions write;
};

// Returns the exit code: 0 when nothing failed, 1 when an entry is invalid
// or failed (--status: when not every entry is done). Throws ToolError for
// unusable arguments or files.
int RunBatch(const standin::Module& module, const std::vector<ParamDesc>& descs, const BatchArgs& args);

}  // namespace raycurtain
