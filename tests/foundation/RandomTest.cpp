/*
 * Checks seeded random draws, weighted picks and the Range types built on them. The pickers and
 * the random ranges draw from the one state behind Random's static calls, so tests that compare
 * draws seed it, or restore it, right before each sequence. Ranges are tested for interpolation,
 * for one draw per colour channel and for their byte layout in a DataStream. Bad input has three
 * outcomes here: a refusal that leaves the state alone, an exception after a log record, or the
 * end of the process.
 */
#include <gtest/gtest.h>

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>

#include "support/LogCapture.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/Range.h"

using vd::Random;
using vd::WeightedRandomGenerator;

namespace {

WeightedRandomGenerator withWeights(std::vector<std::uint32_t> weights)
{
    WeightedRandomGenerator picker;
    picker.setWeights(weights);
    return picker;
}

// A death test matches what the child process writes to stderr. The first flag sends the log
// there, the second flushes after each record so nothing is lost on exit, and the pattern gives
// lines such as "FATAL|message".
void logToStderr()
{
    log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
    console->setLayout(std::make_unique<log4cplus::PatternLayout>("%p|%m%n"));
    vd::mainLogger().removeAllAppenders();
    vd::mainLogger().addAppender(console);
}

}  // namespace

TEST(Random, WeightedDrawsAreTheIntegerDraw)
{
    // Totals are unsigned and drawn through the unsigned distribution; with weights of 1
    // the index is the drawn number, which must be the integer draw over the same range.
    Random::seed(99);
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) {
        expected.push_back(Random::get(999));
    }
    // The same seed again replays the sequence, so the picker has to use one draw per pick to stay
    // in step.
    Random::seed(99);
    WeightedRandomGenerator picker = withWeights(std::vector<std::uint32_t>(1000, 1));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(picker(), static_cast<std::size_t>(expected[i]));
    }
    // Sums past the int range still pick in proportion.
    WeightedRandomGenerator big = withWeights({3000000000u, 1000000000u});
    // The weights add up to 4000000000, above the largest int but still within 32 unsigned bits.
    // The second has a quarter of the total, so about 100 of 400 picks are expected, and the
    // bounds lie well clear of chance. The draws go on from the seed above, so the count repeats
    // from run to run.
    int second = 0;
    for (int i = 0; i < 400; ++i) {
        second += big() == 1 ? 1 : 0;
    }
    EXPECT_GT(second, 50);
    EXPECT_LT(second, 150);
}

TEST(Random, RangedPickOutsideTheWeightsLogsAndThrows)
{
    vd::test::LogCapture log;
    WeightedRandomGenerator picker = withWeights({1, 1});
    // Two weights have the indices 0 and 1, so an end of 2 is already outside.
    EXPECT_THROW(picker(1, 2), std::out_of_range);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, log4cplus::INFO_LOG_LEVEL);
    EXPECT_EQ(log.records()[0].message, "start: 1  end: 2");
    EXPECT_EQ(log.records()[0].file, "src/vd/foundation/Random.cpp");
}

TEST(RandomDeathTest, ZeroTotalEndsTheProcessFromEngineCode)
{
    // This style starts the test program afresh for the child instead of carrying on from a fork,
    // which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The log setup belongs inside the lambda: it then runs in the child alone and leaves this
    // process's appenders as they are.
    auto run = [] {
        logToStderr();
        withWeights({0, 0})();
    };
    // The target may be 0 or 4294967295, the value an unsigned 32-bit 0 - 1 wraps to. The middle
    // group lets other lines stand between the two fatal records.
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                "FATAL\\|Unexpectedly could not find a valid total \\(0\\) for target \\((0|4294967295)\\)\\.\n"
                "(.*\n)*FATAL\\|Func: vd::WeightedRandomGenerator::findIndex\n");
}

TEST(Random, StateTextRoundTripsAndBadTextIsRefused)
{
    Random::seed(1234);
    Random::get(100);
    // Taken after a draw, so the text has to record the position within the sequence and not just
    // the seed.
    std::string state = Random::getState();
    std::vector<int> draws;
    for (int i = 0; i < 700; ++i) {  // past the end of a block
        draws.push_back(Random::get(-50, 50));
    }
    ASSERT_TRUE(Random::setState(state));
    for (int draw : draws) {
        ASSERT_EQ(Random::get(-50, 50), draw);
    }
    std::string current = Random::getState();
    EXPECT_FALSE(Random::setState("1 2 3"));
    // As long as the text of 624 single digits below, but with its only space at position 1 it
    // holds two numbers. Length alone must not pass.
    EXPECT_FALSE(Random::setState(std::string(624 * 2, '0').replace(1, 1, " ")));
    std::string zeros;
    for (int i = 0; i < 624; ++i) {
        zeros += "0 ";
    }
    // The count is right this time; a state made of nothing but zeros is refused all the same.
    EXPECT_FALSE(Random::setState(zeros));
    EXPECT_EQ(Random::getState(), current);
}

TEST(Range, ColorChannelsKeepTheirLowEightBits)
{
    vd::Range<sf::Color> range(sf::Color(0, 0, 0, 0), sf::Color(200, 200, 200, 200));
    // 200 * 1.5 is 300, and 300 - 256 leaves 44. Below, 200 * -1 is -200, and -200 + 256 gives 56.
    // Values wrap and are not clamped to 0 or 255.
    EXPECT_EQ(range.get(1.5f), sf::Color(44, 44, 44, 44));
    EXPECT_EQ(range.get(-1.0f), sf::Color(56, 56, 56, 56));
    EXPECT_EQ(range.get(0.5f), sf::Color(100, 100, 100, 100));
}

TEST(Range, ColorDrawsOncePerChannel)
{
    vd::Range<sf::Color> range(sf::Color(0, 0, 0, 0), sf::Color(255, 255, 255, 255));
    Random::seed(5);
    float t[4];
    for (float& value : t) {
        value = Random::getFloat();
    }
    Random::seed(5);
    sf::Color color = range.getRandom();
    // Each channel uses its own draw, in the order r, g, b, a. One draw shared by the four, or
    // another order, would give a different colour.
    EXPECT_EQ(color, sf::Color(range.get(t[0]).r, range.get(t[1]).g, range.get(t[2]).b, range.get(t[3]).a));
}

namespace {

std::string bytesOf(const vd::DataStream& stream)
{
    return std::string(stream.data(), stream.size());
}

}  // namespace

TEST(Range, StreamForms)
{
    vd::DataStream stream;
    vd::Range<int>(-2, 1).write(stream);
    // The explicit length is needed because the literal contains zero bytes, which would otherwise
    // end the string.
    EXPECT_EQ(bytesOf(stream), std::string("\xFF\xFF\xFF\xFE\x00\x00\x00\x01", 8));
    stream.clear();
    vd::Range<float>(1.0f, -2.0f).write(stream);
    // Floats go lowest byte first, unlike the ints above: 1.0f is 0x3F800000 and is stored as 00
    // 00 80 3F.
    EXPECT_EQ(bytesOf(stream), std::string("\x00\x00\x80\x3F\x00\x00\x00\xC0", 8));
    stream.clear();
    vd::Range<vd::Vector>(vd::Vector(1, 0), vd::Vector(0, 1)).write(stream);
    EXPECT_EQ(bytesOf(stream), std::string("\x00\x00\x80\x3F\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x3F", 16));
    stream.clear();
    vd::Range<sf::Color>(sf::Color(1, 2, 3, 4), sf::Color(5, 6, 7, 8)).write(stream);
    EXPECT_EQ(bytesOf(stream), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
}

TEST(Range, StreamRoundTripAndShortData)
{
    vd::DataStream stream;
    vd::Range<int>(-7, 9).write(stream);
    vd::Range<float>(0.5f, 2.5f).write(stream);
    vd::Range<vd::Vector>(vd::Vector(1, 2), vd::Vector(3, 4)).write(stream);
    vd::Range<sf::Color>(sf::Color(9, 8, 7, 6), sf::Color(1, 1, 1, 1)).write(stream);
    // The stream holds no type marks, so the reads below must follow the order of the writes.
    vd::Range<int> ints;
    vd::Range<float> floats;
    vd::Range<vd::Vector> vectors;
    vd::Range<sf::Color> colors;
    ints.read(stream);
    floats.read(stream);
    vectors.read(stream);
    colors.read(stream);
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(std::make_pair(ints.min, ints.max), std::make_pair(-7, 9));
    EXPECT_EQ(std::make_pair(floats.min, floats.max), std::make_pair(0.5f, 2.5f));
    EXPECT_EQ(vectors.max, vd::Vector(3, 4));
    EXPECT_EQ(colors.min, sf::Color(9, 8, 7, 6));

    vd::DataStream shortStream;
    shortStream.writeInt32(5);
    ints.read(shortStream);
    EXPECT_FALSE(shortStream.good());
    // The minimum was read before the data ran out. The maximum was 9 from the read above and
    // becomes 0, so a short read does overwrite it.
    EXPECT_EQ(std::make_pair(ints.min, ints.max), std::make_pair(5, 0));
}

TEST(Random, BadStreamStateIsLoggedAndRefused)
{
    vd::test::LogCapture log;
    Random::seed(3);
    std::string before = Random::getState();
    vd::DataStream stream;
    stream.writeString("12 34");
    EXPECT_FALSE(Random::read(stream));
    EXPECT_EQ(Random::getState(), before);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, log4cplus::ERROR_LOG_LEVEL);
}
