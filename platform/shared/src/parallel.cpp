/*
 * Splits an index range into blocks and runs the caller's body over them in parallel, returning
 * when all blocks are done. The usual build hands the range to oneTBB's parallel_for. A
 * thread-sanitizer build starts two threads that claim blocks from a shared atomic counter and
 * carry the first exception back.
 */
#include "vornix/common/parallel.h"

#include <algorithm>

#if defined(__SANITIZE_THREAD__)
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>
#else
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#endif

namespace Vornix::Common {

void ForEachBlockInParallel(std::size_t count, std::size_t grain,
                            std::function<void(std::size_t, std::size_t)> const& body) {
    if (count == 0) return;
    // A grain of zero would make every claimed block empty and the counter never advance, so it
    // counts as one.
    grain = std::max<std::size_t>(grain, 1);
#if defined(__SANITIZE_THREAD__)
    std::vector<std::thread> workers;
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    for (unsigned w = 0; w < 2; ++w) {
        workers.emplace_back([&] {
            try {
                // Each claim adds grain to the counter: with count 10 and grain 4 the blocks are
                // [0,4), [4,8) and [8,10), and the claim at 12 ends the thread.
                for (std::size_t first; (first = next.fetch_add(grain)) < count;)
                    body(first, std::min(first + grain, count));
            } catch (...) {
                next.store(count);  // start no further blocks
                std::lock_guard const lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        });
    }
    for (auto& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
#else
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, grain),
        [&body](tbb::blocked_range<std::size_t> const& range) { body(range.begin(), range.end()); },
        tbb::auto_partitioner());
#endif
}

}  // namespace Vornix::Common
