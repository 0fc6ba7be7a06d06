/*
 * Meters, in body steps, what each guest may cost the host, with a wallet that fills as host steps
 * pass and a shared pool renewed when the host step changes. A caller asks what is affordable and
 * then spends, which draws on the wallet and the pool together and notes the guest's spending in
 * this step.
 */
#include "vd/world/EffortBudget.h"

#include <algorithm>

#include "vd/world/StateManager.h"

namespace vd {

std::size_t EffortBudget::share() const
{
    // The pool of 18432 pays up to 72 guests the full 256 each; with 255 wallets a share is 72.
    return std::max<std::size_t>(1, std::min(EFFORT_RATE, EFFORT_POOL / std::max<std::size_t>(m_wallets.size(), 1)));
}


EffortBudget::Wallet& EffortBudget::walletOf(const NetworkId& guest, std::uint32_t hostStep)
{
    auto found = m_wallets.find(guest);
    if (found == m_wallets.end()) {
        // A new guest, or one that left and came again, starts with a share: joining buys
        // no more than staying.
        Wallet& wallet = m_wallets[guest];
        wallet.earnedAt = hostStep;
        // The wallet is already in the map, so the newcomer counts in its own share.
        wallet.effort = share();
        return wallet;
    }
    Wallet& wallet = found->second;
    const std::uint64_t earned = static_cast<std::uint64_t>(StateManager::stepsSince(wallet.earnedAt, hostStep)) * share();
    wallet.effort = static_cast<std::size_t>(std::min<std::uint64_t>(wallet.effort + earned, EFFORT_RESERVE));
    wallet.earnedAt = hostStep;
    return wallet;
}


std::size_t EffortBudget::poolLeft(std::uint32_t hostStep)
{
    if (hostStep != m_poolStep) {
        m_poolStep = hostStep;
        m_poolLeft = EFFORT_POOL;
    }
    return m_poolLeft;
}


std::size_t EffortBudget::available(const Wallet& wallet, std::uint32_t hostStep)
{
    const std::size_t left = poolLeft(hostStep);
    if (!m_shareFirst) {
        return left;
    }
    const std::size_t spent = wallet.spentAt == hostStep ? wallet.spentThere : 0;
    // The inner minimum keeps the subtraction from wrapping: of a share of 72, 50 spent leaves 22
    // and 100 spent leaves 0.
    return std::min(left, share() - std::min(share(), spent));
}


std::size_t EffortBudget::affordable(const Wallet& wallet, std::uint32_t hostStep)
{
    return std::min(wallet.effort, available(wallet, hostStep));
}


void EffortBudget::spend(Wallet& wallet, std::size_t bodySteps)
{
    wallet.effort -= std::min(wallet.effort, bodySteps);
    m_poolLeft -= std::min(m_poolLeft, bodySteps);
    if (wallet.spentAt != m_poolStep) {
        wallet.spentAt = m_poolStep;
        wallet.spentThere = 0;
    }
    wallet.spentThere += bodySteps;
}


bool EffortBudget::canAfford(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost)
{
    return affordable(walletOf(guest, hostStep), hostStep) >= cost;
}


void EffortBudget::charge(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost)
{
    // Brings the pool to this host step first, since spend() books against whatever step the pool
    // stands at.
    poolLeft(hostStep);
    spend(walletOf(guest, hostStep), cost);
}


}  // namespace vd
