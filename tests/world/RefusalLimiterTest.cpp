#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <log4cplus/loglevel.h>

#include "support/LogCapture.h"
#include "vd/world/RefusalLimiter.h"

using vd::NetworkId;
using vd::RefusalLimiter;
using Counts = vd::RefusalLimiter::Counts;

namespace {

class RefusalLimiterTest : public testing::Test {
protected:
    void SetUp() override
    {
        RefusalLimiter::setClock([this] { return now; });
    }
    void TearDown() override { RefusalLimiter::setClock(RefusalLimiter::Clock()); }

    void refuse(const NetworkId& peer, std::uint32_t times, Counts counts)
    {
        for (std::uint32_t i = 0; i < times; ++i) {
            limiter.refuse(peer, "Mal", log4cplus::WARN_LOG_LEVEL, "nope", counts);
        }
    }

    std::uint64_t now = 5000000;
    const NetworkId own{1};
    const NetworkId mal{2};
    std::vector<NetworkId> ended;
    RefusalLimiter limiter{[this](const NetworkId& peer) { ended.push_back(peer); }, own};
    vd::test::LogCapture log;
};

}  // namespace

// Only refusals that count cut a peer off, at the CUT_OFF-th of an interval; every refusal
// shares the interval's bound on records.
TEST_F(RefusalLimiterTest, OnlyCountedRefusalsCutAPeerOff)
{
    struct Case {
        std::string name;
        NetworkId peer;
        std::uint32_t counted;
        bool cutOff;
    };
    const Case cases[] = {
        {"one short of the cut-off", mal, RefusalLimiter::CUT_OFF - 1, false},
        {"at the cut-off", mal, RefusalLimiter::CUT_OFF, true},
        {"the host's own player", own, 3 * RefusalLimiter::CUT_OFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        limiter.forget(c.peer);
        ended.clear();
        log.clear();
        refuse(c.peer, 5 * RefusalLimiter::CUT_OFF, Counts::No);
        refuse(c.peer, c.counted, Counts::Yes);
        EXPECT_EQ(limiter.isCutOff(c.peer), c.cutOff);
        EXPECT_EQ(ended, c.cutOff ? std::vector<NetworkId>{c.peer} : std::vector<NetworkId>{});
        EXPECT_EQ(log.find("nope").size(), RefusalLimiter::LOGGED);
        EXPECT_EQ(log.find("Disconnected Mal").size(), c.cutOff ? 1u : 0u);
    }
}

// A cut-off peer's account goes with its connection: a peer of the same id starts afresh.
TEST_F(RefusalLimiterTest, AnAccountIsForgottenWithItsConnection)
{
    refuse(mal, RefusalLimiter::CUT_OFF, Counts::Yes);
    ASSERT_TRUE(limiter.isCutOff(mal));
    log.clear();
    limiter.forget(mal);
    EXPECT_FALSE(limiter.isCutOff(mal));
    // What was not logged was told once, at the cut-off.
    EXPECT_TRUE(log.records().empty());
    refuse(mal, 1, Counts::Yes);
    EXPECT_EQ(log.find("nope").size(), 1u);
    EXPECT_FALSE(limiter.isCutOff(mal));
}

// An interval lasts INTERVAL_MS: a refusal one millisecond before its end still counts in
// it, one at its end starts the next and logs what went unlogged.
TEST_F(RefusalLimiterTest, AnIntervalEndsExactlyAfterItsTime)
{
    refuse(mal, RefusalLimiter::LOGGED + 2, Counts::Yes);
    EXPECT_EQ(log.find("nope").size(), RefusalLimiter::LOGGED);
    now += RefusalLimiter::INTERVAL_MS - 1;
    refuse(mal, 1, Counts::Yes);
    EXPECT_TRUE(log.find("were not logged").empty());
    EXPECT_EQ(log.find("nope").size(), RefusalLimiter::LOGGED);
    now += 1;
    refuse(mal, 1, Counts::Yes);
    EXPECT_EQ(log.find("3 more refused requests of Mal were not logged").size(), 1u);
    EXPECT_EQ(log.find("nope").size(), RefusalLimiter::LOGGED + 1);
}

// A cut-off peer is done with: its later requests, in that interval or a later one, are
// neither logged nor counted, and it is cut off once.
TEST_F(RefusalLimiterTest, ACutOffPeerIsNeitherHeardNorCutOffAgain)
{
    refuse(mal, RefusalLimiter::CUT_OFF, Counts::Yes);
    ASSERT_TRUE(limiter.isCutOff(mal));
    log.clear();
    refuse(mal, 2 * RefusalLimiter::CUT_OFF, Counts::Yes);
    now += RefusalLimiter::INTERVAL_MS;
    refuse(mal, RefusalLimiter::CUT_OFF, Counts::Yes);
    EXPECT_TRUE(limiter.isCutOff(mal));
    EXPECT_EQ(ended, std::vector<NetworkId>{mal});
    EXPECT_TRUE(log.records().empty());
}

// Once 256 accounts are kept, a refusal drops those of peers refused nothing for a while:
// a cut-off peer's lasts six intervals, until its disconnection is surely through.
TEST_F(RefusalLimiterTest, ACutOffPeersAccountOutlastsTheOthersWhenAccountsArePruned)
{
    const std::uint64_t start = now;
    refuse(mal, RefusalLimiter::CUT_OFF, Counts::Yes);
    ASSERT_TRUE(limiter.isCutOff(mal));
    std::uint64_t next = 100;
    struct Case {
        std::uint64_t after;
        bool kept;
    };
    const Case cases[] = {
        {RefusalLimiter::INTERVAL_MS, true},
        {6 * RefusalLimiter::INTERVAL_MS - 1, true},
        {6 * RefusalLimiter::INTERVAL_MS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        now = start + c.after;
        // Enough peers refused now that every refusal finds the accounts full and prunes.
        for (int i = 0; i < 256; ++i) {
            refuse(NetworkId(next++), 1, Counts::No);
        }
        EXPECT_EQ(limiter.isCutOff(mal), c.kept);
    }
}
