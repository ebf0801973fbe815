/*
 * Builds an output inside a locked directory next to its destination and moves the files over by
 * rename at the end. The constructor clears away directories of dead runs, then makes, locks,
 * names and registers its own; Create hands out files in it, Seal or Drop ends each one, and
 * Commit or Discard ends the whole. The bookkeeping sits in one State behind a mutex, so frames
 * can be created and sealed from several threads. Renames and removals go through open directory
 * descriptors, so they reach the same directories even if a path changes meanwhile. AtomicFile
 * runs the same sequence for a single file.
 */
#include "media/staged_output.h"

#include "common/error.h"
#include "media/interrupt_cleanup.h"
#include "media/output_paths.h"
#include "media/overwrite_policy.h"
#include "media/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

namespace raycurtain {

namespace {

constexpr const char* kTempTag = ".raycurtain-tmp-";
// Before its lock is taken a new directory carries a name no clean-up matches.
constexpr const char* kNewTag = ".raycurtain-new-";

// Draws up to 32 random bytes at a time and maps each to one of 36 characters by remainder. As 256
// is 7 * 36 + 4, the letters a to d come up 8 times in 256 and the others 7 times, which is even
// enough for names.
std::string RandomText(size_t length) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string text(length, 'x');
    unsigned char bytes[32];
    size_t got = 0;
    while (got < length) {
        // May deliver fewer bytes than asked for; the loop uses what came and asks again for the
        // rest.
        const ssize_t n = getrandom(bytes, std::min(length - got, sizeof bytes), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError("random names", "cannot read random bytes: " + ErrnoText(errno), ErrorKind::Internal);
        }
        for (ssize_t i = 0; i < n; ++i) text[got++] = kAlphabet[bytes[i] % 36];
    }
    return text;
}

// ".<output name>.raycurtain-tmp-": the name of the output is cut so that
// the whole directory name stays within a file name's limit.
std::string TempPrefix(const std::string& outputName) {
    // The 1 is the leading dot. The 32 leaves room for what the constructor appends: the process
    // id, a dash and 8 random characters. Long output names with the same beginning can therefore
    // share a prefix; the lock, not the name, tells a live directory from a dead one.
    const size_t room = kFileNameMax - 1 - std::strlen(kTempTag) - 32;
    return "." + outputName.substr(0, room) + kTempTag;
}

// Removes the private directories a dead run left for this output: those
// whose lock nobody holds. Others' directories (another user's, a live run's)
// are left alone.
void RemoveDeadTemporaries(int dirFd, const std::string& prefix) {
    // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
    // the caller's dirFd stays open. If either call fails the clean-up is skipped without an
    // error, since the new output does not depend on it.
    const int fd = dup(dirFd);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) close(fd);
        return;
    }
    // A duplicate shares its read position with dirFd, so an earlier listing could have left it at
    // the end.
    rewinddir(dir);
    // Names are collected first and removed after closedir, so the directory does not change while
    // it is being read.
    std::vector<std::string> dead;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // A directory still under its first name is unlocked for a moment
        // only: one that stayed so for a minute belongs to a dead run too.
        const bool unnamed = name.compare(0, std::strlen(kNewTag), kNewTag) == 0;
        if (!unnamed && name.compare(0, prefix.size(), prefix) != 0) continue;
        // A link or a plain file with a matching name fails to open here and is passed over.
        const int tmp = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (tmp < 0) continue;
        struct stat st {};
        // The lock is tried last, only on a directory of our own user that is old enough if still
        // unnamed: with a modification time of 1000 it qualifies from 1061 on, not at 1060. flock
        // belongs to the open file, so a second output within this same process is recognised as
        // alive too.
        if (fstat(tmp, &st) == 0 && st.st_uid == geteuid() && (!unnamed || st.st_mtime + 60 < time(nullptr)) &&
            flock(tmp, LOCK_EX | LOCK_NB) == 0) {
            dead.push_back(name);
        }
        close(tmp);
    }
    closedir(dir);
    for (const std::string& name : dead) RemoveTreeAt(dirFd, name.c_str());
}

}  // namespace

// ---- StagedOutput

struct StagedOutput::State {
    std::string output;
    OutputOptions options;
    ResolvedOutput where;
    int dirFd = -1;
    // Device and inode of the directory as first opened, which CheckPlace compares with what the
    // path leads to later.
    struct stat dirStat {};
    std::string tmpName;
    int tmpFd = -1;  // holds the lock that tells later runs this one lives
    // Entry in the interrupt clean-up's register; -1 before registration and after release.
    int slot = -1;
    // Guards created, sealed, dropped and done. It is not recursive, so it must be released before
    // calling Discard, which takes it itself.
    std::mutex mutex;
    // Names handed out by Create. None is ever taken out, so a dropped frame cannot be created a
    // second time.
    std::set<std::string> created;
    std::vector<std::string> sealed;
    // A single dropped file is enough to make Commit refuse the whole output.
    size_t dropped = 0;
    bool done = false;

    std::string Display(const std::string& name) const {
        return where.sequence ? FramePath(output, name) : output;
    }
};

StagedOutput::StagedOutput(const std::string& output, const OutputOptions& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.output = output;
    s.options = options;
    s.where = ResolveOutput(output);
    // Comes before anything is created or cleaned up, so a refused overwrite leaves the directory
    // untouched.
    CheckExisting(output, s.where, options.overwrite);
    s.dirFd = open(s.where.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.dirFd < 0) throw ToolError(output, "cannot open directory " + s.where.dir + ": " + ErrnoText(errno),
        ErrorKind::Output);
    fstat(s.dirFd, &s.dirStat);
    const std::string prefix = TempPrefix(s.where.name);
    RemoveDeadTemporaries(s.dirFd, prefix);

    // Made under a name no clean-up looks at, locked, then given its
    // recognisable name.
    const InterruptHold hold;
    // The hold above lasts until the constructor returns, so it spans the whole stretch from
    // creating the directory to registering it.
    std::string fresh;
    for (int attempt = 0;; ++attempt) {
        fresh = kNewTag + RandomText(16);
        if (mkdirat(s.dirFd, fresh.c_str(), 0700) == 0) break;
        // Only a name clash is worth another try. attempt counts from 0 and gives up at 101, which
        // makes 102 tries at most.
        if (errno != EEXIST || attempt > 100) {
            // Saved first because close may overwrite errno. The destructor does not run when a
            // constructor throws, so this path has to close the descriptor itself.
            const int error = errno;
            close(s.dirFd);
            s.dirFd = -1;
            throw ToolError(output, "cannot create a temporary directory in " + s.where.dir + ": " + ErrnoText(error),
                ErrorKind::Output);
        }
    }
    // The lock lasts as long as this descriptor is open, and it follows the directory through the
    // rename below because it is not tied to the name.
    s.tmpFd = openat(s.dirFd, fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (s.tmpFd < 0 || flock(s.tmpFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (s.tmpFd >= 0) close(s.tmpFd);
        s.tmpFd = -1;
        unlinkat(s.dirFd, fresh.c_str(), AT_REMOVEDIR);
        close(s.dirFd);
        s.dirFd = -1;
        throw ToolError(output, "cannot lock a temporary directory in " + s.where.dir + ": " + ErrnoText(error),
            ErrorKind::Output);
    }
    for (int attempt = 0;; ++attempt) {
        s.tmpName = prefix + std::to_string(getpid()) + "-" + RandomText(8);
        // A plain rename would silently replace an empty directory of that name, such as one in
        // which another run has not created a file yet.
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
            throw ToolError(output, "cannot name a temporary directory in " + s.where.dir + ": " + ErrnoText(error),
                ErrorKind::Output);
        }
    }
    // Registered only under its final name, since the register removes by name.
    s.slot = RegisterTemporaryDirectory(s.dirFd, s.tmpName);
}

StagedOutput::~StagedOutput() {
    if (state_ && !state_->done) Discard();
}

const std::string& StagedOutput::output() const { return state_->output; }

// The open descriptor stays valid when the directory is renamed or deleted, so only resolving the
// path again shows the change. Call it without holding the mutex, because it may Discard.
void StagedOutput::CheckPlace() {
    State& s = *state_;
    struct stat now {};
    if (stat(s.where.dir.c_str(), &now) != 0 || now.st_dev != s.dirStat.st_dev || now.st_ino != s.dirStat.st_ino) {
        Discard();
        throw ToolError(s.output, "the output directory " + s.where.dir + " was moved or removed while writing",
            ErrorKind::Output);
    }
}

void StagedOutput::SetWriterProcess(pid_t pid) {
    SetTemporaryWriter(state_->slot, pid);
}

StagedOutput::File StagedOutput::Create(const std::string& requested) {
    State& s = *state_;
    const std::string name = requested.empty() ? s.where.name : requested;
    File file;
    file.name = name;
    file.display = s.Display(name);
    // A slash or a dot name would lead out of the private directory.
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        throw ToolError(file.display, "not a file name", ErrorKind::Output);
    }
    {
        // Held for the bookkeeping only, so threads can open their files side by side. The name is
        // recorded before the open: if that fails, created stays one ahead of sealed and Commit
        // refuses.
        std::lock_guard lock(s.mutex);
        if (s.done) throw ToolError(file.display, "the output is already finished", ErrorKind::Output);
        if (!s.created.insert(name).second) throw ToolError(file.display, "written twice in one output",
            ErrorKind::Output);
    }
    file.fd = openat(s.tmpFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.fd < 0) throw ToolError(file.display, "cannot create a temporary file: " + ErrnoText(errno),
        ErrorKind::Output);
    file.path = JoinPath(JoinPath(s.where.dir, s.tmpName), name);
    return file;
}

void StagedOutput::Seal(File& file) {
    State& s = *state_;
    // Callers build the reason before Drop closes the descriptor, so errno still belongs to the
    // call that failed.
    auto fail = [&](const std::string& reason) {
        Drop(file);
        throw ToolError(file.display, reason, ErrorKind::Output);
    };
    // A program given the path may write a new file and rename it over ours. The descriptor would
    // then sync one file while Commit moves another, so both must show the same device and inode.
    struct stat mine {}, there {};
    if (fstat(file.fd, &mine) != 0 || fstatat(s.tmpFd, file.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) {
        fail("the temporary file was replaced while it was written");
    }
    // The replaced file's permissions (and owner, where allowed) carry over.
    struct stat old {};
    if (fstatat(s.dirFd, file.name.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode)) {
        // Only the permission bits are copied: a mode of 0100640 gives 0640, and set-user-id bits
        // are left behind.
        if (fchmod(file.fd, old.st_mode & 0777) != 0) fail("cannot set the permissions: " + ErrnoText(errno));
        if ((old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) && fchown(file.fd, old.st_uid, old.st_gid) != 0) {
            // Only the owner's group, or root, may hand a file on: keep ours.
        }
    }
    // Data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. Delayed write errors also surface here.
    if (fsync(file.fd) != 0) fail("cannot write: " + ErrnoText(errno));
    const int fd = file.fd;
    // Cleared before close so that a later Drop, as in AtomicFile's destructor, does not close the
    // number again.
    file.fd = -1;
    if (close(fd) != 0) {
        std::lock_guard lock(s.mutex);
        ++s.dropped;
        throw ToolError(file.display, "cannot write: " + ErrnoText(errno), ErrorKind::Output);
    }
    std::lock_guard lock(s.mutex);
    s.sealed.push_back(file.name);
}

// Leaves the file itself in the private directory, where it goes when the directory is removed.
void StagedOutput::Drop(File& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    std::lock_guard lock(state_->mutex);
    ++state_->dropped;
}

void StagedOutput::Commit() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.done) throw ToolError(s.output, "the output is already finished", ErrorKind::Output);
    // With 10 frames created and 9 sealed the output is refused, even if the missing one is merely
    // still being written.
    if (s.dropped != 0 || s.sealed.size() != s.created.size()) {
        lock.unlock();
        Discard();
        throw ToolError(s.output, "not every file of the output was completed", ErrorKind::Output);
    }
    lock.unlock();
    CheckPlace();
    // Every name the commit replaces or removes, checked before the first
    // rename: a refusal halfway would leave half a sequence.
    try {
        // If frames 1 to 10 exist and 1 to 6 are new, this holds 1 to 6 as replaced and 7 to 10 as
        // removed.
        std::vector<std::string> touched = s.sealed;
        if (s.where.sequence) {
            const std::set<std::string> fresh(s.sealed.begin(), s.sealed.end());
            for (const int64_t n : FramesInAt(s.dirFd, s.where.frames, s.output)) {
                if (fresh.count(s.where.frames.Format(n)) == 0) touched.push_back(s.where.frames.Format(n));
            }
        }
        CheckReplaceableAt(s.dirFd, touched, [&](const std::string& name) { return s.Display(name); });
    } catch (const ToolError&) {
        Discard();
        throw;
    }
    lock.lock();
    SetCommitting(s.slot, true);
    // Threads seal in any order; sorting makes a failed commit stop after a leading run of names.
    std::sort(s.sealed.begin(), s.sealed.end());
    size_t moved = 0;
    int error = 0;
    for (const std::string& name : s.sealed) {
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
            for (const int64_t n : FramesInAt(s.dirFd, s.where.frames, s.output)) {
                const std::string name = s.where.frames.Format(n);
                // A stale frame that someone else has already deleted counts as removed.
                if (fresh.count(name) == 0 && unlinkat(s.dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
                    error = errno;
                    break;
                }
            }
        } catch (const ToolError&) {
            // The exception carries no errno, and it must not escape here: the directory, the lock
            // and the register entry below still have to be released.
            error = EIO;
        }
    }
    // Makes the renames themselves durable. Some file systems cannot sync a directory and answer
    // EINVAL, which is not a failure of the output.
    if (error == 0 && fsync(s.dirFd) != 0 && errno != EINVAL) error = errno;
    // From here on success and failure share one path, and the error is thrown only once
    // everything is released.
    RemoveTreeAt(s.dirFd, s.tmpName.c_str());
    s.done = true;
    SetCommitting(s.slot, false);
    ReleaseTemporaryDirectory(s.slot);
    s.slot = -1;
    close(s.tmpFd);
    close(s.dirFd);
    s.tmpFd = s.dirFd = -1;
    lock.unlock();
    EndDeferredInterrupt();
    if (error != 0) {
        std::string reason = "cannot move the finished file into place: " + ErrnoText(error);
        // Renames already done are not undone, so the message says how far they got, for example
        // "3 of 10 frames were replaced".
        if (s.where.sequence && moved > 0) {
            reason += " (" + std::to_string(moved) + " of " + std::to_string(s.sealed.size()) + " frames were replaced)";
        }
        throw ToolError(s.output, reason, ErrorKind::Output);
    }
}

void StagedOutput::Discard() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    // Makes repeated calls harmless, including the destructor's after an explicit Discard or a
    // failed Commit.
    if (s.done) return;
    s.done = true;
    if (s.dirFd >= 0) RemoveTreeAt(s.dirFd, s.tmpName.c_str());
    ReleaseTemporaryDirectory(s.slot);
    s.slot = -1;
    if (s.tmpFd >= 0) close(s.tmpFd);
    if (s.dirFd >= 0) close(s.dirFd);
    s.tmpFd = s.dirFd = -1;
}

// ---- AtomicFile

AtomicFile::AtomicFile(const std::string& finalPath, const OutputOptions& options)
    : final_(finalPath), staged_(finalPath, options), file_(staged_.Create()) {}

// Only closes the file; staged_ is destroyed after this body and removes the directory if nothing
// was committed.
AtomicFile::~AtomicFile() {
    if (file_.fd >= 0) staged_.Drop(file_);
}

// Seal clears the descriptor, so the destructor has nothing left to drop. If Seal throws, staged_
// still cleans up when it is destroyed.
void AtomicFile::Commit() {
    staged_.Seal(file_);
    staged_.Commit();
}

void AtomicFile::Discard() {
    if (file_.fd >= 0) staged_.Drop(file_);
    staged_.Discard();
}

}  // namespace raycurtain
