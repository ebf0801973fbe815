// What a farm user reads before and while a batch runs: each task's share
// (--plan), the state of every entry and segment (--status), and the items
// not done yet (--list-pending, what a resume submits).
#pragma once

#include "batch/entry.h"
#include "batch/share.h"
#include "batch/worker.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace raycurtain {

struct BatchView {
    std::string name;  // the manifest's file name
    const std::vector<BatchEntry>* entries = nullptr;
    const std::vector<std::string>* hashes = nullptr;
    std::vector<WorkUnit> units;  // every item of the plan, in manifest order
    Worker me;
    int64_t leaseSeconds = 0;
    std::string resume;  // the command that resumes, for the last line
};

// Every task's share, or only task `only` (-1: all).
void PrintPlan(std::ostream& out, const BatchView& view, int64_t taskCount, int64_t only);
// Returns true when every entry is done.
bool PrintStatus(std::ostream& out, const BatchView& view);
// The ids of the items not done, separated by commas (empty: nothing to do).
std::string PendingItems(const BatchView& view);

}  // namespace raycurtain
