#include "vd/world/InputInbox.h"

#include <cstring>
#include <utility>

#include "vd/foundation/Log.h"

namespace vd {

namespace {

// PLAYER_INPUT's step comes first after its id: two messages of one step carry the same
// four bytes there.
constexpr std::uint32_t STEP_BYTES = 4;

bool sameStep(const DataStream& a, const DataStream& b)
{
    return a.size() >= a.readPosition() + STEP_BYTES && b.size() >= b.readPosition() + STEP_BYTES &&
           std::memcmp(a.data() + a.readPosition(), b.data() + b.readPosition(), STEP_BYTES) == 0;
}

}  // namespace

InputInbox::Held& InputInbox::Queue::push()
{
    if (size == slots.size()) {
        // A full ring grows by a slot at its end, which lies just before its head.
        slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(head), Held());
        head = (head + 1) % slots.size();
    }
    return at(size++);
}

void InputInbox::Queue::pop()
{
    head = (head + 1) % slots.size();
    --size;
}

InputInbox::InputInbox(Afford afford, Charge charge, Present present)
    : m_afford(std::move(afford)), m_charge(std::move(charge)), m_present(std::move(present))
{
}

void InputInbox::hold(const NetworkId& guest, std::uint32_t hostStep, DataStream&& stream)
{
    Queue& queue = m_queues[guest];
    ++queue.counts.held;
    ++m_totals.held;
    if (queue.size != 0) {
        Held& newest = queue.at(queue.size - 1);
        if (sameStep(newest.stream, stream)) {
            // A later frame of the step: its keys ran it, and it is paid for once.
            newest.arrivedAt = hostStep;
            std::swap(newest.stream, stream);
            ++queue.counts.replaced;
            ++m_totals.replaced;
            return;
        }
    }
    if (queue.size >= MAX_HELD) {
        // The oldest gives its place to the newest: a flood grows nothing.
        queue.pop();
        ++queue.counts.dropped;
        ++m_totals.dropped;
        dropped(queue.unsaid, guest, 1, hostStep, false);
    }
    // The arrival's buffer is the message's from now on: arrival copies nothing.
    Held& slot = queue.push();
    slot.arrivedAt = hostStep;
    std::swap(slot.stream, stream);
}

void InputInbox::refuse(const NetworkId& peer, std::uint32_t hostStep)
{
    ++m_totals.held;
    ++m_totals.dropped;
    dropped(m_strangers, peer, 1, hostStep, true);
}

std::size_t InputInbox::drain(std::uint32_t hostStep, const Handler& handler, const Stop& stop)
{
    m_stopped = false;
    // Drops of guests that stopped dropping are said once their line is due.
    for (auto& [guest, queue] : m_queues) {
        say(queue.unsaid, guest, hostStep, false);
    }
    say(m_strangers, m_strangers.last, hostStep, true);
    std::size_t handed = 0;
    for (;;) {
        // Each pass in the guests' order, turned to start after the last one served.
        inTurn(m_queues, m_served ? &*m_served : nullptr, [](const Queue& queue) { return queue.size != 0; },
               m_pass);
        std::size_t passed = 0;
        for (const NetworkId& guest : m_pass) {
            if (handOne(guest, hostStep, handler, stop)) {
                ++passed;
                m_served = guest;
            }
            if (m_stopped) {
                return handed + passed;
            }
        }
        // A pass that handed nothing: all is handed, or none left can pay this step.
        if (passed == 0) {
            return handed;
        }
        handed += passed;
    }
}

bool InputInbox::handOne(const NetworkId& guest, std::uint32_t hostStep, const Handler& handler, const Stop& stop)
{
    // Looked up again each time: the handler may have forgotten the guest.
    auto found = m_queues.find(guest);
    if (found == m_queues.end() || found->second.size == 0) {
        return false;
    }
    if (m_present && !m_present(guest)) {
        // Its player went without its leaving being told: nothing of it is paid or kept.
        const std::size_t waiting = found->second.size;
        const std::uint64_t unsaid = found->second.unsaid.dropped;
        m_totals.dropped += waiting;
        m_queues.erase(found);
        dropped(m_strangers, guest, waiting + unsaid, hostStep, true);
        return false;
    }
    if (!m_afford(guest, hostStep, MESSAGE_COST)) {
        return false;
    }
    // Asked only of a message that would be handed: a drain with nothing left to hand stops
    // for nothing, and the guest it stopped at goes first next time.
    if (stop && stop()) {
        m_stopped = true;
        m_stoppedAt = hostStep;
        return false;
    }
    m_charge(guest, hostStep, MESSAGE_COST);
    Queue& queue = found->second;
    if (m_stoppedAt && hostStep - *m_stoppedAt <= 1) {
        // Short of time: old keys give way to the newest, which the copy runs on.
        while (queue.size > 1 && hostStep - queue.at(0).arrivedAt > STALE_STEPS) {
            queue.pop();
            ++queue.counts.overtaken;
            ++m_totals.overtaken;
        }
    }
    // Out of the queue before the handler runs, which may hold more or forget the guest; the
    // slot keeps the buffer the last message handed had.
    Held& next = queue.at(0);
    const std::uint32_t arrivedAt = next.arrivedAt;
    std::swap(m_handing, next.stream);
    queue.pop();
    ++queue.counts.handed;
    ++m_totals.handed;
    handler(guest, arrivedAt, m_handing);
    return true;
}

void InputInbox::dropped(Unsaid& unsaid, const NetworkId& guest, std::uint64_t count, std::uint32_t hostStep,
                         bool stranger)
{
    unsaid.dropped += count;
    if (stranger) {
        unsaid.last = guest;
    }
    say(unsaid, guest, hostStep, stranger);
}

void InputInbox::say(Unsaid& unsaid, const NetworkId& guest, std::uint32_t hostStep, bool stranger)
{
    if (unsaid.dropped == 0 || (unsaid.said && hostStep - unsaid.saidAt < SAY_STEPS)) {
        return;
    }
    if (stranger) {
        VD_WARN("Dropped " << unsaid.dropped << " inputs of peers with no player, the last of "
                           << unsaid.last.toString());
    } else {
        VD_WARN("Dropped " << unsaid.dropped << " inputs of " << guest.toString() << ", who had more than "
                           << MAX_HELD << " waiting");
    }
    unsaid.dropped = 0;
    unsaid.said = true;
    unsaid.saidAt = hostStep;
}

std::size_t InputInbox::forget(const NetworkId& guest)
{
    auto found = m_queues.find(guest);
    if (found == m_queues.end()) {
        return 0;
    }
    const std::size_t dropped = found->second.size;
    m_totals.dropped += dropped;
    m_queues.erase(found);
    return dropped;
}

void InputInbox::clear()
{
    for (const auto& [guest, queue] : m_queues) {
        m_totals.dropped += queue.size;
    }
    m_queues.clear();
    m_served.reset();
    m_stoppedAt.reset();
    m_strangers = Unsaid();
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
    return found == m_queues.end() ? 0 : found->second.size;
}

InputInbox::Counts InputInbox::counts(const NetworkId& guest) const
{
    auto found = m_queues.find(guest);
    return found == m_queues.end() ? Counts() : found->second.counts;
}

}  // namespace vd
