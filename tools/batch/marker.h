// Shared storage, checked rather than assumed: at submit a marker beside
// the manifest records what the submitter saw (the manifest's hash, the
// module's, each entry's hash over its inputs' sizes and times and its
// settings) and a marker in every output folder names the submission. Each
// task and the join compare: another copy of the manifest, other inputs, or
// an output folder that is not the submitter's (a node-local /scratch of the
// same name) stop the run with one line each instead of rendering into the
// wrong place.
#pragma once

#include "batch/entry.h"

#include <string>
#include <vector>

namespace raycurtain {

struct SubmissionView {
    std::string jobs;          // the manifest's path
    std::string manifestHash;  // of its text
    std::string moduleHash;
    const std::vector<BatchEntry>* entries = nullptr;
    const std::vector<std::string>* hashes = nullptr;  // EntryHash of each
};

// Throws ToolError("--submission", ...) for an id that cannot name a file.
void CheckSubmissionId(const std::string& id);
void WriteSubmissionMarkers(const SubmissionView& view, const std::string& id);
// Every difference, one line each; empty when this process sees what the
// submitter saw.
std::vector<std::string> CompareWithSubmission(const SubmissionView& view, const std::string& id);
void RemoveSubmissionMarkers(const SubmissionView& view, const std::string& id);

}  // namespace raycurtain
