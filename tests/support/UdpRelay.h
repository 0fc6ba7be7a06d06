#pragma once

// A lossy link for tests: datagrams between guests and a host on 127.0.0.1 are lost,
// delayed, reordered and doubled at set rates, the same way for the same seed.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vd::test {

// The conditions of one direction. Rates are shares of the datagrams (0 to 1); a datagram is
// held for delayMs plus up to jitterMs; a reordered one is held longer, so later ones pass it.
struct LinkConditions {
    double loss = 0.0;
    int delayMs = 0;
    int jitterMs = 0;
    double reorder = 0.0;
    double duplicate = 0.0;
    std::uint32_t seed = 1;
    // When set, datagrams are let go only at whole periods of this many ms since the relay
    // started, all held ones at once: a link that delivers in bursts.
    int bunchMs = 0;
};

// Sits between guests and a host on 127.0.0.1; each guest address gets an upstream socket of its own,
// so the host sees one peer per guest. Runs on a thread of its own.
class UdpRelay {
public:
    UdpRelay(std::uint16_t hostPort, LinkConditions toHost, LinkConditions toGuest);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    std::uint16_t port() const;  // guests connect here (127.0.0.1)
    void setConditions(LinkConditions toHost, LinkConditions toGuest);
    // Datagrams the host sent to guests so far, lost ones too.
    std::size_t sentByHost() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vd::test
