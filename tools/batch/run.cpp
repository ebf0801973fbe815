// The orchestration of a batch: which items this process renders, under
// claims and with retries; the join that completes what the tasks left;
// the status, the plan and the submission's markers.
#include "batch/batch.h"

#include "batch/claim.h"
#include "batch/entry.h"
#include "batch/items.h"
#include "batch/manifest.h"
#include "batch/marker.h"
#include "batch/share.h"
#include "batch/sidecar.h"
#include "batch/small_file.h"
#include "batch/status.h"
#include "batch/units.h"
#include "batch/worker.h"
#include "common/console.h"
#include "common/error.h"
#include "edit/effect_options.h"
#include "media/atomic_output.h"
#include "media/ffmpeg.h"
#include "media/sources.h"
#include "media/video_concat.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

// A manifest of ten thousand entries is a few MiB; far more is no manifest.
constexpr uint64_t kMaxManifestBytes = uint64_t{64} << 20;
// How often a process that waits on another's claim looks again.
constexpr auto kClaimPoll = std::chrono::milliseconds(500);
constexpr int64_t kMaxRetries = 100;
// A claim is touched every quarter of its lease, so the shortest lease means a touch every half
// second. The longest is one day, which is also how long a dead holder's claim may have to age
// before it is stale.
constexpr int64_t kMinLeaseSeconds = 2, kMaxLeaseSeconds = 86400;

// The task loop counts items here, while CompleteEntry counts whole entries.
struct Counts {
    int64_t succeeded = 0, failed = 0, skipped = 0, claimed = 0;
};

// Holds references only; RunBatch owns what they point to and keeps it alive for the whole run.
struct Run {
    const Context& ctx;
    const BatchArgs& args;
    const BatchLog& log;
};

// given was checked with --threads; -1 when it was not given.
unsigned DefaultThreads(int64_t given) {
    if (given >= 0) return static_cast<unsigned>(given);
    const char* cpus = std::getenv("SLURM_CPUS_PER_TASK");
    if (cpus != nullptr) {
        char* end = nullptr;
        const long n = std::strtol(cpus, &end, 10);
        // The whole text must be a positive number: "8" is taken, "8(x2)" and "0" are not and fall
        // through to 0. Large values are capped at kMaxThreads.
        if (end != cpus && *end == '\0' && n > 0) return static_cast<unsigned>(std::min<long>(n, kMaxThreads));
    }
    return 0;
}

std::string Elapsed(std::chrono::steady_clock::time_point start) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// One try at work; the failure in words, or nothing when it succeeded.
template <typename Work>
std::optional<std::string> TryOnce(Work&& work) {
    try {
        work();
        return std::nullopt;
    } catch (const ToolError& e) {
        return e.thing() + ": " + e.reason();
    } catch (const standin::HostError& e) {
        return std::string("host: ") + e.what();
    } catch (const std::bad_alloc&) {
        // Must stand before the std::exception handler, which would otherwise catch it and call it
        // an internal error.
        return std::string("out of memory");
    } catch (const std::exception& e) {
        return std::string("internal: ") + e.what();
    }
}

// A path as a shell reads it back: quoted unless plain.
std::string ShellWord(const std::string& text) {
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:=@,+") ==
                             std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. Empty text comes out as '', which
    // a shell still reads as one word.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A finished entry finishes all its units. Segments are removed after the join, so looking for the
// segment alone would make a late task render it again.
bool Finished(const BatchEntry& entry, const WorkUnit& unit, const std::string& hash) {
    return EntryDone(entry, hash) ||
           (unit.segment && ReadFinished(SegmentOf(entry, unit.first, unit.last), hash, unit.first, unit.last));
}

enum class Outcome { Done, Skipped, Claimed, Failed };

// Renders one item under its claim, retrying a failure up to --retries
// times; every attempt is logged and a failure recorded beside the target.
// Never throws. Claimed: someone else holds it (*holder says who).
Outcome RunItem(const Run& run, const BatchEntry& entry, const WorkUnit& unit, const std::string& hash,
                Holder* holder) {
    const BatchLog& log = run.log;
    const std::string target = UnitTarget(entry, unit), what = UnitName(entry, unit);
    if (!run.args.force && Finished(entry, unit, hash)) return Outcome::Skipped;
    std::unique_ptr<Claim> claim;
    const std::optional<std::string> claimError = TryOnce([&] {
        // The claim file lies beside the segment, inside the folder of segments, so that folder
        // has to exist before the claim can be taken.
        if (unit.segment) {
            std::error_code ec;
            fs::create_directories(SegmentDir(entry.output), ec);
            if (ec) throw ToolError(SegmentDir(entry.output), "cannot create the folder of segments: " + ErrnoText(ec.value()));
        }
        // Attempt 0 is a placeholder: the number of earlier attempts is read only once the claim
        // is held, and SetAttempt then fills in the real one.
        claim = Claim::Take(target, log.worker(), 0, run.args.leaseSeconds, holder);
    });
    // A claim that cannot be written is logged as attempt 0. It is not retried and leaves no
    // failure record, since no rendering was tried.
    if (claimError) {
        log.Error(0, what + ": " + *claimError);
        return Outcome::Failed;
    }
    if (!claim) return Outcome::Claimed;
    // Finished by another process between the look and the claim.
    if (!run.args.force && Finished(entry, unit, hash)) return Outcome::Skipped;
    // Read while holding the claim, so that other claim holders are not changing it meanwhile. A
    // record with another hash does not count, so an entry whose inputs or settings changed starts
    // again at zero.
    const std::optional<Failure> before = ReadFailure(target, hash);
    int64_t attempts = before ? before->attempts : 0;
    // Runs retries + 1 times. With --retries 2 and a record of 3 failed attempts, this run makes
    // attempts 4, 5 and 6. The claim is held across all of them and goes when the function
    // returns.
    for (int64_t a = 0; a <= run.args.retries; ++a) {
        const int64_t attempt = attempts + 1;
        claim->SetAttempt(attempt);
        log.Note(attempt, "start: " + what + " (" + std::to_string(unit.Frames()) + " frames) into " + target);
        const auto start = std::chrono::steady_clock::now();
        int64_t rendered = 0;
        const std::optional<std::string> failure =
            TryOnce([&] {
                rendered = RenderUnit(run.ctx, entry, unit, hash, {log.worker().node, attempt},
                                      !run.args.force);
            });
        if (!failure) {
            ClearFailure(target);
            // A sequence of 100 frames with two finished parts of 16 renders 68 now, so 32 are
            // reported as kept.
            const int64_t kept = unit.Frames() - rendered;
            log.Note(attempt, "rendered " + std::to_string(rendered) + " frames of " + what + " (" + Elapsed(start) +
                                  (kept > 0 ? "; resumed: " + std::to_string(kept) + " frames were finished before"
                                              : std::string()) +
                                  ")");
            return Outcome::Done;
        }
        // The count is raised before the record is written, so a later run goes on from the
        // attempt that just failed. Trouble writing the record is swallowed: it must not stop the
        // retries or hide the failure logged below.
        attempts = attempt;
        const Worker& me = log.worker();
        (void)TryOnce([&] { WriteFailure(target, {hash, attempts, *failure, {me.node, me.job, me.pid, attempt, 0, 0}}); });
        const bool again = a < run.args.retries;
        log.Error(attempt, what + ": " + *failure +
                               (again ? " (retrying, " + std::to_string(run.args.retries - a) + " more)"
                                      : run.args.retries > 0 ? " (gave up after " + std::to_string(a + 1) + " attempts)"
                                                             : ""));
    }
    return Outcome::Failed;
}

// Looks again every half second until the claim is gone or stale. Returning says nothing about the
// result: the holder may have finished, failed or died, so callers test the item again. There is
// no time limit, so a holder that keeps its claim fresh is waited for.
void WaitForClaim(const Run& run, const std::string& target, const std::string& what) {
    bool said = false;
    while (true) {
        std::optional<Holder> holder;
        try {
            holder = LiveClaim(target, run.log.worker(), run.args.leaseSeconds);
        } catch (const ToolError&) {
            return;  // not a claim: the render that takes it reports it
        }
        if (!holder) return;
        if (!said) run.log.Note(0, what + ": claimed by " + HolderText(*holder) + "; waiting for it");
        said = true;
        std::this_thread::sleep_for(kClaimPoll);
    }
}

// Segments of frames (files), not the parts of a sequence (folders).
bool HasSegments(const BatchEntry& entry) {
    std::error_code ec;
    // A missing folder sets ec and gives an end iterator, so the answer is false rather than an
    // exception.
    for (fs::directory_iterator it(SegmentDir(entry.output), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) return true;
    }
    return false;
}

// Makes the entry's output whole: renders the items of the plan that no one
// has done or is doing (waiting on those claimed), then joins the segments
// under the output's claim, so that two joins do not both join. Items that
// failed before are left failed: a resume renders them again. Segments of
// another plan (--frame-range) are joined as they are.
void CompleteEntry(const Run& run, const BatchEntry& entry, const std::string& hash,
                   const std::vector<WorkUnit>& units, Counts& counts, std::vector<std::string>& failedItems) {
    const BatchLog& log = run.log;
    if (EntryDone(entry, hash)) {
        RemoveSegments(entry);  // left behind by a join stopped after its commit
        ++counts.skipped;
        return;
    }
    // The entry's first unit answers for all of them: its units are either segments or the one
    // whole entry.
    const bool split = !units.empty() && units.front().segment;
    // The plan holds this entry as one piece, yet segment files lie on disk, as --frame-range runs
    // leave them. They are joined instead of rendering the entry again.
    const bool byHand = !split && HasSegments(entry);
    if (units.empty() && !byHand) {
        log.Error(0, entry.where + ": not done, and none of its items is in the plan (--items)");
        failedItems.push_back(entry.where);
        ++counts.failed;
        return;
    }
    bool complete = true;
    // With segments made by hand nothing is rendered here; frames they do not cover make
    // SegmentChain throw further down.
    for (const WorkUnit& unit : byHand ? std::vector<WorkUnit>{} : units) {
        const std::string target = UnitTarget(entry, unit), what = UnitName(entry, unit);
        // Loops only after waiting on another's claim. Each round looks afresh: the item may now
        // be finished, may have left a failure record, or may be free to take because its holder
        // died.
        while (!Finished(entry, unit, hash)) {
            std::optional<Holder> live;
            try {
                live = LiveClaim(target, log.worker(), run.args.leaseSeconds);
            } catch (const ToolError&) {
            }
            // A failure record counts only when nobody holds the item. Under a live claim it may
            // stem from an earlier attempt that is being repeated now, so RunItem is called, finds
            // the claim and leads to the wait.
            if (const std::optional<Failure> f = ReadFailure(target, hash); f && !live) {
                log.Error(0, what + ": failed " + std::to_string(f->attempts) + (f->attempts == 1 ? " time" : " times") +
                                 ", last on " + f->by.node + " (job " + f->by.job + ", attempt " +
                                 std::to_string(f->by.attempt) + "): " + f->reason);
                failedItems.push_back(what);
                complete = false;
                break;
            }
            Holder holder;
            const Outcome outcome = RunItem(run, entry, unit, hash, &holder);
            if (outcome == Outcome::Claimed) {
                WaitForClaim(run, target, what);
                continue;
            }
            if (outcome == Outcome::Failed) {
                failedItems.push_back(what);
                complete = false;
            }
            break;
        }
    }
    // One missing item makes the join impossible, so it is not tried. The other items were still
    // gone through, so the list of failures is complete and segments that did finish are kept for
    // a resume.
    if (!complete) {
        ++counts.failed;
        return;
    }
    if (!split && !byHand) {
        ++counts.succeeded;  // the whole entry was its one item
        return;
    }
    // Ends when the output is done, by this process or another. If another joiner gives up its
    // claim without finishing, the next round takes the claim and joins here.
    while (!EntryDone(entry, hash)) {
        Holder holder;
        std::unique_ptr<Claim> claim;
        const std::optional<std::string> error =
            TryOnce([&] { claim = Claim::Take(entry.output, log.worker(), 1, run.args.leaseSeconds, &holder); });
        // No error and no claim means that someone else holds the output. With an error there is
        // nobody to wait for, and the code below reports it.
        if (!error && !claim) {
            WaitForClaim(run, entry.output, entry.where);
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        size_t parts = 0;
        // An error from taking the claim is passed on as the failure, so both kinds are reported
        // in one place and the join runs only under a held claim.
        const std::optional<std::string> failure = error ? error : TryOnce([&] {
            // Another joiner may have finished between the loop's test and the claim. parts then
            // stays 0 and no join is logged.
            if (EntryDone(entry, hash)) return;
            const std::vector<Segment> chain = SegmentChain(entry, hash);
            parts = chain.size();
            JoinSegments(run.ctx, entry, hash, chain, {log.worker().node, 1});
        });
        if (failure) {
            log.Error(0, entry.where + ": " + *failure);
            failedItems.push_back(entry.where);
            ++counts.failed;
            return;
        }
        if (parts > 0) {
            log.Note(0, "joined " + std::to_string(parts) + " segments into " + entry.output + " for " + entry.where +
                            " (" + Elapsed(start) + ")");
        }
        break;
    }
    // Reached only once the output is done, so the segments are no longer needed. Each failure
    // above returns before this and leaves them for the next try.
    RemoveSegments(entry);
    ++counts.succeeded;
}

int Summary(const BatchLog& log, const Counts& counts, const std::string& scope) {
    std::string text = "batch: " + std::to_string(counts.succeeded) + " succeeded, " + std::to_string(counts.failed) +
                       " failed, " + std::to_string(counts.skipped) + " skipped";
    if (counts.claimed > 0) text += ", " + std::to_string(counts.claimed) + " left to the processes that claim them";
    log.Note(0, text + " (" + scope + ")");
    // Items left to other processes do not make the exit code non-zero; only failures do.
    return counts.failed == 0 ? 0 : 1;
}

// Options win over the scheduler's environment, each on its own. If the environment says task 3 of
// 8, --task-count 4 gives task 3 of 4, and --task-count 2 is refused because 3 is not below 2.
TaskSlot ChooseSlot(const BatchArgs& args) {
    const std::optional<TaskSlot> fromEnv = SlotFromEnvironment([](const char* name) { return std::getenv(name); });
    TaskSlot slot = fromEnv.value_or(TaskSlot{});
    if (args.taskCount != 0) {
        if (args.taskCount < 1) throw UsageError("task-count", "must be at least 1");
        slot.count = args.taskCount;
        // A plan can be printed for all tasks, so --plan alone may go without an index.
        if (args.taskIndex < 0 && !fromEnv && !args.plan) throw UsageError("task-index", "needed with --task-count");
    }
    if (args.taskIndex >= 0) {
        if (args.taskCount == 0 && !fromEnv) throw UsageError("task-count", "needed with --task-index");
        slot.index = args.taskIndex;
    } else if (args.taskIndex != -1) {
        // -1 stands for an index that was not given, so only lower values end up here.
        throw UsageError("task-index", "must be 0 or more");
    }
    if (slot.index >= slot.count) {
        throw UsageError("task-index", std::to_string(slot.index) + " is not below the task count " +
                                            std::to_string(slot.count) + " (tasks count from 0)");
    }
    return slot;
}

void CheckArgs(const BatchArgs& args) {
    if (args.splitFrames < 0) throw UsageError("split-frames", "must be 1 or more (0 = do not split)");
    if (!args.frameRange.empty() && args.splitFrames != 0) {
        throw UsageError("frame-range", "give --frame-range or --split-frames, not both");
    }
    if (!args.items.empty() && (!args.frameRange.empty() || args.entry != 0)) {
        throw UsageError("items", "give --items, or --entry and --frame-range, not both");
    }
    // Each flag adds 0 or 1, so a sum above 1 means that two modes were asked for.
    const int modes = int{args.check} + int{args.join} + int{args.status} + int{args.plan} + int{args.listPending};
    if (modes > 1) throw UsageError(args.join ? "join" : "check",
                                   "give one of --check, --join, --status, --plan, --list-pending");
    if (args.join && args.force) throw UsageError("force", "applies to rendering, not to --join");
    if (args.join && !args.frameRange.empty()) throw UsageError("frame-range", "applies to rendering, not to --join");
    if (args.retries < 0 || args.retries > kMaxRetries) {
        throw UsageError("retries", "runs from 0 to " + std::to_string(kMaxRetries));
    }
    if (args.leaseSeconds < kMinLeaseSeconds || args.leaseSeconds > kMaxLeaseSeconds) {
        throw UsageError("lease", "runs from " + std::to_string(kMinLeaseSeconds) + " to " +
                                       std::to_string(kMaxLeaseSeconds) + " seconds");
    }
    if (!args.submission.empty()) CheckSubmissionId(args.submission);
    if (!args.markSubmission.empty()) {
        CheckSubmissionId(args.markSubmission);
        if (!args.check) throw UsageError("mark-submission", "goes with --check (the submitter's check)");
    }
}

std::string ResumeCommand(const BatchArgs& args) {
    // A command given in the environment is passed on word for word. Otherwise one is built, with
    // --split-frames repeated because the split decides which items the plan holds.
    if (const char* given = std::getenv("RAYCURTAIN_RESUME"); given != nullptr && *given != '\0') return given;
    std::string command = "raycurtain batch " + ShellWord(args.jobs);
    if (args.splitFrames > 0) command += " --split-frames " + std::to_string(args.splitFrames);
    return command;
}

}  // namespace

int RunBatch(const standin::Module& module, const std::vector<ParamDesc>& descs, const BatchArgs& args) {
    CheckArgs(args);
    const bool range = !args.frameRange.empty();
    const FrameRange frames = range ? ParseFrameRange(args.frameRange) : FrameRange{};
    // These modes ignore the task options and the scheduler's task variables: a join or status run
    // inside a job array still looks at the whole plan.
    const TaskSlot slot = args.join || range || args.status || args.listPending ? TaskSlot{} : ChooseSlot(args);
    const unsigned threads = DefaultThreads(args.threads);
    const ParamDesc* completion = FindDesc(descs, "Completion");
    if (completion == nullptr) throw ToolError("module", "registers no \"Completion\" parameter to animate");
    const std::vector<ItemId> itemIds = args.items.empty() ? std::vector<ItemId>{} : ParseItemIds(args.items);
    const BatchLog log(ThisWorker(), args.quiet);
    const bool renders = !(args.check || args.status || args.plan || args.listPending);

    const std::string text = ReadSmallFile(args.jobs, kMaxManifestBytes, "a manifest");
    const std::string name = fs::path(args.jobs).filename().string();
    const std::vector<ManifestEntry> manifest = ParseManifest(text, DetectManifestFormat(args.jobs, text), name);
    const std::string baseDir = fs::path(args.jobs).parent_path().string();
    // Output folders are created for a render, and also for the submitter's check, which has to
    // put a marker into each. The other modes only test whether they could be created.
    CheckedManifest checked = CheckManifest(manifest, descs, baseDir.empty() ? "." : baseDir, args.write,
                                            renders || !args.markSubmission.empty());
    if (args.entry < 0 || args.entry > static_cast<int64_t>(manifest.size())) {
        throw UsageError("entry", "the manifest holds entries 1 to " + std::to_string(manifest.size()));
    }
    if (range && args.entry == 0 && manifest.size() != 1) {
        throw UsageError("frame-range", "the manifest holds several entries: choose one with --entry N");
    }
    // One rule for bad entries: every problem reported, the valid entries
    // go on, the run ends non-zero; --strict renders nothing then.
    for (const std::string& error : checked.errors) log.Error(0, error);
    const bool invalid = !checked.errors.empty();
    // Past this point at least one valid entry is left; an empty manifest also ends here, since
    // CheckManifest reports it as an error.
    if (invalid && (args.strict || checked.entries.empty())) {
        throw ToolError(args.jobs, std::to_string(checked.errors.size()) + " problem(s) in " +
                                       std::to_string(manifest.size()) + " entries; nothing was rendered" +
                                       (args.strict ? " (--strict)" : ""));
    }
    // Refused entries are missing from this vector, so an index into it is not a place in the
    // manifest: if entry 2 of 3 is bad, entry 3 has index 1 and position 3. --entry is therefore
    // compared with position, while a unit's entry field is an index.
    std::vector<BatchEntry>& entries = checked.entries;
    auto selected = [&](const BatchEntry& entry) {
        return args.entry == 0 || static_cast<size_t>(args.entry) == entry.position;
    };
    if (args.entry != 0 && std::none_of(entries.begin(), entries.end(), selected)) {
        throw UsageError("entry", "entry " + std::to_string(args.entry) + " is not valid (see above)");
    }
    // The frame counts must be known before units are planned or a --frame-range is checked
    // against them.
    for (BatchEntry& entry : entries) {
        entry.frames = EntryFrames(entry, completion);
        entry.segments = PlanSegments(entry.output, args.exactJoin);
    }

    if (args.check) {
        // Every input opened: size, depth and readability, before a farm
        // spends time on it.
        int64_t failed = 0, total = 0;
        for (const BatchEntry& entry : entries) {
            // The plan itself is thrown away; what counts is whether opening the inputs or
            // planning the transition throws.
            if (const auto failure = TryOnce([&] { PlanEntry(entry, OpenEntrySources(entry), completion); })) {
                log.Error(0, entry.where + ": " + *failure);
                ++failed;
            }
            total += entry.frames;
        }
        if (failed != 0 && args.strict) {
            throw ToolError(args.jobs, std::to_string(failed) + " of " + std::to_string(entries.size()) +
                                           " entries cannot be rendered (--strict)");
        }
        // Markers are written as long as one entry can be rendered. The hashes cover every entry
        // in the vector, including those that failed to open just now, because the marker code
        // pairs entries and hashes by index.
        if (!args.markSubmission.empty() && failed < static_cast<int64_t>(entries.size())) {
            std::vector<std::string> hashes;
            const std::string moduleHash = FileSha256(module.path());
            for (const BatchEntry& entry : entries) hashes.push_back(EntryHash(entry, moduleHash));
            WriteSubmissionMarkers({args.jobs, Sha256Hex(text), moduleHash, &entries, &hashes}, args.markSubmission);
        }
        if (args.taskCount != 0) {
            std::vector<int64_t> lengths;
            for (const BatchEntry& entry : entries) lengths.push_back(entry.frames);
            // The view carries no hashes here: outside marking a submission none have been
            // computed at this point.
            BatchView view{name, &entries, nullptr, PlanUnits(lengths, args.splitFrames), log.worker(), 0, ""};
            PrintPlan(std::cout, view, slot.count, args.taskIndex);
        }
        const int64_t bad = failed + static_cast<int64_t>(checked.errors.size());
        if (bad != 0) {
            log.Error(0, args.jobs + ": " + std::to_string(bad) + " of " + std::to_string(manifest.size()) +
                             " entries cannot be rendered; the other " + std::to_string(entries.size() - static_cast<size_t>(failed)) +
                             " are valid");
            return 1;
        }
        log.Note(0, args.jobs + ": " + std::to_string(entries.size()) + " entries, " + std::to_string(total) +
                        " frames, all valid");
        return 0;
    }
    if (renders) {
        for (const BatchEntry& entry : entries) {
            if (SinkKindFor(entry.output) == SinkKind::Video && !HaveFfmpeg()) {
                throw ToolError(entry.output, "writing video needs ffmpeg and ffprobe, which are not on PATH");
            }
        }
    }

    // The module's hash goes into each entry's hash, so an output made with another module is not
    // taken as finished.
    const std::string moduleHash = FileSha256(module.path());
    std::vector<std::string> hashes;
    std::vector<int64_t> lengths;
    for (BatchEntry& entry : entries) {
        hashes.push_back(EntryHash(entry, moduleHash));
        lengths.push_back(entry.frames);
    }
    // The plan: every item of the selected entries (or of --items).
    std::vector<WorkUnit> planned;
    for (const WorkUnit& unit : PlanUnits(lengths, args.splitFrames)) {
        const BatchEntry& entry = entries[unit.entry];
        if (!selected(entry)) continue;
        if (!itemIds.empty() && std::none_of(itemIds.begin(), itemIds.end(),
                                             [&](const ItemId& id) { return Matches(id, entry, unit); })) {
            continue;
        }
        planned.push_back(unit);
    }
    // Each id should pick out one unit. With --split-frames left out or changed the units have
    // other bounds, some ids match nothing, and the counts differ.
    if (!itemIds.empty() && planned.size() != itemIds.size()) {
        throw UsageError("items", "names items this manifest's plan does not have (give the --split-frames "
                                   "that --list-pending was given)");
    }
    BatchView view{name, &entries, &hashes, planned, log.worker(), args.leaseSeconds, ResumeCommand(args)};
    if (args.status) {
        const bool done = PrintStatus(std::cout, view);
        return done && !invalid ? 0 : 1;
    }
    if (args.plan) {
        PrintPlan(std::cout, view, slot.count, args.taskIndex);
        return invalid ? 1 : 0;
    }
    if (args.listPending) {
        std::cout << PendingItems(view) << "\n";
        return 0;
    }
    const SubmissionView submission{args.jobs, Sha256Hex(text), moduleHash, &entries, &hashes};
    if (!args.submission.empty()) {
        // Compared before the host is set up or any item is claimed, so a node that sees other
        // files stops without touching the outputs. All problems are logged before the throw.
        const std::vector<std::string> problems = CompareWithSubmission(submission, args.submission);
        for (const std::string& problem : problems) log.Error(0, problem);
        if (!problems.empty()) {
            throw ToolError("submission " + args.submission, "this node does not see what the submitter saw; "
                                                             "nothing rendered");
        }
    }

    standin::Host host(threads);
    const Context ctx{module, completion, host, threads};
    const Run run{ctx, args, log};
    const Worker& me = log.worker();
    Counts counts;
    std::vector<std::string> failedItems;
    // Draws on planned, not on this task's share, so a join sees every selected item of the entry
    // whichever task had it.
    auto unitsOf = [&](size_t e) {
        std::vector<WorkUnit> units;
        for (const WorkUnit& unit : planned) {
            if (unit.entry == e) units.push_back(unit);
        }
        return units;
    };
    auto reportFailures = [&] {
        if (failedItems.empty()) return;
        log.Error(0, "not finished: " + std::to_string(failedItems.size()) + " item(s) failed; resume with: " +
                         view.resume);
    };
    if (args.join) {
        log.Separator("raycurtain batch " + name + ": join, job " + me.job + ", task attempt " +
                      std::to_string(me.taskAttempt) + ", pid " + std::to_string(me.pid));
        size_t joined = 0;
        for (size_t e = 0; e < entries.size(); ++e) {
            if (!selected(entries[e])) continue;
            CompleteEntry(run, entries[e], hashes[e], unitsOf(e), counts, failedItems);
            ++joined;
        }
        reportFailures();
        // Markers go only after a join without failures or invalid entries; otherwise a resumed
        // run under the same id still needs them to compare against.
        if (counts.failed == 0 && !invalid && !args.submission.empty()) RemoveSubmissionMarkers(submission, args.submission);
        const int code = Summary(log, counts, "join of " + std::to_string(joined) + " entries");
        return invalid ? 1 : code;
    }

    std::vector<WorkUnit> units;
    if (range) {
        // This always finds an entry: either --entry was seen to match a valid one above, or the
        // manifest has one entry and it is valid.
        const auto it = std::find_if(entries.begin(), entries.end(), selected);
        const size_t e = static_cast<size_t>(it - entries.begin());
        if (frames.last >= entries[e].frames) {
            throw UsageError("frame-range", entries[e].where + " has frames 0-" + std::to_string(entries[e].frames - 1));
        }
        // A range that covers the whole entry is rendered straight into the output, not as a
        // segment. For 100 frames, 0-99 is the entry itself, while 0-49 is a segment that waits
        // for a join.
        units.push_back({e, frames.first, frames.last, frames.first != 0 || frames.last != entries[e].frames - 1});
    } else {
        units = ShareOf(planned, slot.index, slot.count);
    }
    log.Separator("raycurtain batch " + name + ": task " + std::to_string(slot.index) + " of " +
                  std::to_string(slot.count) + ", " + std::to_string(units.size()) + " items, job " + me.job +
                  ", task attempt " + std::to_string(me.taskAttempt) + ", pid " + std::to_string(me.pid));

    // One pass without waiting: an item held by another process is counted and left, so tasks do
    // not block each other. Waiting is left to CompleteEntry.
    for (const WorkUnit& unit : units) {
        const BatchEntry& entry = entries[unit.entry];
        Holder holder;
        switch (RunItem(run, entry, unit, hashes[unit.entry], &holder)) {
        case Outcome::Done: ++counts.succeeded; break;
        case Outcome::Skipped:
            ++counts.skipped;
            log.Note(0, "finished before: " + UnitName(entry, unit));
            break;
        case Outcome::Claimed:
            ++counts.claimed;
            log.Note(0, UnitName(entry, unit) + ": claimed by " + HolderText(holder) + "; left to it");
            break;
        case Outcome::Failed:
            ++counts.failed;
            failedItems.push_back(UnitName(entry, unit));
            break;
        }
    }
    // One process holding all the work completes what it split.
    if (slot.count == 1 && !range) {
        // Counted apart, because these are entries and the summary counts items. Only the failures
        // are added, so a failed join still makes the exit code non-zero.
        Counts joins;
        for (size_t e = 0; e < entries.size(); ++e) {
            const std::vector<WorkUnit> mine = unitsOf(e);
            // Entries that were not split are already whole after the loop above and need no join.
            if (!mine.empty() && mine.front().segment) {
                CompleteEntry(run, entries[e], hashes[e], mine, joins, failedItems);
            }
        }
        counts.failed += joins.failed;
    }
    reportFailures();
    const int code = Summary(log, counts, range ? "frames " + args.frameRange
                                                : "task " + std::to_string(slot.index) + " of " +
                                                      std::to_string(slot.count) + ", " +
                                                      std::to_string(units.size()) + " items");
    // Bad manifest entries make the run end with 1 even when all the valid ones succeeded.
    return invalid ? 1 : code;
}

}  // namespace raycurtain
