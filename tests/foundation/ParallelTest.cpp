/*
 * Pins the contract of vd::runParallel, which calls a function once for each index below a count,
 * on a bounded number of threads. The calls may overlap, so state shared between indices is atomic
 * or locked, while data owned by one index is not. The call returns or throws only after the calls
 * have ended, which lets the tests read their results without a lock afterwards.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vd/foundation/Parallel.h"

namespace {

TEST(Parallel, EveryIndexRunsOnceOnAtMostTheBoundOfThreads)
{
    for (std::size_t count : {0u, 1u, 2u, 7u, 1000u}) {
        SCOPED_TRACE(count);
        // Atomics can't be copied or moved, so the vector gets its final size here and is never
        // grown. With a count of 0 it is empty, and no call may come.
        std::vector<std::atomic<int>> calls(count);
        std::mutex lock;
        std::vector<std::thread::id> threads;
        vd::runParallel(count, [&](std::size_t index) {
            ++calls[index];
            // The counter above is atomic; the lock is for the list of thread ids, which is
            // searched and then grown.
            std::lock_guard<std::mutex> guard(lock);
            if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end()) {
                threads.push_back(std::this_thread::get_id());
            }
        });
        for (std::size_t index = 0; index < count; ++index) {
            EXPECT_EQ(calls[index].load(), 1) << index;
        }
        EXPECT_LE(threads.size(), vd::parallelThreads());
    }
}

// A process allowed fewer processors than the bound starts no more threads than it has.
TEST(Parallel, TheBoundFollowsTheProcessorsAllowed)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    const auto processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
    EXPECT_EQ(vd::parallelThreads(), std::min(processors, vd::MOST_PARALLEL_THREADS));
}

TEST(Parallel, ARunInsideARunIsMadeByItsThreadInOrder)
{
    std::vector<std::vector<std::size_t>> orders(8);
    vd::runParallel(orders.size(), [&](std::size_t outer) {
        const std::thread::id caller = std::this_thread::get_id();
        // Needs no lock: each outer index has its own list, and the inner calls stay on the thread
        // that runs that index.
        vd::runParallel(5, [&, outer](std::size_t inner) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            orders[outer].push_back(inner);
        });
    });
    for (const std::vector<std::size_t>& order : orders) {
        EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    }
}

TEST(Parallel, TheLowestFailingIndexIsRaisedOnceEveryCallEnded)
{
    for (std::size_t count : {1u, 64u}) {
        SCOPED_TRACE(count);
        std::atomic<std::size_t> ran{0};
        try {
            vd::runParallel(count, [&](std::size_t index) {
                ++ran;
                // With 64 indices, 32 and 63 both throw and 32 must win, whichever was thrown
                // first. With a single index both tests mean index 0.
                if (index == count / 2 || index == count - 1) {
                    throw std::runtime_error(std::to_string(index));
                }
            });
            FAIL() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), std::to_string(count / 2));
        }
        EXPECT_EQ(ran.load(), count);
    }
    // The threads serve the next run.
    std::atomic<std::size_t> ran{0};
    vd::runParallel(16, [&](std::size_t) { ++ran; });
    EXPECT_EQ(ran.load(), 16u);
}

}  // namespace
