#include "batch/items.h"

#include "batch/entry.h"
#include "batch/manifest.h"
#include "batch/share.h"
#include "batch/sidecar.h"
#include "batch/units.h"
#include "batch/worker.h"
#include "common/console.h"
#include "common/error.h"
#include "common/progress.h"
#include "edit/effect_options.h"
#include "edit/transition.h"
#include "media/atomic_output.h"
#include "media/ffmpeg.h"
#include "media/image_formats.h"
#include "media/sources.h"
#include "media/video_concat.h"

#include <unistd.h>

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

// Pads with zeros on the left, so 120 becomes "00000120" and names sort in frame order. Longer
// numbers are left as they are.
std::string Padded(int64_t v) {
    std::string text = std::to_string(v);
    if (static_cast<int>(text.size()) < kRangeDigits) text.insert(0, static_cast<size_t>(kRangeDigits) - text.size(), '0');
    return text;
}

}  // namespace

// Beside the output, hidden: ".<output name>.segments/", with '#' for the
// '%' of a sequence pattern, which a segment's own name must not carry.
std::string SegmentDir(const std::string& output) {
    // For example "out/shot_%04d.png" gives "out/.shot_#04d.png.segments".
    const fs::path path(output);
    std::string name = "." + path.filename().string() + ".segments";
    std::replace(name.begin(), name.end(), '%', '#');
    return (path.parent_path() / name).string();
}

std::string SegmentPath(const std::string& output, int64_t first, int64_t last, const std::string& extension) {
    return (fs::path(SegmentDir(output)) / (Padded(first) + "-" + Padded(last) + extension)).string();
}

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
    // A stated count spares opening the inputs.
    const int64_t stated = StatedFrames(entry);
    if (stated > 0) return stated;
    try {
        const Sources sources = OpenEntrySources(entry);
        return PlanEntry(entry, sources, completion).TotalFrames();
    } catch (const std::exception&) {
        // The count is only a placeholder for sharing out work. Rendering opens the inputs again
        // and reports the real error there.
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
    // Frame output follows the caller's thread count, whereas video encoding keeps the fixed
    // kEncoderThreads so that its bytes do not depend on the machine.
    options.output.threads = threads;
    options.output.floatBits = sources.a->floatBits();
    options.video.threads = kEncoderThreads;
    // Sound is planned for video outputs alone. JoinSegments also reads the resulting parts to
    // decide whether it may copy streams.
    if (!entry.noAudio && SinkKindFor(entry.output) == SinkKind::Video) options.video.audio = PlanAudio(plan);
    return options;
}

namespace {

// Frames first..last of the entry into target, numbered from first when it
// is a sequence, recorded in its sidecar.
void RenderInto(const Context& ctx, const BatchEntry& entry, const WorkUnit& unit, const std::string& hash,
                const Provenance& by, const std::string& target) {
    Sources sources = OpenEntrySources(entry);
    TransitionPlan plan = PlanEntry(entry, sources, ctx.completion);
    plan.first = unit.first;
    plan.last = unit.last;
    SinkOptions sinkOptions = SinkFor(entry, sources, plan, ctx.threads);
    sinkOptions.firstFrame = unit.first;
    const std::vector<std::string> files = OutputFiles(target, unit.Frames(), unit.first);
    standin::Effect effect(ctx.host, ctx.module);
    FrameRenderer renderer(effect, entry.settings);
    const int32_t width = sources.a->width(), height = sources.a->height();
    if (unit.segment && SinkKindFor(target) == SinkKind::Video) {
        // Pictures only, in the output's codec or lossless: the join adds
        // the sound, rendered once over the whole.
        sinkOptions.video = entry.segments.finalCodec ? sinkOptions.video : VideoEncoding{};
        sinkOptions.video.audio = AudioMix{};
        sinkOptions.video.threads = kEncoderThreads;
    }
    std::unique_ptr<FrameSink> sink = OpenSink(target, sinkOptions);
    Progress progress("raycurtain:", unit.Frames(), Progress::Mode::Quiet, Console());
    RunTransition(renderer, effect, plan, *sink, progress);
    sink->Finish();
    WriteSidecar(target, {hash, unit.first, unit.last, width, height, plan.bits, by.node, by.attempt, NowSeconds(), {}},
                 files);
}

// A file copied whole into a staged file; throws ToolError.
void CopyInto(const std::string& from, StagedOutput& staged, StagedOutput::File& file) {
    const InputFile in(from);
    std::vector<char> buffer(1 << 16);
    uint64_t at = 0;
    while (at < in.size()) {
        const size_t got = in.ReadAt(at, buffer.data(), buffer.size());
        if (got == 0) throw ToolError(from, "cannot read");
        size_t done = 0;
        while (done < got) {
            const ssize_t n = ::write(file.fd, buffer.data() + done, got - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw ToolError(file.display, "cannot write: " + ErrnoText(errno));
            done += static_cast<size_t>(n);
        }
        at += got;
    }
    staged.Seal(file);
}

// An unsplit sequence in parts (kSequencePartFrames), each a sequence of the
// final names in a folder of its own among the segments; parts finished
// before are kept. Then every frame is staged and the whole committed at
// once, as a single run commits it.
int64_t RenderSequenceInParts(const Context& ctx, const BatchEntry& entry, const std::string& hash,
                              const Provenance& by, bool reuse) {
    int64_t rendered = 0;
    std::vector<std::pair<std::string, WorkUnit>> parts;
    for (int64_t first = 0; first < entry.frames; first += kSequencePartFrames) {
        const WorkUnit part{0, first, std::min(entry.frames, first + kSequencePartFrames) - 1, true};
        const std::string target = SequencePartTarget(entry.output, part.first, part.last);
        parts.emplace_back(target, part);
        if (reuse && ReadFinished(target, hash, part.first, part.last)) continue;
        const fs::path folder = fs::path(target).parent_path();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw ToolError(folder.string(), "cannot create the folder of parts: " + ErrnoText(ec.value()));
        RenderInto(ctx, entry, part, hash, by, target);
        rendered += part.Frames();
    }
    std::optional<Sidecar> first = ReadFinished(parts.front().first, hash, parts.front().second.first,
                                                parts.front().second.last);
    if (!first) throw ToolError(parts.front().first, "a finished part went missing");
    OutputOptions options;
    options.overwrite = Overwrite::Always;  // decided when the entry was checked
    StagedOutput staged(entry.output, options);
    const SequencePattern pattern = SequencePattern::Parse(entry.output);
    for (const auto& [target, part] : parts) {
        const SequencePattern from = SequencePattern::Parse(target);
        for (int64_t n = part.first; n <= part.last; ++n) {
            StagedOutput::File file = staged.Create(fs::path(pattern.Format(n)).filename().string());
            CopyInto(from.Format(n), staged, file);
        }
    }
    staged.Commit();
    WriteSidecar(entry.output,
                 {hash, 0, entry.frames - 1, first->width, first->height, first->bits, by.node, by.attempt, NowSeconds(), {}},
                 OutputFiles(entry.output, entry.frames));
    RemoveSegments(entry);
    return rendered;
}

}  // namespace

std::string SequencePartTarget(const std::string& output, int64_t first, int64_t last) {
    return (fs::path(SegmentDir(output)) / ("frames-" + Padded(first) + "-" + Padded(last)) /
            fs::path(output).filename())
        .string();
}

int64_t FinishedPartFrames(const BatchEntry& entry, const std::string& hash) {
    if (SinkKindFor(entry.output) != SinkKind::Sequence || entry.frames <= kSequencePartFrames) return 0;
    int64_t frames = 0;
    for (int64_t first = 0; first < entry.frames; first += kSequencePartFrames) {
        const int64_t last = std::min(entry.frames, first + kSequencePartFrames) - 1;
        if (ReadFinished(SequencePartTarget(entry.output, first, last), hash, first, last)) frames += last - first + 1;
    }
    return frames;
}

int64_t RenderUnit(const Context& ctx, const BatchEntry& entry, const WorkUnit& unit, const std::string& hash,
                   const Provenance& by, bool reuseParts) {
    if (!unit.segment && SinkKindFor(entry.output) == SinkKind::Sequence && unit.Frames() > kSequencePartFrames) {
        return RenderSequenceInParts(ctx, entry, hash, by, reuseParts);
    }
    std::string target = entry.output;
    if (unit.segment) {
        target = SegmentOf(entry, unit.first, unit.last);
        std::error_code ec;
        fs::create_directories(SegmentDir(entry.output), ec);
        if (ec) throw ToolError(SegmentDir(entry.output), "cannot create the folder of segments: " + ErrnoText(ec.value()));
    }
    RenderInto(ctx, entry, unit, hash, by, target);
    return unit.Frames();
}

// Finished segments of the entry that tile all its frames, in order; throws
// naming the first frames no finished segment covers.
std::vector<Segment> SegmentChain(const BatchEntry& entry, const std::string& hash) {
    const std::string& extension = entry.segments.extension;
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
                  const std::vector<Segment>& chain, const Provenance& by) {
    const Sidecar& info = chain.front().info;
    const std::vector<std::string> files = OutputFiles(entry.output, entry.frames);
    const Sources sources = OpenEntrySources(entry);
    const TransitionPlan plan = PlanEntry(entry, sources, ctx.completion);
    const SinkOptions options = SinkFor(entry, sources, plan, ctx.threads);
    if (entry.segments.streamCopy) {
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
    WriteSidecar(entry.output,
                 {hash, 0, entry.frames - 1, info.width, info.height, info.bits, by.node, by.attempt, NowSeconds(), {}},
                 files);
}

void RemoveSegments(const BatchEntry& entry) {
    std::error_code ec;
    // Errors are ignored: both callers get here when the output already has its record, so a
    // leftover folder does not turn a finished entry into a failure.
    fs::remove_all(SegmentDir(entry.output), ec);
}

}  // namespace raycurtain
