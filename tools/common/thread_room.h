// Whether the system lets this process start more threads now: the limit on
// a user's tasks (ulimit -u, RLIMIT_NPROC) counts every thread of every
// process of the user, so only starting them tells.
#pragma once

namespace raycurtain {

// Starts up to `count` idle threads, ends them and waits until they are
// gone; returns how many the system let start.
unsigned ThreadsThatCanStart(unsigned count);

// The soft limit on this user's tasks, 0 when there is none (or the user is
// root, whom the kernel does not hold to it).
unsigned long TaskLimit();

}  // namespace raycurtain
