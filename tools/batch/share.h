// Sharing a batch between the tasks of a scheduler's array: the work is cut
// into units (a whole entry, or a frame range of a long one) and every task
// computes the same assignment from the manifest alone, so the tasks need
// no coordination beyond the shared file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace raycurtain {

struct WorkUnit {
    size_t entry = 0;   // index into the checked entries
    int64_t first = 0;  // frames [first, last] of the entry
    int64_t last = 0;
    bool segment = false;  // a part of the entry, joined later
    int64_t Frames() const { return last - first + 1; }
};

// Entries longer than splitFrames (0 = never) become segments of
// splitFrames frames each, the last one shorter; units in manifest order.
std::vector<WorkUnit> PlanUnits(const std::vector<int64_t>& entryFrames, int64_t splitFrames);

// The units task `index` of `count` renders, in manifest order. Longest
// first, each to the task with the fewest frames so far (ties: the lowest
// task), so that tasks end at about the same time whatever the lengths.
std::vector<WorkUnit> ShareOf(const std::vector<WorkUnit>& units, int64_t index, int64_t count);

struct TaskSlot {
    int64_t index = 0;
    int64_t count = 1;
};

// From SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_MIN, _MAX, _STEP or
// _COUNT; nothing when the process is not an array task. getenv is the
// lookup (std::getenv in the tool, a table in tests). Throws ToolError
// naming the variable for values that make no sense.
std::optional<TaskSlot> SlotFromEnvironment(const std::function<const char*(const char*)>& getenv);

// "START-END" (frames from 0, both included).
struct FrameRange {
    int64_t first = 0, last = 0;
};
FrameRange ParseFrameRange(const std::string& text);  // throws UsageError("frame-range", ...)

}  // namespace raycurtain
