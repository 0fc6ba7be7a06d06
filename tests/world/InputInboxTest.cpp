#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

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
