/*
 * Turns a manifest's key and value pairs into entries ready to render and refuses what cannot be.
 * An entry's fields are used up by the option table and the effect parameters, its paths are
 * resolved, leftovers are refused, and only then is the disk looked at, where an output's folder
 * may be made. Errors start out named by key and gain the entry's place on the way up; the
 * manifest check collects them, so one bad entry does not hide the next. A second pass compares
 * inputs with outputs once the outputs are known.
 */
#include "batch/entry.h"

#include "batch/sidecar.h"
#include "edit/job_options.h"
#include "common/error.h"
#include "common/suggest.h"
#include "edit/timing.h"
#include "edit/transition.h"
#include "common/frame_rate.h"
#include "media/atomic_output.h"
#include "media/sources.h"

#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

const char* const kA = "a";
const char* const kB = "b";
const char* const kOutput = "output";

// The shared parsers name options as the command line does; a manifest
// names them by their keys, and what it holds is input, not a command line.
[[noreturn]] void Rethrow(const ToolError& e) { throw ToolError(e.KeyedThing(), e.reason()); }

// An empty path stays empty, so the later "missing" checks still see it; joined, it would become
// the base folder itself. The rest is pure text work: "../a.mov" against "/show/jobs" gives
// "/show/a.mov" whether or not either exists.
std::string Resolve(const std::string& baseDir, const std::string& path) {
    if (path.empty() || fs::path(path).is_absolute()) return path;
    return (fs::path(baseDir) / path).lexically_normal().string();
}

// For a sequence only the folder is looked at, not its frames. A single file must be readable by
// this process, which is more than existing.
void CheckInput(const std::string& key, const std::string& path) {
    if (SequencePattern::Looks(path)) {
        const SequencePattern pattern = SequencePattern::Parse(path);
        const fs::path dir = fs::path(pattern.prefix).parent_path();
        std::error_code ec;
        if (!fs::is_directory(dir.empty() ? fs::path(".") : dir, ec)) {
            throw ToolError(key, path + ": folder " + dir.string() + " does not exist");
        }
        return;
    }
    if (access(path.c_str(), R_OK) != 0) {
        // errno still belongs to the access call above; keep other system calls from slipping in
        // between.
        throw ToolError(key, path + ": " + (errno == ENOENT ? std::string("no such file") : ErrnoText(errno)));
    }
}

// The manifest names the output's folder: made when missing (or, only
// checking, seen to be makeable). False when it does not exist yet.
bool OutputFolder(const std::string& path, bool create) {
    const fs::path dir = fs::path(path).parent_path();
    std::error_code ec;
    if (dir.empty() || fs::is_directory(dir, ec)) return true;
    if (create) {
        fs::create_directories(dir, ec);
        // is_directory runs only when the creation reported no error, and it overwrites ec. So ec
        // holds the reason for a failed creation, and a clear ec here means that something other
        // than a folder has the name.
        if (ec || !fs::is_directory(dir, ec)) {
            throw ToolError(kOutput, path + ": cannot create the folder " + dir.string() + ": " +
                                         (ec ? ErrnoText(ec.value()) : std::string("not a folder")));
        }
        return true;
    }
    // Climbs to the nearest ancestor that exists: for /out/shot1/v2 with only /out present, /out
    // is tested. symlink_status counts a dangling link as existing, so the climb stops there and
    // the folder test below refuses it.
    fs::path up = dir;
    while (!up.empty() && !fs::exists(fs::symlink_status(up, ec))) up = up.parent_path();
    // A relative path with no existing part runs out of parents; it would be created in the
    // current folder.
    if (up.empty()) up = ".";
    if (!fs::is_directory(up, ec)) {
        throw ToolError(kOutput, path + ": cannot create the folder " + dir.string() + ": " + up.string() +
                                     " is not a folder");
    }
    // Adding a name to a folder takes both write and search permission.
    if (access(up.c_str(), W_OK | X_OK) != 0) {
        throw ToolError(kOutput, path + ": cannot create the folder " + dir.string() + " in " + up.string() + ": " +
                                     std::strerror(errno));
    }
    return false;
}

// write is taken by value because the overwrite rule may be changed for this one output. The name
// is checked first, so an output of the wrong kind is refused before a folder is created for it.
void CheckTarget(const std::string& path, const std::vector<std::string>& inputs, OutputOptions write,
                 bool createFolders) {
    if (SinkKindFor(path) == SinkKind::Image) {
        throw ToolError(kOutput, path + ": a transition needs a video (.mp4 .mov .mkv .webm) or a sequence "
                                        "pattern like frame_%04d.png");
    }
    SinkHoldsAlpha(path);  // refuses unknown types
    if (!OutputFolder(path, createFolders)) return;  // nothing there yet to check against
    // Only a sidecar that is a file of its own speaks for the output.
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(SidecarPath(path), ec))) write.overwrite = Overwrite::Always;
    try {
        CheckOutput(path, write, inputs);
    } catch (const ToolError& e) {
        throw ToolError(kOutput, (e.thing() == path ? path : e.thing()) + ": " + e.reason());
    }
}

// Known keys are taken out of given one by one, so whatever is left at the end is unknown. A bad
// field throws before the disk checks at the bottom, and thus before any folder is made.
BatchEntry CheckFields(const ManifestEntry& raw, const std::vector<ParamDesc>& descs, const std::string& baseDir,
                       const OutputOptions& write, bool createFolders) {
    std::map<std::string, std::string> given;
    for (const auto& [key, value] : raw.fields) {
        if (!given.emplace(key, value).second) throw ToolError(key, "given twice");
    }
    // An absent key and an empty value both come back as empty text, and the callers treat both as
    // not given.
    auto take = [&](const char* key) {
        const auto it = given.find(key);
        if (it == given.end()) return std::string();
        std::string value = it->second;
        given.erase(it);
        return value;
    };
    BatchEntry entry;
    entry.where = raw.where;
    JobOptions options;
    try {
        for (const OptionRow* option : OptionsFor(kUseBatchEntry)) {
            if (const std::string text = take(option->name); !text.empty()) ApplyOption(*option, text, options);
        }
        FinishJobOptions(options, Naming::Key);
        for (const ParamDesc& desc : descs) {
            if (desc.name == kAnimatedParam) continue;  // runs with the easing
            const std::string text = take(desc.option.c_str());
            if (text.empty()) continue;
            // The track keeps a pointer into descs, so the caller's vector must outlive the entry
            // and must not be resized meanwhile.
            entry.tracks.emplace_back(&desc, Track::Parse(desc, text));
        }
    } catch (const ToolError& e) {
        Rethrow(e);
    }
    entry.a = Resolve(baseDir, options.a);
    entry.b = Resolve(baseDir, options.b);
    entry.output = Resolve(baseDir, options.output);
    if (entry.a.empty()) throw ToolError(kA, "missing (the A clip or picture)");
    if (entry.output.empty()) throw ToolError(kOutput, "missing (a video or a sequence pattern)");
    entry.timing = options.timing;
    entry.noAudio = options.noAudio;
    entry.easing = options.easing;
    entry.host = options.host;
    entry.depth = options.depth;
    entry.settings = options.settings;
    if (!given.empty()) {
        // given is sorted, so with several unknown keys the alphabetically first is the one
        // reported.
        const std::string& key = given.begin()->first;
        if (key == OptionName(kAnimatedParam)) throw ToolError(key, kAnimatedNote);
        std::vector<std::string> keys = BatchEntryKeys();
        for (const ParamDesc& desc : descs) keys.push_back(desc.option);
        const std::string near = Closest(key, keys);
        throw ToolError(key, "unknown field (" + (near.empty() ? std::string() : "did you mean " + near + "? ") +
                                 "see 'raycurtain batch --help' for the keys)");
    }

    CheckInput(kA, entry.a);
    if (!entry.b.empty()) CheckInput(kB, entry.b);
    CheckTarget(entry.output, {entry.a, entry.b}, write, createFolders);
    entry.holdsAlpha = SinkHoldsAlpha(entry.output);
    return entry;
}

}  // namespace

BatchEntry CheckEntry(const ManifestEntry& entry, const std::vector<ParamDesc>& descs, const std::string& baseDir,
                      const OutputOptions& write, bool createFolders) {
    try {
        return CheckFields(entry, descs, baseDir, write, createFolders);
    } catch (const ToolError& e) {
        throw ToolError(entry.where, e.thing() + ": " + e.reason());
    }
}

CheckedManifest CheckManifest(const std::vector<ManifestEntry>& manifest, const std::vector<ParamDesc>& descs,
                              const std::string& baseDir, const OutputOptions& write, bool createFolders) {
    CheckedManifest checked;
    if (manifest.empty()) checked.errors.push_back("manifest: holds no entries");
    // Outputs by their absolute, normal form: an output is written by one
    // entry only and read by none.
    std::map<std::string, std::string> outputs;
    auto key = [](const std::string& path) { return fs::absolute(path).lexically_normal().string(); };
    size_t position = 0;
    for (const ManifestEntry& raw : manifest) {
        // Counted before the check, so a refused entry still uses up its number and later entries
        // keep their place in the manifest.
        ++position;
        try {
            BatchEntry entry = CheckEntry(raw, descs, baseDir, write, createFolders);
            entry.position = position;
            // The first entry to name an output keeps it; a later one is refused before it reaches
            // entries. An entry that failed its own check never registers its output.
            const auto [it, fresh] = outputs.emplace(key(entry.output), entry.where);
            if (!fresh) {
                throw ToolError(entry.where, "output: " + entry.output + " is also the output of " + it->second);
            }
            checked.entries.push_back(std::move(entry));
        } catch (const ToolError& e) {
            checked.errors.push_back(e.thing() + ": " + e.reason());
        }
    }
    // A separate pass, because an entry may read what a later one writes. Both inputs are looked
    // at before the entry is dropped, so one entry can give two lines. The dropped entry's output
    // stays in the map, so its readers are refused too.
    std::vector<BatchEntry> good;
    for (BatchEntry& entry : checked.entries) {
        bool reads = false;
        for (const std::string* input : {&entry.a, &entry.b}) {
            if (input->empty()) continue;
            const auto it = outputs.find(key(*input));
            if (it != outputs.end()) {
                checked.errors.push_back(entry.where + ": " + (input == &entry.a ? "a" : "b") + ": " + *input +
                                         " is the output of " + it->second);
                reads = true;
            }
        }
        if (!reads) good.push_back(std::move(entry));
    }
    checked.entries = std::move(good);
    return checked;
}

// A rate is needed unless both inputs are stills: two seconds of stills without one count at 24/1,
// which makes 48 frames. An explicit frame count wins over seconds.
int64_t StatedFrames(const BatchEntry& entry) {
    const TimingRequest& t = entry.timing;
    const bool inPoints = t.aStart.frames >= 0 || t.aStart.seconds.num != 0 || t.bStart.frames >= 0 ||
                          t.bStart.seconds.num != 0;
    // Stills have no rate and no end: the output runs at 24 unless told.
    const bool stills = SinkKindFor(entry.a) == SinkKind::Image &&
                        (entry.b.empty() || SinkKindFor(entry.b) == SinkKind::Image);
    if (t.mode != EditMode::Overlay || inPoints || (!t.rate.known() && !stills)) return -1;
    if (t.frames > 0) return t.frames;
    if (t.seconds.num > 0) return FramesIn(t.seconds, t.rate.known() ? t.rate : FrameRate{24, 1});
    return -1;
}

// For frame_%04d.png with 3 frames from 10 the result is frame_0010.png to frame_0012.png; for a
// single file both numbers are ignored. frames must not be negative: StatedFrames' -1 would turn
// into a huge size in the reserve.
std::vector<std::string> OutputFiles(const std::string& output, int64_t frames, int64_t first) {
    if (SinkKindFor(output) != SinkKind::Sequence) return {output};
    const SequencePattern pattern = SequencePattern::Parse(output);
    std::vector<std::string> files;
    files.reserve(static_cast<size_t>(frames));
    for (int64_t i = first; i < first + frames; ++i) files.push_back(pattern.Format(i));
    return files;
}

}  // namespace raycurtain
