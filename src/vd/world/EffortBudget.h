#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>

#include "vd/network/NetworkId.h"

namespace vd {

// What the host lets each guest cost it, in body steps: a wallet a guest earns into each
// host step, and a pool all guests share within one host step. Main thread only.
class EffortBudget {
public:
    // What a guest may cost the host, in body steps: the runs and trials of its judging,
    // and each message's own handling (MESSAGE_COST). A guest earns EFFORT_RATE a host step,
    // its fair share of EFFORT_POOL when many are present, starts with one share and holds up
    // to EFFORT_RESERVE; all guests together spend at most EFFORT_POOL in one host step, so
    // that each of 255 guests' share pays two messages and their runs. What is left after the
    // run of the keys heard pays for trying a change of keys at each unheard step, then for
    // the search: a second's silence costs at most about 2,300 and SEARCH_EFFORT body steps.
    static constexpr std::size_t EFFORT_RATE = 256;
    static constexpr std::size_t EFFORT_RESERVE = 8192;
    static constexpr std::size_t EFFORT_POOL = 18432;
    // A step steered by the input system's script costs as many body steps as this: the call
    // takes that much longer than the step itself.
    static constexpr std::size_t SCRIPT_STEP_COST = 16;

    // What a guest may spend, kept from its first message to its leaving.
    struct Wallet {
        std::size_t effort = 0;
        // The host step it last earned at.
        std::uint32_t earnedAt = 0;
        // What it spent of the pool of the host step it last spent at.
        std::uint32_t spentAt = 0;
        std::size_t spentThere = 0;
    };
    // The guest's wallet with what it earned up to the host step; a new one holds a share.
    Wallet& walletOf(const NetworkId& guest, std::uint32_t hostStep);
    // Body steps the guest may spend now: its own, and what this host step's pool has left
    // for it (`available`).
    std::size_t affordable(const Wallet& wallet, std::uint32_t hostStep);
    std::size_t available(const Wallet& wallet, std::uint32_t hostStep);
    void spend(Wallet& wallet, std::size_t bodySteps);

    // Whether the guest's share and this host step's pool pay `cost` body steps now, and
    // taking them: what the host spends on a guest's messages besides judging them.
    bool canAfford(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost);
    void charge(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost);
    // What this host step's pool has left.
    std::size_t poolLeft(std::uint32_t hostStep);
    // What a whole host step's pool pays: work that costs more is never waited for. The
    // judging time is the clock's, not a count's (see StateManager::handleGuests).
    static constexpr std::size_t stepPays() { return EFFORT_POOL; }
    // Body steps a guest earns a host step: its fair share of the pool among the guests
    // with a wallet, which are players present (the host's caller pays only for them, and
    // `forget`s them as they leave).
    std::size_t share() const;
    std::size_t wallets() const { return m_wallets.size(); }
    // While on, each guest spends from a host step's pool no more than its share of that
    // step: each guest its share before anyone more. Work beyond it waits, the run of a
    // report's keys too, and that run is made later only when the pool pays for it.
    void shareFirst(bool on) { m_shareFirst = on; }
    bool sharesFirst() const { return m_shareFirst; }
    void forget(const NetworkId& guest) { m_wallets.erase(guest); }
    // As made: a new session's first pool is whole whatever step the last one ended at.
    void reset() { *this = EffortBudget(); }

private:
    std::map<NetworkId, Wallet> m_wallets;
    std::uint32_t m_poolStep = 0;
    std::size_t m_poolLeft = EFFORT_POOL;
    bool m_shareFirst = false;
};

}  // namespace vd
