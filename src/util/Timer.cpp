/*
 * Counts a time down in 32-bit milliseconds, converts seconds, minutes and hours to milliseconds,
 * and binds both to Python. Sums and products are formed in a wider type and then brought back to
 * 32 bits in one of two ways: the countdown clamps, the conversions throw. update and -= share one
 * helper that stops at 0, because expiry is tested as remaining equal to 0 and a value that jumped
 * past it would be missed.
 */
#include "util/Timer.h"

#include <cmath>
#include <limits>

#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd::util {

namespace {

using Limits = std::numeric_limits<std::int32_t>;

// Sums beyond the 32-bit range stay at its ends instead of wrapping around.
std::int32_t saturate(std::int64_t value)
{
    if (value > Limits::max()) {
        return Limits::max();
    }
    if (value < Limits::min()) {
        return Limits::min();
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t countDown(std::int32_t remaining, std::int32_t by)
{
    // Widened first, since subtracting a negative amount can pass the 32-bit maximum.
    std::int64_t left = std::int64_t{remaining} - by;
    // With 10 left, a frame of 16 gives -6 and so 0; a frame of -5 gives 15.
    return left < 1 ? 0 : saturate(left);
}

std::int32_t checked(std::int64_t value)
{
    if (value > Limits::max()) {
        throw boost::numeric::positive_overflow();
    }
    if (value < Limits::min()) {
        throw boost::numeric::negative_overflow();
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t checked(long double value)
{
    // NaN compares false with both bounds, so it would slip past the range tests into a cast with
    // an undefined result. Infinities are caught by those tests.
    if (std::isnan(value)) {
        throw boost::numeric::bad_numeric_cast();
    }
    // Truncated before the range tests, so 2147483647.5 is still accepted as 2147483647.
    value = std::trunc(value);
    if (value > Limits::max()) {
        throw boost::numeric::positive_overflow();
    }
    if (value < Limits::min()) {
        throw boost::numeric::negative_overflow();
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

void Timer::reset(std::int32_t time)
{
    m_total = m_remaining = time > 0 ? time : 0;
}

void Timer::update(std::int32_t frameTime)
{
    m_remaining = countDown(m_remaining, frameTime);
}

float Timer::percentage() const
{
    // A timer that was never started would otherwise divide 0 by 0 and report NaN.
    if (m_total == 0) {
        return 0.0f;
    }
    return static_cast<float>(m_remaining) / static_cast<float>(m_total);
}

Timer& Timer::operator+=(std::int32_t time)
{
    // The total is not raised, so percentage can pass 1: a fresh timer of 1000 extended by 500
    // gives 1.5.
    m_remaining = saturate(std::int64_t{m_remaining} + time);
    return *this;
}

Timer& Timer::operator-=(std::int32_t time)
{
    m_remaining = countDown(m_remaining, time);
    return *this;
}

// The 64-bit product cannot overflow, so the range test sees the true value: 2147483 s fits,
// 2147484 s throws.
std::int32_t seconds(std::int32_t time) { return checked(std::int64_t{time} * 1000); }
std::int32_t minutes(std::int32_t time) { return checked(std::int64_t{time} * 60000); }
// 596 hours still fit (2145600000 ms); 597 throw.
std::int32_t hours(std::int32_t time) { return checked(std::int64_t{time} * 3600000); }

// The single-precision argument is widened before multiplying, so 1.5 s gives 1500.
std::int32_t seconds(float time) { return checked(static_cast<long double>(time) * 1000); }
std::int32_t minutes(float time) { return checked(static_cast<long double>(time) * 60000); }
std::int32_t hours(float time) { return checked(static_cast<long double>(time) * 3600000); }

}  // namespace vd::util

namespace vd {

namespace {

using util::Timer;

// Scripts get the changed timer back as a copy, as the engine always gave it.
Timer addTime(Timer& timer, std::int32_t time)
{
    // Python binds the left-hand name to the returned copy, so other references to the old timer
    // count separately from then on.
    return timer += time;
}

Timer takeTime(Timer& timer, std::int32_t time)
{
    return timer -= time;
}

// The parameter types pick the overload, which is why one overloaded name can be passed for both
// arguments.
template <std::int32_t (*Whole)(std::int32_t), std::int32_t (*Real)(float)>
void defConversion(const char* name)
{
    // Overloads are tried newest first: whole numbers must not become reals.
    bp::def(name, Real, bp::arg("time"));
    bp::def(name, Whole, bp::arg("time"));
}

}  // namespace

void exportTimer()
{
    bp::class_<Timer>("Timer")
        .def(bp::init<std::int32_t>(bp::arg("time")))
        .def("reset", &Timer::reset, (bp::arg("time") = 0))
        .def("update", &Timer::update, bp::arg("frameTime"))
        .def("expired", &Timer::expired)
        .def("remaining", &Timer::remaining)
        .def("total", &Timer::total)
        .def("percentage", &Timer::percentage)
        .def("__iadd__", &addTime)
        .def("__isub__", &takeTime);

    defConversion<&util::seconds, &util::seconds>("seconds");
    defConversion<&util::minutes, &util::minutes>("minutes");
    defConversion<&util::hours, &util::hours>("hours");
}

}  // namespace vd
