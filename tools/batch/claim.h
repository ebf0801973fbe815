// Claims on shared storage: while a process works on an item (an entry's
// output or one segment of it) a claim file beside the item's target says
// who; a second process, of the same or another submission, leaves the item
// to the holder. A claim is a lease: its holder touches it every quarter of
// the lease, and a claim not touched for a whole lease is stale, so a holder
// that was killed (or whose node died) loses it after at most one lease.
// The holder also keeps an flock on it: where flock reaches the other
// processes (local file systems; NFS, whose client turns flock into a lock
// of the server; CephFS; GPFS; Lustre mounted with -o flock) a live holder
// is known at once and a dead one on the same node is known at once too.
// A claim from an earlier run of the same scheduler job (a requeued task)
// is that run's, which is over: taken at once.
//
// Failure records: an item that failed leaves a record beside its target
// (how many attempts, the last reason, where), read by the join and the
// status and removed once the item succeeds.
#pragma once

#include "batch/worker.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace raycurtain {

inline constexpr int64_t kDefaultLeaseSeconds = 60;

struct Holder {
    std::string node, job;
    int64_t pid = 0;
    int64_t attempt = 0;    // the item's attempt
    int64_t since = 0;      // when the claim was taken (seconds since the epoch)
    int64_t heartbeat = 0;  // when it was last touched
};

// "node2, job 12_3, attempt 2, 40 s ago"
std::string HolderText(const Holder& holder);

// The live claim on target, if any.
std::optional<Holder> LiveClaim(const std::string& target, const Worker& me, int64_t leaseSeconds);

class Claim {
public:
    // The claim on target for me, or null when someone else holds it (then
    // *holder says who). Takes over a stale claim. Throws ToolError when the
    // claim cannot be written (no folder, no permission, not a regular file).
    static std::unique_ptr<Claim> Take(const std::string& target, const Worker& me, int64_t attempt,
                                       int64_t leaseSeconds, Holder* holder);
    ~Claim();  // removes the claim (if it is still this one)
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    void SetAttempt(int64_t attempt);

private:
    Claim() = default;
    struct State;
    std::unique_ptr<State> state_;
};

struct Failure {
    std::string entryHash;  // the entry the record is about; another's is ignored
    int64_t attempts = 0;   // failed attempts so far, over every run
    std::string reason;     // the last one's
    Holder by;              // where the last one ran
};

std::optional<Failure> ReadFailure(const std::string& target, const std::string& entryHash);
void WriteFailure(const std::string& target, const Failure& failure);
void ClearFailure(const std::string& target);

// Beside the target, hidden: ".<name>.raycurtain-claim", ".<name>.raycurtain-failed".
std::string ClaimPath(const std::string& target);
std::string FailurePath(const std::string& target);

}  // namespace raycurtain
