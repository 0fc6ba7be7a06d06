#pragma once

#include <cstdint>

namespace vd::util {

// A countdown in whole milliseconds. Its owner lowers it by each frame's time and
// polls expired(); nothing happens on expiry.
class Timer {
public:
    Timer() = default;
    // Taken unchanged, negative values included.
    explicit Timer(std::int32_t time) : m_total(time), m_remaining(time) {}

    // A time above 0 starts the timer; 0 or less leaves it expired.
    void reset(std::int32_t time = 0);
    // Counts down, stopping at 0; a negative frame time adds time.
    void update(std::int32_t frameTime);

    bool expired() const { return m_remaining == 0; }
    std::int32_t remaining() const { return m_remaining; }
    std::int32_t total() const { return m_total; }
    // remaining / total: 1 when just started, 0 when expired or never started.
    float percentage() const;

    // Extends the countdown with no upper limit; total stays.
    Timer& operator+=(std::int32_t time);
    // Shortens the countdown, stopping at 0.
    Timer& operator-=(std::int32_t time);

private:
    std::int32_t m_total = 0;
    std::int32_t m_remaining = 0;
};

// Whole milliseconds; the real forms truncate toward zero. A result outside the
// signed 32-bit range (or a non-finite time) throws boost::numeric::bad_numeric_cast.
std::int32_t seconds(std::int32_t time);
std::int32_t seconds(float time);
std::int32_t minutes(std::int32_t time);
std::int32_t minutes(float time);
std::int32_t hours(std::int32_t time);
std::int32_t hours(float time);

}  // namespace vd::util

namespace vd {

// vardo.util.Timer and the functions seconds, minutes and hours.
void exportTimer();

}  // namespace vd
