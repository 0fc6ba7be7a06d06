/*
 * Checks how a pending Python error becomes text or a log record, and the attribute helpers that
 * raise or swallow such errors. Tests leave an error pending, through a script or PyErr_SetString,
 * and then call the function under test, which reads the error and clears it. The pending error is
 * state shared by the whole interpreter, so many tests end by checking that none is left.
 */
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptErrorText.h"

namespace bp = boost::python;
using vd::test::LogCapture;
using vd::test::runScript;

namespace {

// Catching the C++ exception doesn't clear the Python error, which stays pending for the caller to
// fetch. A caller that doesn't take it would pass it on to the next test.
void raiseIn(const std::string& code)
{
    try {
        runScript(code);
    } catch (const bp::error_already_set&) {
        return;
    }
    FAIL() << "script did not raise";
}

}  // namespace

TEST(ScriptError, TextHasTypeValueAndTraceback)
{
    raiseIn("def f():\n    raise ValueError('bad')\nf()\n");
    std::string text = vd::getPythonError();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("<class 'ValueError'>: bad: ", 0), 0u) << text;
    EXPECT_NE(text.find("in f\n"), std::string::npos) << text;
    // format_tb entries end in a newline and are joined by one: an empty line between.
    EXPECT_NE(text.find("\n\n"), std::string::npos) << text;
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

// A modder reads the type, the message and the place: a syntax error's own, else the
// innermost frame's, relative to the working folder when below it.
TEST(ScriptError, DescriptionNamesTheTypeTheMessageAndThePlace)
{
    // The expected texts are built from the working folder, so the test doesn't depend on where it
    // is run.
    const std::string here = boost::filesystem::current_path().string();
    struct Case {
        std::string code;
        std::string text;
    };
    const Case cases[] = {
        {"exec(compile('x = (\\n', '/elsewhere/a.py', 'exec'))", "SyntaxError: '(' was never closed (/elsewhere/a.py, line 1)"},
        {"exec(compile('\\nx = (\\n', '" + here + "/mods/b/c.py', 'exec'))",
         "SyntaxError: '(' was never closed (mods/b/c.py, line 2)"},
        // The folder's name alone is no prefix of another folder's.
        {"exec(compile('x = (\\n', '" + here + "x/c.py', 'exec'))", "SyntaxError: '(' was never closed (" + here + "x/c.py, line 1)"},
        {"exec(compile('def f():\\n    raise ValueError(\\'bad\\')\\nf()\\n', 'mods/x.py', 'exec'))",
         "ValueError: bad (mods/x.py, line 2)"},
    };
    for (const Case& c : cases) {
        raiseIn(c.code);
        EXPECT_EQ(vd::describePythonError(), c.text) << c.code;
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
    // Raised by native code, without a frame of a script.
    PyErr_SetString(PyExc_RuntimeError, "plain message");
    EXPECT_EQ(vd::describePythonError(), "RuntimeError: plain message");
    // The call before took the error, so nothing is pending and the fixed text comes back.
    EXPECT_EQ(vd::describePythonError(), "Unfetchable Python error");
}

TEST(ScriptError, PlainNativeMessageAndNothingPending)
{
    PyErr_SetString(PyExc_RuntimeError, "plain message");
    EXPECT_EQ(vd::getPythonError(), "<class 'RuntimeError'>: plain message");
    EXPECT_EQ(vd::getPythonError(), "Unfetchable Python error");
}

TEST(ScriptError, UnprintableValueStillGivesText)
{
    // Turning this value into text raises a second error. The function must replace the text and
    // clear that error too.
    raiseIn("class E(Exception):\n    def __str__(self):\n        raise RuntimeError('no')\nraise E()\n");
    std::string text = vd::getPythonError();
    EXPECT_NE(text.find(": Unparseable Python error: "), std::string::npos) << text;
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST(ScriptError, LogPythonErrorWritesOneErrorRecord)
{
    LogCapture log;
    // The value is taken as it is pending: a plain message, not a normalised KeyError.
    PyErr_SetString(PyExc_KeyError, "k");
    vd::logPythonError("Error invoking event");
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, log4cplus::ERROR_LOG_LEVEL);
    // A normalised KeyError would show its key in quotes, as 'k'; the bare k shows that the
    // pending value was used as it stood.
    EXPECT_EQ(log.records()[0].message, "Error invoking event: <class 'KeyError'>: k");
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST(ScriptError, LogPythonErrorWithErrorDisabledStillTakesTheError)
{
    LogCapture log;
    auto& logger = vd::mainLogger();
    auto saved = logger.getLogLevel();
    // With the threshold at FATAL an ERROR record is dropped. The logger is shared with other
    // tests, so the old level is put back before the checks.
    logger.setLogLevel(log4cplus::FATAL_LOG_LEVEL);
    PyErr_SetString(PyExc_ValueError, "x");
    vd::logPythonError("Error invoking event");
    logger.setLogLevel(saved);
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST(ScriptError, HasattrTreatsErrorsAsMissing)
{
    bp::dict ns = runScript(
        "class A:\n"
        "    x = 1\n"
        "    @property\n"
        "    def broken(self):\n"
        "        raise RuntimeError('boom')\n"
        "a = A()\n");
    EXPECT_TRUE(vd::hasattr(ns["a"], "x"));
    EXPECT_FALSE(vd::hasattr(ns["a"], "y"));
    // Python's own hasattr hides only AttributeError and would let this RuntimeError through; the
    // helper answers false and clears it.
    EXPECT_FALSE(vd::hasattr(ns["a"], "broken"));
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST(ScriptError, SetattrGuards)
{
    bp::dict ns = runScript("class Thing:\n    def __str__(self):\n        return 'thing'\nt = Thing()\nt.present = 1\n");
    bp::object t = ns["t"];

    vd::strictSetattr(t, "present", bp::object(2));
    EXPECT_EQ(bp::extract<int>(t.attr("present"))(), 2);

    try {
        vd::strictSetattr(t, "absent", bp::object(3));
        FAIL() << "no TypeError";
    } catch (const bp::error_already_set&) {
        // This has to come before getPythonError, which clears the error it looks at.
        EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
        std::string text = vd::getPythonError();
        EXPECT_NE(text.find("Tried to set an invalid attribute (absent) on thing of type Thing"), std::string::npos) << text;
    }
    EXPECT_FALSE(vd::hasattr(t, "absent"));

    // The last argument turns the strict check on: false may create an attribute, true refuses one
    // that doesn't exist yet.
    vd::setattrChecked(t.ptr(), "fresh", bp::object(4), false);
    EXPECT_EQ(bp::extract<int>(t.attr("fresh"))(), 4);
    EXPECT_THROW(vd::setattrChecked(t.ptr(), "other", bp::object(5), true), bp::error_already_set);
    // EXPECT_THROW catches only the C++ exception; the Python error is still pending and has to be
    // cleared by hand.
    PyErr_Clear();
}
