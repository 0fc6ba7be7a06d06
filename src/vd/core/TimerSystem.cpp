/*
 * Counts one-shot script timers forward by game time and calls each callback once its time is
 * reached. Precise or short timers are counted in every update; the others only in passes at least
 * COARSE_PERIOD apart. Both maps share one id space, so searching and cancelling by id try both.
 * An update first gathers the timers to count, then runs callbacks, and erases the fired timers at
 * the end.
 */
#include "vd/core/TimerSystem.h"

#include <algorithm>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

namespace {
constexpr std::uint32_t NO_ID = 4294967295u;
}

std::uint32_t TimerSystem::takeId()
{
    // Ids still held by a running timer are skipped. After 4294967294 the counter goes on at 0,
    // passing over NO_ID.
    for (;;) {
        std::uint32_t candidate = m_nextId;
        m_nextId = m_nextId + 1 == NO_ID ? 0 : m_nextId + 1;
        if (!m_fineTimers.count(candidate) && !m_coarseTimers.count(candidate)) {
            return candidate;
        }
    }
}

std::uint32_t TimerSystem::add(std::uint32_t time, bp::object callback, bool isPrecise)
{
    auto info = boost::make_shared<CallbackInfo>();
    info->time = time;
    info->callback = callback;
    info->addedAt = m_runningTotal;
    std::uint32_t id = takeId();
    // A time of 5000 goes to the coarse map and 4999 to the fine one; isPrecise keeps a timer of
    // any length fine.
    if (!isPrecise && time >= COARSE_THRESHOLD) {
        m_coarseTimers[id] = info;
    } else {
        m_fineTimers[id] = info;
    }
    return id;
}

const CallbackInfo* TimerSystem::find(std::uint32_t id) const
{
    for (const TimerMap* timers : {&m_coarseTimers, &m_fineTimers}) {
        auto found = timers->find(id);
        if (found != timers->end()) {
            return found->second.get();
        }
    }
    return nullptr;
}

std::uint32_t TimerSystem::getTime(std::uint32_t id) const
{
    // A coarse timer's elapsed moves only in a coarse pass, so its remaining time can read too
    // high in between. An unknown id gives 0, like a timer that is due.
    const CallbackInfo* info = find(id);
    // A timer asked about during the pass that fires it has no time left.
    return info && info->elapsed < info->time ? info->time - info->elapsed : 0;
}

void TimerSystem::cancel(std::uint32_t id)
{
    m_coarseTimers.erase(id);
    m_fineTimers.erase(id);
}

void TimerSystem::add(boost::shared_ptr<Entity>) {}

void TimerSystem::update(std::uint32_t frameTime)
{
    struct Entry {
        boost::shared_ptr<CallbackInfo> info;
        std::uint32_t advance;
    };
    // The pass holds its own shared pointers, so a callback may add, cancel or clear timers
    // without disturbing the loop. A timer added by a callback is first counted in a later update.
    util::Map<std::uint32_t, Entry> pass;
    for (const auto& [id, info] : m_fineTimers) {
        pass.emplace(id, Entry{info, frameTime});
    }

    m_runningTotal += frameTime;
    // Unsigned subtraction keeps the difference right when the running total wraps.
    std::uint32_t sinceCoarsePass = m_runningTotal - m_lastCoarsePass;
    if (sinceCoarsePass >= COARSE_PERIOD) {
        for (const auto& [id, info] : m_coarseTimers) {
            // Only the time the timer has existed for counts.
            std::uint32_t advance = std::min(sinceCoarsePass, m_runningTotal - info->addedAt);
            // Last pass at 1000, timer added at 1600, total now 2000: it advances by min(1000,
            // 400) = 400.
            pass.emplace(id, Entry{info, advance});
        }
        m_lastCoarsePass = m_runningTotal;
    }

    std::vector<std::pair<std::uint32_t, boost::shared_ptr<CallbackInfo>>> fired;
    for (auto& [id, entry] : pass) {
        CallbackInfo& info = *entry.info;
        // Saturates: a timer never wraps back below its time.
        info.elapsed = info.elapsed > NO_ID - entry.advance ? NO_ID : info.elapsed + entry.advance;
        if (info.elapsed < info.time) {
            continue;
        }
        try {
            info.callback();
        } catch (const bp::error_already_set&) {
            VD_WARN("Python error occured during callback invocation: " << getPythonError());
        }
        // Reached after a script error too, so a failing callback is not tried again.
        fired.emplace_back(id, entry.info);
    }

    // A callback may have cleared the timers and been handed a fired timer's id for a new
    // one: only the fired record itself is removed.
    for (const auto& [id, info] : fired) {
        for (TimerMap* timers : {&m_coarseTimers, &m_fineTimers}) {
            auto found = timers->find(id);
            if (found != timers->end() && found->second == info) {
                timers->erase(found);
            }
        }
    }
}

void TimerSystem::clear()
{
    m_coarseTimers.clear();
    m_fineTimers.clear();
    // The running total is left alone: later timers take their addedAt from it.
    m_nextId = 0;
}

void exportTimerSystem()
{
    // Picks the timer overload; add also names the entity hook.
    std::uint32_t (TimerSystem::*addTimer)(std::uint32_t, bp::object, bool) = &TimerSystem::add;
    bp::class_<TimerSystem, boost::shared_ptr<TimerSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "TimerSystem", bp::no_init)
        .def("add", addTimer, (bp::arg("time"), bp::arg("callback"), bp::arg("isPrecise") = false))
        .def("getTime", &TimerSystem::getTime)
        .def("cancel", &TimerSystem::cancel)
        .def("clear", &TimerSystem::clear)
        .def("update", &TimerSystem::update);
}

}  // namespace vd
