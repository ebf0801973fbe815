/*
 * Decides before any writing whether an output may take the place of what is already there.
 * CheckOutput resolves the name, compares the existing targets with the inputs by file identity,
 * then hands over to CheckExisting for file kinds, the overwrite choice and permissions.
 * CheckReplaceableAt tests the sticky-directory rule on an open directory and can be called by
 * itself. Each refusal is a thrown ToolError, so a plain return means that no check objected.
 */
#include "media/overwrite_policy.h"

#include "common/error.h"
#include "media/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace raycurtain {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Device and inode together identify a file however its path is spelled, hard links included; the
// ordering lets it live in a std::set.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// stat follows links, so a link and its target get the same id. On failure id is left as it was.
bool IdOf(const std::string& path, FileId& id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// Whether the sticky rule stops us replacing or removing entry in dir.
bool StickyStopsUs(const struct stat& entry, const struct stat& dir) {
    const uid_t me = geteuid();
    // In a sticky directory an entry can be replaced by its owner, the directory's owner or root.
    // As uid 1000, an entry of uid 1001 in a directory of uid 0 stops us; our own entry does not.
    return (dir.st_mode & S_ISVTX) != 0 && me != 0 && entry.st_uid != me && dir.st_uid != me;
}

constexpr const char* kStickyReason =
    "belongs to another user, and this shared (sticky) directory lets only its owner replace or remove it; "
    "nothing was replaced";

}  // namespace

void CheckReplaceableAt(int dirFd, const std::vector<std::string>& names,
                        const std::function<std::string(const std::string&)>& shown) {
    struct stat dir {};
    // Without the sticky bit the owner of an entry does not matter, so the names need no look.
    if (fstat(dirFd, &dir) != 0 || (dir.st_mode & S_ISVTX) == 0) return;
    for (const std::string& name : names) {
        struct stat entry {};
        // A name that does not exist yet is skipped, as there is nothing to replace.
        if (fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && StickyStopsUs(entry, dir)) {
            throw ToolError(shown(name), kStickyReason, ErrorKind::Output);
        }
    }
}

std::vector<std::string> ExistingOutputFiles(const ResolvedOutput& r) {
    std::vector<std::string> files;
    if (r.sequence) {
        for (const int64_t n : FramesIn(r.dir, r.frames, r.name)) {
            files.push_back(JoinPath(r.dir, r.frames.Format(n)));
        }
    } else {
        struct stat st {};
        // lstat also counts a link that leads nowhere, since the name is taken all the same.
        if (lstat(JoinPath(r.dir, r.name).c_str(), &st) == 0) files.push_back(JoinPath(r.dir, r.name));
    }
    return files;
}

void CheckExisting(const std::string& output, const ResolvedOutput& r, Overwrite overwrite) {
    if (access(r.dir.c_str(), W_OK | X_OK) != 0) {
        throw ToolError(output, "cannot write in directory " + r.dir + ": " + ErrnoText(errno), ErrorKind::Output);
    }
    const std::vector<std::string> existing = ExistingOutputFiles(r);
    // Messages name the file as the user wrote it.
    auto shown = [&](const std::string& file) {
        return r.sequence ? FramePath(output, NameOf(file)) : output;
    };
    for (const std::string& file : existing) {
        struct stat st {};
        // Here the link's target matters, because its kind decides; a dangling link has none and
        // is passed over.
        if (stat(file.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) throw ToolError(shown(file), "is a directory", ErrorKind::Output);
        if (!S_ISREG(st.st_mode)) {
            throw ToolError(shown(file),
                            std::string("is ") + KindOf(st.st_mode) + ", not a regular file; refusing to replace it",
                                ErrorKind::Output);
        }
    }
    if (existing.empty()) return;
    // Three frames give "3 frames of this sequence exist (NAME ...)", with the first entry of the
    // list as NAME.
    const std::string what = r.sequence ? std::to_string(existing.size()) + " frame" +
                                              (existing.size() == 1 ? "" : "s") + " of this sequence exist (" +
                                              NameOf(existing.front()) + (existing.size() > 1 ? " ..." : "") + ")"
                                        : std::string("already exists");
    // The default refusal comes before the sticky test, so -y is suggested without knowing yet
    // whether it would help.
    if (overwrite == Overwrite::Refuse) throw ToolError(output, what + "; give -y to overwrite", ErrorKind::Output);
    // The entries themselves, not what their links lead to: they are what a
    // rename replaces.
    const int dirFd = open(r.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        std::vector<std::string> names;
        for (const std::string& file : existing) names.push_back(NameOf(file));
        try {
            CheckReplaceableAt(dirFd, names, [&](const std::string& name) { return shown(JoinPath(r.dir, name)); });
        } catch (...) {
            // The descriptor has no owning object, so it is closed by hand before the error
            // travels on.
            close(dirFd);
            throw;
        }
        close(dirFd);
    }
    // Tested after the sticky rule, so with -n a foreign entry is reported with that reason
    // instead.
    if (overwrite == Overwrite::Never) throw ToolError(output, what + " and -n forbids overwriting",
        ErrorKind::Output);
    // Only Overwrite::Always gets this far, as the other two policies have thrown once something
    // exists.
    for (const std::string& file : existing) {
        if (access(file.c_str(), W_OK) != 0) throw ToolError(shown(file), "file exists and is not writable",
            ErrorKind::Output);
    }
}

void CheckOutput(const std::string& output, const OutputOptions& options, const std::vector<std::string>& inputs) {
    const ResolvedOutput r = ResolveOutput(output);
    std::set<FileId> outputs;
    for (const std::string& file : ExistingOutputFiles(r)) {
        FileId id{};
        // Entries without a reachable target have no id and cannot be the same file as an input.
        if (IdOf(file, id)) outputs.insert(id);
    }
    for (const std::string& input : inputs) {
        if (input.empty()) continue;
        std::vector<std::string> files;
        if (SequencePattern::Looks(input)) {
            const SequencePattern pattern = SequencePattern::Parse(input);
            // A sequence input is expanded to the frames that exist, since a single shared frame
            // is enough to refuse.
            for (const int64_t n : pattern.Existing()) files.push_back(pattern.Format(n));
        } else {
            files.push_back(input);
        }
        for (const std::string& file : files) {
            FileId id{};
            // If out.png is a hard link to input in.png, both have one id and the run is refused
            // although the names differ.
            if (IdOf(file, id) && outputs.count(id) != 0) {
                throw ToolError(output, "the output would overwrite input " + input +
                                            (file != input ? " (" + file + ")" : std::string()), ErrorKind::Output);
            }
        }
    }
    // Comes last so that -y cannot permit overwriting an input.
    CheckExisting(output, r, options.overwrite);
}

}  // namespace raycurtain
