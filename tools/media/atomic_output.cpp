/*
 * Writes an output's files into a private, locked directory beside their final place and renames
 * them there once all are complete, so a run that fails before then leaves the old output
 * untouched. Paths are resolved and checked first; a StagedOutput then makes the directory, hands
 * out files through Create, has each ended by Seal or Drop, and finishes with Commit or Discard.
 * AtomicFile runs the same sequence for a single file. A global table of slots lets the signal
 * handler remove the directories of unfinished outputs, and SequencePattern turns frame numbers
 * into file names.
 */
#include "media/atomic_output.h"

#include "common/error.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

constexpr const char* kTempTag = ".raycurtain-tmp-";
// Before its lock is taken a new directory carries a name no clean-up matches.
constexpr const char* kNewTag = ".raycurtain-new-";
// The longest file name common Linux file systems take, in bytes; the slots' name buffers and
// TempPrefix both rely on it.
constexpr size_t kNameMax = 255;

// ---- The interrupt clean-up list, readable from a signal handler: fixed
// slots, filled in before a slot is marked in use, no allocation.

struct PendingSlot {
    // A slot belongs to whoever turned this from false to true, until ReleaseSlot.
    std::atomic<bool> used{false};
    // True while Commit moves files; OnInterrupt then leaves the signal for later.
    std::atomic<bool> committing{false};
    // Process to kill before the directory is removed; 0 for none.
    std::atomic<pid_t> writer{0};
    // Written last when a slot is claimed and reset first when it is released, through the
    // __atomic builtins, so a reader that sees 0 or more also sees the finished name. The
    // descriptor is borrowed from the StagedOutput, which closes it.
    int dirFd = -1;
    char name[kNameMax + 1]{};
};
constexpr size_t kPendingSlots = 64;  // far more than the outputs one run writes at once
PendingSlot pending[kPendingSlots];
// Signal held back by OnInterrupt, 0 for none; a later one replaces it. It is taken with exchange,
// so it is acted on once.
std::atomic<int> deferredSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the signal handler reads the slots");

// Returns -1 when the name is too long or every slot is taken. The output then goes on without
// interrupt clean-up, so whatever uses a slot number must accept -1.
int ClaimSlot(int dirFd, const std::string& name) {
    if (name.size() > kNameMax) return -1;
    for (size_t i = 0; i < kPendingSlots; ++i) {
        bool expected = false;
        if (pending[i].used.load(std::memory_order_relaxed)) continue;
        // The load above only skips slots in use; this exchange decides between threads racing for
        // the same free one.
        if (!pending[i].used.compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
        // Marked used but not yet valid: the handler skips a slot whose
        // directory descriptor is -1.
        std::memcpy(pending[i].name, name.c_str(), name.size() + 1);
        pending[i].writer.store(0);
        pending[i].committing.store(false);
        __atomic_store_n(&pending[i].dirFd, dirFd, __ATOMIC_RELEASE);
        return static_cast<int>(i);
    }
    return -1;
}

// The descriptor goes first: were used cleared first, another thread could claim the slot and
// publish its own descriptor, which the -1 would then wipe out.
void ReleaseSlot(int slot) {
    if (slot < 0) return;
    PendingSlot& s = pending[static_cast<size_t>(slot)];
    __atomic_store_n(&s.dirFd, -1, __ATOMIC_RELEASE);
    s.used.store(false, std::memory_order_release);
}

// Removes the files of directory `name` in dirFd and the directory itself,
// with async-signal-safe calls only. Retries a few passes in case a writer
// still adds a file.
void RemoveTreeAt(int dirFd, const char* name) {
    // With O_NOFOLLOW a link standing under this name makes the open fail, so its target is not
    // emptied.
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buffer[4096];
    for (int pass = 0; pass < 8; ++pass) {
        // One descriptor serves all passes and stands at the end after a listing, so each pass
        // goes back to the top.
        lseek(fd, 0, SEEK_SET);
        for (;;) {
            // The raw system call, because opendir and readdir may allocate memory, which a signal
            // handler must not do.
            const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                struct Entry {
                    uint64_t ino;
                    int64_t off;
                    unsigned short reclen;
                    unsigned char type;
                    char name[1];
                };
                // Records of varying length follow each other in the buffer; reclen leads to the
                // next one. The struct mirrors the kernel's layout, so its fields must keep their
                // order and types.
                const Entry* e = reinterpret_cast<const Entry*>(buffer + at);
                at += e->reclen;
                if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
                unlinkat(fd, e->name, 0);
            }
        }
        // ENOTEMPTY means a file was added after the listing, and the next pass tries again, up to
        // eight in all; success or any other error ends the loop.
        if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) break;
    }
    close(fd);
}

void RemoveAllPending() {
    for (auto& slot : pending) {
        const int dirFd = __atomic_load_n(&slot.dirFd, __ATOMIC_ACQUIRE);
        if (!slot.used.load(std::memory_order_acquire) || dirFd < 0) continue;
        const pid_t writer = slot.writer.load();
        if (writer > 0) {
            // The writer is killed and waited for first, or it could go on adding files while the
            // directory is being emptied.
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
        }
        RemoveTreeAt(dirFd, slot.name);
    }
}

// Outputs whose private directory exists but is not yet in a slot: an
// interrupt then waits as it does for a commit.
std::atomic<int> creating{0};

// Runs inside the signal handler, so it reads atomics only and takes no lock.
bool AnyCommitting() {
    if (creating.load(std::memory_order_acquire) > 0) return true;
    for (auto& slot : pending) {
        if (slot.used.load(std::memory_order_acquire) && slot.committing.load(std::memory_order_acquire)) return true;
    }
    return false;
}

// Restoring the default action and raising the signal again makes the process end as killed by
// that signal, which its parent can see. Inside OnInterrupt the signal is blocked, so there the
// raise takes effect when the handler returns.
void EndBySignal(int signalNumber) {
    RemoveAllPending();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Holds interrupts back while a private directory is made and registered.
struct CreatingGuard {
    CreatingGuard() { creating.fetch_add(1, std::memory_order_acq_rel); }
    ~CreatingGuard() {
        // fetch_sub returns the count from before, so 1 means that this was the last guard; only
        // then is a held-back signal carried out.
        if (creating.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (const int signalNumber = deferredSignal.exchange(0); signalNumber != 0) EndBySignal(signalNumber);
        }
    }
    CreatingGuard(const CreatingGuard&) = delete;
    CreatingGuard& operator=(const CreatingGuard&) = delete;
};

extern "C" void OnInterrupt(int signalNumber) {
    const int savedErrno = errno;  // the interrupted code may be about to read it
    // A sequence being renamed into place finishes first (a few renames),
    // so the user never gets half of a new sequence mixed with the old one.
    if (AnyCommitting()) {
        // Only noted here; the last CreatingGuard to go, or Commit, acts on it.
        deferredSignal.store(signalNumber);
    } else {
        EndBySignal(signalNumber);
    }
    errno = savedErrno;
}

// ---- Names and paths

std::string ParentOf(const std::string& path) {
    // A bare name such as out.png has no parent part and lies in the current directory.
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }

// The root is its own separator: joining / and a gives /a, not //a.
std::string Join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// A frame of a sequence, in the directory the user wrote the pattern with.
std::string FramePath(const std::string& pattern, const std::string& name) {
    return pattern.find('/') == std::string::npos ? name : Join(ParentOf(pattern), name);
}

// getrandom may return fewer bytes than asked or be cut short by a signal, so the loop runs until
// every character is drawn. A clash of names is the callers' matter: they retry with new text on
// EEXIST.
std::string RandomText(size_t length) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text(length, 'x');
    unsigned char bytes[32];
    size_t got = 0;
    while (got < length) {
        const ssize_t n = getrandom(bytes, std::min(length - got, sizeof bytes), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError("random names", "cannot read random bytes: " + ErrnoText(errno));
        }
        for (ssize_t i = 0; i < n; ++i) text[got++] = kAlphabet[bytes[i] % 36];
    }
    return text;
}

// ".<output name>.raycurtain-tmp-": the name of the output is cut so that
// the whole directory name stays within a file name's limit.
std::string TempPrefix(const std::string& outputName) {
    // 255 - 1 - 16 - 32 leaves 206 bytes of the output's name. The 32 cover what the constructor
    // appends, at most 19: a process number of up to 10 digits, a dash and 8 random characters.
    const size_t room = kNameMax - 1 - std::strlen(kTempTag) - 32;
    return "." + outputName.substr(0, room) + kTempTag;
}

// Where an output goes, with the links of its last part followed (written
// through a link to its target) and the directory resolved.
struct Resolved {
    std::string dir;   // real path of the directory
    std::string name;  // file name, or the sequence pattern's file name
    bool sequence = false;
    SequencePattern frames;  // for a sequence: the pattern of frame file names
};

// Later steps work on the directory and name found here. A single file's links have to be followed
// up front, because renaming onto a link would replace the link itself and not the file it points
// to.
Resolved Resolve(const std::string& output) {
    if (output.empty()) throw ToolError("output", "empty file name");
    Resolved r;
    std::string path = output;
    if (SequencePattern::Looks(output)) {
        r.sequence = true;
        const SequencePattern pattern = SequencePattern::Parse(output);
        if (pattern.suffix.find('/') != std::string::npos) {
            throw ToolError(output, "the frame number must be in the file name, not a directory name");
        }
    } else {
        for (int hops = 0; hops < 40; ++hops) {
            struct stat st {};
            // A missing file ends the walk too, so a link to a file that does not exist yet leads
            // to its target's name, and the output is created there.
            if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
            // The kernel's rule for shared directories (protected_symlinks),
            // which following the link by its text would bypass: in a sticky,
            // world-writable directory only links of its owner or ours lead on.
            struct stat dir {};
            if (stat(ParentOf(path).c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0 &&
                st.st_uid != geteuid() && st.st_uid != dir.st_uid) {
                throw ToolError(output, "is another user's link in a shared directory; refusing to follow it");
            }
            char target[PATH_MAX];
            // readlink adds no terminating zero, so one byte of the buffer is kept for it.
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            if (n < 0) break;
            target[n] = '\0';
            // A relative target counts from the link's own directory: /a/out.png pointing to
            // ../b/x.png becomes /a/../b/x.png, and realpath below turns the directory part into
            // /b.
            path = target[0] == '/' ? std::string(target) : Join(ParentOf(path), target);
        }
    }
    r.name = NameOf(path);
    if (r.name.empty() || r.name == "." || r.name == "..") throw ToolError(output, "is a directory");
    const std::string parent = ParentOf(path);
    char real[PATH_MAX];
    if (realpath(parent.c_str(), real) == nullptr) {
        const int error = errno;
        if (error == ENOENT) throw ToolError(output, "directory " + parent + " does not exist");
        if (error == ENOTDIR) throw ToolError(output, parent + " is not a directory");
        throw ToolError(output, "cannot reach directory " + parent + ": " + ErrnoText(error));
    }
    r.dir = real;
    struct stat st {};
    if (stat(r.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw ToolError(output, parent + " is not a directory");
    // Parsed again from the bare file name, so the prefix holds no directory and can be compared
    // with directory entries.
    if (r.sequence) r.frames = SequencePattern::Parse(r.name);
    return r;
}

// Frame numbers of the entries of an open directory named exactly as the
// pattern (no directory part) names them.
std::vector<int64_t> MatchingFrames(DIR* dir, const SequencePattern& names) {
    std::vector<int64_t> numbers;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() <= names.prefix.size() + names.suffix.size()) continue;
        if (name.compare(0, names.prefix.size(), names.prefix) != 0) continue;
        if (name.compare(name.size() - names.suffix.size(), names.suffix.size(), names.suffix) != 0) continue;
        const std::string digits =
            name.substr(names.prefix.size(), name.size() - names.prefix.size() - names.suffix.size());
        // Twelve digits at most keep stoll within 64 bits. A minus sign is not a digit, so
        // negative frame numbers are not matched.
        if (digits.size() > 12 ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            continue;
        }
        const int64_t n = std::stoll(digits);
        // Formatting the number again rejects its other spellings: for frame_%04d.png,
        // frame_0012.png passes, while frame_012.png also reads as 12 but formats as
        // frame_0012.png and is skipped.
        if (names.Format(n) == name) numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<int64_t> FramesIn(const std::string& dirPath, const SequencePattern& names, const std::string& what) {
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr) throw ToolError(what, "cannot list directory " + dirPath + ": " + ErrnoText(errno));
    std::vector<int64_t> numbers = MatchingFrames(dir, names);
    closedir(dir);
    return numbers;
}

std::vector<int64_t> MatchingFramesAt(int dirFd, const SequencePattern& names, const std::string& what) {
    // closedir closes the descriptor behind the listing, so a duplicate is used and dirFd stays
    // open for its owner.
    const int fd = dup(dirFd);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (fd >= 0) close(fd);
        throw ToolError(what, "cannot list the directory: " + ErrnoText(error));
    }
    rewinddir(dir);  // a duplicate shares the position of earlier listings
    std::vector<int64_t> numbers = MatchingFrames(dir, names);
    closedir(dir);
    return numbers;
}

// The files an output would write or remove that exist now (final paths).
std::vector<std::string> ExistingOutputFiles(const Resolved& r) {
    std::vector<std::string> files;
    if (r.sequence) {
        for (const int64_t n : FramesIn(r.dir, r.frames, r.name)) {
            files.push_back(Join(r.dir, r.frames.Format(n)));
        }
    } else {
        struct stat st {};
        if (lstat(Join(r.dir, r.name).c_str(), &st) == 0) files.push_back(Join(r.dir, r.name));
    }
    return files;
}

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The overwrite policy and the file types: every existing file the output
// would replace must be a regular, writable file, and replacing it allowed.
void CheckExisting(const std::string& output, const Resolved& r, const OutputOptions& options) {
    // Renaming into place and removing old frames change the directory, so the directory itself
    // must be writable and searchable.
    if (access(r.dir.c_str(), W_OK | X_OK) != 0) {
        throw ToolError(output, "cannot write in directory " + r.dir + ": " + ErrnoText(errno));
    }
    const std::vector<std::string> existing = ExistingOutputFiles(r);
    // Messages name the file as the user wrote it.
    auto shown = [&](const std::string& file) {
        return r.sequence ? FramePath(output, NameOf(file)) : output;
    };
    // File types are checked before the overwrite choice, so a device or a FIFO is refused even
    // with -y.
    for (const std::string& file : existing) {
        struct stat st {};
        if (stat(file.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) throw ToolError(shown(file), "is a directory");
        if (!S_ISREG(st.st_mode)) {
            throw ToolError(shown(file),
                            std::string("is ") + KindOf(st.st_mode) + ", not a regular file; refusing to replace it");
        }
    }
    if (existing.empty()) return;
    const std::string what = r.sequence ? std::to_string(existing.size()) + " frame" +
                                              (existing.size() == 1 ? "" : "s") + " of this sequence exist (" +
                                              NameOf(existing.front()) + (existing.size() > 1 ? " ..." : "") + ")"
                                        : std::string("already exists");
    if (options.overwrite == Overwrite::Refuse) throw ToolError(output, what + "; give -y to overwrite");
    if (options.overwrite == Overwrite::Never) throw ToolError(output, what + " and -n forbids overwriting");
    for (const std::string& file : existing) {
        // A rename needs no permission on the file it replaces, so without this check a read-only
        // file would be replaced.
        if (access(file.c_str(), W_OK) != 0) throw ToolError(shown(file), "file exists and is not writable");
    }
}

// Device and inode identify a file whatever path leads to it, so links and other spellings of one
// path compare equal. The ordering is what std::set needs.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

bool IdOf(const std::string& path, FileId& id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// Removes the private directories a dead run left for this output: those
// whose lock nobody holds. Others' directories (another user's, a live run's)
// are left alone.
void RemoveDeadTemporaries(int dirFd, const std::string& prefix) {
    const int fd = dup(dirFd);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) close(fd);
        return;
    }
    rewinddir(dir);
    std::vector<std::string> dead;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // A directory still under its first name is unlocked for a moment
        // only: one that stayed so for a minute belongs to a dead run too.
        const bool unnamed = name.compare(0, std::strlen(kNewTag), kNewTag) == 0;
        if (!unnamed && name.compare(0, prefix.size(), prefix) != 0) continue;
        const int tmp = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (tmp < 0) continue;
        struct stat st {};
        // The kernel drops a run's flock when the run ends, so getting the lock here means the
        // owner is gone. A directory under its first name must also be more than 60 seconds old,
        // because a live run may be between making and locking it. The close below gives the
        // probing lock back.
        if (fstat(tmp, &st) == 0 && st.st_uid == geteuid() && (!unnamed || st.st_mtime + 60 < time(nullptr)) &&
            flock(tmp, LOCK_EX | LOCK_NB) == 0) {
            dead.push_back(name);
        }
        close(tmp);
    }
    closedir(dir);
    // Removal waits until the listing is over, so entries do not change under readdir.
    for (const std::string& name : dead) RemoveTreeAt(dirFd, name.c_str());
}

}  // namespace

std::string ErrnoText(int error) {
    // The text follows a colon in messages, as in "cannot write: no space left on device", hence
    // the small first letter.
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

void CheckOutput(const std::string& output, const OutputOptions& options, const std::vector<std::string>& inputs) {
    const Resolved r = Resolve(output);
    std::set<FileId> outputs;
    // Only files that exist can be an input as well, so for a new output the set stays empty and
    // no input clashes.
    for (const std::string& file : ExistingOutputFiles(r)) {
        FileId id{};
        if (IdOf(file, id)) outputs.insert(id);
    }
    for (const std::string& input : inputs) {
        if (input.empty()) continue;
        std::vector<std::string> files;
        if (SequencePattern::Looks(input)) {
            // A sequence is expanded to its frames on disk, so an input pattern clashes with an
            // output that is just one of its frames.
            const SequencePattern pattern = SequencePattern::Parse(input);
            for (const int64_t n : pattern.Existing()) files.push_back(pattern.Format(n));
        } else {
            files.push_back(input);
        }
        for (const std::string& file : files) {
            FileId id{};
            if (IdOf(file, id) && outputs.count(id) != 0) {
                throw ToolError(output, "the output would overwrite input " + input +
                                            (file != input ? " (" + file + ")" : std::string()));
            }
        }
    }
    // Comes last, so a clash with an input is reported as such and not as an existing file that -y
    // would replace.
    CheckExisting(output, r, options);
}

// ---- StagedOutput

struct StagedOutput::State {
    std::string output;
    OutputOptions options;
    Resolved where;
    // Open from the constructor until Commit or Discard. Creating, renaming and removing go
    // through it and tmpFd, so they reach the same directories even if a path comes to mean
    // another one.
    int dirFd = -1;
    // Identity of the directory behind dirFd, which CheckPlace compares with the path.
    struct stat dirStat {};
    std::string tmpName;
    int tmpFd = -1;  // holds the lock that tells later runs this one lives
    int slot = -1;
    // Guards created, sealed, dropped and done, so that files of one output can be created and
    // ended on several threads.
    std::mutex mutex;
    // Names handed out by Create. Commit goes ahead only when as many are sealed and none was
    // dropped.
    std::set<std::string> created;
    std::vector<std::string> sealed;
    size_t dropped = 0;
    // Set by Commit or Discard; after that Create and Commit throw and Discard does nothing.
    bool done = false;

    std::string Display(const std::string& name) const {
        return where.sequence ? FramePath(output, name) : output;
    }
};

// The order matters: the checks change nothing on disk, leftovers of dead runs go next, and then
// the new directory is made, locked, renamed and registered for the interrupt clean-up.
StagedOutput::StagedOutput(const std::string& output, const OutputOptions& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.output = output;
    s.options = options;
    s.where = Resolve(output);
    CheckExisting(output, s.where, options);
    s.dirFd = open(s.where.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.dirFd < 0) throw ToolError(output, "cannot open directory " + s.where.dir + ": " + ErrnoText(errno));
    fstat(s.dirFd, &s.dirStat);
    const std::string prefix = TempPrefix(s.where.name);
    RemoveDeadTemporaries(s.dirFd, prefix);

    // Made under a name no clean-up looks at, locked, then given its
    // recognisable name.
    const CreatingGuard guard;
    std::string fresh;
    for (int attempt = 0;; ++attempt) {
        fresh = kNewTag + RandomText(16);
        // Mode 0700 keeps other users out of the unfinished files.
        if (mkdirat(s.dirFd, fresh.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt > 100) {
            // The destructor does not run when a constructor throws, so the descriptors are closed
            // here; errno is saved first because close may change it.
            const int error = errno;
            close(s.dirFd);
            s.dirFd = -1;
            throw ToolError(output, "cannot create a temporary directory in " + s.where.dir + ": " + ErrnoText(error));
        }
    }
    s.tmpFd = openat(s.dirFd, fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The lock belongs to the open directory, not its name, so it outlasts the rename below and
    // holds until tmpFd is closed or the process ends.
    if (s.tmpFd < 0 || flock(s.tmpFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (s.tmpFd >= 0) close(s.tmpFd);
        s.tmpFd = -1;
        unlinkat(s.dirFd, fresh.c_str(), AT_REMOVEDIR);
        close(s.dirFd);
        s.dirFd = -1;
        throw ToolError(output, "cannot lock a temporary directory in " + s.where.dir + ": " + ErrnoText(error));
    }
    for (int attempt = 0;; ++attempt) {
        // For out.png and process 1234 this gives a name like
        // .out.png.raycurtain-tmp-1234-k3x9a0bz, which begins with the prefix
        // RemoveDeadTemporaries looks for.
        s.tmpName = prefix + std::to_string(getpid()) + "-" + RandomText(8);
        // A plain rename would replace an empty directory of the same name without a word; the
        // flag makes that an EEXIST and a new try.
        if (renameat2(s.dirFd, fresh.c_str(), s.dirFd, s.tmpName.c_str(), RENAME_NOREPLACE) == 0) break;
        if (errno != EEXIST || attempt > 100) {
            // Without RENAME_NOREPLACE (older file systems) a fresh random
            // name cannot clash in practice: rename plainly.
            if (errno == EINVAL && renameat(s.dirFd, fresh.c_str(), s.dirFd, s.tmpName.c_str()) == 0) break;
            const int error = errno;
            unlinkat(s.dirFd, fresh.c_str(), AT_REMOVEDIR);
            close(s.tmpFd);
            close(s.dirFd);
            s.tmpFd = s.dirFd = -1;
            throw ToolError(output, "cannot name a temporary directory in " + s.where.dir + ": " + ErrnoText(error));
        }
    }
    // Registered while the guard still holds signals back: one that arrived meanwhile is acted on
    // when the guard goes, and by then the slot is there to be cleaned.
    s.slot = ClaimSlot(s.dirFd, s.tmpName);
}

// An output neither committed nor discarded, as after an exception, is thrown away.
StagedOutput::~StagedOutput() {
    if (state_ && !state_->done) Discard();
}

const std::string& StagedOutput::output() const { return state_->output; }

void StagedOutput::CheckPlace() {
    State& s = *state_;
    struct stat now {};
    // The renames go through the open descriptor and would succeed even in a directory that has
    // since moved, leaving nothing at the path the user gave. Path and descriptor must therefore
    // still mean the same directory.
    if (stat(s.where.dir.c_str(), &now) != 0 || now.st_dev != s.dirStat.st_dev || now.st_ino != s.dirStat.st_ino) {
        Discard();
        throw ToolError(s.output, "the output directory " + s.where.dir + " was moved or removed while writing");
    }
}

void StagedOutput::SetWriterProcess(pid_t pid) {
    // The number must go back to 0 once the process has been waited for, or an interrupt could
    // kill an unrelated process that was given the same number.
    if (state_->slot >= 0) pending[static_cast<size_t>(state_->slot)].writer.store(pid);
}

StagedOutput::File StagedOutput::Create(const std::string& requested) {
    State& s = *state_;
    const std::string name = requested.empty() ? s.where.name : requested;
    File file;
    file.name = name;
    file.display = s.Display(name);
    // Only a plain name keeps openat inside the private directory and the later rename inside the
    // output's directory.
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        throw ToolError(file.display, "not a file name");
    }
    {
        std::lock_guard lock(s.mutex);
        if (s.done) throw ToolError(file.display, "the output is already finished");
        // The name is recorded before the file exists: if opening it fails, it stays unsealed and
        // Commit refuses the output.
        if (!s.created.insert(name).second) throw ToolError(file.display, "written twice in one output");
    }
    // O_EXCL insists on a new file, and the process's umask narrows 0666 as for any new file.
    file.fd = openat(s.tmpFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.fd < 0) throw ToolError(file.display, "cannot create a temporary file: " + ErrnoText(errno));
    file.path = Join(Join(s.where.dir, s.tmpName), name);
    return file;
}

void StagedOutput::Seal(File& file) {
    State& s = *state_;
    auto fail = [&](const std::string& reason) {
        Drop(file);
        throw ToolError(file.display, reason);
    };
    struct stat mine {}, there {};
    // If another file was renamed over the path meanwhile, the descriptor holds one file and the
    // name leads to another. Commit moves by name, so both must be the same inode.
    if (fstat(file.fd, &mine) != 0 || fstatat(s.tmpFd, file.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) {
        fail("the temporary file was replaced while it was written");
    }
    // The replaced file's permissions (and owner, where allowed) carry over.
    struct stat old {};
    if (fstatat(s.dirFd, file.name.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode)) {
        // The mask passes on the nine permission bits and leaves out the set-user, set-group and
        // sticky bits.
        if (fchmod(file.fd, old.st_mode & 0777) != 0) fail("cannot set the permissions: " + ErrnoText(errno));
        if ((old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) && fchown(file.fd, old.st_uid, old.st_gid) != 0) {
            // Only the owner's group, or root, may hand a file on: keep ours.
        }
    }
    // The data must reach the disk before Commit renames the file, or a crash could leave the
    // final name on an empty or partial one.
    if (fsync(file.fd) != 0) fail("cannot write: " + ErrnoText(errno));
    const int fd = file.fd;
    // Cleared before close, so that no later Drop closes the number again: Linux frees it even
    // when close reports an error.
    file.fd = -1;
    if (close(fd) != 0) {
        std::lock_guard lock(s.mutex);
        ++s.dropped;
        throw ToolError(file.display, "cannot write: " + ErrnoText(errno));
    }
    std::lock_guard lock(s.mutex);
    s.sealed.push_back(file.name);
}

// The name stays in created and the count goes up, so a single dropped file makes Commit refuse
// the whole output. The file itself is removed with the private directory.
void StagedOutput::Drop(File& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    std::lock_guard lock(state_->mutex);
    ++state_->dropped;
}

void StagedOutput::Commit() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.done) throw ToolError(s.output, "the output is already finished");
    if (s.dropped != 0 || s.sealed.size() != s.created.size()) {
        // Discard and CheckPlace may take this same mutex, which is not recursive, so it is
        // released before either is called.
        lock.unlock();
        Discard();
        throw ToolError(s.output, "not every file of the output was completed");
    }
    lock.unlock();
    CheckPlace();
    lock.lock();
    // From here until the flag is cleared, OnInterrupt only notes a signal, so the renames are not
    // broken off halfway.
    if (s.slot >= 0) pending[static_cast<size_t>(s.slot)].committing.store(true);
    // Text order, which is frame order for zero-padded numbers of equal length; unpadded, frame_10
    // comes before frame_9.
    std::sort(s.sealed.begin(), s.sealed.end());
    size_t moved = 0;
    int error = 0;
    for (const std::string& name : s.sealed) {
        // The private directory lies inside the final one, so the rename stays on one file system
        // and replaces each old file in a single step. On a failure the files already moved stay,
        // and the message counts them for a sequence.
        if (renameat(s.tmpFd, name.c_str(), s.dirFd, name.c_str()) != 0) {
            error = errno;
            break;
        }
        ++moved;
    }
    if (error == 0 && s.where.sequence) {
        // Frames of an earlier, longer run beyond the new ones would mix
        // with them: they go (the overwrite check allowed replacing them).
        try {
            const std::set<std::string> fresh(s.sealed.begin(), s.sealed.end());
            // With frames 0 to 99 on disk and 0 to 49 new, 50 to 99 are removed here. ENOENT is
            // accepted, since such a file is gone already.
            for (const int64_t n : MatchingFramesAt(s.dirFd, s.where.frames, s.output)) {
                const std::string name = s.where.frames.Format(n);
                if (fresh.count(name) == 0 && unlinkat(s.dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
                    error = errno;
                    break;
                }
            }
        } catch (const ToolError&) {
            error = EIO;
        }
    }
    // Syncing the directory makes the renames themselves last through a crash. EINVAL comes from
    // file systems that cannot sync a directory and is accepted.
    if (error == 0 && fsync(s.dirFd) != 0 && errno != EINVAL) error = errno;
    RemoveTreeAt(s.dirFd, s.tmpName.c_str());
    s.done = true;
    if (s.slot >= 0) pending[static_cast<size_t>(s.slot)].committing.store(false);
    // The slot is given up before dirFd is closed, or the handler could work with a descriptor
    // number that is closed or already in use for something else.
    ReleaseSlot(s.slot);
    s.slot = -1;
    close(s.tmpFd);
    close(s.dirFd);
    s.tmpFd = s.dirFd = -1;
    lock.unlock();
    // A signal held back during the renames ends the process here, before any error is thrown and
    // after the private directory is gone.
    if (const int signalNumber = deferredSignal.exchange(0); signalNumber != 0) EndBySignal(signalNumber);
    if (error != 0) {
        std::string reason = "cannot move the finished file into place: " + ErrnoText(error);
        if (s.where.sequence && moved > 0) {
            reason += " (" + std::to_string(moved) + " of " + std::to_string(s.sealed.size()) + " frames were replaced)";
        }
        throw ToolError(s.output, reason);
    }
}

void StagedOutput::Discard() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.done) return;
    s.done = true;
    // The directory is removed while the slot still names it, so an interrupt halfway through
    // finishes the removal.
    if (s.dirFd >= 0) RemoveTreeAt(s.dirFd, s.tmpName.c_str());
    ReleaseSlot(s.slot);
    s.slot = -1;
    if (s.tmpFd >= 0) close(s.tmpFd);
    if (s.dirFd >= 0) close(s.dirFd);
    s.tmpFd = s.dirFd = -1;
}

// ---- AtomicFile

AtomicFile::AtomicFile(const std::string& finalPath, const OutputOptions& options)
    : final_(finalPath), staged_(finalPath, options), file_(staged_.Create()) {}

// Drop only closes and counts the file; staged_ is destroyed after this body and then removes the
// directory unless the output is finished.
AtomicFile::~AtomicFile() {
    if (file_.fd >= 0) staged_.Drop(file_);
}

void AtomicFile::Commit() {
    // Seal leaves fd at -1 whether it succeeds or throws, so neither the destructor nor Discard
    // drops the file a second time.
    staged_.Seal(file_);
    staged_.Commit();
}

void AtomicFile::Discard() {
    if (file_.fd >= 0) staged_.Drop(file_);
    staged_.Discard();
}

void RemoveTemporaryFilesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // All three signals are blocked while the handler runs, so a second one cannot start another
    // clean-up on that thread in the middle of the first.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signalNumber);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

// Only looks and creates nothing. It knows no overwrite policy, so an existing writable file
// passes.
void CheckOutputPath(const std::string& path) {
    if (path.empty()) throw ToolError("output", "empty file name");
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw ToolError(path, "is a directory");
    const std::string parent = ParentOf(path);
    if (!fs::exists(parent, ec)) throw ToolError(path, "directory " + parent + " does not exist");
    if (!fs::is_directory(parent, ec)) throw ToolError(path, parent + " is not a directory");
    if (access(parent.c_str(), W_OK | X_OK) != 0) {
        throw ToolError(path, "cannot write in directory " + parent + ": " + ErrnoText(errno));
    }
    if (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0) {
        throw ToolError(path, "file exists and is not writable");
    }
}

bool SamePath(const std::string& a, const std::string& b) {
    std::error_code ec;
    // When both exist the file system decides, so hard and symbolic links count as the same file.
    // Otherwise the normalised absolute paths are compared, and x/../out.png matches out.png where
    // neither x nor the file exists.
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return ca == cb;
}

// A.PNG gives png and a.tar.gz gives gz; a name like .png counts as all stem and gives an empty
// string.
std::string Extension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

namespace {

// Finds a "%d" or "%0Nd" field: position, length and width.
bool FindField(const std::string& text, size_t& pos, size_t& len, int& width) {
    // In a_%04d.png this finds position 2, length 4 and width 4; a plain %d has width 0. The width
    // is a single digit after the 0, so %4d and %012d are not fields and the search goes on behind
    // them.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t j = i + 1;
        int w = 0;
        if (j < text.size() && text[j] == '0') {
            ++j;
            if (j >= text.size() || !std::isdigit(static_cast<unsigned char>(text[j]))) continue;
            w = text[j] - '0';
            ++j;
            if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) continue;
        }
        if (j < text.size() && text[j] == 'd') {
            pos = i;
            len = j + 1 - i;
            width = w;
            return true;
        }
    }
    return false;
}

}  // namespace

bool SequencePattern::Looks(const std::string& text) {
    size_t pos = 0, len = 0;
    int width = 0;
    return FindField(text, pos, len, width);
}

SequencePattern SequencePattern::Parse(const std::string& text) {
    size_t pos = 0, len = 0;
    int width = 0;
    if (!FindField(text, pos, len, width)) {
        throw ToolError(text, "not an image sequence pattern (needs %d or %0Nd, e.g. frame_%04d.png)");
    }
    SequencePattern pattern;
    pattern.prefix = text.substr(0, pos);
    pattern.suffix = text.substr(pos + len);
    pattern.width = width;
    size_t p2 = 0, l2 = 0;
    int w2 = 0;
    // The first field is already taken, so a % left in the prefix was not one, as in 50%_%d.png.
    // There is no escape: a doubled %% is refused too.
    if (FindField(pattern.suffix, p2, l2, w2) || pattern.suffix.find('%') != std::string::npos ||
        pattern.prefix.find('%') != std::string::npos) {
        throw ToolError(text, "an image sequence pattern takes exactly one frame field and no other '%'",
                        ErrorKind::Usage);
    }
    return pattern;
}

// The width counts digits without the sign and does not cut longer numbers: with width 4, 7 gives
// 0007, -7 gives -0007 and 12345 stays whole.
std::string SequencePattern::Format(int64_t frame) const {
    std::string digits = std::to_string(frame < 0 ? -frame : frame);
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    }
    if (frame < 0) digits.insert(0, 1, '-');
    return prefix + digits + suffix;
}

// Puts the parsed parts back together as a pattern; Existing uses it to name the sequence in
// errors.
std::string SequencePattern::Text() const {
    return prefix + (width > 0 ? "%0" + std::to_string(width) + "d" : std::string("%d")) + suffix;
}

std::vector<int64_t> SequencePattern::Existing() const {
    const size_t slash = prefix.rfind('/');
    // The slash stays with the directory, so /a_%d.png lists / and not an empty path, and a
    // pattern without a slash lists the current directory. names keeps only the file-name part of
    // the prefix, which is what directory entries are compared with.
    const std::string dirText = slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
    SequencePattern names = *this;
    names.prefix = prefix.substr(dirText.size());
    return FramesIn(dirText.empty() ? std::string(".") : dirText, names, Text());
}

}  // namespace raycurtain
