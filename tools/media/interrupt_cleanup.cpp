/*
 * Keeps a fixed table of private output directories that an interrupt has to remove. Ordinary code
 * claims a slot, records the writer and commit state in it and gives it back; the signal handler
 * reads the same slots through atomics, so neither side takes a lock. An interrupt cleans up and
 * ends the process at once or, while a slot commits or an InterruptHold lives, is parked in
 * deferredSignal. Code that clears its committing flag must then call EndDeferredInterrupt, as the
 * last InterruptHold does by itself, or the parked signal stays unanswered.
 */
#include "media/interrupt_cleanup.h"

#include "media/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace raycurtain {

namespace {

struct PendingSlot {
    std::atomic<bool> used{false};
    std::atomic<bool> committing{false};
    std::atomic<pid_t> writer{0};
    int dirFd = -1;
    char name[kFileNameMax + 1]{};
};
constexpr size_t kPendingSlots = 64;  // far more than the outputs one run writes at once
PendingSlot pending[kPendingSlots];
std::atomic<int> deferredSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the signal handler reads the slots");

// Outputs whose private directory exists but is not yet in a slot: an
// interrupt then waits as it does for a commit.
std::atomic<int> creating{0};

void RemoveAllPending() {
    for (auto& slot : pending) {
        const int dirFd = __atomic_load_n(&slot.dirFd, __ATOMIC_ACQUIRE);
        if (!slot.used.load(std::memory_order_acquire) || dirFd < 0) continue;
        const pid_t writer = slot.writer.load();
        // The child is killed and reaped first, so that it cannot add files while its directory is
        // being emptied.
        if (writer > 0) {
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
        }
        RemoveTreeAt(dirFd, slot.name);
    }
}

bool AnyCommitting() {
    if (creating.load(std::memory_order_acquire) > 0) return true;
    for (auto& slot : pending) {
        if (slot.used.load(std::memory_order_acquire) && slot.committing.load(std::memory_order_acquire)) return true;
    }
    return false;
}

// Within the handler these signals are blocked, so the raised one stays pending and ends the
// process once the handler returns. With the default action restored, the parent sees a death by
// that signal, not an ordinary exit.
void EndBySignal(int signalNumber) {
    RemoveAllPending();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

extern "C" void OnInterrupt(int signalNumber) {
    const int savedErrno = errno;  // the interrupted code may be about to read it
    if (AnyCommitting()) {
        deferredSignal.store(signalNumber);
    } else {
        EndBySignal(signalNumber);
    }
    errno = savedErrno;
}

}  // namespace

void RemoveTemporaryFilesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The mask is complete before the first sigaction, which takes a copy of it; with all three
    // blocked, one cleanup cannot interrupt another.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signalNumber);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

int RegisterTemporaryDirectory(int dirFd, const std::string& name) {
    if (name.size() > kFileNameMax) return -1;
    for (size_t i = 0; i < kPendingSlots; ++i) {
        bool expected = false;
        if (pending[i].used.load(std::memory_order_relaxed)) continue;
        // The exchange decides between threads that saw the same free slot; the loser moves on to
        // the next one.
        if (!pending[i].used.compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
        // Marked used but not yet valid: the handler skips a slot whose
        // directory descriptor is -1.
        std::memcpy(pending[i].name, name.c_str(), name.size() + 1);
        // Releasing a slot leaves its old writer and commit flag behind, and a stale pid here
        // would get an unrelated process killed.
        pending[i].writer.store(0);
        pending[i].committing.store(false);
        __atomic_store_n(&pending[i].dirFd, dirFd, __ATOMIC_RELEASE);
        return static_cast<int>(i);
    }
    return -1;
}

void ReleaseTemporaryDirectory(int slot) {
    if (slot < 0) return;
    PendingSlot& s = pending[static_cast<size_t>(slot)];
    // The descriptor is withdrawn before the slot is freed, so a new owner never starts with the
    // old directory still marked valid.
    __atomic_store_n(&s.dirFd, -1, __ATOMIC_RELEASE);
    s.used.store(false, std::memory_order_release);
}

void SetTemporaryWriter(int slot, pid_t pid) {
    if (slot >= 0) pending[static_cast<size_t>(slot)].writer.store(pid);
}

void SetCommitting(int slot, bool committing) {
    if (slot >= 0) pending[static_cast<size_t>(slot)].committing.store(committing);
}

void EndDeferredInterrupt() {
    if (const int signalNumber = deferredSignal.exchange(0); signalNumber != 0) EndBySignal(signalNumber);
}

InterruptHold::InterruptHold() { creating.fetch_add(1, std::memory_order_acq_rel); }

InterruptHold::~InterruptHold() {
    // fetch_sub returns the count before the subtraction: with two holds the first to go gets 2
    // and does nothing, the second gets 1 and ends the hold.
    if (creating.fetch_sub(1, std::memory_order_acq_rel) == 1) EndDeferredInterrupt();
}

void RemoveTreeAt(int dirFd, const char* name) {
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buffer[4096];
    for (int pass = 0; pass < 8; ++pass) {
        // Each pass rewinds the directory, since the previous one left the descriptor at its end.
        lseek(fd, 0, SEEK_SET);
        for (;;) {
            const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                // Mirrors the kernel's variable-length directory record: name is just the start of
                // the text, and reclen, not sizeof, leads to the next record.
                struct Entry {
                    uint64_t ino;
                    int64_t off;
                    unsigned short reclen;
                    unsigned char type;
                    char name[1];
                };
                const Entry* e = reinterpret_cast<const Entry*>(buffer + at);
                at += e->reclen;
                if (std::strcmp(e->name, ".") == 0 || std::strcmp(e->name, "..") == 0) continue;
                unlinkat(fd, e->name, 0);
            }
        }
        // Another pass helps only when a file appeared after the listing; success or any other
        // error ends the loop.
        if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) break;
    }
    close(fd);
}

}  // namespace raycurtain
