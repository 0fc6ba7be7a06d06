/*
 * Keeps a queue of step-stamped uses for each peer and decides from the sum of their times whether
 * the peer may start another.
 */
#include "vd/world/UseRateLimiter.h"

namespace vd {

namespace {

constexpr std::size_t KEPT_PEERS = 256;

}  // namespace

std::deque<UseRateLimiter::Use>* UseRateLimiter::window(const NetworkId& peer, std::uint32_t step)
{
    auto found = m_uses.find(peer);
    if (found == m_uses.end()) {
        return nullptr;
    }
    std::deque<Use>& uses = found->second;
    // Unsigned differences: a use stamped after the step (a reset counter) leaves at once.
    while (!uses.empty() && step - uses.front().step >= WINDOW_STEPS) {
        uses.pop_front();
    }
    if (uses.empty()) {
        m_uses.erase(found);
        return nullptr;
    }
    return &uses;
}

bool UseRateLimiter::allows(const NetworkId& peer, std::uint32_t step)
{
    const std::deque<Use>* uses = window(peer, step);
    std::int64_t taken = 0;
    if (uses) {
        for (const Use& use : *uses) {
            taken += use.time;
        }
    }
    // The coming use's own length is not asked: at 999 ms taken a use of any length passes, at
    // 1000 none does.
    return taken < BUDGET;
}

void UseRateLimiter::used(const NetworkId& peer, std::uint32_t step, std::int32_t time)
{
    if (time <= 0) {
        return;
    }
    // Peers that left keep nothing for long.
    if (m_uses.size() >= KEPT_PEERS) {
        for (auto entry = m_uses.begin(); entry != m_uses.end();) {
            // The iterator moves on first, because window() may erase this very entry.
            const NetworkId& other = (entry++)->first;
            window(other, step);
        }
    }
    // Trims the peer's queue before adding to it; the result may be null, so the queue is looked
    // up again.
    window(peer, step);
    m_uses[peer].push_back(Use{step, time});
}

}  // namespace vd
