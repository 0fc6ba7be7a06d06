#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <log4cplus/loglevel.h>

#include "support/LogCapture.h"
#include "vd/world/RefusalLimiter.h"

using namespace vd;
using vd::test::LogCapture;

namespace {

class RefusalLimiterTest : public testing::Test {
protected:
    void SetUp() override
    {
        RefusalLimiter::setClock([this] { return now; });
    }
    void TearDown() override { RefusalLimiter::setClock({}); }

    bool refuse(std::uint32_t times = 1)
    {
        bool cut = false;
        for (std::uint32_t i = 0; i < times; ++i) {
            cut = limiter.refuse(NetworkId(7), "Mal", log4cplus::WARN_LOG_LEVEL, "refused");
        }
        return cut;
    }

    std::uint64_t now = 1000000;
    RefusalLimiter limiter;
    LogCapture log;
};

// An interval lasts INTERVAL_MS: a refusal one millisecond before its end still counts in
// it, one at its end starts the next and logs what went unlogged.
TEST_F(RefusalLimiterTest, AnIntervalEndsExactlyAfterItsTime)
{
    refuse(RefusalLimiter::LOGGED + 2);
    EXPECT_EQ(log.find("refused").size(), RefusalLimiter::LOGGED);
    now += RefusalLimiter::INTERVAL_MS - 1;
    refuse();
    EXPECT_TRUE(log.find("were not logged").empty());
    EXPECT_EQ(log.find("refused").size(), RefusalLimiter::LOGGED);
    now += 1;
    refuse();
    EXPECT_EQ(log.find("3 more refused requests of Mal were not logged").size(), 1u);
    EXPECT_EQ(log.find("refused").size(), RefusalLimiter::LOGGED + 2);
}

// The CUT_OFFth refusal within one interval cuts the peer off, not the one before it.
TEST_F(RefusalLimiterTest, TheCutOffFallsOnItsCount)
{
    EXPECT_FALSE(refuse(RefusalLimiter::CUT_OFF - 1));
    EXPECT_FALSE(limiter.isCutOff(NetworkId(7)));
    EXPECT_TRUE(refuse());
    EXPECT_TRUE(limiter.isCutOff(NetworkId(7)));
    EXPECT_FALSE(limiter.refuse(NetworkId(8), "Host", log4cplus::WARN_LOG_LEVEL, "refused", false));
}

}  // namespace
