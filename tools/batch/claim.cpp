/*
 * Lets processes on several nodes agree, through small hidden files beside each output, on who is
 * working on it and what failed there before. A claim is a JSON record created exclusively; while
 * it is held, a file lock and a regularly renewed modification time show that its holder lives.
 * Take either creates the claim or has Judge weigh the one it finds, moves a stale one aside and
 * tries again, and destroying the Claim ends the renewal and removes the file. Failure records
 * share the naming and the holder fields, but count only for the entry hash they carry.
 */
#include "batch/claim.h"

#include "batch/small_file.h"
#include "common/error.h"
#include "media/atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

using Json = nlohmann::json;

// A claim or a failure record is a few hundred bytes; anything far larger
// is not one of ours.
constexpr uint64_t kMaxRecordBytes = 1 << 20;

// "out/a.mp4" with ".raycurtain-claim" gives "out/.a.mp4.raycurtain-claim".
std::string Beside(const std::string& target, const char* suffix) {
    const fs::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + suffix)).string();
}

// The heartbeat is left out: a claim's is its file's modification time, a failure's the "time"
// field.
Json HolderJson(const Holder& h) {
    return {{"node", h.node}, {"job", h.job}, {"pid", h.pid}, {"attempt", h.attempt}, {"since", h.since}};
}

Holder HolderFrom(const Json& j) {
    Holder h;
    h.node = j.value("node", std::string("?"));
    h.job = j.value("job", std::string("?"));
    h.pid = j.value("pid", int64_t{0});
    h.attempt = j.value("attempt", int64_t{0});
    h.since = j.value("since", int64_t{0});
    return h;
}

// Gone means no file at the path, Stale one that may be taken over, Live one to leave alone.
enum class Liveness { Live, Stale, Gone };

struct Judged {
    Liveness liveness = Liveness::Gone;
    Holder holder;
    // Identity of the file judged, by which Take tells whether the file it moved aside is the same
    // one.
    dev_t dev = 0;
    ino_t ino = 0;
};

// Evidence is weighed from strongest to weakest: a held lock means live whatever the record says,
// then job and process are compared, and the lease decides the rest. With a lease of 60 s, a claim
// renewed 60 s ago is live, one renewed 61 s ago stale.
Judged Judge(const std::string& path, const Worker& me, int64_t leaseSeconds) {
    Judged judged;
    // O_NONBLOCK keeps the open from hanging on a FIFO; O_NOFOLLOW makes a link fail with ELOOP.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return judged;
        throw ToolError(path, errno == ELOOP ? std::string("is a link, not a claim; remove it")
                                             : "cannot read the claim: " + ErrnoText(errno));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw ToolError(path, "is not a regular file, not a claim; remove it");
    }
    judged.dev = st.st_dev;
    judged.ino = st.st_ino;
    std::string text(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kMaxRecordBytes)), '\0');
    const ssize_t got = pread(fd, text.data(), text.size(), 0);
    // A failed read leaves an empty text, which does not parse and so ends in the catch below.
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    try {
        judged.holder = HolderFrom(Json::parse(text));
    } catch (const Json::exception&) {
        judged.holder = HolderFrom(Json::object());  // being written, or damaged: the lease decides
    }
    judged.holder.heartbeat = static_cast<int64_t>(st.st_mtim.tv_sec);
    // The shared lock is refused only while another open of the file holds the exclusive one. If
    // granted, it is dropped by the close; other errors count as not locked.
    const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    judged.liveness = Liveness::Live;
    if (locked) return judged;
    const Holder& h = judged.holder;
    // A pid can be probed only on the node it belongs to.
    const bool sameNode = h.node == me.node;
    if (h.job == me.job && h.pid != me.pid) {
        judged.liveness = Liveness::Stale;  // an earlier run of this very job (requeued)
    } else if (sameNode && (h.pid <= 0 || kill(static_cast<pid_t>(h.pid), 0) != 0)) {
        judged.liveness = Liveness::Stale;  // its process is gone
    } else if (NowSeconds() - h.heartbeat > leaseSeconds) {
        judged.liveness = Liveness::Stale;
    }
    return judged;
}

// Failures are silent: a partial record loses only the holder's details, while lock and
// modification time still speak for the claim.
void WriteRecord(int fd, const std::string& text) {
    if (ftruncate(fd, 0) != 0) return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string ClaimPath(const std::string& target) { return Beside(target, ".raycurtain-claim"); }
std::string FailurePath(const std::string& target) { return Beside(target, ".raycurtain-failed"); }

// The age is held at 0 when the heartbeat lies ahead of this node's clock.
std::string HolderText(const Holder& h) {
    std::string text = h.node + ", job " + h.job;
    if (h.attempt > 0) text += ", attempt " + std::to_string(h.attempt);
    if (h.heartbeat > 0) text += ", seen " + std::to_string(std::max<int64_t>(0, NowSeconds() - h.heartbeat)) + " s ago";
    return text;
}

std::optional<Holder> LiveClaim(const std::string& target, const Worker& me, int64_t leaseSeconds) {
    const Judged judged = Judge(ClaimPath(target), me, leaseSeconds);
    if (judged.liveness != Liveness::Live) return std::nullopt;
    return judged.holder;
}

// The heartbeat thread keeps a reference to this, so it must stay in place until that thread is
// joined. The mutex guards stop and later changes of the record; the open fd carries the lock.
struct Claim::State {
    std::string path;
    int fd = -1;
    Holder holder;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread heartbeat;
};

// Returns null, with the holder seen last, when the claim is live or four rounds brought no
// success.
std::unique_ptr<Claim> Claim::Take(const std::string& target, const Worker& me, int64_t attempt,
                                   int64_t leaseSeconds, Holder* holder) {
    const std::string path = ClaimPath(target);
    Holder last;
    for (int round = 0; round < 4; ++round) {
        // O_EXCL decides between competitors: one creates the file, the others get EEXIST.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0) {
            (void)flock(fd, LOCK_EX | LOCK_NB);  // where flock does not reach, the lease alone tells
            std::unique_ptr<Claim> claim(new Claim());
            State& s = *(claim->state_ = std::make_unique<State>());
            s.path = path;
            s.fd = fd;
            s.holder = {me.node, me.job, me.pid, attempt, NowSeconds(), 0};
            WriteRecord(fd, HolderJson(s.holder).dump() + "\n");
            // A quarter of the lease, so one late renewal does not lose the claim: 60 s gives
            // 15000 ms, and 250 ms is the least.
            const auto period = std::chrono::milliseconds(std::max<int64_t>(250, leaseSeconds * 250));
            s.heartbeat = std::thread([&s, period] {
                std::unique_lock<std::mutex> lock(s.mutex);
                while (!s.wake.wait_for(lock, period, [&s] { return s.stop; })) (void)futimens(s.fd, nullptr);
            });
            return claim;
        }
        if (errno != EEXIST) throw ToolError(path, "cannot write a claim: " + ErrnoText(errno));
        const Judged judged = Judge(path, me, leaseSeconds);
        last = judged.holder;
        if (judged.liveness == Liveness::Live) {
            if (holder != nullptr) *holder = judged.holder;
            return nullptr;
        }
        if (judged.liveness == Liveness::Gone) continue;
        // Stale: moved aside under a name of our own, then removed. Had
        // another process replaced it meanwhile with a fresh claim, that
        // one goes back.
        const std::string aside = path + ".stale-" + me.node + "-" + std::to_string(me.pid);
        // Of several processes that judged the same file stale, one rename succeeds; the others go
        // round again.
        if (rename(path.c_str(), aside.c_str()) != 0) continue;
        struct stat st {};
        // link, unlike rename, fails rather than replace a claim created at the path meanwhile.
        // The restored file is the same inode, so its holder's lock and renewals still apply.
        if (lstat(aside.c_str(), &st) == 0 && (st.st_dev != judged.dev || st.st_ino != judged.ino)) {
            (void)link(aside.c_str(), path.c_str());
        }
        unlink(aside.c_str());
    }
    if (holder != nullptr) *holder = last;
    return nullptr;
}

// The rewrite also renews the modification time.
void Claim::SetAttempt(int64_t attempt) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->holder.attempt = attempt;
    WriteRecord(state_->fd, HolderJson(state_->holder).dump() + "\n");
}

Claim::~Claim() {
    if (!state_) return;
    State& s = *state_;
    {
        // The thread must be joined before the fd is closed, since it renews through that
        // descriptor.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stop = true;
    }
    s.wake.notify_all();
    if (s.heartbeat.joinable()) s.heartbeat.join();
    struct stat mine {}, there {};
    // Removed only if the path still names our own file: a claim judged stale may have been
    // replaced by another worker's.
    if (fstat(s.fd, &mine) == 0 && lstat(s.path.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
        mine.st_ino == there.st_ino) {
        unlink(s.path.c_str());
    }
    close(s.fd);
}

// A record that is absent, malformed or of another hash reads as no failure.
std::optional<Failure> ReadFailure(const std::string& target, const std::string& entryHash) {
    const std::string path = FailurePath(target);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    try {
        const Json j = Json::parse(ReadSmallFile(path, kMaxRecordBytes, "a failure record"));
        if (j.at("entry").get<std::string>() != entryHash) return std::nullopt;
        Failure f;
        f.entryHash = entryHash;
        f.attempts = j.at("attempts").get<int64_t>();
        f.reason = j.at("reason").get<std::string>();
        f.by = HolderFrom(j.at("by"));
        // Lets HolderText tell how long ago the failure was recorded.
        f.by.heartbeat = j.value("time", int64_t{0});
        return f;
    } catch (const Json::exception&) {
        return std::nullopt;
    } catch (const ToolError&) {
        return std::nullopt;  // not a regular file: not ours
    }
}

void WriteFailure(const std::string& target, const Failure& failure) {
    Json j = {{"entry", failure.entryHash},
              {"attempts", failure.attempts},
              {"reason", failure.reason},
              {"by", HolderJson(failure.by)},
              {"time", NowSeconds()}};
    WriteSmallFile(FailurePath(target), j.dump(1) + "\n", "the failure record");
}

void ClearFailure(const std::string& target) { unlink(FailurePath(target).c_str()); }

}  // namespace raycurtain
