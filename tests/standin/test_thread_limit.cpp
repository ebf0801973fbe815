// A pool asked for more threads than the system allows, under a real process
// limit: a child process, running as an unprivileged user (root ignores
// RLIMIT_NPROC), lowers its limit and asks for many threads.
#include "test_support.h"

#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace standin::test {
namespace {

int TasksOfThisProcess() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// In the child: 0 when every check holds, else the number of the failed one
// (with a line on stderr).
int ChildUnderLimit() {
    if (geteuid() == 0) {
        constexpr gid_t kNogroup = 65534;
        constexpr uid_t kNobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0) return 10;
    }
    // The user's tasks across the machine count against the limit; nobody
    // normally has none, so a handful of threads start and then no more.
    const rlimit limit{8, 8};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) return 11;
    // The threads there are besides the pools' (a sanitizer's own): measured
    // after one pool has come and gone, as its runtime starts them lazily.
    { ThreadPool warmUp(2); }
    const auto settle = [](int tasks, std::chrono::milliseconds patience) {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (TasksOfThisProcess() > tasks && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return TasksOfThisProcess();
    };
    const int baseline = settle(1, std::chrono::milliseconds(200));
    constexpr unsigned kAsked = 100;
    try {
        ThreadPool pool(kAsked);
        std::fprintf(stderr, "a pool of %u threads started under a limit of 8 tasks\n", kAsked);
        return 1;
    } catch (const ThreadStartError& e) {
        if (e.started() == 0 || e.started() >= kAsked) {
            std::fprintf(stderr, "started() is %u\n", e.started());
            return 2;
        }
        if (std::string(e.what()).find("cannot start 100 threads") == std::string::npos) {
            std::fprintf(stderr, "message: %s\n", e.what());
            return 3;
        }
        // Every worker it started is gone (joined threads leave the task
        // list a moment after the join).
        if (const int left = settle(baseline, std::chrono::seconds(5)); left != baseline) {
            std::fprintf(stderr, "%d tasks after the failure, %d before\n", left, baseline);
            return 4;
        }
        // Falling back to what the system allowed works, and the pool runs.
        for (int attempt = 0;; ++attempt) {
            try {
                ThreadPool smaller(e.started());
                std::atomic<size_t> sum{0};
                smaller.Run(64, [&](size_t task) { sum += task; });
                if (sum != 64 * 63 / 2) return 5;
                return 0;
            } catch (const ThreadStartError&) {
                if (attempt == 100) return 6;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "other exception: %s\n", e.what());
        return 7;
    }
}

TEST(ThreadPool, RefusedThreadsAreJoinedAndReportedUnderAProcessLimit) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(ChildUnderLimit());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << " (std::terminate is SIGABRT)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed in the child";
}

}  // namespace
}  // namespace standin::test
