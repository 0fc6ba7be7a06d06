#include "vd/world/BodyCopy.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "vd/entity/Entity.h"
#include "vd/foundation/Log.h"
#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsComponent.h"

namespace vd {

// The body model's helpers are this file's vocabulary.
using namespace body;

void BodyCopy::open(std::uint32_t step, std::int32_t lead, const BodyState& state, const Keys& keys)
{
    m_lead = lead;
    m_credit = 0;
    m_earnedAt = step - static_cast<std::uint32_t>(lead);
    // The copy stands on it from the first: a claim judged before this report is laid waits
    // on the path, however far ahead it claims.
    m_path.assign(1, Point{step, Reached{state, 0}, Choice{keys, std::nullopt}});
}

void BodyCopy::hear(std::int32_t lead, std::uint32_t hostStep)
{
    // A host step's reports count once, by the newest: a second a link held and let go at
    // once is one late arrival, not a second's worth, and the copy need not fall back for it.
    if (m_leadsHeard > 0 && m_leadAt == hostStep) {
        std::int32_t& last = m_leads[(m_leadsHeard - 1) % LEADS];
        last = std::max(last, lead);
    } else {
        m_leads[m_leadsHeard++ % LEADS] = lead;
        m_leadAt = hostStep;
    }
}

void BodyCopy::standBehind(std::int32_t lead)
{
    const std::int32_t to = lead - LATE_MARGIN;
    if (to < m_lead) {
        m_credit = std::min(m_credit + (m_lead - to), ClockWindow::LAG_STEPS);
    }
    m_lead = to;
}

void BodyCopy::adopt(const Entity& body, std::uint32_t hostStep, const Keys& heard, std::uint32_t& step,
                     BodyState& state)
{
    const std::uint32_t standing = hostStep + static_cast<std::uint32_t>(m_lead);
    if (m_apart && m_stood && standing - m_stood->step <= 1) {
        // The body is still on its way to the copy's state: the guest's steps go on from that.
        state = stood(body, m_stood->reached.state);
        step = m_stood->step;
    } else {
        // Moved off where it stood (a clock come back), the body is where the copy stands.
        m_apart = false;
        state = stood(body, stateOf(body));
        step = standing;
    }
    // The copy runs on from here under the keys it was given last.
    const Choice keys = m_path.empty() ? Choice{heard, std::nullopt} : m_path.back().keys;
    m_path.assign(1, Point{step, Reached{state, 0}, keys});
    m_stood.reset();
}

void BodyCopy::lay(Entity& body, const BodyState& present, const Reached& judged, const Choice& keys,
                   std::uint32_t step, std::uint32_t hostStep, const Steering& steering, BodyTrials& trials)
{
    const std::uint32_t standing = hostStep + static_cast<std::uint32_t>(m_lead);
    if (ClockWindow::before(standing, step) && !m_path.empty()) {
        // Keys that changed in frames the host never heard change the copy's at those steps
        // too; where it has passed them, it moves over to the run (see stand).
        const std::uint32_t from = m_path.back().step;
        for (const BodyTrials::Turn& turn : judged.turns) {
            m_path.push_back(Point{from + turn.at, Reached{turn.state, turn.facing}, turn.keys});
        }
        m_path.push_back(Point{step, judged, keys});
        place(body, present);
        return;
    }
    m_path.assign(1, Point{step, judged, keys});
    m_stood.reset();
    if (ClockWindow::before(standing, step)) {
        // Nothing judged before it to run on from: the copy comes on to it.
        m_lead = static_cast<std::int32_t>(step - hostStep);
    }
    const std::uint32_t behind = hostStep + static_cast<std::uint32_t>(m_lead) - step;
    const Reached now = behind == 0 ? judged : trials.run(judged.state, behind, keys, keys, judged.facing);
    if (!m_stoodAt || hostStep - *m_stoodAt > 1) {
        // Not stood since the last host step, the copy is seen moving nowhere: it takes it.
        m_apart = false;
        settleBody(body, present.position, now, steering, keys);
        return;
    }
    // The body stays where it stood: standing, the copy comes to the state at its pace, as
    // though it paused at its step.
    place(body, present);
    m_stood = Stood{hostStep + static_cast<std::uint32_t>(m_lead), step, now};
    part(hostStep);
}

std::int32_t BodyCopy::leadWanted(const ClockWindow& window, std::uint32_t hostStep) const
{
    const std::int32_t top = static_cast<std::int32_t>(window.clock(hostStep) - hostStep);
    const std::size_t heard = std::min(m_leadsHeard, LEADS);
    if (heard == 0) {
        return std::min(m_lead, top);
    }
    std::array<std::int32_t, LEADS> leads = m_leads;
    // Of fewer reports, as large a share: the latest of the first few.
    const std::size_t rank = std::max<std::size_t>(1, LATE_RANK * heard / LEADS) - 1;
    std::nth_element(leads.begin(), leads.begin() + static_cast<std::ptrdiff_t>(rank), leads.begin() + static_cast<std::ptrdiff_t>(heard));
    return std::clamp(leads[rank] - LATE_MARGIN, top - ClockWindow::LAG_STEPS, top);
}

bool BodyCopy::stand(Entity& body, std::uint32_t hostStep, const Steering& steering, bool touched,
                     const ClockWindow& window, EffortBudget& budget, const NetworkId& guest, Usage& used)
{
    if (m_path.empty()) {
        return false;
    }
    m_stoodAt = hostStep;
    std::deque<Point>& path = m_path;
    // Where the realm left it: runs move the body.
    const BodyState was = stateOf(body);
    const std::int32_t wanted = leadWanted(window, hostStep);
    const PhysicsComponent* moving = physicsOf(body);
    if (hostStep - m_earnedAt >= ClockWindow::TRACK_STEPS && hostStep - m_earnedAt < 0x80000000u) {
        m_credit = std::min(m_credit + 1, ClockWindow::LAG_STEPS);
        m_earnedAt = hostStep;
    }
    // Time in the air is the body the realm shows: a state the copy runs on to that has landed
    // lands nothing, and a pause on the ground whose keys jump is one in the air, counted at
    // the next stand. A jump's first step still tells the ground it left: rising is never on
    // the ground.
    const bool grounded = moving && (was.touching & collision::BOTTOM) != 0 && was.velocity.y >= 0.0f;
    if (grounded) {
        m_airPauses = 0;
    } else if (m_paused) {
        ++m_airPauses;
    }
    m_paused = false;
    bool renumbered = false;
    if (wanted < m_lead && !ClockWindow::before(hostStep + static_cast<std::uint32_t>(m_lead - 1), path.front().step)) {
        // A step's pause, where a report coming after the copy ran its step would move it back.
        // Off the ground pauses are time in the air: a stretch of it takes no more than
        // the lag's, whatever moved the lead.
        if (m_airPauses < MOST_AIR_PAUSES) {
            --m_lead;
            m_paused = true;
            m_credit = std::min(m_credit + 1, ClockWindow::LAG_STEPS);
        }
    } else if (wanted > m_lead) {
        // Steps skipped where the body stands still are steps no one sees, as far as the states
        // judged: beyond them a report judged from the last could walk the skipped steps.
        const Vector at = body.getPosition();
        const std::int32_t judged = static_cast<std::int32_t>(path.back().step - hostStep);
        const std::uint32_t to = hostStep + static_cast<std::uint32_t>(std::min(wanted, judged));
        const auto idle = [](const Choice& keys) {
            return keys.drive && keys.drive->walk == 0.0f && keys.drive->jump == 0.0f;
        };
        // On the ground a body at rest still presses down at its fall's speed.
        bool still = judged > m_lead && moving && moving->getVelocity().x == 0.0f &&
                     (moving->getTouching() & collision::BOTTOM) != 0 && idle(path.front().keys);
        for (std::size_t i = 1; still && i < path.size() && !ClockWindow::before(to, path[i].step); ++i) {
            const BodyState& state = path[i].reached.state;
            still = state.position == at && state.velocity.x == 0.0f && (state.touching & collision::BOTTOM) != 0 &&
                    idle(path[i].keys);
        }
        if (still) {
            m_lead = std::min(wanted, judged);
        } else if (m_credit > 0 && hostStep % CATCH_UP_STEPS == 0) {
            // Moving, it catches up by a step now and then, from what it paused: a walk's speed
            // and a little more, so no one sees it leap, and it comes back after a loss or a
            // burst.
            ++m_lead;
            --m_credit;
        }
        // Fallen more than the lag behind the window (it started again ahead, or a clock runs
        // fast), the copy's step number moves, not its pace: what it paused pays a jump the
        // judged states are taken over; past that it runs on from where it stands.
        const std::int32_t lowest = static_cast<std::int32_t>(window.clock(hostStep) - hostStep) - ClockWindow::LAG_STEPS;
        if (m_lead < lowest) {
            const std::int32_t skipped = lowest - m_lead;
            const std::int32_t paid = std::min(m_credit, skipped);
            m_credit -= paid;
            renumbered = paid < skipped;
            m_lead = lowest;
            if (renumbered) {
                VD_DEBUG("A copy " << skipped << " steps behind its window's lag is renumbered, " << paid << " paid");
                m_apart = false;
                m_path.assign(1, Point{hostStep + static_cast<std::uint32_t>(m_lead), Reached{stood(body, was), 0},
                                       path.back().keys});
                m_stood.reset();
            }
        }
    }
    std::uint32_t standing = hostStep + static_cast<std::uint32_t>(m_lead);
    while (path.size() > 1 && !ClockWindow::before(standing, path[1].step)) {
        path.pop_front();
    }
    const Point& base = path.front();
    if (ClockWindow::before(standing, base.step)) {
        return renumbered;
    }
    Reached now = base.reached;
    if (base.step != standing) {
        const std::optional<Stood>& stood = m_stood;
        const bool same = stood && stood->base == base.step;
        // Stepped by the realm from where `stand` left it last host step.
        const bool steady = same && stood->step + 1 == standing;
        if (steady && !touched && !m_apart) {
            // The keys steer each step, as the guest's own do: a jump held through a landing
            // jumps again. A script's steering is paid for from the guest's share.
            m_stood = Stood{standing, base.step, Reached{stateOf(body), 0}};
            if (!base.keys.drive && !base.keys.keys.is_none()) {
                EffortBudget::Wallet& wallet = budget.walletOf(guest, hostStep);
                if (!steering.steer || budget.affordable(wallet, hostStep) < EffortBudget::SCRIPT_STEP_COST) {
                    return renumbered;
                }
                budget.spend(wallet, EffortBudget::SCRIPT_STEP_COST);
                ++used.scriptCalls;
            }
            steerBody(body, steering, base.keys);
            return renumbered;
        }
        if (same && stood->step == standing) {
            // Paused: where it stood before the realm's step.
            now = stood->reached;
        } else if (!steady && standing - base.step > static_cast<std::uint32_t>(ClockWindow::LAG_STEPS)) {
            // Long past anything judged, and not stepped by the host since (its clock jumped
            // steps it could not run): the copy runs on from where it is.
            path.front() = Point{standing, Reached{stateOf(body), 0}, base.keys};
            now = path.front().reached;
        } else {
            // The handler steered it with the newest keys, or a report came: on again from
            // where it stood, or from the state judged, once the guest's share pays for it.
            // Trials keep a reference to their steering: it lives as long as they do.
            const Steering onward{steering.steer, {}, steering.drive};
            BodyTrials trials(body, onward);
            const std::uint32_t steps = steady ? 1 : standing - base.step;
            EffortBudget::Wallet& wallet = budget.walletOf(guest, hostStep);
            const std::size_t unit = !base.keys.drive && !base.keys.keys.is_none() ? EffortBudget::SCRIPT_STEP_COST : 1;
            if (budget.affordable(wallet, hostStep) < steps * unit) {
                // Left as the realm stepped it, to be run again when the share allows.
                m_stood.reset();
                return renumbered;
            }
            now = steady ? trials.run(stood->reached.state, 1, base.keys, base.keys, stood->reached.facing)
                         : trials.run(base.reached.state, steps, base.keys, base.keys, base.reached.facing);
            trials.charge(budget, wallet, unit, used);
        }
    }
    const Choice& keys = path.front().keys;
    const Vector most = stepMost(body, steering, now);
    const auto within = [&](const Vector& to, float times) {
        const Vector off = gap(was.position, to, realmWidth(body));
        return std::abs(off.x) <= times * most.x && std::abs(off.y) <= times * most.y;
    };
    m_stood = Stood{standing, path.front().step, now};
    // Taken whether or not the copy is within a step, so no change met long ago counts later.
    const bool groundChanged = std::exchange(m_groundMoved, false);
    if (within(now.state.position, 1.0f) || groundChanged) {
        // Ground changed under it: it falls at the guest's own step, as the guest's replay does.
        m_apart = false;
    } else if (!chase(body, was, now, keys, within, hostStep, steering, budget, guest, used)) {
        // Left as the realm stepped it, to come nearer when the share allows.
        part(hostStep);
        return renumbered;
    }
    if (!m_apart) {
        settleBody(body, was.position, now, steering, keys);
    }
    return renumbered;
}

Vector BodyCopy::stepMost(const Entity& body, const Steering& steering, const Reached& now)
{
    if (!m_speedKnown && steering.drive) {
        m_speedKnown = true;
        for (const Keys& choice : steering.choices) {
            if (const std::optional<Drive> speeds = steering.drive(choice)) {
                m_speedBound.x = std::max(m_speedBound.x, std::abs(speeds->walk));
                m_speedBound.y = std::max(m_speedBound.y, std::abs(speeds->jump));
            }
        }
    }
    // Without drives, the speeds seen on the state and on the body itself.
    const PhysicsComponent* physics = physicsOf(body);
    m_speedBound.x =
        std::max({m_speedBound.x, std::abs(now.state.velocity.x), physics ? std::abs(physics->getVelocity().x) : 0.0f});
    const float fall = physics ? physics->getDefinition().fallCap.y : 0.0f;
    return Vector(m_speedBound.x, std::max({m_speedBound.y, fall, std::abs(now.state.velocity.y)}));
}

bool BodyCopy::chase(Entity& body, const BodyState& was, const Reached& now, const Choice& keys,
                     const std::function<bool(const Vector&, float)>& within, std::uint32_t hostStep,
                     const Steering& steering, EffortBudget& budget, const NetworkId& guest, Usage& used)
{
    BodyTrials trials(body, steering);
    EffortBudget::Wallet& wallet = budget.walletOf(guest, hostStep);
    const std::size_t unit = trials.unit();
    const std::size_t cost = (1 + 2 * steering.choices.size()) * unit;
    if (budget.affordable(wallet, hostStep) < cost) {
        return false;
    }
    // Where the state's own step, which the realm runs next, takes it.
    const Vector next = trials.run(now.state, 1, keys, keys, now.facing).state.position;
    std::optional<Reached> best;
    if (!m_apart || hostStep - m_apartSince <= APART_STEPS) {
        if (within(next, 2.0f)) {
            // Taken, the body moves no farther this host step than a step caught up would.
            m_apart = false;
        } else {
            // Two steps of its own this host step, as a step caught up is: one under the keys
            // that bring it nearest, then the realm's under the state's. Every place it passes
            // is one keys reach.
            float nearest = 0.0f;
            for (const Keys& choice : steering.choices) {
                const Choice caught = trials.choiceOf(choice);
                const Reached first = trials.run(was, 1, caught, caught, 0);
                const float away = distance(trials.run(first.state, 1, keys, keys).state, next, realmWidth(body));
                if (!best || away < nearest) {
                    best = first;
                    nearest = away;
                }
            }
            part(hostStep);
        }
    } else {
        // Kept apart for long (walled off from it, say): only taking the state frees it.
        VD_DEBUG("A copy apart for " << APART_STEPS << " host steps takes its state");
        m_apart = false;
    }
    trials.charge(budget, wallet, unit, used);
    if (best) {
        settleBody(body, was.position, *best, steering, keys);
    }
    return true;
}

BodyCopy::GroundMet BodyCopy::groundChanged(Entity& body, const std::vector<TileVector>& tiles,
                                            const Steering& steering, std::uint32_t& step, BodyState& judged,
                                            std::uint32_t hostStep, EffortBudget& budget, const NetworkId& guest,
                                            Usage& used)
{
    leaveGround(tiles);
    if (m_path.empty() || m_groundLeft.empty() || !body.realm()) {
        return {};
    }
    std::deque<Point>& path = m_path;
    std::vector<Vector> positions;
    for (const Point& point : path) {
        positions.push_back(point.reached.state.position);
    }
    positions.push_back(body.getPosition());
    if (m_apart && m_stood) {
        positions.push_back(m_stood->reached.state.position);
    }
    if (!meetsPath(body, positions, m_groundLeft)) {
        m_groundLeft.clear();
        return {};
    }
    // The runs go on from the state the copy ran on from while it stands a lag of it at most,
    // as standing runs it; from where the copy stood last beyond that: a copy standing steady
    // keeps that state however old it grows, past the steps the guest keeps.
    const bool stoodOn = m_stood && m_stood->base == path.front().step &&
                         ClockWindow::before(path.front().step, m_stood->step) &&
                         m_stood->step - path.front().step >= static_cast<std::uint32_t>(ClockWindow::LAG_STEPS);
    const std::uint32_t from = stoodOn ? m_stood->step : path.front().step;
    const bool scripted = std::any_of(path.begin(), path.end(), [](const Point& point) {
        return !point.keys.drive && !point.keys.keys.is_none();
    });
    const std::size_t unit = scripted ? EffortBudget::SCRIPT_STEP_COST : 1;
    EffortBudget::Wallet& wallet = budget.walletOf(guest, hostStep);
    const std::uint32_t steps = path.back().step - std::min(from, path.back().step);
    if (budget.affordable(wallet, hostStep) < static_cast<std::size_t>(steps) * unit) {
        // Left for a later host step; the copy keeps to its path meanwhile.
        return GroundMet{std::nullopt, true};
    }
    m_groundLeft.clear();
    if (stoodOn) {
        path.front() = Point{m_stood->step, m_stood->reached, path.front().keys};
    }
    const BodyState present = stateOf(body);
    {
        // Trials keep a reference to their steering: it lives as long as they do.
        const Steering onward{steering.steer, {}, steering.drive};
        BodyTrials trials(body, onward);
        for (std::size_t i = 1; i < path.size(); ++i) {
            const Point& before = path[i - 1];
            path[i].reached = trials.run(before.reached.state, path[i].step - before.step, before.keys, before.keys,
                                         before.reached.facing);
        }
        trials.charge(budget, wallet, unit, used);
    }
    // The judged state runs again with them; one behind the state they run from gives way to it,
    // so the next report is judged from where both sides meet the change.
    if (path.back().step == step) {
        judged = path.back().reached.state;
    } else if (ClockWindow::before(step, path.front().step)) {
        step = path.front().step;
        judged = path.front().reached.state;
    }
    // The copy runs on from the path's first state when it stands next, and takes it.
    m_stood.reset();
    m_groundMoved = true;
    place(body, present);
    return GroundMet{path.front().step, false};
}

void BodyCopy::leaveGround(const std::vector<TileVector>& tiles)
{
    // A tile changing every step is met once.
    m_groundLeft.insert(m_groundLeft.end(), tiles.begin(), tiles.end());
    const auto order = [](const TileVector& a, const TileVector& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
    std::sort(m_groundLeft.begin(), m_groundLeft.end(), order);
    m_groundLeft.erase(std::unique(m_groundLeft.begin(), m_groundLeft.end()), m_groundLeft.end());
}

void BodyCopy::settleBody(Entity& body, const Vector& before, const Reached& reached, const Steering& steering,
                          const Choice& keys)
{
    const BodyState& state = reached.state;
    // Announced from where the body stood before the runs, as a step's move is.
    moveQuietly(body, before);
    body.setPosition(state.position);
    PhysicsComponent* physics = physicsOf(body);
    if (physics) {
        physics->setVelocity(state.velocity);
        physics->setTouching(state.touching);
        // Placed at a jump's top with no speed, a sleeping body would hang there.
        physics->setRestCounter(0);
        physics->wake();
        if (reached.facing != 0) {
            physics->flipX(reached.facing < 0);
        }
    }
    steerBody(body, steering, keys);
}

void BodyCopy::steerBody(Entity& body, const Steering& steering, const Choice& keys)
{
    if (keys.drive) {
        if (drive(body, *keys.drive)) {
            if (PhysicsComponent* physics = physicsOf(body)) {
                physics->flipX(keys.drive->walk < 0.0f);
            }
        }
    } else if (steering.steer && !keys.keys.is_none()) {
        steering.steer(keys.keys);
    }
}

}  // namespace vd
