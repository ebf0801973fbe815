/*
 * Identifies the running process from Slurm's environment, with host name and process id as
 * fallbacks, and stamps the batch's console lines with that identity and the time. BatchLog keeps
 * a copy of the Worker, builds a common prefix in Head, and flushes after each line so that output
 * is not held in the buffer.
 */
#include "batch/worker.h"

#include "common/console.h"
#include "common/error.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace raycurtain {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool Count(const std::string& text, int64_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

Worker ThisWorker() {
    Worker w;
    w.pid = static_cast<int64_t>(getpid());
    w.node = Env("SLURMD_NODENAME");
    if (w.node.empty()) {
        // The zeroed buffer and the size less one keep the name terminated even if it is cut.
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) == 0) w.node = name;
        if (w.node.empty()) w.node = "localhost";
    }
    const std::string array = Env("SLURM_ARRAY_JOB_ID"), task = Env("SLURM_ARRAY_TASK_ID"), job = Env("SLURM_JOB_ID");
    // Checked before the plain job id because Slurm sets SLURM_JOB_ID for array tasks too. Both
    // array values are needed to form "123_4".
    if (!array.empty() && !task.empty()) {
        w.job = array + "_" + task;
    } else if (!job.empty()) {
        w.job = job;
    } else {
        w.job = "pid " + std::to_string(w.pid);
    }
    int64_t restarts = 0;
    // An unset or malformed count leaves the attempt at 1; a count of 2 makes it 3.
    if (Count(Env("SLURM_RESTART_COUNT"), restarts)) w.taskAttempt = restarts + 1;
    return w;
}

int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string TimeText(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    // UTC makes the trailing Z true and times from different nodes comparable; 0 gives
    // "1970-01-01T00:00:00Z".
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string BatchLog::Head(int64_t attempt) const {
    std::string head = TimeText(NowSeconds()) + " " + worker_.node;
    if (attempt > 0) head += " attempt " + std::to_string(attempt);
    return head + ": ";
}

// Through the console's one rule: bounded, one line, errors as every error
// of the tool begins.
void BatchLog::Note(int64_t attempt, const std::string& text) const {
    if (quiet_) return;
    PrintNote(Head(attempt) + text);
    std::fflush(Console());
}

void BatchLog::Error(int64_t attempt, const std::string& text) const {
    PrintError(Head(attempt) + text);
    std::fflush(Console());
}

void BatchLog::Separator(const std::string& text) const {
    if (quiet_) return;
    // Printed directly, without PrintNote, so the node and the text each go through MessageText
    // here.
    std::fprintf(Console(), "==== %s %s: %s ====\n", TimeText(NowSeconds()).c_str(), MessageText(worker_.node).c_str(),
                 MessageText(text).c_str());
    std::fflush(Console());
}

}  // namespace raycurtain
