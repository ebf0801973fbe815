/*
 * Opens a nameless temporary file for reading and writing, and offers it as a descriptor and as a
 * /proc path. The constructor tries an unnamed file first and falls back to a named one unlinked
 * at once. The destructor closes the descriptor, so path() must not be used after the object is
 * gone.
 */
#include "media/scratch_file.h"

#include "common/error.h"
#include "media/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace raycurtain {

namespace {

std::string TemporaryDir() {
    const char* dir = std::getenv("TMPDIR");
    // An empty or relative TMPDIR counts as unset.
    return dir != nullptr && *dir == '/' ? std::string(dir) : std::string("/tmp");
}

// A named file, unlinked before an interrupt can end the process between.
int CreateAndUnlink(const std::string& dir) {
    sigset_t interrupts, before;
    sigemptyset(&interrupts);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signalNumber);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    std::string pattern = JoinPath(dir, ".raycurtain-scratch-XXXXXX");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    // Kept because the calls below may change errno, which the constructor reports.
    const int error = errno;
    if (fd >= 0) unlink(name.data());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return fd;
}

}  // namespace

ScratchFile::ScratchFile(const std::string& what) {
    const std::string dir = TemporaryDir();
    // With O_TMPFILE, O_EXCL forbids giving the file a name later.
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // Older file systems know no unnamed files.
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) fd_ = CreateAndUnlink(dir);
    if (fd_ < 0) throw ToolError(what, "cannot create a temporary file in " + dir + ": " + ErrnoText(errno));
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace raycurtain
