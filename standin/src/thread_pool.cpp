// A fixed pool of worker threads. Run hands out task indices from one atomic
// counter to the workers and the calling thread; every worker takes part in
// every Run and reports back, so no worker can still hold a finished Run's
// body when the next one starts.
#include "internal.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <string>
#include <thread>

namespace standin {

namespace {
// The pool whose tasks this thread is running, so that a nested Run (a task
// that iterates again) runs inline instead of waiting for itself.
thread_local const void* tlsRunningPool = nullptr;
}  // namespace

struct ThreadPool::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::vector<std::thread> workers;
    std::mutex runMutex;  // one pooled Run at a time

    // The current Run, guarded by mutex.
    const std::function<void(size_t)>* body = nullptr;
    size_t tasks = 0;
    uint64_t generation = 0;
    size_t finished = 0;
    bool stop = false;
    std::exception_ptr error;

    std::atomic<size_t> next{0};
    // Mirrors of generation and finished (written under mutex) that the
    // spinning threads read without it.
    std::atomic<uint64_t> published{0};
    std::atomic<size_t> finishedCount{0};
    std::atomic<bool> stopping{false};

    void RunTasks(const std::function<void(size_t)>& work, size_t count) {
        const void* saved = tlsRunningPool;
        tlsRunningPool = this;
        for (;;) {
            const size_t task = next.fetch_add(1, std::memory_order_relaxed);
            if (task >= count) break;
            try {
                work(task);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
            }
        }
        tlsRunningPool = saved;
    }

    void WorkerLoop() {
        uint64_t seen = 0;
        for (;;) {
            detail::SpinFor([&] { return published.load(std::memory_order_acquire) != seen || stopping.load(); });
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return stop || generation != seen; });
            if (stop) return;
            seen = generation;
            const auto* work = body;
            const size_t count = tasks;
            lock.unlock();
            RunTasks(*work, count);
            lock.lock();
            finishedCount.store(++finished, std::memory_order_release);
            if (finished == workers.size()) done.notify_one();
        }
    }
};

ThreadPool::ThreadPool(unsigned threads) : impl_(std::make_unique<Impl>()) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    try {
        impl_->workers.reserve(threads - 1);
        for (unsigned i = 1; i < threads; ++i) impl_->workers.emplace_back([this] { impl_->WorkerLoop(); });
    } catch (const std::exception& e) {
        // A constructor that throws runs no destructor: the workers already
        // started must be stopped and joined here, or their std::thread
        // objects would end the process when the vector unwinds.
        const auto started = static_cast<unsigned>(impl_->workers.size() + 1);
        Stop();
        throw ThreadStartError("cannot start " + std::to_string(threads) + " threads (the system allowed " +
                                   std::to_string(started) + "): " + e.what(),
                               started);
    }
}

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::Stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
        impl_->stopping.store(true);
    }
    impl_->wake.notify_all();
    for (auto& worker : impl_->workers) worker.join();
    impl_->workers.clear();
}

unsigned ThreadPool::size() const { return static_cast<unsigned>(impl_->workers.size() + 1); }

void ThreadPool::Run(size_t tasks, const std::function<void(size_t)>& body) {
    if (tasks == 0) return;
    Impl& p = *impl_;
    // Inline when there is nobody to share with, when this thread is already
    // inside one of this pool's tasks, or when another thread holds the pool:
    // the results do not depend on where tasks run.
    std::unique_lock run(p.runMutex, std::defer_lock);
    if (tasks == 1 || p.workers.empty() || tlsRunningPool == &p || !run.try_lock()) {
        const void* saved = tlsRunningPool;
        tlsRunningPool = &p;
        struct Restore {
            const void* saved;
            ~Restore() { tlsRunningPool = saved; }
        } restore{saved};
        for (size_t task = 0; task < tasks; ++task) body(task);
        return;
    }
    {
        std::lock_guard lock(p.mutex);
        p.body = &body;
        p.tasks = tasks;
        p.finished = 0;
        p.error = nullptr;
        p.next.store(0, std::memory_order_relaxed);
        p.finishedCount.store(0, std::memory_order_relaxed);
        ++p.generation;
        p.published.store(p.generation, std::memory_order_release);
    }
    p.wake.notify_all();
    p.RunTasks(body, tasks);
    std::exception_ptr error;
    detail::SpinFor([&] { return p.finishedCount.load(std::memory_order_acquire) == p.workers.size(); });
    {
        std::unique_lock lock(p.mutex);
        p.done.wait(lock, [&] { return p.finished == p.workers.size(); });
        p.body = nullptr;
        error = p.error;
        p.error = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace standin
