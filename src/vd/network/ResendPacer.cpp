#include "vd/network/ResendPacer.h"

#include <algorithm>

#include <enet/enet.h>
#include <enet/time.h>

#include "vd/network/Transport.h"

namespace vd {

// ENet keeps its outgoing commands and the peer's next timeout to itself: another version may
// lay them out or use them otherwise (see the transport's own check).
static_assert(ENET_VERSION == ENET_VERSION_CREATE(1, 3, 17), "the resends were written against ENet 1.3.17");

namespace {

void capWait(ENetOutgoingCommand& command, enet_uint32 wait)
{
    // A command never sent has no wait yet (0): ENet gives it one when it first goes.
    command.roundTripTimeout = std::min(command.roundTripTimeout, wait);
}

}  // namespace

std::uint64_t ResendPacer::retransmissionTime(const ENetPeer& peer)
{
    return peer.roundTripTime + 4ull * peer.roundTripTimeVariance;
}

std::uint64_t ResendPacer::cap(const ENetPeer& peer, std::uint32_t timeout)
{
    return std::max<std::uint64_t>(retransmissionTime(peer), timeout / Transport::TIMEOUT_RESENDS);
}

void ResendPacer::hasten(ENetPeer& peer, std::uint64_t longest)
{
    const auto wait = static_cast<enet_uint32>(std::clamp<std::uint64_t>(longest, 1, UINT32_MAX));
    for (ENetListIterator at = enet_list_begin(&peer.sentReliableCommands); at != enet_list_end(&peer.sentReliableCommands);
         at = enet_list_next(at)) {
        auto& command = *reinterpret_cast<ENetOutgoingCommand*>(at);
        capWait(command, wait);
        // ENet looks at the peer's sent commands again only at its next timeout, which it set
        // from the doubled wait: a shorter wait alone would still resend after the doubled one.
        const enet_uint32 due = command.sentTime + command.roundTripTimeout;
        if (ENET_TIME_LESS(due, peer.nextTimeout)) {
            peer.nextTimeout = due;
        }
    }
    // A lost command goes back to the outgoing ones with its wait doubled, and stays there
    // while the window is full: sent later, it would keep the doubled wait.
    for (ENetListIterator at = enet_list_begin(&peer.outgoingCommands); at != enet_list_end(&peer.outgoingCommands);
         at = enet_list_next(at)) {
        auto& command = *reinterpret_cast<ENetOutgoingCommand*>(at);
        if ((command.command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) != 0) {
            capWait(command, wait);
        }
    }
}

void ResendPacer::pace(ENetPeer& peer, std::uint32_t timeout)
{
    // Only a loss doubles a wait, and ENet counts each one (anew every loss period).
    if (peer.packetsLost == m_lostSeen && peer.packetLossEpoch == m_lossEpochSeen) {
        return;
    }
    m_lostSeen = peer.packetsLost;
    m_lossEpochSeen = peer.packetLossEpoch;
    hasten(peer, cap(peer, timeout));
}

}  // namespace vd
