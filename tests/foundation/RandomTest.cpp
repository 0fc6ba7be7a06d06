#include <gtest/gtest.h>

#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>

#include <boost/random/uniform_int_distribution.hpp>

#include "support/LogCapture.h"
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

void logToStderr()
{
    log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
    console->setLayout(std::make_unique<log4cplus::PatternLayout>("%p|%m%n"));
    vd::mainLogger().removeAllAppenders();
    vd::mainLogger().addAppender(console);
}

}  // namespace

TEST(Random, SumsBeyondTheIntRangeDrawLikeTheIntDistribution)
{
    // Totals are unsigned: drawing them through the unsigned distribution must match the
    // integer draw wherever both apply.
    Random::seed(99);
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) {
        expected.push_back(Random::get(12344));
    }
    Random::seed(99);
    WeightedRandomGenerator picker = withWeights({12345});
    boost::random::mt19937 copy = Random::generator();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(picker(), 0u);
    }
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(boost::random::uniform_int_distribution<int>(0, 12344)(copy), expected[i]);
    }
    WeightedRandomGenerator big = withWeights({3000000000u, 1000000000u});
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
    EXPECT_THROW(picker(1, 2), std::out_of_range);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, log4cplus::INFO_LOG_LEVEL);
    EXPECT_EQ(log.records()[0].message, "start: 1  end: 2");
    EXPECT_EQ(log.records()[0].file, "src/vd/foundation/Random.cpp");
}

TEST(RandomDeathTest, ZeroTotalEndsTheProcessFromEngineCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        logToStderr();
        withWeights({0, 0})();
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                "FATAL\\|Unexpectedly could not find a valid total \\(0\\) for target \\((0|4294967295)\\)\\.\n"
                "(.*\n)*FATAL\\|Func: vd::WeightedRandomGenerator::findIndex\n");
}

TEST(Random, StateTextRoundTripsAndBadTextIsRefused)
{
    Random::seed(1234);
    Random::get(100);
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
    EXPECT_FALSE(Random::setState(std::string(624 * 2, '0').replace(1, 1, " ")));
    std::string zeros;
    for (int i = 0; i < 624; ++i) {
        zeros += "0 ";
    }
    EXPECT_FALSE(Random::setState(zeros));
    EXPECT_EQ(Random::getState(), current);
}

TEST(Range, ColorChannelsKeepTheirLowEightBits)
{
    vd::Range<sf::Color> range(sf::Color(0, 0, 0, 0), sf::Color(200, 200, 200, 200));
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
    EXPECT_EQ(color, sf::Color(range.get(t[0]).r, range.get(t[1]).g, range.get(t[2]).b, range.get(t[3]).a));
}
