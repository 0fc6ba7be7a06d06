#pragma once

#include <cstdint>

struct _ENetPeer;

namespace vd {

// ENet doubles its wait before each resend of a lost datagram, which spares a congested link
// but leaves a slow lossy one few sends within a deadline. A pacer, one per peer of the
// transport, shortens those waits. It reaches into ENet's peer and its outgoing commands,
// which ENet keeps to itself (see the version check in its source).
class ResendPacer {
public:
    // ENet's own wait before it sends a reliable command to the peer again.
    static std::uint64_t retransmissionTime(const _ENetPeer& peer);
    // The longest wait before an established peer's lost reliable command goes again: so
    // many of the timeout's parts (Transport::TIMEOUT_RESENDS) that it goes that often within
    // it, or the retransmission time where that is longer.
    static std::uint64_t cap(const _ENetPeer& peer, std::uint32_t timeout);
    // Each reliable command the peer has not acknowledged goes again at most `longest` ms
    // after its last send: those on the wire, and those a full window holds back after a loss.
    static void hasten(_ENetPeer& peer, std::uint64_t longest);

    // After the peer's socket was serviced: caps an established peer's waits (see cap) once
    // ENet counted a loss since the last look, as only a loss doubles a wait.
    void pace(_ENetPeer& peer, std::uint32_t timeout);

private:
    // ENet's count of the peer's lost datagrams when its resends were last looked at.
    std::uint32_t m_lostSeen = 0;
    std::uint32_t m_lossEpochSeen = 0;
};

}  // namespace vd
