/*
 * Turns a BatchView into text: the plan split by task, the state of the batch, and the list of
 * items still to do. The plan comes from ShareOf alone, while the status and the pending list ask
 * InspectUnit about each unit. PrintStatus works entry by entry, folding unit states into one
 * status and one line, and gathers the counts and name lists that its closing lines need. The
 * entries and hashes vectors are indexed by the same entry number, so both pointers must be set
 * and the vectors must run in parallel.
 */
#include "batch/status.h"

#include "batch/items.h"
#include "batch/units.h"

#include <map>

namespace raycurtain {

namespace {

std::string FramesText(int64_t frames) { return std::to_string(frames) + (frames == 1 ? " frame" : " frames"); }

// The order matters: a running unit may still carry an earlier failure, and then its holder is
// shown, not the failure. An empty result means there is nothing to add, and callers leave out the
// parentheses.
std::string Who(const UnitState& state) {
    if (state.status == UnitStatus::Done && state.record) {
        const Sidecar& r = *state.record;
        if (r.node.empty()) return "";
        return r.node + ", attempt " + std::to_string(r.attempt) + ", " + TimeText(r.time);
    }
    if (state.status == UnitStatus::Running && state.holder) return HolderText(*state.holder);
    if (state.failure) {
        const Failure& f = *state.failure;
        return std::to_string(f.attempts) + (f.attempts == 1 ? " attempt" : " attempts") + ", last on " +
               f.by.node + " (job " + f.by.job + ", " + TimeText(f.by.heartbeat) + "): " + f.reason;
    }
    return "";
}

// Pads only and never cuts, so a text longer than its column pushes the rest of the line to the
// right.
std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

void PrintPlan(std::ostream& out, const BatchView& view, int64_t taskCount, int64_t only) {
    const std::vector<BatchEntry>& entries = *view.entries;
    int64_t total = 0;
    // The heading counts the whole plan, even when only one task is listed below it.
    for (const WorkUnit& unit : view.units) total += unit.Frames();
    out << view.name << ": " << view.units.size() << " items, " << FramesText(total) << ", " << taskCount
        << (taskCount == 1 ? " task" : " tasks") << "\n";
    for (int64_t t = 0; t < taskCount; ++t) {
        if (only >= 0 && t != only) continue;
        const std::vector<WorkUnit> share = ShareOf(view.units, t, taskCount);
        int64_t frames = 0;
        for (const WorkUnit& unit : share) frames += unit.Frames();
        out << "task " << t << ": " << share.size() << (share.size() == 1 ? " item, " : " items, ")
            << FramesText(frames) << "\n";
        for (const WorkUnit& unit : share) {
            const BatchEntry& entry = entries[unit.entry];
            out << "  " << Padded(UnitId(entry, unit), 14) << Padded(FramesText(unit.Frames()), 12) << entry.output
                << (unit.segment ? " (segment)" : "") << "\n";
        }
    }
}

bool PrintStatus(std::ostream& out, const BatchView& view) {
    const std::vector<BatchEntry>& entries = *view.entries;
    // Holds pointers into view.units, which stays unchanged for the whole call. An entry without
    // units gets an empty list from the lookup below.
    std::map<size_t, std::vector<const WorkUnit*>> byEntry;
    for (const WorkUnit& unit : view.units) byEntry[unit.entry].push_back(&unit);
    std::map<std::string, int64_t> entryCounts;
    int64_t framesDone = 0, framesAll = 0, joins = 0;
    std::vector<std::string> running, pending, failed;
    for (size_t e = 0; e < entries.size(); ++e) {
        const BatchEntry& entry = entries[e];
        const std::string& hash = (*view.hashes)[e];
        framesAll += entry.frames;
        const std::vector<const WorkUnit*>& units = byEntry[e];
        // Kept in the same order as units, since the segment lines further down pair the two by
        // index.
        std::vector<UnitState> states;
        int64_t done = 0, doneUnits = 0;
        bool anyRunning = false, anyFailed = false;
        for (const WorkUnit* unit : units) {
            states.push_back(InspectUnit(entry, *unit, hash, view.me, view.leaseSeconds));
            const UnitState& s = states.back();
            const std::string name = UnitName(entry, *unit);
            if (s.status == UnitStatus::Done) {
                done += unit->Frames();
                ++doneUnits;
            } else if (s.status == UnitStatus::Running) {
                anyRunning = true;
                running.push_back(name + " on " + s.holder->node);
            } else if (s.status == UnitStatus::Failed) {
                anyFailed = true;
                failed.push_back(name);
            } else {
                pending.push_back(name);
            }
        }
        const bool whole = EntryDone(entry, hash);
        // The output's own sidecar settles the count: all frames are done, whatever the units
        // added up to. Finished parts are therefore asked for only when the entry is not whole.
        if (whole) done = entry.frames;
        const int64_t inParts = whole ? 0 : FinishedPartFrames(entry, hash);
        done += inParts;
        // A single unit can still be a segment, so the number of units alone does not tell.
        const bool split = units.size() > 1 || (!units.empty() && units.front()->segment);
        // The first match wins: one running unit makes the entry "running" even if another has
        // failed, and "failed" hides frames already finished. The failed unit still appears in the
        // closing list.
        std::string status = whole                                 ? "done"
                             : anyRunning                          ? "running"
                             : anyFailed                           ? "failed"
                             : done > 0                            ? "partial"
                                                                   : "pending";
        // All segments are finished but the joined output is not. With 48 frames split into 0-23
        // and 24-47, both done, the line reads "partial" and 48/48 frames, and the entry counts as
        // one join to wait for. These frames also enter the total, so all frames can be done while
        // the batch is not.
        if (!whole && split && doneUnits == static_cast<int64_t>(units.size())) {
            status = "partial";
            ++joins;
        }
        ++entryCounts[status];
        framesDone += done;
        std::string detail;
        if (split && !whole) {
            detail = std::to_string(doneUnits) + " of " + std::to_string(units.size()) + " segments done";
            if (doneUnits == static_cast<int64_t>(units.size())) detail += ", waiting for the join";
        } else if (!states.empty()) {
            detail = Who(states.front());
            // Joined to the unit's own text with a semicolon, for example "12 frames in finished
            // parts; 1 attempt, last on ...".
            if (inParts > 0) {
                detail = std::to_string(inParts) + " frames in finished parts" + (detail.empty() ? "" : "; " + detail);
            }
        }
        out << Padded("entry " + std::to_string(entry.position), 10) << Padded(status, 9)
            << Padded(std::to_string(done) + "/" + FramesText(entry.frames), 16) << entry.output
            << (detail.empty() ? "" : "  (" + detail + ")") << "\n";
        if (split && !whole) {
            for (size_t u = 0; u < units.size(); ++u) {
                const WorkUnit& unit = *units[u];
                const std::string who = Who(states[u]);
                out << "  " << Padded("frames " + std::to_string(unit.first) + "-" + std::to_string(unit.last), 18)
                    << Padded(StatusText(states[u].status), 9) << FramesText(unit.Frames())
                    << (who.empty() ? "" : "  (" + who + ")") << "\n";
            }
        }
    }
    out << "entries:";
    bool firstCount = true;
    // A fixed order, from finished to untouched, instead of the map's alphabetical one. These
    // words must match the status strings set above, or an entry would vanish from the summary.
    for (const char* status : {"done", "partial", "running", "failed", "pending"}) {
        const auto it = entryCounts.find(status);
        if (it == entryCounts.end()) continue;
        out << (firstCount ? " " : ", ") << it->second << " " << status;
        firstCount = false;
    }
    if (firstCount) out << " none";
    out << "; frames: " << framesDone << " of " << framesAll << " done\n";
    // Long lists are cut after five names: seven names give the first five, then ", and 2 more".
    const auto list = [](const std::vector<std::string>& names) {
        std::string text;
        constexpr size_t kShown = 5;
        for (size_t i = 0; i < names.size() && i < kShown; ++i) text += (i == 0 ? "" : ", ") + names[i];
        if (names.size() > kShown) text += ", and " + std::to_string(names.size() - kShown) + " more";
        return text;
    };
    std::vector<std::string> waits;
    if (!running.empty()) waits.push_back(std::to_string(running.size()) + " running (" + list(running) + ")");
    if (!pending.empty()) waits.push_back(std::to_string(pending.size()) + " pending (" + list(pending) + ")");
    if (joins > 0) waits.push_back("the join of " + std::to_string(joins) + (joins == 1 ? " entry" : " entries"));
    if (!failed.empty()) waits.push_back(std::to_string(failed.size()) + " failed (" + list(failed) + ")");
    if (waits.empty()) {
        out << "waiting for: nothing, every entry is done\n";
        return true;
    }
    out << "waiting for:";
    for (size_t i = 0; i < waits.size(); ++i) out << (i == 0 ? " " : "; ") << waits[i];
    out << "\n";
    // The resume command appears after any failure, or when work remains and nothing is running.
    // With two items running and three pending it is held back, as running tasks may still take
    // the rest.
    if (!failed.empty() || (running.empty() && (!pending.empty() || joins > 0))) out << "resume with: " << view.resume << "\n";
    return false;
}

// Anything but Done is listed, so running and failed items are included. The result, such as
// "3,13:24-47", has the form ParseItemIds reads.
std::string PendingItems(const BatchView& view) {
    std::string ids;
    for (const WorkUnit& unit : view.units) {
        const BatchEntry& entry = (*view.entries)[unit.entry];
        const std::string& hash = (*view.hashes)[unit.entry];
        if (InspectUnit(entry, unit, hash, view.me, view.leaseSeconds).status == UnitStatus::Done) continue;
        ids += (ids.empty() ? "" : ",") + UnitId(entry, unit);
    }
    return ids;
}

}  // namespace raycurtain
