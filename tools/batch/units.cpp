/*
 * Names the items of a batch, parses those names back, and works out each item's state from the
 * files in storage. UnitId and ParseItemIds must agree on the format, and Matches ties a parsed id
 * to a unit of the plan. InspectUnit looks for finished sidecars first, then for failure records
 * and claims, all keyed by the path from UnitTarget.
 */
#include "batch/units.h"

#include "common/error.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

// The entire text must be one non-negative number: "12x", "+5", "-1", an empty text and a value
// too large for int64_t are refused. Use out only when the result is true.
bool Whole(std::string_view text, int64_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

std::string UnitTarget(const BatchEntry& entry, const WorkUnit& unit) {
    return unit.segment ? SegmentOf(entry, unit.first, unit.last) : entry.output;
}

std::string UnitName(const BatchEntry& entry, const WorkUnit& unit) {
    return unit.segment ? entry.where + " frames " + std::to_string(unit.first) + "-" + std::to_string(unit.last)
                        : entry.where;
}

std::string UnitId(const BatchEntry& entry, const WorkUnit& unit) {
    std::string id = std::to_string(entry.position);
    if (unit.segment) id += ":" + std::to_string(unit.first) + "-" + std::to_string(unit.last);
    return id;
}

std::vector<ItemId> ParseItemIds(const std::string& text) {
    std::vector<ItemId> ids;
    size_t at = 0;
    // The bound is inclusive: with no comma left, the end of the text stands in and the next start
    // lies past it. Empty parts are skipped, so "3,,5," gives entries 3 and 5.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string_view part(text.data() + at, comma - at);
        at = comma + 1;
        if (part.empty()) continue;
        ItemId id;
        int64_t position = 0;
        const size_t colon = part.find(':');
        // Without a colon, substr takes the whole part. Positions start at 1, so "0" is refused.
        bool ok = Whole(part.substr(0, colon), position) && position > 0;
        if (ok && colon != std::string_view::npos) {
            const std::string_view range = part.substr(colon + 1);
            const size_t dash = range.find('-');
            // "13:24-47" gives 24 and 47. Negative frames cannot pass, which leaves first = -1
            // free to mean the whole entry.
            ok = dash != std::string_view::npos && Whole(range.substr(0, dash), id.first) &&
                 Whole(range.substr(dash + 1), id.last) && id.first <= id.last;
        }
        if (!ok) {
            throw UsageError("items", "'" + std::string(part) + "' is not an item (N for entry N, N:START-END for "
                                                                 "a segment, as --list-pending prints them)");
        }
        id.position = static_cast<size_t>(position);
        ids.push_back(id);
    }
    if (ids.empty()) throw UsageError("items", "names no item");
    return ids;
}

// A plain "13" does not select the segments of a split entry 13, and a segment id needs exactly
// the planned bounds.
bool Matches(const ItemId& id, const BatchEntry& entry, const WorkUnit& unit) {
    if (id.position != entry.position) return false;
    if (id.first < 0) return !unit.segment;
    return unit.segment && id.first == unit.first && id.last == unit.last;
}

const char* StatusText(UnitStatus status) {
    switch (status) {
    case UnitStatus::Done: return "done";
    case UnitStatus::Running: return "running";
    case UnitStatus::Failed: return "failed";
    case UnitStatus::Pending: break;
    }
    return "pending";
}

bool EntryDone(const BatchEntry& entry, const std::string& hash) {
    // Frame ranges include both ends: 48 frames are 0 to 47.
    return ReadFinished(entry.output, hash, 0, entry.frames - 1).has_value();
}

UnitState InspectUnit(const BatchEntry& entry, const WorkUnit& unit, const std::string& hash, const Worker& me,
                      int64_t leaseSeconds) {
    UnitState state;
    const std::string target = UnitTarget(entry, unit);
    // The full output is checked first, so a segment counts as done once the entry is complete,
    // even if its own file is gone.
    state.record = ReadFinished(entry.output, hash, 0, entry.frames - 1);
    if (!state.record && unit.segment) state.record = ReadFinished(target, hash, unit.first, unit.last);
    if (state.record) {
        state.status = UnitStatus::Done;
        return state;
    }
    state.failure = ReadFailure(target, hash);
    try {
        state.holder = LiveClaim(target, me, leaseSeconds);
    } catch (const ToolError&) {
        state.holder.reset();  // a planted claim: the task that takes it reports it
    }
    // A live claim outranks an old failure, which stays in the state for callers.
    state.status = state.holder ? UnitStatus::Running : state.failure ? UnitStatus::Failed : UnitStatus::Pending;
    return state;
}

}  // namespace raycurtain
