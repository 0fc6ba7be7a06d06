// Joining and leaving a host through a slow link that loses datagrams: the handshake and the
// host's goodbye send a lost datagram again, as established connections do.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/Loopback.h"
#include "support/UdpRelay.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/Server.h"
#include "vd/network/Transport.h"

using namespace vd;
using vd::test::Endpoint;
using vd::test::LinkConditions;
using vd::test::pumpUntil;
using vd::test::Received;
using vd::test::UdpRelay;

namespace {

const auto* const loopback = ::testing::AddGlobalTestEnvironment(new vd::test::LoopbackEnvironment);

}  // namespace

// A fifth of the datagrams lost each way, 50 to 250 ms late: every guest gets in. Where ENet
// doubled its waits between resends (the host's answer to a connect, its acceptance, and any
// resend the handshake hastened without moving the peer's next timeout), one join in a few
// hundred ran out of its time.
TEST(LossyLink, EveryJoinRidesOutLostDatagrams)
{
    constexpr int GUESTS = 40;
    Endpoint host;
    ASSERT_TRUE(host.transport.startup(255, 0));
    host.transport.setMaximumIncomingConnections(255);
    const LinkConditions toHost{0.2, 50, 200, 0.0, 0.0, 7};
    const LinkConditions toGuest{0.2, 50, 200, 0.0, 0.0, 8};
    UdpRelay relay(host.transport.getPort(), toHost, toGuest);
    std::vector<std::unique_ptr<Endpoint>> guests;
    for (int i = 0; i < GUESTS; ++i) {
        guests.push_back(std::make_unique<Endpoint>());
        ASSERT_TRUE(guests.back()->transport.startup(1, 0));
        ASSERT_TRUE(guests.back()->transport.connect("127.0.0.1", relay.port(), ""));
    }
    auto answered = [&] {
        int count = 0;
        for (const auto& guest : guests) {
            count += guest->count(ID_CONNECTION_REQUEST_ACCEPTED) + guest->count(ID_CONNECTION_ATTEMPT_FAILED);
        }
        return count == GUESTS;
    };
    ASSERT_TRUE(pumpUntil(
        [&] {
            host.pump();
            for (auto& guest : guests) {
                guest->pump();
            }
        },
        answered, 90000));
    int joined = 0;
    for (const auto& guest : guests) {
        joined += guest->count(ID_CONNECTION_REQUEST_ACCEPTED) == 1 && guest->count(ID_CONNECTION_ATTEMPT_FAILED) == 0;
    }
    EXPECT_EQ(joined, GUESTS);
}

// Ten guests join at once, each through a link of its own that holds datagrams 300 ms each way
// and loses a fifth of them with the seed that lost the host's world information three sends
// running. As the game's join does, the host answers a connection with its world, the guest
// with its character, the host with a full state. ENet doubles its wait before each resend
// (there 1.8, 3.6, 7.2 s), so a message lost three times was due again only past the 10 s
// timeout, and the host dropped the guest: 4 joins in 9 failed.
TEST(LossyLink, EveryJoinThroughASlowLossyLinkGetsItsState)
{
    constexpr int JOINS = 10;
    const LinkConditions slow{0.2, 300, 0, 0.0, 0.0, 19};
    struct Join {
        Endpoint host;
        std::unique_ptr<UdpRelay> relay;
        Endpoint guest;
        std::size_t hostAnswered = 0;
        std::size_t guestAnswered = 0;
    };
    const auto message = [](std::uint8_t id, std::size_t length) {
        std::vector<std::uint8_t> bytes(length, std::uint8_t(length));
        bytes[0] = id;
        return bytes;
    };
    const std::vector<std::uint8_t> world = message(WORLD_INFO, 1200);
    const std::vector<std::uint8_t> character = message(CHARACTER_INFO, 2000);
    const std::vector<std::uint8_t> state = message(GAME_STATE, 30000);
    std::vector<std::unique_ptr<Join>> joins;
    for (int i = 0; i < JOINS; ++i) {
        joins.push_back(std::make_unique<Join>());
        Join& join = *joins.back();
        ASSERT_TRUE(join.host.transport.startup(4, 0));
        join.host.transport.setMaximumIncomingConnections(4);
        join.relay = std::make_unique<UdpRelay>(join.host.transport.getPort(), slow, slow);
        ASSERT_TRUE(join.guest.transport.startup(1, 0));
        ASSERT_TRUE(join.guest.transport.connect("127.0.0.1", join.relay->port(), ""));
    }
    // Each side answers what it got since it last looked, as the game's handlers do.
    struct Reply {
        std::uint8_t to;
        const std::vector<std::uint8_t>& bytes;
        PacketReliability reliability;
        std::int8_t channel;
    };
    const auto answer = [](Endpoint& side, std::size_t& answered, std::initializer_list<Reply> replies) {
        for (; answered < side.got.size(); ++answered) {
            const Received& got = side.got[answered];
            for (const Reply& reply : replies) {
                if (got.id() == reply.to) {
                    side.transport.send(reply.bytes.data(), reply.bytes.size(), HIGH_PRIORITY, reply.reliability,
                                        reply.channel, got.sender, false);
                }
            }
        }
        side.transport.flush();
    };
    const auto over = [&] {
        for (const auto& join : joins) {
            if (join->guest.count(GAME_STATE) == 0 && join->guest.count(ID_DISCONNECTION_NOTIFICATION) == 0 &&
                join->host.count(ID_DISCONNECTION_NOTIFICATION) == 0) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (auto& join : joins) {
                join->host.pump();
                answer(join->host, join->hostAnswered,
                       {{ID_NEW_INCOMING_CONNECTION, world, RELIABLE, 0}, {CHARACTER_INFO, state, RELIABLE_ORDERED_WITH_ACK_RECEIPT, 2}});
                join->guest.pump();
                answer(join->guest, join->guestAnswered, {{WORLD_INFO, character, RELIABLE, 0}});
            }
        },
        over, 60000));
    for (int i = 0; i < JOINS; ++i) {
        const Join& join = *joins[i];
        EXPECT_EQ(join.guest.count(GAME_STATE), 1u) << "join " << i;
        EXPECT_EQ(join.host.count(ID_DISCONNECTION_NOTIFICATION), 0u) << "join " << i;
    }
}

// Everything the host sends is lost for the first 4 s: while the guest still asks, every
// 500 ms, the host's answer goes again as often, and the guest gets in soon after the link
// clears. ENet alone sends the answer again 0.5, 1.5, 3.5 and 7.5 s after the first, past the
// guest's 6 s; a shorter wait that left the peer's next timeout where ENet had set it resent
// it only every second.
TEST(LossyLink, AGuestStillAskingGetsTheAnswerLostForSeconds)
{
    Endpoint host;
    ASSERT_TRUE(host.transport.startup(4, 0));
    host.transport.setMaximumIncomingConnections(4);
    const LinkConditions clean{0.0, 20, 0, 0.0, 0.0, 1};
    UdpRelay relay(host.transport.getPort(), clean, LinkConditions{1.0, 20, 0, 0.0, 0.0, 2});
    Endpoint guest;
    ASSERT_TRUE(guest.transport.startup(1, 0));
    ASSERT_TRUE(guest.transport.connect("127.0.0.1", relay.port(), ""));
    const auto pumpBoth = [&] {
        host.pump();
        guest.pump();
    };
    EXPECT_FALSE(pumpUntil(pumpBoth, [&] { return !guest.got.empty(); }, 4000));
    EXPECT_GE(relay.sentByHost(), 6u);
    relay.setConditions(clean, clean);
    const auto cleared = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil(pumpBoth, [&] { return !guest.got.empty(); }, 10000));
    EXPECT_EQ(guest.got.front().id(), ID_CONNECTION_REQUEST_ACCEPTED);
    EXPECT_LT(std::chrono::steady_clock::now() - cleared, std::chrono::milliseconds(1000));
}

// A host that closes right after sending its guests their last forms waits for each guest to
// acknowledge them and the goodbye: through 150 ms each way and a fifth of what goes to the
// guests lost, every guest holds the last form, close after close. A host that dropped its
// connections after 100 ms lost the form of one guest in five.
TEST(LossyLink, EveryGuestHoldsTheLastFormOfAClosingHost)
{
    constexpr int CLOSES = 20;
    constexpr int GUESTS = 2;
    constexpr std::uint32_t LAST_FORM = 3;
    for (int close = 0; close < CLOSES; ++close) {
        SCOPED_TRACE("close " + std::to_string(close));
        auto server = std::make_shared<Server>(0, "", false);
        const LinkConditions toHost{0.0, 150, 0, 0.0, 0.0, std::uint32_t(close + 1)};
        const LinkConditions toGuest{0.2, 150, 0, 0.0, 0.0, std::uint32_t(close + 101)};
        UdpRelay relay(server->getPort(), toHost, toGuest);
        std::vector<NetworkId> joined;
        server->registerHandler(ID_NEW_INCOMING_CONNECTION, [&](const NetworkId& id, DataStream&) { joined.push_back(id); });
        std::vector<std::shared_ptr<Client>> guests;
        std::vector<std::uint32_t> held(GUESTS, 0);
        for (int i = 0; i < GUESTS; ++i) {
            guests.push_back(std::make_shared<Client>("127.0.0.1", relay.port(), "", false));
            guests.back()->registerHandler(WORLD_SAVED, [&held, i](const NetworkId&, DataStream& stream) {
                held[i] = stream.readUint32();
            });
        }
        auto pumpGuests = [&] {
            for (auto& guest : guests) {
                guest->receive();
            }
        };
        ASSERT_TRUE(pumpUntil(
            [&] {
                server->receive();
                pumpGuests();
            },
            [&] { return joined.size() == static_cast<std::size_t>(GUESTS); }, 30000));
        for (std::uint32_t form = 1; form <= LAST_FORM; ++form) {
            for (const NetworkId& guest : joined) {
                DataStream message(static_cast<std::uint8_t>(WORLD_SAVED));
                message.writeUint32(form);
                server->send(guest, message, 0, RELIABLE, MEDIUM_PRIORITY);
            }
        }
        // The guests answer while the host closes, as programs of their own would.
        std::atomic<bool> closed{false};
        std::thread closing([&] {
            server.reset();
            closed = true;
        });
        while (!closed) {
            pumpGuests();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        closing.join();
        // Each guest sees the goodbye, or times out when it was lost the whole time.
        EXPECT_TRUE(pumpUntil(pumpGuests, [&] {
            for (const auto& guest : guests) {
                if (guest->isConnected()) {
                    return false;
                }
            }
            return true;
        }, 3 * static_cast<int>(Transport::getTimeout())));
        for (int i = 0; i < GUESTS; ++i) {
            EXPECT_EQ(held[i], LAST_FORM) << "guest " << i;
        }
    }
}
