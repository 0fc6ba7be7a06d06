/*
 * Crashes child processes on purpose and reads the dump file they leave in the working directory.
 * Each test installs the handler and dies inside EXPECT_EXIT; the parent then checks the signal
 * and the text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "CrashDump.h"

namespace {

std::string readDump()
{
    // A missing file gives an empty string, so the substring checks fail without an extra test for
    // existence.
    std::ifstream in("vorn.dmp");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A page that may not be touched: address 0 is not reliably unmapped everywhere.
void* forbiddenPage()
{
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page;
}

// The volatile store cannot be optimised away, and noinline keeps the crash in a function of its
// own.
__attribute__((noinline)) void crashHere()
{
    *static_cast<volatile int*>(forbiddenPage()) = 1;
}

[[noreturn]] void escape()
{
    try {
        // terminate() is called while the exception is still being handled, so its type and text
        // can be reported. Left to escape, it would be caught by GoogleTest.
        throw std::runtime_error("escaped the main loop");
    } catch (...) {
        std::terminate();
    }
}

}  // namespace

class CrashDumpDeathTest : public testing::Test {
protected:
    void SetUp() override
    {
        // In this style the child runs the test again from its start, SetUp included.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        std::remove("vorn.dmp");
    }
};

TEST_F(CrashDumpDeathTest, SegfaultWritesDumpWithStack)
{
    EXPECT_EXIT(
        {
            vd::installCrashDump();
            crashHere();
        },
        testing::KilledBySignal(SIGSEGV), "");
    std::string dump = readDump();
    EXPECT_THAT(dump, testing::HasSubstr("signal: 11 (SEGV)"));
    EXPECT_THAT(dump, testing::ContainsRegex("address: 0x[1-9a-f][0-9a-f]*\n"));
    EXPECT_THAT(dump, testing::HasSubstr("stack:\n"));
    // Exported symbols name the frames.
    EXPECT_THAT(dump, testing::HasSubstr("SegfaultWritesDumpWithStack"));

    struct stat info {};
    ASSERT_EQ(stat("vorn.dmp", &info), 0);
    // The mask drops the file type bits; only the owner may read or write the dump.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(CrashDumpDeathTest, UncaughtExceptionReplacesTheDump)
{
    {
        std::ofstream old("vorn.dmp");
        old << "an earlier crash";
    }
    EXPECT_EXIT(
        {
            vd::installCrashDump();
            escape();
        },
        testing::KilledBySignal(SIGABRT), "");
    std::string dump = readDump();
    EXPECT_THAT(dump, testing::HasSubstr("terminate: std::runtime_error: escaped the main loop"));
    EXPECT_THAT(dump, testing::Not(testing::HasSubstr("an earlier crash")));
}
