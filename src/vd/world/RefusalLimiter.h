#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "vd/network/NetworkId.h"

namespace vd {

// How one peer's refused requests reach the log, and when a peer has sent so many that it
// is cut off. Per peer and interval, the first LOGGED refusals are logged in full and the
// rest only counted; the count is logged once the interval is over (at the peer's next
// refusal) or when the peer is cut off. A peer refused CUT_OFF times within one interval is
// cut off: its later requests are dropped unheard, and the caller ends its connection.
// Main thread only.
class RefusalLimiter {
public:
    static constexpr std::uint32_t LOGGED = 10;
    static constexpr std::uint64_t INTERVAL_MS = 10000;
    // Far above what a player's clicks against a lagging view can cause.
    static constexpr std::uint32_t CUT_OFF = 100;

    // Milliseconds of a steady clock; tests may replace it.
    using Clock = std::function<std::uint64_t()>;
    static void setClock(Clock clock);

    // Counts one refusal of the peer, named `who` in records, and logs `record` at `level`
    // when the peer's interval still logs in full. True when this refusal cuts the peer
    // off; never for a peer that may not be cut off (the host's own player).
    bool refuse(const NetworkId& peer, const std::string& who, int level, const std::string& record,
                bool mayCutOff = true);
    // Whether the peer was cut off.
    bool isCutOff(const NetworkId& peer) const;

private:
    struct Account {
        std::string who;
        std::uint64_t start = 0;
        std::uint32_t refused = 0;
        std::uint32_t unlogged = 0;
        bool cutOff = false;
    };

    // The count of an interval's unlogged refusals, if any.
    static void logUnlogged(const Account& account);
    // Drops the accounts of peers refused nothing for a while, so peers that come and go
    // leave nothing behind.
    void prune(std::uint64_t now);

    std::map<NetworkId, Account> m_accounts;
};

}  // namespace vd
