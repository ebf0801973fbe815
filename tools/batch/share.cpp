/*
 * Cuts a batch into units, works out which of them one array task renders, and reads from the
 * environment which task this process is. PlanUnits makes the list that ShareOf divides, and
 * SlotFromEnvironment supplies an index and count with 0 <= index < count, as ShareOf needs.
 * ParseFrameRange stands apart and reads a range given as text.
 */
#include "batch/share.h"

#include "common/error.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace raycurtain {

namespace {

// The whole text must be a number: with 12x parsing stops at the x, so ptr falls short of end and
// the result is false. A minus sign is accepted.
bool ParseCount(const char* text, int64_t& out) {
    if (text == nullptr || *text == '\0') return false;
    const char* end = text + std::char_traits<char>::length(text);
    const auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end;
}

}  // namespace

std::vector<WorkUnit> PlanUnits(const std::vector<int64_t>& entryFrames, int64_t splitFrames) {
    std::vector<WorkUnit> units;
    for (size_t e = 0; e < entryFrames.size(); ++e) {
        const int64_t frames = entryFrames[e];
        // An entry of no frames also lands here, as a unit with last = -1 whose Frames() is 0.
        if (splitFrames <= 0 || frames <= splitFrames) {
            units.push_back({e, 0, frames - 1, false});
            continue;
        }
        // 250 frames with a split of 100 give 0-99, 100-199 and 200-249.
        for (int64_t first = 0; first < frames; first += splitFrames) {
            units.push_back({e, first, std::min(frames, first + splitFrames) - 1, true});
        }
    }
    return units;
}

std::vector<WorkUnit> ShareOf(const std::vector<WorkUnit>& units, int64_t index, int64_t count) {
    std::vector<size_t> order(units.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // The sort must be stable: units of equal length keep manifest order, so every task computes
    // the same assignment.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return units[x].Frames() > units[y].Frames(); });
    std::vector<int64_t> load(static_cast<size_t>(count), 0);
    std::vector<bool> mine(units.size(), false);
    // Lengths 50, 30, 20, 20 over two tasks: 50 goes to task 0, 30 and the first 20 to task 1, and
    // at 50 each the tie sends the last 20 to task 0.
    for (const size_t u : order) {
        const size_t task = static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        load[task] += units[u].Frames();
        mine[u] = static_cast<int64_t>(task) == index;
    }
    std::vector<WorkUnit> share;
    for (size_t u = 0; u < units.size(); ++u) {
        if (mine[u]) share.push_back(units[u]);
    }
    return share;
}

std::optional<TaskSlot> SlotFromEnvironment(const std::function<const char*(const char*)>& getenv) {
    const char* idText = getenv("SLURM_ARRAY_TASK_ID");
    if (idText == nullptr) return std::nullopt;
    auto need = [&](const char* name, int64_t& out) {
        if (!ParseCount(getenv(name), out)) {
            const char* text = getenv(name);
            throw ToolError(name, text == nullptr ? std::string("not set, but SLURM_ARRAY_TASK_ID is")
                                                  : "'" + std::string(text) + "' is not a whole number");
        }
    };
    int64_t id = 0, min = 0, step = 1;
    need("SLURM_ARRAY_TASK_ID", id);
    need("SLURM_ARRAY_TASK_MIN", min);
    if (getenv("SLURM_ARRAY_TASK_STEP") != nullptr) need("SLURM_ARRAY_TASK_STEP", step);
    if (step < 1) throw ToolError("SLURM_ARRAY_TASK_STEP", "must be at least 1");
    TaskSlot slot;
    if (getenv("SLURM_ARRAY_TASK_COUNT") != nullptr) {
        need("SLURM_ARRAY_TASK_COUNT", slot.count);
    } else {
        int64_t max = 0;
        need("SLURM_ARRAY_TASK_MAX", max);
        if (max < min) throw ToolError("SLURM_ARRAY_TASK_MAX", "lies below SLURM_ARRAY_TASK_MIN");
        // IDs from 1 to 9 in steps of 4 are 1, 5 and 9: (9 - 1) / 4 + 1 = 3.
        slot.count = (max - min) / step + 1;
    }
    if (id < min || (id - min) % step != 0) {
        throw ToolError("SLURM_ARRAY_TASK_ID", std::to_string(id) + " is not a task of the array");
    }
    // ShareOf counts tasks from 0 without gaps, so with minimum 1 and step 4, ID 5 becomes index
    // 1.
    slot.index = (id - min) / step;
    if (slot.count < 1 || slot.index >= slot.count) {
        throw ToolError("SLURM_ARRAY_TASK_COUNT", std::to_string(slot.count) + " tasks cannot hold task " +
                                                      std::to_string(slot.index));
    }
    return slot;
}

FrameRange ParseFrameRange(const std::string& text) {
    const size_t dash = text.find('-');
    FrameRange range;
    // from_chars takes a minus sign, so out >= 0 is what rejects 5--9, whose second part reads as
    // -9.
    const auto whole = [](const std::string& part, int64_t& out) {
        const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return !part.empty() && ec == std::errc() && ptr == part.data() + part.size() && out >= 0;
    };
    if (dash == std::string::npos || !whole(text.substr(0, dash), range.first) ||
        !whole(text.substr(dash + 1), range.last)) {
        throw UsageError("frame-range", "'" + text + "' is not START-END (frames from 0, e.g. 0-47)");
    }
    if (range.last < range.first) throw UsageError("frame-range", "END lies before START");
    return range;
}

}  // namespace raycurtain
