#include "vd/foundation/Parallel.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vd {

namespace {

// Set while the thread makes calls of a run: a run it starts then is its own to make, and
// the pool's lock, which it may hold itself, is not tried.
thread_local bool t_inRun = false;

class Pool {
public:
    // Never destroyed: a thread still in a run when the process ends (a file manager's
    // writer saving a set) would otherwise meet a pool already taken down.
    static Pool& get()
    {
        static auto* pool = new Pool();
        return *pool;
    }

    // False when the calling thread has to make the calls itself.
    bool run(std::size_t count, const std::function<void(std::size_t)>& work)
    {
        if (t_inRun) {
            return false;
        }
        std::unique_lock<std::mutex> running(m_running, std::try_to_lock);
        // Threads do not survive a fork: a child's helpers would never answer.
        if (!running.owns_lock() || ::getpid() != m_owner) {
            return false;
        }
        startHelpers(count - 1);
        if (m_helpers.empty()) {
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_work = &work;
            m_count = count;
            m_next = 0;
            m_errors.assign(count, nullptr);
            m_open = true;
            ++m_generation;
        }
        m_wake.notify_all();
        drain();
        std::unique_lock<std::mutex> lock(m_mutex);
        // No helper joins once the run is closed; those inside finish first.
        m_open = false;
        m_done.wait(lock, [this] { return m_active == 0; });
        m_work = nullptr;
        for (std::exception_ptr& error : m_errors) {
            if (error) {
                std::exception_ptr first = error;
                m_errors.clear();
                std::rethrow_exception(first);
            }
        }
        return true;
    }

private:
    Pool() : m_owner(::getpid()) {}

    void startHelpers(std::size_t wanted)
    {
        wanted = std::min(wanted, parallelThreads() - 1);
        try {
            while (m_helpers.size() < wanted) {
                m_helpers.emplace_back([this] { helperLoop(); });
            }
        } catch (const std::system_error&) {
            // Fewer helpers, or none: the calling thread makes up for them.
        }
    }

    void helperLoop()
    {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_generation != seen; });
            seen = m_generation;
            if (!m_open) {
                continue;
            }
            ++m_active;
            lock.unlock();
            drain();
            lock.lock();
            if (--m_active == 0) {
                m_done.notify_all();
            }
        }
    }

    void drain()
    {
        t_inRun = true;
        struct Leave {
            ~Leave() { t_inRun = false; }
        } leave;
        for (std::size_t index = m_next++; index < m_count; index = m_next++) {
            try {
                (*m_work)(index);
            } catch (...) {
                m_errors[index] = std::current_exception();
            }
        }
    }

    const pid_t m_owner;
    std::mutex m_running;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<std::thread> m_helpers;
    const std::function<void(std::size_t)>* m_work = nullptr;
    std::size_t m_count = 0;
    std::atomic<std::size_t> m_next{0};
    std::vector<std::exception_ptr> m_errors;
    std::size_t m_active = 0;
    std::uint64_t m_generation = 0;
    bool m_open = false;
};

}  // namespace

std::size_t parallelThreads()
{
    static const std::size_t threads = std::min(usableProcessors(), MOST_PARALLEL_THREADS);
    return threads;
}

void runParallel(std::size_t count, const std::function<void(std::size_t)>& work)
{
    if (count == 0) {
        return;
    }
    if (count > 1 && Pool::get().run(count, work)) {
        return;
    }
    std::exception_ptr first;
    for (std::size_t index = 0; index < count; ++index) {
        try {
            work(index);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

std::size_t usableProcessors()
{
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (::sched_getaffinity(0, sizeof(usable), &usable) != 0) {
        return 1;
    }
    return static_cast<std::size_t>(std::max(CPU_COUNT(&usable), 1));
}

}  // namespace vd
