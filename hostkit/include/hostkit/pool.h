// Threads for a host: a stand-in Host (or a bare pool for passes that need no
// effect) of the size asked for, or of as many threads as the system allows
// when it refuses some (a process limit), down to the calling thread alone.
// A host application must not die because a limit was reached; the caller
// says so if it wants (compare threads() with what it asked for).
#pragma once

#include <standin/host.h>

#include <memory>

namespace hostkit {

// threads 0 = every core. Throws standin::ThreadStartError only when not even
// one thread can be had. `shelf`: where the host's instances leave their
// area tables for the next instance, shared with other hosts of the process
// (a plug-in that gives each instance a host of its own); null for the
// host's own.
std::unique_ptr<standin::Host> MakeHost(unsigned threads, std::shared_ptr<standin::TableShelf> shelf = nullptr);
std::unique_ptr<standin::ThreadPool> MakePool(unsigned threads);

// What threads 0 means: the machine's cores, at least 1.
unsigned AllCores();

}  // namespace hostkit
