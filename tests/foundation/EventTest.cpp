/*
 * Checks that an event passes its C++ arguments to Python listeners with value and type intact,
 * calls them in the order they were added, and keeps going when one raises. Listeners are
 * functions from small scripts run by runScript, whose namespace the tests read back to see what
 * arrived. Invoking is synchronous, so results can be checked straight after invoke.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/foundation/Event.h"

namespace bp = boost::python;
using vd::test::LogCapture;
using vd::test::runScript;

namespace {

// A recorder: calls collects every call's positional arguments as a tuple.
bp::dict recorder()
{
    return runScript(
        "calls = []\n"
        "def record(*args):\n"
        "    calls.append(args)\n");
}

}  // namespace

TEST(Event, UnsignedValuesArriveWithTheirValue)
{
    bp::dict ns = recorder();
    vd::Event event;
    event.listen(ns["record"]);
    event.invoke(2147483647u);
    // 2^31 is the first value a signed 32-bit integer cannot hold; converted through one it would
    // arrive negative.
    event.invoke(2147483648u);
    event.invoke(4294967295u, 0u);
    bp::list calls(ns["calls"]);
    EXPECT_EQ(bp::extract<std::int64_t>(calls[0][0])(), 2147483647);
    EXPECT_EQ(bp::extract<std::int64_t>(calls[1][0])(), 2147483648);
    EXPECT_EQ(bp::extract<std::int64_t>(calls[2][0])(), 4294967295);
}

TEST(Event, TypedArgumentsBecomeScriptValues)
{
    bp::dict ns = recorder();
    vd::Event event;
    event.listen(ns["record"]);
    event.invoke(std::string("a\0b", 3), std::string("xyz"));
    event.invoke(true, false);
    event.invoke(-3, 4);
    event.invoke();
    bp::dict checks = runScript("");
    checks["calls"] = ns["calls"];
    // The separate type check is needed because True == 1 in Python, so the comparison alone would
    // accept integers.
    bp::exec("ok = calls == [('a\\x00b', 'xyz'), (True, False), (-3, 4), ()]\n"
             "ok = ok and type(calls[1][0]) is bool\n",
             checks, checks);
    EXPECT_TRUE(bp::extract<bool>(checks["ok"])());
}

TEST(Event, EventArgGoesByReference)
{
    bp::dict ns = runScript(
        "def power(arg):\n"
        "    arg.final = arg.start + 2\n"
        "def more(arg):\n"
        "    arg.final = arg.final * 10\n");
    vd::Event event;
    event.listen(ns["power"]);
    event.listen(ns["more"]);
    vd::EventArg arg{bp::object(5)};
    // Both listeners work on the same object: the first sets final to 5 + 2 = 7, the second makes
    // it 70.
    event.invoke(arg);
    EXPECT_EQ(bp::extract<int>(arg.start)(), 5);
    EXPECT_EQ(bp::extract<int>(arg.final)(), 70);
}

TEST(Event, FailingListenerIsLoggedAndTheOthersRun)
{
    bp::dict ns = runScript(
        "calls = []\n"
        "def bad(x):\n"
        "    raise ValueError('listener broke')\n"
        "def good(x):\n"
        "    calls.append(x)\n");
    vd::Event event;
    event.listen(ns["bad"]);
    event.listen(ns["good"]);
    LogCapture log;
    event.invoke(1);
    event.invoke(2);
    EXPECT_EQ(bp::len(ns["calls"]), 2);
    // A listener that raised stays registered, so the second invoke logs it again.
    EXPECT_EQ(event.size(), 2u);
    auto records = log.find("Error invoking event");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(records[0].message.rfind("Error invoking event: <class 'ValueError'>: listener broke", 0), 0u)
        << records[0].message;
    // A Python error left set would surface in some later, unrelated call.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST(Event, CopiesShareListenersButNotTheList)
{
    bp::dict ns = recorder();
    vd::Event event;
    event.listen(ns["record"]);
    vd::Event copy = event;
    copy.clear();
    event.invoke(1);
    EXPECT_EQ(bp::len(ns["calls"]), 1);
    EXPECT_TRUE(copy.empty());
}
