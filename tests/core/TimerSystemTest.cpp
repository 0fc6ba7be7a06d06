/*
 * Checks TimerSystem by feeding it frame times in milliseconds and watching which Python callables
 * fire. Callbacks made by the fixture append their name to a Python list, which the tests read
 * back in C++ to see what fired and in which order. Time moves only through update(), so how late
 * a timer fires follows from the frame times alone. Two tests hand the timer system to a script,
 * so that callbacks change it while it is firing them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/core/TimerSystem.h"

namespace bp = boost::python;
using vd::TimerSystem;
using vd::test::runScript;

namespace {

// Script callables that record their name into `fired` when called.
class TimerSystemTest : public testing::Test {
protected:
    void SetUp() override
    {
        ns = runScript(
            "fired = []\n"
            "def named(name):\n"
            "    def call():\n"
            "        fired.append(name)\n"
            "    return call\n");
    }

    bp::object named(const std::string& name) { return ns["named"](name); }

    std::vector<std::string> fired() const
    {
        std::vector<std::string> names;
        bp::list list(ns["fired"]);
        for (bp::ssize_t index = 0; index < bp::len(list); ++index) {
            names.push_back(bp::extract<std::string>(list[index]));
        }
        return names;
    }

    // Updates until the first update after which `name` has fired; its 1-based number.
    int updatesUntil(TimerSystem& timers, const std::string& name, std::uint32_t frameTime, int limit = 10000)
    {
        // Names stay in the list, so a name that fired before the call makes this return 1; a
        // caller that reuses a name must empty the list first. Running out of updates returns -1.
        for (int update = 1; update <= limit; ++update) {
            timers.update(frameTime);
            std::vector<std::string> names = fired();
            if (std::find(names.begin(), names.end(), name) != names.end()) {
                return update;
            }
        }
        return -1;
    }

    // Callbacks look up `fired` here by name when they run, so putting another list under that key
    // also redirects callbacks made earlier.
    bp::dict ns;
    TimerSystem timers;
};

}  // namespace

TEST_F(TimerSystemTest, IdsAndPrecision)
{
    // 4999 is filed as fine and 5000 as coarse; the third argument keeps even a 5000 timer fine.
    EXPECT_EQ(timers.add(4999, named("a")), 0u);
    EXPECT_EQ(timers.add(5000, named("b")), 1u);
    EXPECT_EQ(timers.add(5000, named("c"), true), 2u);
    EXPECT_TRUE(timers.isFine(0));
    EXPECT_TRUE(timers.isCoarse(1));
    EXPECT_TRUE(timers.isFine(2));
}

TEST_F(TimerSystemTest, IdsSkipLiveTimersAndNeverUseTheLastNumber)
{
    timers.add(100, named("zero"));
    timers.setNextId(4294967294u);
    EXPECT_EQ(timers.add(100, named("a")), 4294967294u);
    // 4294967295 is never handed out and 0 is held: the search moves on to 1.
    EXPECT_EQ(timers.add(100, named("b")), 1u);
    EXPECT_EQ(timers.getNextId(), 2u);
}

TEST_F(TimerSystemTest, FiresInTheFirstUpdateThatReachesItsTime)
{
    // Six updates count 96, still short of 100; the seventh passes it.
    timers.add(100, named("t"));
    EXPECT_EQ(updatesUntil(timers, "t", 16), 7);  // counted 112
    timers.add(0, named("zero"));
    EXPECT_EQ(updatesUntil(timers, "zero", 16), 1);
}

TEST_F(TimerSystemTest, RemainingTime)
{
    std::uint32_t id = timers.add(300, named("t"));
    EXPECT_EQ(timers.getTime(id), 300u);
    timers.update(16);
    EXPECT_EQ(timers.getTime(id), 284u);
    // An id without a timer reads 0, which other tests use to see that a timer is gone.
    EXPECT_EQ(timers.getTime(999), 0u);
}

TEST_F(TimerSystemTest, DueTogetherFireInIdOrderAndAreRemoved)
{
    timers.add(50, named("first"));
    timers.add(10, named("second"));
    // Both are due at 60. The one with the longer delay still fires first, because its id is
    // lower.
    timers.update(60);
    EXPECT_EQ(fired(), (std::vector<std::string>{"first", "second"}));
    timers.update(60);
    EXPECT_EQ(fired().size(), 2u);
}

TEST_F(TimerSystemTest, FailingCallbackIsLoggedOnceAndRemoved)
{
    bp::object failing = bp::eval("lambda: 1 / 0");
    std::uint32_t id = timers.add(10, failing);
    timers.add(10, named("after"));
    vd::test::LogCapture log;
    timers.update(10);
    // This second update would log again if the failing timer had stayed.
    timers.update(10);
    auto records = log.find("Python error occured during callback invocation: ");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log4cplus::WARN_LOG_LEVEL);
    EXPECT_NE(records[0].message.find("ZeroDivisionError"), std::string::npos);
    EXPECT_EQ(timers.getTime(id), 0u);
    EXPECT_EQ(fired(), (std::vector<std::string>{"after"}));
}

TEST_F(TimerSystemTest, CancelAndClear)
{
    std::uint32_t fine = timers.add(10, named("fine"));
    std::uint32_t coarse = timers.add(6000, named("coarse"));
    timers.cancel(12345);
    timers.cancel(fine);
    EXPECT_EQ(timers.getTime(fine), 0u);
    EXPECT_EQ(timers.getTime(coarse), 6000u);
    timers.clear();
    EXPECT_EQ(timers.getTime(coarse), 0u);
    EXPECT_EQ(timers.add(10, named("again")), 0u);
    // 10000 is past both cleared delays, 10 and 6000, so either would show in the list had it
    // stayed.
    timers.update(10000);
    EXPECT_EQ(fired(), (std::vector<std::string>{"again"}));
}

TEST_F(TimerSystemTest, ChangesMadeByCallbacksDuringAPass)
{
    // The first callback adds a timer (counted from the next update) and cancels the
    // second, which still fires in this pass.
    bp::dict script = runScript(
        "fired = []\n"
        "def first():\n"
        "    fired.append('first')\n"
        "    timers.add(0, lambda: fired.append('added'))\n"
        "    timers.cancel(1)\n");
    // The script finds `timers` as a global when its callback runs, so it must be set before the
    // update. bp::ptr passes the fixture's object without copying or owning it.
    script["timers"] = bp::object(bp::ptr(&timers));
    // One shared list keeps the script's names and those of named() in a single firing order.
    ns["fired"] = script["fired"];
    EXPECT_EQ(timers.add(5, script["first"]), 0u);
    EXPECT_EQ(timers.add(5, named("second")), 1u);
    timers.update(5);
    EXPECT_EQ(fired(), (std::vector<std::string>{"first", "second"}));
    timers.update(1);
    EXPECT_EQ(fired(), (std::vector<std::string>{"first", "second", "added"}));
}

TEST_F(TimerSystemTest, TimerAddedAfterClearInACallbackSurvivesThePass)
{
    // The new timer is handed the id of the timer that fired.
    bp::dict script = runScript(
        "def restart():\n"
        "    timers.clear()\n"
        "    timers.add(100, lambda: None)\n");
    script["timers"] = bp::object(bp::ptr(&timers));
    EXPECT_EQ(timers.add(10, script["restart"]), 0u);
    timers.update(10);
    // Exactly 100 shows two things: the end of the pass did not remove the new timer under the
    // reused id 0, and the 10 of that update was not counted against it.
    EXPECT_EQ(timers.getTime(0), 100u);
}

TEST_F(TimerSystemTest, CoarseTimersAreNeverEarlyAndAtMostASecondLate)
{
    struct Case {
        std::uint32_t delay;
        std::uint32_t frameTime;
        std::uint32_t warmUp;  // time updated before the timer is added
    };
    for (Case c : std::vector<Case>{{5000, 16, 0}, {5000, 16, 700}, {7321, 33, 999}, {9000, 1, 0}, {5000, 250, 1250}}) {
        TimerSystem coarse;
        // Warm-up runs in whole frames and can overshoot: 700 at 16 a frame takes 44 updates and
        // counts 704.
        for (std::uint32_t t = 0; t < c.warmUp; t += c.frameTime) {
            coarse.update(c.frameTime);
        }
        coarse.add(c.delay, named("coarse"));
        // Each case reuses the name, so without a fresh list the second case would end after one
        // update.
        ns["fired"] = bp::list();
        // 9000 in steps of 1 may take up to 10001 updates, which is more than the default limit.
        int updates = updatesUntil(coarse, "coarse", c.frameTime, 20000);
        std::uint32_t counted = updates * c.frameTime;
        EXPECT_GE(counted, c.delay) << c.delay << " " << c.frameTime << " " << c.warmUp;
        // A -1 from updatesUntil becomes a huge unsigned count, so it passes the lower bound and
        // fails here.
        EXPECT_LE(counted, c.delay + 1000 + c.frameTime) << c.delay << " " << c.frameTime << " " << c.warmUp;
    }
}
