/*
 * Checks what exceptions carry besides their type, namely throw location, attached details and a
 * bounded stack, and how stack frames, function names, refusals and failed assertions are turned
 * into text. Deep recursion provides stacks longer than the limits. Failed assertions end the
 * process, so those tests run in a child whose exit code and stderr the parent inspects.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include <boost/exception/get_error_info.hpp>
#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>

#include "support/LogCapture.h"
#include "util/KeyError.h"
#include "vd/foundation/Assert.h"
#include "vd/foundation/Exception.h"

namespace {

// Not a tail call, so every level keeps its frame.
int recurse(int depth)
{
    if (depth == 0) {
        try {
            BOOST_THROW_EXCEPTION(vd::BasicException() << boost::errinfo_api_function("File::open"));
        } catch (const vd::BasicException& e) {
            // The handler knows only BasicException; the stack sits in another base of the thrown
            // object, which dynamic_cast reaches sideways.
            return static_cast<int>(dynamic_cast<const boost::backtrace&>(e).stack_size());
        }
    }
    volatile int inner = recurse(depth - 1);
    return inner;
}

}  // namespace

TEST(Exception, CarriesLocationInformationAndStack)
{
    try {
        BOOST_THROW_EXCEPTION(vd::FileNotFound() << boost::errinfo_file_name("worlds/x/data"));
    } catch (const vd::BasicException& e) {
        EXPECT_EQ(*boost::get_error_info<boost::errinfo_file_name>(e), "worlds/x/data");
        EXPECT_NE(boost::get_error_info<boost::throw_file>(e), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
        // A detail that was never attached comes back as a null pointer, so it has to be checked
        // before use.
        EXPECT_EQ(boost::get_error_info<boost::errinfo_api_function>(e), nullptr);
        std::ostringstream stack;
        vd::writeStackTrace(e, stack);
        EXPECT_FALSE(stack.str().empty());
    }
}

TEST(Exception, StackKeepsAtMost32Frames)
{
    EXPECT_EQ(recurse(60), 32);
    boost::backtrace shallow(4);
    EXPECT_LE(shallow.stack_size(), 4u);
}

TEST(Exception, CaptureStoresAtMost62)
{
    void* frames[100];
    std::function<size_t(int)> deep = [&](int n) -> size_t {
        return n == 0 ? vd::captureStackTrace(frames, 100) : deep(n - 1);
    };
    // There are over eighty frames and room for a hundred, so the 62 comes from the function's own
    // limit.
    EXPECT_EQ(deep(80), 62u);
}

TEST(Exception, KeyErrorCarriesTypedKey)
{
    try {
        BOOST_THROW_EXCEPTION(vd::util::KeyError() << vd::util::tag_key_info<std::string>("stone"));
    } catch (const vd::util::KeyError& e) {
        EXPECT_EQ(*boost::get_error_info<vd::util::tag_key_info<std::string>>(e), "stone");
        // The key's type is part of the tag: a key attached as a string is not found when asked
        // for as an int.
        EXPECT_EQ(boost::get_error_info<vd::util::tag_key_info<int>>(e), nullptr);
    }
}

TEST(Exception, FrameText)
{
    EXPECT_EQ(vd::getStackSymbol(nullptr), "");
    std::string unknown = vd::getStackSymbol(reinterpret_cast<void*>(0x10));
    // An address without a symbol still prints, as sixteen hex digits and question marks.
    EXPECT_EQ(unknown, "0000000000000010: ???");
    void* here = reinterpret_cast<void*>(&vd::getStackSymbol);
    // Four bytes into the function, so the text must name the function and the offset +0x4.
    std::string known = vd::getStackSymbol(static_cast<char*>(here) + 4);
    EXPECT_NE(known.find(": vd::getStackSymbol[abi:cxx11](void*) +0x4"), std::string::npos) << known;
}

TEST(Exception, QualifiedFunctionName)
{
    // The return type, the parameters and the template clause in brackets are dropped. The last
    // row shows why cutting at the first parenthesis is not enough: operator() has a pair in its
    // name.
    struct Case {
        const char* pretty;
        const char* name;
    } cases[] = {
        {"unsigned int vd::WeightedRandomGenerator::findIndex(float) const", "vd::WeightedRandomGenerator::findIndex"},
        {"void vd::setSingle(boost::python::api::object, const string&)", "vd::setSingle"},
        {"std::vector<int> vd::X<T>::get(int) [with T = int]", "vd::X<T>::get"},
        {"int main()", "main"},
        {"bool vd::Foo::operator()(int)", "vd::Foo::operator()"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vd::qualifiedFunctionName(c.pretty), c.name) << c.pretty;
    }
}

// A refusal quotes whatever it is given, but its record holds at most 4,096 bytes of it:
// a peer's name of a megabyte costs the log no more.
TEST(Exception, ARefusalsRecordIsCutAt4096Bytes)
{
    struct Case {
        std::size_t length;
        std::string expected;
    };
    // One row sits on the limit and stays whole; one byte more is cut and gains a note giving the
    // full length.
    const Case cases[] = {
        {4096, std::string(4096, 'x')},
        {4097, std::string(4096, 'x') + "... (4097 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        vd::test::LogCapture log;
        EXPECT_THROW(VD_REFUSE(vd::BasicException(), std::string(c.length, 'x')), vd::BasicException);
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].message, c.expected);
    }
}

// Records go to stderr in the death test's child, where the parent reads them.
void logToStderr()
{
    // The arguments choose stderr and flushing after each record, so that no record is lost when
    // the process exits.
    log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
    console->setLayout(std::make_unique<log4cplus::PatternLayout>("%p|%m|%L%n"));
    vd::mainLogger().removeAllAppenders();
    vd::mainLogger().addAppender(console);
}

namespace vd {
struct AssertSite {
    // The assertion fires when its condition is false, as with total 7. Being a member in a
    // namespace gives the Func record a qualified name to print.
    static void fail(int total) { ENGINE_ASSERT(total < 0, "Unexpectedly could not find a valid total (" << total << ")"); }
};
}  // namespace vd

TEST(EngineAssertDeathTest, SixFatalRecordsThenExitOne)
{
    // This style starts the test program afresh for the child instead of continuing from a fork,
    // which matters once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        logToStderr();
        vd::AssertSite::fail(7);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                "FATAL\\|Assert Error: \\|[0-9]+\n"
                "FATAL\\|Unexpectedly could not find a valid total \\(7\\)\\|[0-9]+\n"
                "FATAL\\|Line: [0-9]+\\|[0-9]+\n"
                "FATAL\\|File: tests/foundation/ExceptionTest.cpp\\|[0-9]+\n"
                "FATAL\\|Func: vd::AssertSite::fail\\|[0-9]+\n"
                "FATAL\\|Python: Unfetchable Python error\\|[0-9]+\n");
}

TEST(EngineAssertDeathTest, FatalDisabledStillExitsOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        logToStderr();
        vd::mainLogger().setLogLevel(log4cplus::OFF_LOG_LEVEL);
        vd::AssertSite::fail(1);
    };
    // With logging off nothing is printed, but the exit must not depend on the records being
    // written.
    EXPECT_EXIT(run(), testing::ExitedWithCode(1), testing::Not(testing::HasSubstr("FATAL")));
}
