/*
 * Measures how many threads can start by starting them, holding them on a locked mutex and
 * counting the successes. The gate opens only after the last attempt; then the threads are joined
 * and the process's task count is polled until it falls back, for a second at most. TaskLimit only
 * reads the configured limit and starts nothing.
 */
#include "common/thread_room.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace raycurtain {

namespace {

// Returns 0 when the folder cannot be opened, which ends the wait in ThreadsThatCanStart at once.
size_t TasksOfThisProcess() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

void* WaitAtGate(void* gate) {
    auto* mutex = static_cast<std::mutex*>(gate);
    mutex->lock();
    mutex->unlock();
    return nullptr;
}

}  // namespace

unsigned ThreadsThatCanStart(unsigned count) {
    const size_t before = TasksOfThisProcess();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);  // they only wait
    std::mutex gate;
    std::vector<pthread_t> started;
    {
        // Holding the gate through the loop stops early threads from ending and freeing room for
        // later ones, which would inflate the count.
        const std::lock_guard closed(gate);
        for (unsigned i = 0; i < count; ++i) {
            pthread_t thread{};
            if (pthread_create(&thread, &attr, WaitAtGate, &gate) != 0) break;
            started.push_back(thread);
        }
    }
    pthread_attr_destroy(&attr);
    // The threads use gate, a local of this function, so they must be joined before it returns.
    for (const pthread_t thread : started) pthread_join(thread, nullptr);
    // A joined thread still counts against the limit until the kernel has
    // reaped it, a moment later: whoever starts threads next needs that room.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (TasksOfThisProcess() > before && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return static_cast<unsigned>(started.size());
}

unsigned long TaskLimit() {
    rlimit limit{};
    // A failed query also reads as no limit.
    if (geteuid() == 0 || getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<unsigned long>(limit.rlim_cur);
}

}  // namespace raycurtain
