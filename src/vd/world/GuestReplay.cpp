#include "vd/world/GuestReplay.h"

#include <algorithm>
#include <iterator>

#include "vd/entity/Entity.h"
#include "vd/world/StateManager.h"

namespace vd {

// The body model's helpers are this file's vocabulary.
using namespace body;

void GuestReplay::record(std::uint32_t step, const BodyState& state, const Keys& keys)
{
    Own own{step, state, keys};
    // Where the body will be once the open gap is closed: what the host answers to.
    own.state.position += m_pending;
    // Frames between two steps report the same step: the last one's keys ran it.
    if (!m_history.empty() && m_history.back().step == step) {
        m_history.back() = own;
    } else {
        m_history.push_back(own);
    }
    while (m_history.size() > MAX_WINDOW || step - m_history.front().step > MAX_WINDOW) {
        m_history.pop_front();
    }
}

void GuestReplay::record(std::uint32_t step, const Vector& position)
{
    BodyState state;
    state.position = position;
    record(step, state, Keys());
}

bool GuestReplay::correct(Entity& body, std::uint32_t step, const BodyState& state, std::uint32_t now,
                          const Steer& steer)
{
    if (!isFinite(state.position) || !isFinite(state.velocity)) {
        return false;
    }
    auto own = std::find_if(m_history.begin(), m_history.end(), [step](const Own& o) { return o.step == step; });
    // An answer older than what the guest remembers has no keys to run from.
    if (own == m_history.end() || now - step > MAX_WINDOW) {
        return false;
    }
    runAgain(body, own, state, now, steer);
    return true;
}

void GuestReplay::runAgain(Entity& body, std::deque<Own>::iterator own, const BodyState& state,
                           std::uint32_t now, const Steer& steer)
{
    const Vector before = body.getPosition();
    m_pending = Vector();
    m_stepsLeft = 0;
    place(body, state);
    own->state = state;
    Keys keys = own->keys;
    for (std::uint32_t at = own->step; at != now; ++at) {
        auto entry = std::find_if(own, m_history.end(), [at](const Own& o) { return o.step == at; });
        if (entry != m_history.end()) {
            own = entry;
            // The mended path: later answers measure from it.
            own->state = stateOf(body);
            keys = own->keys;
        }
        advance(body, steer, keys);
    }
    const BodyState reached = stood(body, stateOf(body));
    moveQuietly(body, before);
    body.setPosition(reached.position);
    place(body, reached);
}

std::optional<std::uint32_t> GuestReplay::retrace(Entity& body, std::uint32_t step,
                                                  const std::vector<TileVector>& tiles, std::uint32_t now,
                                                  const Steer& steer)
{
    // The last step recorded at or before the change: the body's state there did not feel it.
    const auto kept = keptAt(step, now);
    if (kept == m_history.end() || tiles.empty()) {
        return std::nullopt;
    }
    const auto from = m_history.begin() + (kept - m_history.cbegin());
    std::vector<Vector> path;
    for (auto entry = from; entry != m_history.end(); ++entry) {
        path.push_back(entry->state.position);
    }
    path.push_back(body.getPosition());
    if (!meetsPath(body, path, tiles)) {
        return std::nullopt;
    }
    runAgain(body, from, from->state, now, steer);
    return from->step;
}

bool GuestReplay::keeps(std::uint32_t step, std::uint32_t now) const { return keptAt(step, now) != m_history.end(); }

std::deque<GuestReplay::Own>::const_iterator GuestReplay::keptAt(std::uint32_t step, std::uint32_t now) const
{
    const auto own = std::find_if(m_history.rbegin(), m_history.rend(), [step](const Own& o) {
        return o.step == step || StateManager::stepsSince(o.step, step) > 0;
    });
    // A step after `now` lies a wrap away: older than any history.
    if (own == m_history.rend() || now - step > MAX_WINDOW || now - own->step > MAX_WINDOW) {
        return m_history.end();
    }
    return std::prev(own.base());
}

bool GuestReplay::correct(Entity& body, std::uint32_t step, const Vector& position)
{
    if (!isFinite(position)) {
        return false;
    }
    const auto own = std::find_if(m_history.rbegin(), m_history.rend(), [step](const Own& o) { return o.step == step; });
    // Measured from where the body is now, an answer older than what the guest remembers
    // would throw it back by all it walked since.
    if (own == m_history.rend()) {
        return false;
    }
    const float width = realmWidth(body);
    const Vector offset = gap(own->state.position, position, width);
    // Later answers to reports sent before this one arrived measure from the mended path.
    for (Own& mended : m_history) {
        mended.state.position += offset;
    }
    // Where the answer puts the body, standing on the guest's own ground rather than in it.
    const Vector now = body.getPosition();
    const Vector open = gap(now, lifted(body, now + m_pending + offset), width);
    if (lengthOf(open) > AT_ONCE) {
        body.setInitialPosition(now + open);
        m_pending = Vector();
        m_stepsLeft = 0;
        return true;
    }
    m_pending = open;
    m_stepsLeft = SPREAD_STEPS;
    return true;
}

void GuestReplay::settle(Entity& body)
{
    if (m_stepsLeft == 0) {
        return;
    }
    const Vector part = m_pending * (1.0f / static_cast<float>(m_stepsLeft));
    body.setPosition(body.getPosition() + part);
    m_pending -= part;
    if (--m_stepsLeft == 0) {
        m_pending = Vector();
    }
}

void GuestReplay::reset()
{
    m_history.clear();
    m_pending = Vector();
    m_stepsLeft = 0;
}

}  // namespace vd
