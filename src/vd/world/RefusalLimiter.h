#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "vd/network/NetworkId.h"

namespace vd {

// The one way a peer's request is refused: its record reaches the log, the refusal is
// counted, and a peer that keeps being refused is cut off. Per peer and interval, the first
// LOGGED records are logged in full and the rest only counted; the count is logged once
// the interval is over (at the peer's next refusal) or when the peer is cut off. A peer
// refused CUT_OFF times within one interval is cut off: its later requests are dropped
// unheard, and its connection is ended. Main thread only.
class RefusalLimiter {
public:
    static constexpr std::uint32_t LOGGED = 10;
    static constexpr std::uint64_t INTERVAL_MS = 10000;
    // Far above what a player's clicks can cause.
    static constexpr std::uint32_t CUT_OFF = 100;

    // Whether a refusal counts toward the cut-off. A request an honest client sends (a
    // click on a view behind the host's, a cursor beyond the realm's top, a purchase the
    // player's points no longer pay) is no attack: it is logged like any other but never
    // cuts its peer off.
    enum class Counts { Yes, No };

    // Milliseconds of a steady clock; tests may replace it.
    using Clock = std::function<std::uint64_t()>;
    static void setClock(Clock clock);
    // Ends a cut-off peer's connection.
    using CutOff = std::function<void(const NetworkId& peer)>;

    // `own`, the host's own peer, is never cut off from its own world.
    explicit RefusalLimiter(CutOff cutOff = CutOff(), const NetworkId& own = NetworkId());

    // Refuses one request of the peer, named `who` in records: `record` at `level` while
    // the peer's interval still logs in full, and, when it counts, one refusal more toward
    // the cut-off.
    void refuse(const NetworkId& peer, const std::string& who, int level, const std::string& record,
                Counts counts = Counts::Yes);
    // Whether the peer was cut off.
    bool isCutOff(const NetworkId& peer) const;
    // The peer's connection ended: its account goes with it.
    void forget(const NetworkId& peer);

private:
    struct Account {
        std::string who;
        std::uint64_t start = 0;
        // Records of the interval, and those of them that counted.
        std::uint32_t records = 0;
        std::uint32_t refused = 0;
        std::uint32_t unlogged = 0;
        bool cutOff = false;
    };

    // The count of an interval's unlogged refusals, if any, logged once.
    static void logUnlogged(Account& account);
    // Drops the accounts of peers refused nothing for a while, so peers that come and go
    // leave nothing behind.
    void prune(std::uint64_t now);

    CutOff m_cutOff;
    NetworkId m_own;
    std::map<NetworkId, Account> m_accounts;
};

}  // namespace vd
