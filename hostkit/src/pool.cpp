/*
 * Builds a host or a pool, retrying with fewer threads each time the system refuses to start some.
 */
#include "hostkit/pool.h"

#include <algorithm>
#include <thread>

namespace hostkit {
namespace {

// The arguments are taken by const reference and not moved, so a failed attempt leaves the shelf
// intact for the next.
template <typename Made, typename... Args>
std::unique_ptr<Made> MakeWithFewerIfRefused(unsigned threads, const Args&... args) {
    for (unsigned n = threads ? threads : AllCores();;) {
        try {
            return std::make_unique<Made>(n, args...);
        } catch (const standin::ThreadStartError& error) {
            if (n <= 1) throw;
            // The count falls on every retry, so the loop ends: with 8 wanted, 5 started gives 5
            // next, 0 started gives 1.
            n = std::clamp(error.started(), 1u, n - 1);
        }
    }
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown.
unsigned AllCores() { return std::max(1u, std::thread::hardware_concurrency()); }

std::unique_ptr<standin::Host> MakeHost(unsigned threads, std::shared_ptr<standin::TableShelf> shelf) {
    return MakeWithFewerIfRefused<standin::Host>(threads, shelf);
}

std::unique_ptr<standin::ThreadPool> MakePool(unsigned threads) {
    return MakeWithFewerIfRefused<standin::ThreadPool>(threads);
}

}  // namespace hostkit
