#pragma once

#include <cstdint>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Subsystem.h"

namespace vd {

// One one-shot timer.
struct CallbackInfo {
    std::uint32_t elapsed = 0;
    std::uint32_t time = 0;
    boost::python::object callback;
    // The timer system's running total when the timer was added; coarse timers count
    // from here, so a coarse pass never credits time from before the timer existed.
    std::uint32_t addedAt = 0;
};

// Runs script callables once after a number of milliseconds of game time.
class TimerSystem : public Subsystem {
public:
    using TimerMap = util::Map<std::uint32_t, boost::shared_ptr<CallbackInfo>>;

    // Timers at least this long may be coarse.
    static constexpr std::uint32_t COARSE_THRESHOLD = 5000;
    // Coarse timers are counted once this much time has been updated since their last pass.
    static constexpr std::uint32_t COARSE_PERIOD = 1000;

    TimerSystem() = default;

    std::uint32_t add(std::uint32_t time, boost::python::object callback, bool isPrecise = false);
    std::uint32_t getTime(std::uint32_t id) const;
    void cancel(std::uint32_t id);

    void add(boost::shared_ptr<Entity> entity) override;
    void update(std::uint32_t frameTime) override;
    void clear() override;

    // Where the search for the next free id starts.
    std::uint32_t getNextId() const { return m_nextId; }
    void setNextId(std::uint32_t id) { m_nextId = id; }
    bool isCoarse(std::uint32_t id) const { return m_coarseTimers.count(id) > 0; }
    bool isFine(std::uint32_t id) const { return m_fineTimers.count(id) > 0; }

private:
    std::uint32_t takeId();
    const CallbackInfo* find(std::uint32_t id) const;

    std::uint32_t m_nextId = 0;
    TimerMap m_fineTimers;
    TimerMap m_coarseTimers;
    std::uint32_t m_runningTotal = 0;
    std::uint32_t m_lastCoarsePass = 0;
};

template <>
struct SubsystemKey<TimerSystem> {
    static constexpr const char* value = "timer";
};

// Registers TimerSystem into the current scope.
void exportTimerSystem();

}  // namespace vd
