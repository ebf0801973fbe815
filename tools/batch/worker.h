// Who is working: the node, the scheduler's job and the attempt, for the
// claims, the records and every log line of a batch, so that a log or a
// status on a farm says where and when something happened.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace raycurtain {

struct Worker {
    std::string node;         // SLURMD_NODENAME, else the host name
    std::string job;          // "123_4" for an array task, "123" for a job, else "pid 4567"
    int64_t pid = 0;
    int64_t taskAttempt = 1;  // the scheduler's run of this job: SLURM_RESTART_COUNT + 1
};

Worker ThisWorker();

// Seconds since the epoch, and as "2027-01-01T00:31:02Z".
int64_t NowSeconds();
std::string TimeText(int64_t seconds);

// The batch's lines on the console: "raycurtain: <time> <node> attempt <n>:
// <text>", errors "raycurtain: error: <time> <node> attempt <n>: <text>".
// Notes are left out when quiet; errors never are.
class BatchLog {
public:
    BatchLog(Worker worker, bool quiet) : worker_(std::move(worker)), quiet_(quiet) {}
    const Worker& worker() const { return worker_; }
    // attempt 0: a line about no one item (the task, the summary).
    void Note(int64_t attempt, const std::string& text) const;
    void Error(int64_t attempt, const std::string& text) const;
    // The line that opens a run in a log that several runs append to.
    void Separator(const std::string& text) const;

private:
    std::string Head(int64_t attempt) const;
    Worker worker_;
    bool quiet_ = false;
};

}  // namespace raycurtain
