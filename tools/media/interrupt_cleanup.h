// What a run removes when SIGINT, SIGTERM or SIGHUP ends it: the private
// directories of its uncommitted outputs (and the programs writing into
// them). The list is read from the signal handler: fixed slots, filled in
// before a slot is marked in use, no allocation.
#pragma once

#include <sys/types.h>

#include <string>

namespace raycurtain {

// Installs the handlers that remove every registered directory on SIGINT,
// SIGTERM or SIGHUP, then end the process by that signal.
void RemoveTemporaryFilesOnInterrupt();

// Registers directory `name` in dirFd (both must stay valid until released)
// for removal on an interrupt. Returns the slot, or -1 when none is free.
int RegisterTemporaryDirectory(int dirFd, const std::string& name);
void ReleaseTemporaryDirectory(int slot);
// The child that writes into the directory: killed before it is removed.
void SetTemporaryWriter(int slot, pid_t pid);
// While a slot commits (a few renames), an interrupt waits for it to end,
// so that nobody gets half of a new sequence mixed with the old one.
void SetCommitting(int slot, bool committing);
// Ends the process now by an interrupt that came while outputs committed.
void EndDeferredInterrupt();

// Holds interrupts back while a private directory is made and registered;
// the last one to go ends the process by an interrupt that came meanwhile.
class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
};

// Removes the files of directory `name` in dirFd and the directory itself,
// with async-signal-safe calls only. Retries a few passes in case a writer
// still adds a file.
void RemoveTreeAt(int dirFd, const char* name);

}  // namespace raycurtain
