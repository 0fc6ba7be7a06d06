#include "vd/world/InputInbox.h"

#include <utility>

namespace vd {

InputInbox::InputInbox(Afford afford, Charge charge) : m_afford(std::move(afford)), m_charge(std::move(charge)) {}

void InputInbox::hold(const NetworkId& guest, std::uint32_t hostStep, const DataStream& stream)
{
    Queue& queue = m_queues[guest];
    if (queue.held.size() >= MAX_HELD) {
        // The oldest gives its place, and its buffer, to the newest: a flood allocates nothing.
        Held oldest = std::move(queue.held.front());
        queue.held.pop_front();
        ++queue.counts.dropped;
        ++m_totals.dropped;
        oldest.arrivedAt = hostStep;
        oldest.stream = stream;
        queue.held.push_back(std::move(oldest));
    } else {
        queue.held.push_back(Held{hostStep, stream});
    }
    ++queue.counts.held;
    ++m_totals.held;
}

std::size_t InputInbox::drain(std::uint32_t hostStep, const Handler& handler)
{
    std::size_t handed = 0;
    for (;;) {
        // Each pass in the guests' order, turned to start after the last one served.
        inTurn(m_queues, m_served ? &*m_served : nullptr, [](const Queue& queue) { return !queue.held.empty(); },
               m_pass);
        std::size_t passed = 0;
        for (const NetworkId& guest : m_pass) {
            if (handOne(guest, hostStep, handler)) {
                ++passed;
                m_served = guest;
            }
        }
        // A pass that handed nothing: all is handed, or none left can pay this step.
        if (passed == 0) {
            return handed;
        }
        handed += passed;
    }
}

bool InputInbox::handOne(const NetworkId& guest, std::uint32_t hostStep, const Handler& handler)
{
    // Looked up again each time: the handler may have forgotten the guest.
    auto found = m_queues.find(guest);
    if (found == m_queues.end() || found->second.held.empty() || !m_afford(guest, hostStep, MESSAGE_COST)) {
        return false;
    }
    m_charge(guest, hostStep, MESSAGE_COST);
    // Out of the queue before the handler runs, which may hold more or forget the guest.
    Held next = std::move(found->second.held.front());
    found->second.held.pop_front();
    ++found->second.counts.handed;
    ++m_totals.handed;
    handler(guest, next.arrivedAt, next.stream);
    return true;
}

std::size_t InputInbox::forget(const NetworkId& guest)
{
    auto found = m_queues.find(guest);
    if (found == m_queues.end()) {
        return 0;
    }
    const std::size_t dropped = found->second.held.size();
    m_totals.dropped += dropped;
    m_queues.erase(found);
    return dropped;
}

void InputInbox::clear()
{
    for (const auto& [guest, queue] : m_queues) {
        m_totals.dropped += queue.held.size();
    }
    m_queues.clear();
    m_served.reset();
}

std::vector<NetworkId> InputInbox::guests() const
{
    std::vector<NetworkId> known;
    known.reserve(m_queues.size());
    for (const auto& [guest, queue] : m_queues) {
        known.push_back(guest);
    }
    return known;
}

std::size_t InputInbox::waiting(const NetworkId& guest) const
{
    auto found = m_queues.find(guest);
    return found == m_queues.end() ? 0 : found->second.held.size();
}

InputInbox::Counts InputInbox::counts(const NetworkId& guest) const
{
    auto found = m_queues.find(guest);
    return found == m_queues.end() ? Counts() : found->second.counts;
}

}  // namespace vd
