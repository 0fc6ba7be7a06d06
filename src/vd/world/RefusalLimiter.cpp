/*
 * Counts refusals per peer in fixed time windows to decide what is logged and who is disconnected.
 * A refusal first clears out stale accounts, then opens or continues the peer's window, logs or
 * tallies the record, and may end in the cut-off callback. These steps share one account map, used
 * without a lock.
 */
#include "vd/world/RefusalLimiter.h"

#include <chrono>
#include <utility>

#include <log4cplus/loglevel.h>

#include "vd/foundation/Log.h"

namespace vd {

namespace {

RefusalLimiter::Clock& clockSource()
{
    static RefusalLimiter::Clock clock;
    return clock;
}

std::uint64_t now()
{
    // An empty function tests false and falls through to the steady clock.
    if (const RefusalLimiter::Clock& clock = clockSource()) {
        return clock();
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Peers with an account before old ones are dropped.
constexpr std::size_t KEPT_ACCOUNTS = 256;

}  // namespace

void RefusalLimiter::setClock(Clock clock) { clockSource() = std::move(clock); }

RefusalLimiter::RefusalLimiter(CutOff cutOff, const NetworkId& own) : m_cutOff(std::move(cutOff)), m_own(own) {}

void RefusalLimiter::refuse(const NetworkId& peer, const std::string& who, int level, const std::string& record,
                            Counts counts)
{
    const std::uint64_t time = now();
    // Runs before the account is looked up, because pruning may erase entries and would leave the
    // reference dangling.
    prune(time);
    Account& account = m_accounts[peer];
    if (account.cutOff) {
        return;
    }
    // A window runs from its first refusal: one started at 5000 still takes a refusal at 14999,
    // and one at 15000 opens the next.
    if (account.records == 0 || time - account.start >= INTERVAL_MS) {
        logUnlogged(account);
        account = Account{who, time};
    }
    ++account.records;
    if (account.records <= LOGGED) {
        mainLogger().log(level, record);
    } else {
        ++account.unlogged;
    }
    // Uncounted refusals and the host's own return before the increment, so only the 100th counted
    // one gets past.
    if (counts == Counts::No || peer == m_own || ++account.refused < CUT_OFF) {
        return;
    }
    logUnlogged(account);
    account.cutOff = true;
    VD_WARN("Disconnected " << who << ": " << account.refused << " requests refused within " << INTERVAL_MS / 1000
                            << " s");
    // The account is not used after this point, so a callback that calls forget may erase it.
    if (m_cutOff) {
        m_cutOff(peer);
    }
}

bool RefusalLimiter::isCutOff(const NetworkId& peer) const
{
    auto found = m_accounts.find(peer);
    return found != m_accounts.end() && found->second.cutOff;
}

void RefusalLimiter::forget(const NetworkId& peer)
{
    auto found = m_accounts.find(peer);
    if (found != m_accounts.end()) {
        logUnlogged(found->second);
        m_accounts.erase(found);
    }
}

void RefusalLimiter::logUnlogged(Account& account)
{
    if (account.unlogged > 0) {
        VD_WARN(account.unlogged << " more refused requests of " << account.who << " were not logged");
        account.unlogged = 0;
    }
}

void RefusalLimiter::prune(std::uint64_t time)
{
    // Stale accounts may stay while the map is small; the scan starts at 256 entries.
    if (m_accounts.size() < KEPT_ACCOUNTS) {
        return;
    }
    for (auto entry = m_accounts.begin(); entry != m_accounts.end();) {
        Account& account = entry->second;
        // A cut-off peer's account lasts until its disconnection is surely through.
        const std::uint64_t kept = account.cutOff ? 6 * INTERVAL_MS : INTERVAL_MS;
        if (time - account.start >= kept) {
            logUnlogged(account);
            entry = m_accounts.erase(entry);
        } else {
            ++entry;
        }
    }
}

}  // namespace vd
