/*
 * Turns the output name a user gave into a real directory plus a file name, or a frame pattern,
 * and reports early why nothing could be written there. ResolveOutput follows links by hand, one
 * hop at a time, so that each can be tested with IsForeignLinkInSharedDir before its target is
 * used. CheckOutputPath is a separate check that leaves the path as written, and FramePath puts
 * the user's own directory back for messages.
 */
#include "media/output_paths.h"

#include "common/error.h"
#include "media/paths.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace raycurtain {

// With a directory of mode 1777 owned by uid 0 and ourselves as uid 1000, a link of uid 1001 gives
// true, while links of uid 1000 or 0 give false.
bool IsForeignLinkInSharedDir(const struct stat& link, const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0 && link.st_uid != geteuid() &&
           link.st_uid != dir.st_uid;
}

ResolvedOutput ResolveOutput(const std::string& output) {
    if (output.empty()) throw ToolError("output", "empty file name", ErrorKind::Output);
    ResolvedOutput r;
    std::string path = output;
    if (SequencePattern::Looks(output)) {
        r.sequence = true;
        const SequencePattern pattern = SequencePattern::Parse(output);
        // A slash after the number means that the number sits in a directory part, which would
        // spread the frames over several directories.
        if (pattern.suffix.find('/') != std::string::npos) {
            throw ToolError(output, "the frame number must be in the file name, not a directory name",
                ErrorKind::Output);
        }
    } else {
        // The bound ends a circular chain of links. A name that does not exist or is no link stops
        // the walk, so a dangling link resolves to the file it would create.
        for (int hops = 0; hops < 40; ++hops) {
            struct stat st {};
            if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
            // The kernel's rule for shared directories, which following the
            // link by its text would bypass.
            struct stat dir {};
            if (stat(ParentOf(path).c_str(), &dir) == 0 && IsForeignLinkInSharedDir(st, dir)) {
                throw ToolError(output, "is another user's link in a shared directory; refusing to follow it",
                    ErrorKind::Output);
            }
            char target[PATH_MAX];
            // readlink adds no terminator, so one byte is kept back for it.
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            if (n < 0) break;
            target[n] = '\0';
            // A relative target counts from the link's own directory: /a/link holding b/x.png
            // leads to /a/b/x.png.
            path = target[0] == '/' ? std::string(target) : JoinPath(ParentOf(path), target);
        }
    }
    r.name = NameOf(path);
    if (r.name.empty() || r.name == "." || r.name == "..") throw ToolError(output, "is a directory",
        ErrorKind::Output);
    const std::string parent = ParentOf(path);
    char real[PATH_MAX];
    if (realpath(parent.c_str(), real) == nullptr) {
        // errno is saved before building the message, which could change it.
        const int error = errno;
        if (error == ENOENT) throw ToolError(output, "directory " + parent + " does not exist", ErrorKind::Output);
        if (error == ENOTDIR) throw ToolError(output, parent + " is not a directory", ErrorKind::Output);
        throw ToolError(output, "cannot reach directory " + parent + ": " + ErrnoText(error), ErrorKind::Output);
    }
    r.dir = real;
    struct stat st {};
    if (stat(r.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw ToolError(output, parent + " is not a directory",
        ErrorKind::Output);
    // Parsed again from the bare file name, so that frame names come out relative to dir.
    if (r.sequence) r.frames = SequencePattern::Parse(r.name);
    return r;
}

std::string FramePath(const std::string& pattern, const std::string& name) {
    return pattern.find('/') == std::string::npos ? name : JoinPath(ParentOf(pattern), name);
}

void CheckOutputPath(const std::string& path) {
    if (path.empty()) throw ToolError("output", "empty file name", ErrorKind::Output);
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw ToolError(path, "is a directory", ErrorKind::Output);
    const std::string parent = ParentOf(path);
    if (!fs::exists(parent, ec)) throw ToolError(path, "directory " + parent + " does not exist", ErrorKind::Output);
    if (!fs::is_directory(parent, ec)) throw ToolError(path, parent + " is not a directory", ErrorKind::Output);
    // Creating an entry takes both write and search permission on the directory.
    if (access(parent.c_str(), W_OK | X_OK) != 0) {
        throw ToolError(path, "cannot write in directory " + parent + ": " + ErrnoText(errno), ErrorKind::Output);
    }
    if (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0) {
        throw ToolError(path, "file exists and is not writable", ErrorKind::Output);
    }
}

}  // namespace raycurtain
