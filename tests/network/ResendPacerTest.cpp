#include <cstdint>
#include <vector>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "support/Loopback.h"
#include "vd/network/ResendPacer.h"

using namespace vd;
using vd::test::pumpUntil;

namespace {

ENetPeer peerWith(enet_uint32 roundTrip, enet_uint32 variance)
{
    ENetPeer peer{};
    peer.roundTripTime = roundTrip;
    peer.roundTripTimeVariance = variance;
    return peer;
}

// Two raw ENet hosts on 127.0.0.1, the sender connected to the receiver.
struct RawLink {
    ENetHost* sender = nullptr;
    ENetHost* receiver = nullptr;
    ENetPeer* peer = nullptr;

    RawLink()
    {
        enet_initialize();
        ENetAddress local{};
        enet_address_set_host_ip(&local, "127.0.0.1");
        receiver = enet_host_create(&local, 1, 2, 0, 0);
        enet_socket_get_address(receiver->socket, &local);
        sender = enet_host_create(nullptr, 1, 2, 0, 0);
        peer = enet_host_connect(sender, &local, 2, 0);
    }
    ~RawLink()
    {
        enet_host_destroy(sender);
        enet_host_destroy(receiver);
    }
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;

    static void service(ENetHost* host)
    {
        ENetEvent event;
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(event.packet);
            }
        }
    }
};

// The messages of the list that went out at least once.
std::vector<const ENetOutgoingCommand*> sentCommands(ENetList& list)
{
    std::vector<const ENetOutgoingCommand*> sent;
    for (ENetListIterator at = enet_list_begin(&list); at != enet_list_end(&list); at = enet_list_next(at)) {
        const auto* command = reinterpret_cast<const ENetOutgoingCommand*>(at);
        if ((command->command.header.command & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_SEND_RELIABLE &&
            command->sendAttempts > 0) {
            sent.push_back(command);
        }
    }
    return sent;
}

}  // namespace

// An established peer's lost reliable message goes again at least eight times within the
// timeout; a slower link keeps its own retransmission time.
TEST(ResendPacer, TheCapIsAnEighthOfTheTimeoutOrTheRetransmissionTime)
{
    struct Case {
        enet_uint32 roundTrip;
        enet_uint32 variance;
        std::uint32_t timeout;
        std::uint64_t cap;
    };
    const Case cases[] = {
        {20, 5, 10000, 1250},    // a fast link: the eighth
        {50, 0, 8000, 1000},     // another timeout, another eighth
        {1250, 0, 10000, 1250},  // the retransmission time at the eighth
        {1251, 0, 10000, 1251},  // and one past it: the slow link's own
        {451, 200, 10000, 1251},
    };
    for (const Case& c : cases) {
        const ENetPeer peer = peerWith(c.roundTrip, c.variance);
        EXPECT_EQ(ResendPacer::cap(peer, c.timeout), c.cap)
            << "round trip " << c.roundTrip << " variance " << c.variance << " timeout " << c.timeout;
    }
}

// Messages on the wire are lost while the window has shrunk to one message: ENet puts them
// back with their waits doubled and sends one, the window holding the others back. When the
// window opens, each goes out waiting no longer than the cap, the ones held back as well.
TEST(ResendPacer, ACommandLostBehindAFullWindowWaitsNoLongerThanTheCap)
{
    RawLink link;
    ASSERT_TRUE(pumpUntil(
        [&] {
            RawLink::service(link.sender);
            RawLink::service(link.receiver);
        },
        [&] { return link.peer->state == ENET_PEER_STATE_CONNECTED; }));
    // From here the receiver acknowledges nothing. The first sends wait 200 ms and the cap is
    // 250 ms: a wait doubled once is beyond it.
    constexpr std::uint32_t TIMEOUT = 2000;
    constexpr std::uint32_t CAP = 250;
    link.peer->roundTripTime = 200;
    link.peer->roundTripTimeVariance = 0;
    link.peer->packetThrottle = ENET_PEER_PACKET_THROTTLE_SCALE;
    ASSERT_EQ(ResendPacer::cap(*link.peer, TIMEOUT), CAP);
    constexpr std::size_t MESSAGES = 6;
    const std::vector<std::uint8_t> bytes(1000, 0x5a);
    for (std::size_t i = 0; i < MESSAGES; ++i) {
        ASSERT_EQ(enet_peer_send(link.peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE)), 0);
    }
    enet_host_flush(link.sender);
    ASSERT_EQ(sentCommands(link.peer->sentReliableCommands).size(), MESSAGES);
    // ENet never holds fewer bytes on the wire than its datagram's size: one message.
    const enet_uint32 window = link.peer->windowSize;
    link.peer->windowSize = 0;

    // As the transport's update does: the socket serviced, then the resends paced.
    ResendPacer pacer;
    const auto update = [&] {
        RawLink::service(link.sender);
        pacer.pace(*link.peer, TIMEOUT);
    };
    ASSERT_TRUE(pumpUntil(update, [&] { return !sentCommands(link.peer->outgoingCommands).empty(); }))
        << "no lost message was held back";
    link.peer->windowSize = window;
    update();
    const std::vector<const ENetOutgoingCommand*> sent = sentCommands(link.peer->sentReliableCommands);
    ASSERT_EQ(sent.size(), MESSAGES);
    for (const ENetOutgoingCommand* command : sent) {
        EXPECT_GE(command->sendAttempts, 2) << "message " << command->reliableSequenceNumber;
        EXPECT_LE(command->roundTripTimeout, CAP) << "message " << command->reliableSequenceNumber;
    }
}
