// Joining and leaving a host through a slow link that loses datagrams: the handshake and the
// host's goodbye send a lost datagram again, as established connections do.
#include <atomic>
#include <chrono>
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
using vd::test::UdpRelay;

namespace {

const auto* const loopback = ::testing::AddGlobalTestEnvironment(new vd::test::LoopbackEnvironment);

}  // namespace

// 15% of the datagrams lost each way, 50 to 250 ms late: every guest gets in. With ENet's
// doubled waits between resends, a handshake step that lost a datagram two or three times
// ran out of its 5 s, and the guest was told the host could not be reached (3% of joins).
TEST(LossyLink, EveryJoinRidesOutLostDatagrams)
{
    constexpr int GUESTS = 40;
    Endpoint host;
    ASSERT_TRUE(host.transport.startup(255, 0));
    host.transport.setMaximumIncomingConnections(255);
    const LinkConditions toHost{0.15, 50, 200, 0.0, 0.0, 7};
    const LinkConditions toGuest{0.15, 50, 200, 0.0, 0.0, 8};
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
