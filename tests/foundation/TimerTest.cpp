/*
 * Pins down a countdown in 32-bit milliseconds at its limits: it runs down to zero and no further,
 * takes added time beyond its starting total, and saturates at the largest int instead of
 * wrapping. One table drives update and the subtraction operator through the same inputs, so the
 * two must agree. The unit conversions must truncate toward zero and throw when a result does not
 * fit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <boost/numeric/conversion/converter_policies.hpp>

#include "util/Timer.h"

using vd::util::Timer;

TEST(Timer, UpdateCountsDownAndStopsAtZero)
{
    struct Case {
        std::int32_t start;
        std::int32_t frame;
        std::int32_t remaining;
    };
    const Case cases[] = {
        {100, 30, 70},
        {100, 100, 0},   // exactly the rest
        {100, 250, 0},   // never negative
        {0, 0, 0},
        {100, -50, 150},  // a negative frame time adds time
        {-5, 0, 0},       // below 1 counts as expired
        {-5, -10, 5},
        {std::numeric_limits<std::int32_t>::max(), -1, std::numeric_limits<std::int32_t>::max()},
        {-5, std::numeric_limits<std::int32_t>::max(), 0},
    };
    // The rows at the int limits overflow in plain 32-bit arithmetic: -5 - 2147483647 lies below
    // the smallest int, and the largest int minus -1 lies above it.
    for (const Case& c : cases) {
        Timer timer(c.start);
        timer.update(c.frame);
        EXPECT_EQ(timer.remaining(), c.remaining) << c.start << " - " << c.frame;
        EXPECT_EQ(timer.total(), c.start);
        Timer viaOperator(c.start);
        viaOperator -= c.frame;
        EXPECT_EQ(viaOperator.remaining(), c.remaining) << c.start << " -= " << c.frame;
    }
}

TEST(Timer, ResetAndConstruction)
{
    Timer fresh;
    EXPECT_TRUE(fresh.expired());
    // With a total of 0 the share left must come out as 0, not as the NaN of 0/0.
    EXPECT_EQ(fresh.percentage(), 0.0f);

    // The constructor keeps a negative start as it is and the timer is not expired, while
    // reset(-5) stores 0.
    Timer negative(-5);
    EXPECT_EQ(negative.total(), -5);
    EXPECT_FALSE(negative.expired());
    negative.reset(-5);
    EXPECT_EQ(negative.total(), 0);
    EXPECT_TRUE(negative.expired());

    Timer timer;
    timer.reset(4000);
    EXPECT_EQ(timer.percentage(), 1.0f);
    timer.update(1000);
    EXPECT_FLOAT_EQ(timer.percentage(), 0.75f);
    timer.reset();
    EXPECT_TRUE(timer.expired());
    EXPECT_EQ(timer.total(), 0);
}

TEST(Timer, AddingTimeHasNoUpperLimitButDoesNotWrap)
{
    Timer timer(1000);
    timer.update(2000);
    // The update stopped at 0, so this gives 500 and not 1000 - 2000 + 500 = -500.
    timer += 500;
    EXPECT_FALSE(timer.expired());
    EXPECT_EQ(timer.remaining(), 500);
    EXPECT_EQ(timer.total(), 1000);
    timer += 1000;
    EXPECT_GT(timer.percentage(), 1.0f);
    timer += std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(timer.remaining(), std::numeric_limits<std::int32_t>::max());
}

TEST(Timer, Conversions)
{
    EXPECT_EQ(vd::util::seconds(2), 2000);
    EXPECT_EQ(vd::util::seconds(1.5f), 1500);
    EXPECT_EQ(vd::util::seconds(-0.0015f), -1);
    EXPECT_EQ(vd::util::minutes(0.5f), 30000);
    EXPECT_EQ(vd::util::hours(1), 3600000);
    EXPECT_EQ(vd::util::hours(-0.9999f), -3599639);  // the float is -0.99989998...
    // Results beyond 32 bits are refused instead of wrapping.
    EXPECT_THROW(vd::util::seconds(3000000), boost::numeric::bad_numeric_cast);
    EXPECT_THROW(vd::util::hours(-1000.0f), boost::numeric::bad_numeric_cast);
    EXPECT_THROW(vd::util::minutes(std::numeric_limits<float>::quiet_NaN()), boost::numeric::bad_numeric_cast);
    EXPECT_THROW(vd::util::minutes(std::numeric_limits<float>::infinity()), boost::numeric::bad_numeric_cast);
}
