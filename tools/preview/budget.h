// The preview's memory under --max-memory: what it keeps (the pictures,
// decoded clip frames, each page's effect instance) and what every frame
// request holds while it is rendered and sent, counted in one place, so a
// request that would take the server beyond the limit is answered 503 at
// once instead of being allocated.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

namespace raycurtain::preview {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    uint64_t limit() const { return limit_; }
    uint64_t used() const {
        std::lock_guard lock(mutex_);
        return used_;
    }
    // Takes bytes when they fit under the limit.
    bool TryTake(uint64_t bytes) {
        std::lock_guard lock(mutex_);
        if (bytes > limit_ || used_ > limit_ - bytes) return false;
        used_ += bytes;
        return true;
    }
    // Counts what is already allocated (kept data whose owner bounds it).
    void Take(uint64_t bytes) {
        std::lock_guard lock(mutex_);
        used_ += bytes;
    }
    void Give(uint64_t bytes) {
        std::lock_guard lock(mutex_);
        used_ -= bytes < used_ ? bytes : used_;
    }

private:
    const uint64_t limit_;
    mutable std::mutex mutex_;
    uint64_t used_ = 0;
};

// Bytes taken from a budget for as long as the holder lives.
class Reservation {
public:
    Reservation() = default;
    Reservation(MemoryBudget& budget, uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
    Reservation(Reservation&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    Reservation& operator=(Reservation&& other) noexcept {
        if (this != &other) {
            Release();
            budget_ = std::exchange(other.budget_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~Reservation() { Release(); }
    uint64_t bytes() const { return bytes_; }
    // Keeps only bytes of it (what stays allocated once the frame is made).
    void ShrinkTo(uint64_t bytes) {
        if (budget_ == nullptr || bytes >= bytes_) return;
        budget_->Give(bytes_ - bytes);
        bytes_ = bytes;
    }

private:
    void Release() {
        if (budget_ != nullptr) budget_->Give(bytes_);
        budget_ = nullptr;
        bytes_ = 0;
    }
    MemoryBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
};

}  // namespace raycurtain::preview
