#include "batch/batch.h"

#include "batch/entry.h"
#include "batch/manifest.h"
#include "batch/share.h"
#include "batch/sidecar.h"
#include "common/console.h"
#include "common/error.h"
#include "common/progress.h"
#include "edit/effect_options.h"
#include "edit/transition.h"
#include "media/atomic_output.h"
#include "media/ffmpeg.h"
#include "media/sources.h"
#include "media/video_concat.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

// Segments are encoded in the output's codec where their join by stream
// copy is exact or within the codec's loss, else lossless (.mkv), so that
// the join encodes the final file once from exact frames (PlanSegments).
constexpr int kRangeDigits = 8;  // frame numbers in segment names; 10^8 > the longest transition
// Encoders such as x264 write other bits with another thread count: a fixed
// count makes a file the same whichever node, task or allocation encodes it.
constexpr unsigned kEncoderThreads = 8;

struct Counts {
    int64_t succeeded = 0, failed = 0, skipped = 0;
};

struct Context {
    const standin::Module& module;
    const ParamDesc* completion;
    const BatchArgs& args;
    standin::Host& host;
    unsigned threads;
};

std::string Padded(int64_t v) {
    std::string text = std::to_string(v);
    if (static_cast<int>(text.size()) < kRangeDigits) text.insert(0, static_cast<size_t>(kRangeDigits) - text.size(), '0');
    return text;
}

// Beside the output, hidden: ".<output name>.segments/", with '#' for the
// '%' of a sequence pattern, which a segment's own name must not carry.
std::string SegmentDir(const std::string& output) {
    const fs::path path(output);
    std::string name = "." + path.filename().string() + ".segments";
    std::replace(name.begin(), name.end(), '%', '#');
    return (path.parent_path() / name).string();
}

SegmentPlan SegmentsOf(const BatchEntry& entry, const BatchArgs& args) {
    return PlanSegments(entry.output, args.exactJoin);
}

std::string SegmentPath(const std::string& output, int64_t first, int64_t last, const std::string& extension) {
    return (fs::path(SegmentDir(output)) / (Padded(first) + "-" + Padded(last) + extension)).string();
}

std::string UnitName(const BatchEntry& entry, const WorkUnit& unit) {
    return unit.segment ? entry.where + " frames " + std::to_string(unit.first) + "-" + std::to_string(unit.last)
                        : entry.where;
}

std::string ReadManifestText(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw ToolError(path, "is a directory, not a manifest");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError(path, "cannot read the manifest");
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) throw ToolError(path, "cannot read the manifest");
    return text.str();
}

// given was checked with --threads; -1 when it was not given.
unsigned DefaultThreads(int64_t given) {
    if (given >= 0) return static_cast<unsigned>(given);
    const char* cpus = std::getenv("SLURM_CPUS_PER_TASK");
    if (cpus != nullptr) {
        char* end = nullptr;
        const long n = std::strtol(cpus, &end, 10);
        if (end != cpus && *end == '\0' && n > 0) return static_cast<unsigned>(std::min<long>(n, kMaxThreads));
    }
    return 0;
}

void Note(const BatchArgs& args, const std::string& text) {
    if (!args.quiet) PrintNote(text);
}

void Failed(const std::string& what, const std::string& reason) {
    PrintError(what, reason);
}

using Sources = SourcePair;

Sources OpenEntrySources(const BatchEntry& entry) { return OpenSources(entry.a, {}, entry.b, {}); }

// The plan of the whole entry, as the transition command makes it; throws
// ToolError naming the entry's key at fault.
TransitionPlan PlanEntry(const BatchEntry& entry, const Sources& sources, const ParamDesc* completion) {
    TransitionPlan plan;
    plan.a = sources.a.get();
    plan.b = sources.b.get();
    try {
        PlanTiming(entry.timing, plan);
    } catch (const ToolError& e) {
        throw ToolError(e.KeyedThing(), e.reason());
    }
    plan.easing = entry.easing;
    plan.completion = completion;
    plan.tracks = entry.tracks;
    ResolvePercent(plan.tracks, entry.settings, sources.a->width(), sources.a->height());
    plan.bits = entry.depth != 0 ? entry.depth : sources.a->bits();
    plan.overBlack = !entry.holdsAlpha;
    return plan;
}

// Output frames of an entry: from the entry when it says, else from its
// inputs. An entry whose inputs cannot be opened counts one frame: every
// task sees the same, and the task it falls to reports the failure.
int64_t EntryFrames(const BatchEntry& entry, const ParamDesc* completion) {
    const int64_t stated = StatedFrames(entry);
    if (stated > 0) return stated;
    try {
        const Sources sources = OpenEntrySources(entry);
        return PlanEntry(entry, sources, completion).TotalFrames();
    } catch (const std::exception&) {
        return 1;
    }
}

SinkOptions SinkFor(const BatchEntry& entry, const Sources& sources, const TransitionPlan& plan, unsigned threads) {
    SinkOptions options;
    options.width = sources.a->width();
    options.height = sources.a->height();
    options.bits = plan.bits;
    options.rate = plan.rate;
    options.output.overwrite = Overwrite::Always;  // decided when the entry was checked
    options.output.threads = threads;
    options.output.floatBits = sources.a->floatBits();
    options.video.threads = kEncoderThreads;
    if (!entry.noAudio && SinkKindFor(entry.output) == SinkKind::Video) options.video.audio = PlanAudio(plan);
    return options;
}

void RenderUnit(const Context& ctx, const BatchEntry& entry, const WorkUnit& unit, const std::string& hash) {
    Sources sources = OpenEntrySources(entry);
    TransitionPlan plan = PlanEntry(entry, sources, ctx.completion);
    plan.first = unit.first;
    plan.last = unit.last;
    SinkOptions sinkOptions = SinkFor(entry, sources, plan, ctx.threads);

    std::string target = entry.output;
    if (unit.segment) {
        target = SegmentPath(entry.output, unit.first, unit.last, SegmentsOf(entry, ctx.args).extension);
        std::error_code ec;
        fs::create_directories(SegmentDir(entry.output), ec);
        if (ec) throw ToolError(SegmentDir(entry.output), "cannot create the folder of segments: " + ErrnoText(ec.value()));
    }
    const std::vector<std::string> files = OutputFiles(target, unit.Frames());
    standin::Effect effect(ctx.host, ctx.module);
    FrameRenderer renderer(effect, entry.settings);
    const int32_t width = sources.a->width(), height = sources.a->height();
    if (unit.segment) {
        // Pictures only, in the output's codec or lossless: the join adds
        // the sound, rendered once over the whole.
        const bool finalCodec = SegmentsOf(entry, ctx.args).finalCodec;
        sinkOptions.video = finalCodec ? sinkOptions.video : VideoEncoding{};
        sinkOptions.video.audio = AudioMix{};
        sinkOptions.video.threads = kEncoderThreads;
    }
    std::unique_ptr<FrameSink> sink = OpenSink(target, sinkOptions);
    Progress progress("raycurtain:", unit.Frames(), Progress::Mode::Quiet, Console());
    RunTransition(renderer, effect, plan, *sink, progress);
    sink->Finish();
    WriteSidecar(target, {hash, unit.first, unit.last, width, height, plan.bits, {}}, files);
}

struct Segment {
    std::string path;
    int64_t first = 0, last = 0;
    Sidecar info;
};

// Finished segments of the entry that tile all its frames, in order; throws
// naming the first frames no finished segment covers.
std::vector<Segment> SegmentChain(const BatchEntry& entry, const std::string& hash, const std::string& extension) {
    std::map<int64_t, std::vector<Segment>> byFirst;
    std::error_code ec;
    for (fs::directory_iterator it(SegmentDir(entry.output), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t dash = name.find('-');
        if (dash == std::string::npos || name.size() <= extension.size() ||
            name.compare(name.size() - extension.size(), std::string::npos, extension) != 0) {
            continue;
        }
        Segment s;
        try {
            s.first = std::stoll(name.substr(0, dash));
            s.last = std::stoll(name.substr(dash + 1));
        } catch (const std::exception&) {
            continue;
        }
        s.path = it->path().string();
        if (s.path != SegmentPath(entry.output, s.first, s.last, extension)) continue;
        std::optional<Sidecar> info = ReadFinished(s.path, hash, s.first, s.last);
        if (!info) continue;
        s.info = std::move(*info);
        byFirst[s.first].push_back(std::move(s));
    }
    // Every finished segment holds exactly its frames of this entry, so any
    // chain from the first frame to the last gives the same result: search
    // from the longest segment down, remembering dead ends.
    std::vector<Segment> chain;
    std::map<int64_t, bool> dead;
    int64_t reach = 0;
    std::function<bool(int64_t)> extend = [&](int64_t next) {
        reach = std::max(reach, next);
        if (next == entry.frames) return true;
        if (dead[next]) return false;
        auto it = byFirst.find(next);
        if (it != byFirst.end()) {
            std::vector<Segment>& options = it->second;
            std::sort(options.begin(), options.end(), [](const Segment& x, const Segment& y) { return x.last > y.last; });
            for (const Segment& s : options) {
                if (s.last >= entry.frames) continue;
                chain.push_back(s);
                if (extend(s.last + 1)) return true;
                chain.pop_back();
            }
        }
        dead[next] = true;
        return false;
    };
    if (!extend(0)) {
        if (byFirst.empty()) throw ToolError(entry.output, "not rendered: no finished output and no finished segments");
        throw ToolError(entry.output, "not complete: no finished segment starts at frame " + std::to_string(reach) +
                                          " (of 0-" + std::to_string(entry.frames - 1) + ")");
    }
    return chain;
}

void JoinSegments(const Context& ctx, const BatchEntry& entry, const std::string& hash,
                  const std::vector<Segment>& chain) {
    const Sidecar& info = chain.front().info;
    const std::vector<std::string> files = OutputFiles(entry.output, entry.frames);
    const Sources sources = OpenEntrySources(entry);
    const TransitionPlan plan = PlanEntry(entry, sources, ctx.completion);
    const SinkOptions options = SinkFor(entry, sources, plan, ctx.threads);
    if (SegmentsOf(entry, ctx.args).streamCopy) {
        std::vector<std::string> parts;
        for (const Segment& s : chain) parts.push_back(s.path);
        ConcatVideos(parts, entry.output, entry.frames, options.video.audio);
    } else {
        // Lossy or other formats, or sound to add: encoded once, from the
        // exact frames, by the same writer a single run uses.
        std::unique_ptr<FrameSink> sink = OpenSink(entry.output, options);
        Image frame;
        for (const Segment& s : chain) {
            VideoReader reader(s.path, info.bits);
            int64_t count = 0;
            while (reader.Next(frame)) {
                sink->Write(frame);
                ++count;
            }
            if (count != s.last - s.first + 1) {
                throw ToolError(s.path, "holds " + std::to_string(count) + " frames, its record says " +
                                            std::to_string(s.last - s.first + 1));
            }
        }
        sink->Finish();
    }
    WriteSidecar(entry.output, {hash, 0, entry.frames - 1, info.width, info.height, info.bits, {}}, files);
}

void RemoveSegments(const BatchEntry& entry) {
    std::error_code ec;
    fs::remove_all(SegmentDir(entry.output), ec);
}

// Runs one item; the item's failure is reported and counted, never thrown.
template <typename Work>
void Attempt(const std::string& what, Counts& counts, const BatchArgs& args, Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    try {
        const std::string done = work();
        ++counts.succeeded;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char time[32];
        std::snprintf(time, sizeof time, "%.1f s", seconds);
        Note(args, done + " " + what + " (" + time + ")");
    } catch (const ToolError& e) {
        ++counts.failed;
        Failed(what, e.thing() + ": " + e.reason());
    } catch (const standin::HostError& e) {
        ++counts.failed;
        Failed(what, std::string("host: ") + e.what());
    } catch (const std::bad_alloc&) {
        ++counts.failed;
        Failed(what, "out of memory");
    } catch (const std::exception& e) {
        ++counts.failed;
        Failed(what, std::string("internal: ") + e.what());
    }
}

// An entry not split is finished when its output is; a split one joins.
void FinishEntry(const Context& ctx, const BatchEntry& entry, const std::string& hash, bool force, Counts& counts) {
    const BatchArgs& args = ctx.args;
    if (!force && ReadFinished(entry.output, hash, 0, entry.frames - 1)) {
        RemoveSegments(entry);  // left behind by a join stopped after its commit
        ++counts.skipped;
        return;
    }
    Attempt(entry.where, counts, args, [&] {
        const std::vector<Segment> chain = SegmentChain(entry, hash, SegmentsOf(entry, args).extension);
        JoinSegments(ctx, entry, hash, chain);
        RemoveSegments(entry);
        return "joined " + std::to_string(chain.size()) + " segments into " + entry.output + " for";
    });
}

int Summary(const BatchArgs& args, const Counts& counts, const std::string& scope) {
    if (!args.quiet) {
        PrintNote("batch: " + std::to_string(counts.succeeded) + " succeeded, " + std::to_string(counts.failed) + " failed, " +
                  std::to_string(counts.skipped) + " skipped (" + scope + ")");
    }
    return counts.failed == 0 ? 0 : 1;
}

TaskSlot ChooseSlot(const BatchArgs& args) {
    const std::optional<TaskSlot> fromEnv = SlotFromEnvironment([](const char* name) { return std::getenv(name); });
    TaskSlot slot = fromEnv.value_or(TaskSlot{});
    if (args.taskCount != 0) {
        if (args.taskCount < 1) throw UsageError("task-count", "must be at least 1");
        slot.count = args.taskCount;
        if (args.taskIndex < 0 && !fromEnv) throw UsageError("task-index", "needed with --task-count");
    }
    if (args.taskIndex >= 0) {
        if (args.taskCount == 0 && !fromEnv) throw UsageError("task-count", "needed with --task-index");
        slot.index = args.taskIndex;
    } else if (args.taskIndex != -1) {
        throw UsageError("task-index", "must be 0 or more");
    }
    if (slot.index >= slot.count) {
        throw UsageError("task-index", std::to_string(slot.index) + " is not below the task count " +
                                            std::to_string(slot.count) + " (tasks count from 0)");
    }
    return slot;
}

}  // namespace

int RunBatch(const standin::Module& module, const std::vector<ParamDesc>& descs, const BatchArgs& args) {
    if (args.splitFrames < 0) throw UsageError("split-frames", "must be 1 or more (0 = do not split)");
    if (!args.frameRange.empty() && args.splitFrames != 0) {
        throw UsageError("frame-range", "give --frame-range or --split-frames, not both");
    }
    if (args.join && args.force) throw UsageError("force", "applies to rendering, not to --join");
    if (args.join && !args.frameRange.empty()) throw UsageError("frame-range", "applies to rendering, not to --join");
    const bool range = !args.frameRange.empty();
    const FrameRange frames = range ? ParseFrameRange(args.frameRange) : FrameRange{};
    const TaskSlot slot = args.join || range ? TaskSlot{} : ChooseSlot(args);
    const unsigned threads = DefaultThreads(args.threads);
    const ParamDesc* completion = FindDesc(descs, "Completion");
    if (completion == nullptr) throw ToolError("module", "registers no \"Completion\" parameter to animate");

    const std::string text = ReadManifestText(args.jobs);
    const std::string name = fs::path(args.jobs).filename().string();
    const std::vector<ManifestEntry> manifest = ParseManifest(text, DetectManifestFormat(args.jobs, text), name);
    const std::string baseDir = fs::path(args.jobs).parent_path().string();
    CheckedManifest checked = CheckManifest(manifest, descs, baseDir.empty() ? "." : baseDir, args.write);
    if (args.entry < 0 || args.entry > static_cast<int64_t>(manifest.size())) {
        throw UsageError("entry", "the manifest holds entries 1 to " + std::to_string(manifest.size()));
    }
    if (range && args.entry == 0 && manifest.size() != 1) {
        throw UsageError("frame-range", "the manifest holds several entries: choose one with --entry N");
    }
    if (!checked.errors.empty()) {
        for (const std::string& error : checked.errors) PrintError(error);
        throw ToolError(args.jobs, std::to_string(checked.errors.size()) + " problem(s) in " +
                                       std::to_string(manifest.size()) + " entries; nothing was rendered");
    }
    std::vector<BatchEntry>& entries = checked.entries;
    if (args.check) {
        for (BatchEntry& entry : entries) entry.frames = EntryFrames(entry, completion);
        // Every input opened: size, depth and readability, before a farm
        // spends time on it.
        Counts counts;
        int64_t total = 0;
        BatchArgs quiet = args;
        quiet.quiet = true;
        for (const BatchEntry& entry : entries) {
            Attempt(entry.where, counts, quiet, [&] {
                PlanEntry(entry, OpenEntrySources(entry), completion);
                return std::string();
            });
            total += entry.frames;
        }
        if (counts.failed != 0) {
            throw ToolError(args.jobs, std::to_string(counts.failed) + " of " + std::to_string(entries.size()) +
                                           " entries cannot be rendered");
        }
        Note(args, args.jobs + ": " + std::to_string(entries.size()) + " entries, " + std::to_string(total) +
                       " frames, all valid");
        return 0;
    }
    for (const BatchEntry& entry : entries) {
        if (SinkKindFor(entry.output) == SinkKind::Video && !HaveFfmpeg()) {
            throw ToolError(entry.output, "writing video needs ffmpeg and ffprobe, which are not on PATH");
        }
    }

    const std::string moduleHash = FileSha256(module.path());
    std::vector<std::string> hashes;
    std::vector<int64_t> lengths;
    for (BatchEntry& entry : entries) {
        entry.frames = EntryFrames(entry, completion);
        hashes.push_back(EntryHash(entry, moduleHash));
        lengths.push_back(entry.frames);
    }
    auto selected = [&](size_t e) { return args.entry == 0 || static_cast<size_t>(args.entry - 1) == e; };

    standin::Host host(threads);
    const Context ctx{module, completion, args, host, threads};
    Counts counts;
    if (args.join) {
        for (size_t e = 0; e < entries.size(); ++e) {
            if (selected(e)) FinishEntry(ctx, entries[e], hashes[e], false, counts);
        }
        return Summary(args, counts, "join of " + std::to_string(entries.size()) + " entries");
    }

    std::vector<WorkUnit> units;
    if (range) {
        const size_t e = args.entry == 0 ? 0 : static_cast<size_t>(args.entry - 1);
        if (frames.last >= entries[e].frames) {
            throw UsageError("frame-range", entries[e].where + " has frames 0-" + std::to_string(entries[e].frames - 1));
        }
        units.push_back({e, frames.first, frames.last, frames.first != 0 || frames.last != entries[e].frames - 1});
    } else {
        std::vector<WorkUnit> all;
        for (const WorkUnit& unit : PlanUnits(lengths, args.splitFrames)) {
            if (selected(unit.entry)) all.push_back(unit);
        }
        units = ShareOf(all, slot.index, slot.count);
    }

    std::vector<bool> split(entries.size(), false);
    for (const WorkUnit& unit : units) {
        const BatchEntry& entry = entries[unit.entry];
        const std::string& hash = hashes[unit.entry];
        const std::string what = UnitName(entry, unit);
        if (unit.segment) split[unit.entry] = true;
        if (!args.force) {
            const bool finished = ReadFinished(entry.output, hash, 0, entry.frames - 1).has_value() ||
                                  (unit.segment && ReadFinished(SegmentPath(entry.output, unit.first, unit.last,
                                                                            SegmentsOf(entry, args).extension),
                                                                hash,
                                                                unit.first, unit.last));
            if (finished) {
                ++counts.skipped;
                Note(args, "finished before: " + what);
                continue;
            }
        }
        Attempt(what, counts, args, [&] {
            RenderUnit(ctx, entry, unit, hash);
            return "rendered " + std::to_string(unit.Frames()) + " frames of";
        });
    }
    // One task holding all the work joins what it split.
    if (slot.count == 1 && !range) {
        for (size_t e = 0; e < entries.size(); ++e) {
            if (split[e]) FinishEntry(ctx, entries[e], hashes[e], args.force, counts);
        }
    }
    return Summary(args, counts, range ? "frames " + args.frameRange
                                       : "task " + std::to_string(slot.index) + " of " + std::to_string(slot.count) +
                                             ", " + std::to_string(units.size()) + " items");
}

}  // namespace raycurtain
