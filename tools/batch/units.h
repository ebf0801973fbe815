// The items of a batch (a whole entry, or one segment of a split entry):
// where each is written, its name in messages and on the command line, and
// its state as the shared storage shows it (sidecars, claims, failure
// records), for the tasks, the join and the status alike.
#pragma once

#include "batch/claim.h"
#include "batch/entry.h"
#include "batch/items.h"
#include "batch/share.h"
#include "batch/sidecar.h"

#include <optional>
#include <string>
#include <vector>

namespace raycurtain {

// What the item writes: the output itself, or its segment.
std::string UnitTarget(const BatchEntry& entry, const WorkUnit& unit);
// "jobs.json entry 3", "jobs.json entry 13 frames 24-47".
std::string UnitName(const BatchEntry& entry, const WorkUnit& unit);
// "3", "13:24-47": the entry's place in the manifest and, for a segment,
// its frames; what --items takes and --list-pending prints.
std::string UnitId(const BatchEntry& entry, const WorkUnit& unit);

// --items: ids separated by commas. Throws ToolError("--items", ...).
struct ItemId {
    size_t position = 0;
    int64_t first = -1, last = -1;  // -1: the whole entry
};
std::vector<ItemId> ParseItemIds(const std::string& text);
bool Matches(const ItemId& id, const BatchEntry& entry, const WorkUnit& unit);

enum class UnitStatus { Done, Running, Failed, Pending };
const char* StatusText(UnitStatus status);

struct UnitState {
    UnitStatus status = UnitStatus::Pending;
    std::optional<Sidecar> record;    // Done: the sidecar (of the output, or the segment's)
    std::optional<Holder> holder;     // Running: who
    std::optional<Failure> failure;   // the last failure, if any (Failed unless running)
};

// The whole entry is done when its output's sidecar says so; a segment also
// when its own does.
bool EntryDone(const BatchEntry& entry, const std::string& hash);
UnitState InspectUnit(const BatchEntry& entry, const WorkUnit& unit, const std::string& hash, const Worker& me,
                      int64_t leaseSeconds);

}  // namespace raycurtain
