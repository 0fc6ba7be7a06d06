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

bool RefusalLimiter::refuse(const NetworkId& peer, const std::string& who, int level, const std::string& record,
                            bool mayCutOff)
{
    const std::uint64_t time = now();
    prune(time);
    Account& account = m_accounts[peer];
    if (account.cutOff) {
        return false;
    }
    if (account.refused == 0 || time - account.start >= INTERVAL_MS) {
        logUnlogged(account);
        account = Account{who, time};
    }
    ++account.refused;
    if (account.refused <= LOGGED) {
        mainLogger().log(level, record);
    } else {
        ++account.unlogged;
    }
    if (!mayCutOff || account.refused < CUT_OFF) {
        return false;
    }
    logUnlogged(account);
    account.cutOff = true;
    VD_WARN("Disconnected " << who << ": " << account.refused << " requests refused within " << INTERVAL_MS / 1000
                            << " s");
    return true;
}

bool RefusalLimiter::isCutOff(const NetworkId& peer) const
{
    auto found = m_accounts.find(peer);
    return found != m_accounts.end() && found->second.cutOff;
}

void RefusalLimiter::logUnlogged(const Account& account)
{
    if (account.unlogged > 0) {
        VD_WARN(account.unlogged << " more refused requests of " << account.who << " were not logged");
    }
}

void RefusalLimiter::prune(std::uint64_t time)
{
    if (m_accounts.size() < KEPT_ACCOUNTS) {
        return;
    }
    for (auto entry = m_accounts.begin(); entry != m_accounts.end();) {
        const Account& account = entry->second;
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
