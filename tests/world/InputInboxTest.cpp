#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/LogCapture.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkId.h"
#include "vd/world/InputInbox.h"

using vd::DataStream;
using vd::InputInbox;
using vd::NetworkId;

namespace {

constexpr std::size_t COST = InputInbox::MESSAGE_COST;
constexpr std::size_t PLENTY = std::numeric_limits<std::size_t>::max() / 2;

// Wallets the test fills: each guest's own, and a pool refilled at each new host step.
struct Wallets {
    std::map<NetworkId, std::size_t> own;
    std::size_t poolPerStep = PLENTY;
    std::size_t pool = PLENTY;
    std::uint32_t poolStep = 0;
    std::size_t charged = 0;

    std::size_t& wallet(const NetworkId& guest) { return own.try_emplace(guest, PLENTY).first->second; }
    void refill(std::uint32_t hostStep)
    {
        if (hostStep != poolStep) {
            poolStep = hostStep;
            pool = poolPerStep;
        }
    }
    InputInbox inbox()
    {
        return InputInbox(
            [this](const NetworkId& guest, std::uint32_t hostStep, std::size_t cost) {
                refill(hostStep);
                return pool >= cost && wallet(guest) >= cost;
            },
            [this](const NetworkId& guest, std::uint32_t hostStep, std::size_t cost) {
                refill(hostStep);
                pool -= cost;
                wallet(guest) -= cost;
                charged += cost;
            });
    }
};

// A held message: its id byte, then the number the test gave it, read past the id.
DataStream input(std::uint32_t number)
{
    DataStream stream(static_cast<std::uint8_t>(vd::PLAYER_INPUT));
    stream.writeUint32(number);
    stream.readUint8();
    return stream;
}

// Messages numbered from `first` on, all arrived at the host's step.
void holdNumbered(InputInbox& inbox, const NetworkId& guest, std::size_t count, std::uint32_t hostStep,
                  std::uint32_t first = 0)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        inbox.hold(guest, hostStep, input(first + i));
    }
}

struct Handed {
    NetworkId guest;
    std::uint32_t number = 0;
    std::uint32_t arrivedAt = 0;

    bool operator==(const Handed&) const = default;
};

struct Recorder {
    std::vector<Handed> handed;

    InputInbox::Handler handler()
    {
        return [this](const NetworkId& guest, std::uint32_t arrivedAt, DataStream& stream) {
            handed.push_back({guest, stream.readUint32(), arrivedAt});
        };
    }
    std::vector<NetworkId> guests() const
    {
        std::vector<NetworkId> order;
        for (const Handed& h : handed) {
            order.push_back(h.guest);
        }
        return order;
    }
};

const NetworkId flooder(1);
const NetworkId quiet(9);

}  // namespace

// The flooder's messages came first, and all of them before the quiet guest's; the quiet
// one is handed in the first pass all the same, and each pass after takes one of each.
TEST(InputInbox, EachPassHandsOneMessageOfEachGuest)
{
    Wallets wallets;
    InputInbox inbox = wallets.inbox();
    holdNumbered(inbox, flooder, 5, 3);
    holdNumbered(inbox, quiet, 2, 4, 100);
    Recorder recorder;
    EXPECT_EQ(inbox.drain(5, recorder.handler()), 7u);
    const std::vector<Handed> expected = {{flooder, 0, 3}, {quiet, 100, 4}, {flooder, 1, 3}, {quiet, 101, 4},
                                          {flooder, 2, 3}, {flooder, 3, 3}, {flooder, 4, 3}};
    EXPECT_EQ(recorder.handed, expected);
    EXPECT_EQ(wallets.charged, 7 * COST);
    EXPECT_EQ(inbox.counts(flooder), (InputInbox::Counts{5, 5, 0}));
    EXPECT_EQ(inbox.counts(quiet), (InputInbox::Counts{2, 2, 0}));
}

// Arrival copies nothing: each message is handed in the buffer it arrived in, a later frame
// of the newest one's step and the messages after a full ring's drops included.
TEST(InputInbox, AMessageIsHandedInTheBufferItArrivedIn)
{
    Wallets wallets;
    InputInbox inbox = wallets.inbox();
    std::vector<const char*> arrived;
    for (std::uint32_t i = 0; i < InputInbox::MAX_HELD + 3; ++i) {
        DataStream stream = input(i);
        arrived.push_back(stream.data());
        inbox.hold(flooder, 0, std::move(stream));
    }
    DataStream frame = input(InputInbox::MAX_HELD + 2);
    frame.writeUint32(1);
    arrived.back() = frame.data();
    inbox.hold(flooder, 0, std::move(frame));
    std::vector<const char*> handed;
    inbox.drain(1, [&](const NetworkId&, std::uint32_t, DataStream& stream) { handed.push_back(stream.data()); });
    EXPECT_EQ(handed, std::vector<const char*>(arrived.end() - InputInbox::MAX_HELD, arrived.end()));
    EXPECT_EQ(inbox.counts(flooder), (InputInbox::Counts{InputInbox::MAX_HELD + 4, InputInbox::MAX_HELD, 3, 1}));
}

// A pool that pays one message a step: the quiet guest still gets the second step.
TEST(InputInbox, AFloodFirstInArrivalStarvesNoGuestAfterIt)
{
    Wallets wallets;
    wallets.poolPerStep = COST;
    InputInbox inbox = wallets.inbox();
    holdNumbered(inbox, flooder, InputInbox::MAX_HELD, 0);
    inbox.hold(quiet, 0, input(100));
    Recorder recorder;
    for (std::uint32_t step = 1; step <= 3; ++step) {
        EXPECT_EQ(inbox.drain(step, recorder.handler()), 1u);
    }
    EXPECT_EQ(recorder.guests(), (std::vector<NetworkId>{flooder, quiet, flooder}));
    EXPECT_EQ(inbox.waiting(quiet), 0u);
}

TEST(InputInbox, AGuestKeepsItsNewestMessagesUpToTheBound)
{
    struct Case {
        std::size_t sent;
        std::uint32_t firstHanded;
        std::uint64_t dropped;
    };
    const Case cases[] = {
        {InputInbox::MAX_HELD - 1, 0, 0},
        {InputInbox::MAX_HELD, 0, 0},
        {InputInbox::MAX_HELD + 1, 1, 1},
        {1000, 1000 - InputInbox::MAX_HELD, 1000 - InputInbox::MAX_HELD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        Wallets wallets;
        InputInbox inbox = wallets.inbox();
        holdNumbered(inbox, flooder, c.sent, 0);
        const std::size_t kept = c.sent - static_cast<std::size_t>(c.dropped);
        EXPECT_EQ(inbox.waiting(flooder), kept);
        Recorder recorder;
        EXPECT_EQ(inbox.drain(1, recorder.handler()), kept);
        ASSERT_EQ(recorder.handed.size(), kept);
        // The oldest go; the rest in the order they came, the last one sent last.
        for (std::size_t i = 0; i < kept; ++i) {
            EXPECT_EQ(recorder.handed[i].number, c.firstHanded + i);
        }
        EXPECT_EQ(recorder.handed.back().number, c.sent - 1);
        EXPECT_EQ(inbox.counts(flooder), (InputInbox::Counts{c.sent, kept, c.dropped}));
        EXPECT_EQ(inbox.totals(), inbox.counts(flooder));
    }
}

// The pool pays two messages a step: the rest wait, none dropped, and each step goes on
// after the guest served last.
TEST(InputInbox, WhatThePoolCannotPayWaitsForTheNextStepInTurn)
{
    Wallets wallets;
    wallets.poolPerStep = 2 * COST;
    InputInbox inbox = wallets.inbox();
    const NetworkId a(1), b(2), c(3);
    for (const NetworkId& guest : {a, b, c}) {
        holdNumbered(inbox, guest, 2, 0);
    }
    std::vector<std::vector<NetworkId>> perStep;
    for (std::uint32_t step = 1; step <= 4; ++step) {
        Recorder recorder;
        inbox.drain(step, recorder.handler());
        perStep.push_back(recorder.guests());
    }
    const std::vector<std::vector<NetworkId>> expected = {{a, b}, {c, a}, {b, c}, {}};
    EXPECT_EQ(perStep, expected);
    EXPECT_EQ(inbox.totals(), (InputInbox::Counts{6, 6, 0}));
}

// A guest whose own wallet is empty waits, keeping only its newest; the others go on.
TEST(InputInbox, WhatAGuestsWalletCannotPayWaits)
{
    Wallets wallets;
    wallets.wallet(flooder) = 2 * COST;
    InputInbox inbox = wallets.inbox();
    holdNumbered(inbox, flooder, 3 * InputInbox::MAX_HELD, 0);
    inbox.hold(quiet, 0, input(100));
    Recorder recorder;
    EXPECT_EQ(inbox.drain(1, recorder.handler()), 3u);
    EXPECT_EQ(recorder.guests(), (std::vector<NetworkId>{flooder, quiet, flooder}));
    EXPECT_EQ(inbox.waiting(flooder), InputInbox::MAX_HELD - 2);
    // Paid again: the wait goes on from where it was.
    wallets.wallet(flooder) = COST;
    Recorder later;
    EXPECT_EQ(inbox.drain(2, later.handler()), 1u);
    ASSERT_EQ(later.handed.size(), 1u);
    EXPECT_EQ(later.handed[0].number, 2 * InputInbox::MAX_HELD + 2);
}

TEST(InputInbox, ALeavingGuestsMessagesAreDropped)
{
    Wallets wallets;
    InputInbox inbox = wallets.inbox();
    holdNumbered(inbox, flooder, 4, 0);
    inbox.hold(quiet, 0, input(100));
    EXPECT_EQ(inbox.forget(flooder), 4u);
    EXPECT_EQ(inbox.forget(flooder), 0u);
    EXPECT_EQ(inbox.waiting(flooder), 0u);
    EXPECT_EQ(inbox.counts(flooder), InputInbox::Counts());
    EXPECT_EQ(inbox.guests(), std::vector<NetworkId>{quiet});
    Recorder recorder;
    EXPECT_EQ(inbox.drain(1, recorder.handler()), 1u);
    EXPECT_EQ(recorder.guests(), std::vector<NetworkId>{quiet});
    EXPECT_EQ(inbox.totals(), (InputInbox::Counts{5, 1, 4}));
    EXPECT_EQ(wallets.charged, COST);
}

// A handler that makes a guest leave while the drain runs: the guest's rest is dropped, the
// drain goes on with the others.
TEST(InputInbox, AGuestMayLeaveWhileItsMessageIsHandled)
{
    Wallets wallets;
    InputInbox inbox = wallets.inbox();
    for (std::uint32_t i = 0; i < 3; ++i) {
        inbox.hold(flooder, 0, input(i));
        inbox.hold(quiet, 0, input(100 + i));
    }
    Recorder recorder;
    const InputInbox::Handler record = recorder.handler();
    const std::size_t handed = inbox.drain(1, [&](const NetworkId& guest, std::uint32_t arrivedAt, DataStream& stream) {
        record(guest, arrivedAt, stream);
        if (guest == flooder) {
            inbox.forget(flooder);
        }
    });
    EXPECT_EQ(handed, 4u);
    EXPECT_EQ(recorder.guests(), (std::vector<NetworkId>{flooder, quiet, quiet, quiet}));
    EXPECT_EQ(inbox.totals(), (InputInbox::Counts{6, 4, 2}));
}

// A frame of the step the newest waiting message reports takes its place, paid once; any
// other step, or a frame after its step's message was handed, is a message of its own.
TEST(InputInbox, ALaterFrameOfTheNewestWaitingStepTakesItsPlace)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> steps;
        bool drainBetween;
        std::vector<std::uint32_t> handedSteps;
        std::uint64_t replaced;
    };
    const Case cases[] = {
        {"a frame of the same step", {5, 5}, false, {5}, 1},
        {"four frames of it", {5, 5, 5, 5}, false, {5}, 3},
        {"the next step", {5, 6}, false, {5, 6}, 0},
        {"the step before", {5, 4}, false, {5, 4}, 0},
        {"an older step's, behind a newer one", {5, 6, 5}, false, {5, 6, 5}, 0},
        {"after its step was handed", {5, 5}, true, {5, 5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wallets wallets;
        InputInbox inbox = wallets.inbox();
        Recorder recorder;
        // Each frame carries its step and, after it, its order among the frames (its keys).
        for (std::uint32_t frame = 0; frame < c.steps.size(); ++frame) {
            DataStream stream = input(c.steps[frame]);
            stream.writeUint32(frame);
            inbox.hold(flooder, frame, std::move(stream));
            if (c.drainBetween) {
                inbox.drain(frame, recorder.handler());
            }
        }
        Recorder last;
        inbox.drain(10, last.handler());
        recorder.handed.insert(recorder.handed.end(), last.handed.begin(), last.handed.end());
        std::vector<std::uint32_t> handedSteps;
        for (const Handed& h : recorder.handed) {
            handedSteps.push_back(h.number);
        }
        EXPECT_EQ(handedSteps, c.handedSteps);
        EXPECT_EQ(wallets.charged, c.handedSteps.size() * COST);
        const auto sent = static_cast<std::uint64_t>(c.steps.size());
        EXPECT_EQ(inbox.counts(flooder), (InputInbox::Counts{sent, c.handedSteps.size(), 0, c.replaced}));
    }
    // The frame that replaced the others is the one handed: the last one's keys, its arrival.
    Wallets wallets;
    InputInbox inbox = wallets.inbox();
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
        DataStream stream = input(7);
        stream.writeUint32(100 + frame);
        inbox.hold(flooder, 20 + frame, std::move(stream));
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keys;
    inbox.drain(30, [&](const NetworkId&, std::uint32_t arrivedAt, DataStream& stream) {
        stream.readUint32();
        keys.emplace_back(stream.readUint32(), arrivedAt);
    });
    EXPECT_EQ(keys, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{102, 22}}));
}

// A host short of time (a drain stopped at this host step or the one before) hands a guest's
// newest keys: its message that waited more than STALE_STEPS gives way to a newer one, and is
// counted so. With time left, or with nothing newer, a message is handed however long it waited.
TEST(InputInbox, AtAHostShortOfTimeAStaleMessageGivesWayToItsGuestsNewest)
{
    constexpr std::uint32_t NOW = 10;
    constexpr std::uint32_t STALE = InputInbox::STALE_STEPS;
    struct Case {
        const char* name;
        // Host steps the older message waited, and the host step a drain stopped at, if any.
        std::uint32_t waited;
        std::optional<std::uint32_t> stoppedAt;
        bool newer;
        std::vector<std::uint32_t> handed;
    };
    const Case cases[] = {
        {"waited the bound", STALE, NOW - 1, true, {0, 1}},
        {"waited past it", STALE + 1, NOW - 1, true, {1}},
        {"stopped this step", STALE + 1, NOW, true, {1}},
        {"stopped two steps before", STALE + 1, NOW - 2, true, {0, 1}},
        {"never stopped", STALE + 1, std::nullopt, true, {0, 1}},
        {"nothing newer", STALE + 1, NOW - 1, false, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wallets wallets;
        InputInbox inbox = wallets.inbox();
        inbox.hold(flooder, NOW - c.waited, input(0));
        Recorder recorder;
        if (c.stoppedAt) {
            // A drain whose time ran out before it handed the message.
            EXPECT_EQ(inbox.drain(*c.stoppedAt, recorder.handler(), [] { return true; }), 0u);
        }
        if (c.newer) {
            inbox.hold(flooder, NOW, input(1));
        }
        inbox.drain(NOW, recorder.handler(), [] { return false; });
        std::vector<std::uint32_t> handed;
        for (const Handed& h : recorder.handed) {
            handed.push_back(h.number);
        }
        EXPECT_EQ(handed, c.handed);
        const auto held = static_cast<std::uint64_t>(c.newer ? 2 : 1);
        const auto overtaken = held - static_cast<std::uint64_t>(c.handed.size());
        EXPECT_EQ(inbox.counts(flooder), (InputInbox::Counts{held, c.handed.size(), 0, 0, overtaken}));
        EXPECT_EQ(inbox.waiting(flooder), 0u);
    }
}

// A guest that keeps dropping is said once at its first drop, then at most once every
// SAY_STEPS host steps with the count since; what is left unsaid is said once it is due.
TEST(InputInbox, DropsAreSaidAtMostOnceASecondPerGuest)
{
    Wallets wallets;
    wallets.poolPerStep = 0;
    InputInbox inbox = wallets.inbox();
    vd::test::LogCapture log;
    const auto lines = [&](const NetworkId& guest) { return log.find("inputs of " + guest.toString()); };
    holdNumbered(inbox, flooder, InputInbox::MAX_HELD + 1, 0);
    holdNumbered(inbox, quiet, InputInbox::MAX_HELD + 3, 0, 1000);
    ASSERT_EQ(lines(flooder).size(), 1u);
    EXPECT_NE(lines(flooder)[0].message.find("Dropped 1 inputs"), std::string::npos);
    ASSERT_EQ(lines(quiet).size(), 1u);
    // Drops up to the step before the line is due are kept for it.
    std::uint32_t number = 2000;
    for (std::uint32_t step = 1; step < InputInbox::SAY_STEPS; ++step) {
        holdNumbered(inbox, flooder, 2, step, number);
        number += 2;
        inbox.drain(step, Recorder().handler());
    }
    EXPECT_EQ(lines(flooder).size(), 1u);
    holdNumbered(inbox, flooder, 1, InputInbox::SAY_STEPS, number++);
    ASSERT_EQ(lines(flooder).size(), 2u);
    const std::uint32_t since = 2 * (InputInbox::SAY_STEPS - 1) + 1;
    EXPECT_NE(lines(flooder)[1].message.find("Dropped " + std::to_string(since) + " inputs"), std::string::npos);
    // The quiet guest's two later drops, never said: one line when its turn comes, at a drain.
    EXPECT_EQ(lines(quiet).size(), 1u);
    inbox.drain(InputInbox::SAY_STEPS, Recorder().handler());
    ASSERT_EQ(lines(quiet).size(), 2u);
    EXPECT_NE(lines(quiet)[1].message.find("Dropped 2 inputs"), std::string::npos);
    // Nothing dropped since: no more lines.
    for (std::uint32_t step = InputInbox::SAY_STEPS; step < 3 * InputInbox::SAY_STEPS; ++step) {
        inbox.drain(step, Recorder().handler());
    }
    EXPECT_EQ(lines(flooder).size(), 2u);
    EXPECT_EQ(lines(quiet).size(), 2u);
    EXPECT_EQ(inbox.counts(flooder).dropped, 1 + since);
}

// A guest whose player is gone has its waiting input dropped unpaid and nothing of it kept;
// a peer refused on arrival leaves nothing either. All such drops share one line a second.
TEST(InputInbox, InputOfPeersWithNoPlayerIsDroppedUnpaidAndSaidTogether)
{
    Wallets wallets;
    std::map<NetworkId, bool> present{{flooder, true}, {quiet, true}};
    InputInbox inbox(
        [&](const NetworkId& guest, std::uint32_t, std::size_t cost) { return wallets.wallet(guest) >= cost; },
        [&](const NetworkId& guest, std::uint32_t, std::size_t cost) {
            wallets.wallet(guest) -= cost;
            wallets.charged += cost;
        },
        [&](const NetworkId& guest) { return present[guest]; });
    vd::test::LogCapture log;
    holdNumbered(inbox, flooder, 3, 0);
    holdNumbered(inbox, quiet, 2, 0, 100);
    present[flooder] = false;
    Recorder recorder;
    EXPECT_EQ(inbox.drain(1, recorder.handler()), 2u);
    EXPECT_EQ(recorder.guests(), (std::vector<NetworkId>{quiet, quiet}));
    EXPECT_EQ(wallets.charged, 2 * COST);
    EXPECT_EQ(inbox.guests(), std::vector<NetworkId>{quiet});
    EXPECT_EQ(inbox.counts(flooder), InputInbox::Counts());
    ASSERT_EQ(log.find("peers with no player").size(), 1u);
    EXPECT_NE(log.find("peers with no player")[0].message.find("Dropped 3 inputs"), std::string::npos);
    // A thousand peers, each once: no place kept, one more line once a second is out.
    for (std::uint32_t peer = 0; peer < 1000; ++peer) {
        inbox.refuse(NetworkId(5000 + peer), 2 + peer / 100);
    }
    EXPECT_EQ(inbox.guests(), std::vector<NetworkId>{quiet});
    EXPECT_EQ(log.find("peers with no player").size(), 1u);
    inbox.refuse(NetworkId(9000), 1 + InputInbox::SAY_STEPS);
    ASSERT_EQ(log.find("peers with no player").size(), 2u);
    EXPECT_NE(log.find("peers with no player")[1].message.find("Dropped 1001 inputs"), std::string::npos);
    EXPECT_EQ(inbox.totals(), (InputInbox::Counts{1006, 2, 1004, 0}));
}
