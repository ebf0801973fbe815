// Counts the test process's operator new calls, except those made inside the
// fake host's services, so a test can show the shell itself allocates nothing.
#pragma once

namespace shelltest {

long ShellAllocations();  // operator new calls outside host services so far

// Marks a host service call: allocations inside are the host's.
struct HostScope {
    HostScope();
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;
};

}  // namespace shelltest
