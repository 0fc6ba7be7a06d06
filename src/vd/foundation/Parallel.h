#pragma once

#include <cstddef>
#include <functional>

namespace vd {

// The most threads one parallel run uses, the calling thread included.
constexpr std::size_t MOST_PARALLEL_THREADS = 8;

// How many threads a parallel run uses at most: MOST_PARALLEL_THREADS, or fewer when
// this process may run on fewer processors (a pinned or limited host), since threads
// beyond those only take turns and each brings its own working memory.
std::size_t parallelThreads();

// Calls work(index) once for each index below count, spread over up to
// parallelThreads() threads with the calling thread among them, and returns once
// every call is done. The helper threads are kept between runs. Calls must not touch
// what another call of the run touches. When no helper can be started, when a run is
// already under way (from another thread, or from inside a call) or in a child process
// after a fork, the calling thread makes every call itself, in order. An exception a
// call raises is raised here once every call has ended (the lowest index's when several do).
void runParallel(std::size_t count, const std::function<void(std::size_t)>& work);

// The processors the calling thread may run on; 1 when that cannot be told.
std::size_t usableProcessors();

}  // namespace vd
