#include "vd/world/PositionReconciler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>

#include "vd/entity/Entity.h"
#include "vd/foundation/Log.h"
#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/RenderComponent.h"
#include "vd/world/Realm.h"
#include "vd/world/StateManager.h"

namespace vd {

// The body model's helpers are this file's vocabulary.
using namespace body;

// Steps the body through trials from states it is placed in, counting what they cost. With
// drives for every keys it steers without the script; otherwise the script steers, and the
// body's facing, which a trial's steering may turn, is put back when the trials end.
class PositionReconciler::Trials {
public:
    Trials(Entity& body, const Steering& steering) : m_body(body), m_steering(steering)
    {
        boost::shared_ptr<Realm> realm = body.realm();
        m_physics = realm ? realm->getPhysics() : nullptr;
        m_width = realmWidth(body);
        // Only whether the script steers any: the choices themselves are made for a search.
        for (const Keys& keys : steering.choices) {
            choiceOf(keys);
        }
        if (boost::shared_ptr<RenderComponent> render = body.getRender()) {
            m_facing = render->getFlipX();
        }
    }
    ~Trials()
    {
        if (scripted && m_facing) {
            if (PhysicsComponent* physics = physicsOf(m_body)) {
                physics->flipX(*m_facing);
            } else if (boost::shared_ptr<RenderComponent> render = m_body.getRender()) {
                render->flipX(*m_facing);
            }
        }
    }
    Trials(const Trials&) = delete;
    Trials& operator=(const Trials&) = delete;

    Choice choiceOf(const Keys& keys)
    {
        Choice out{keys, std::nullopt};
        if (m_steering.drive && !keys.is_none()) {
            out.drive = m_steering.drive(keys);
        }
        if (!out.drive && !keys.is_none() && m_steering.steer) {
            scripted = true;
        }
        return out;
    }

    // One step from the body's state under the keys; the way it faces after, 0 unturned.
    int step(const Choice& choice)
    {
        int facing = 0;
        if (choice.drive) {
            if (body::drive(m_body, *choice.drive)) {
                facing = choice.drive->walk < 0.0f ? -1 : 1;
            }
        } else if (m_steering.steer && !choice.keys.is_none()) {
            m_steering.steer(choice.keys);
            ++used.scriptCalls;
        }
        if (m_physics) {
            m_physics->advance(m_body);
        }
        ++used.bodySteps;
        return facing;
    }

    // The first step under `first`, the rest under `later`.
    Reached run(const BodyState& from, std::uint32_t steps, const Choice& first, const Choice& later, int facing = 0)
    {
        place(m_body, from);
        for (std::uint32_t i = 0; i < steps; ++i) {
            facing = turned(facing, step(i == 0 ? first : later));
        }
        return Reached{stateOf(m_body), facing};
    }

    // The nearest to the target of the runs that hold `heard` and turn to `told` at some
    // step of the `steps`: one change of keys in frames never heard, the common case of a
    // silence, tried at every step. Costs steps * (steps + 1) / 2 body steps.
    Reached turnedOnce(const BodyState& from, std::uint32_t steps, const Choice& heard, const Choice& told,
                       const Vector& target)
    {
        std::vector<Reached> along;
        along.reserve(steps);
        place(m_body, from);
        int facing = 0;
        for (std::uint32_t i = 0; i < steps; ++i) {
            along.push_back(Reached{stateOf(m_body), facing});
            facing = turned(facing, step(heard));
        }
        Reached best{stateOf(m_body), facing};
        float nearest = distance(best.state, target, m_width);
        for (std::uint32_t at = 1; at < steps; ++at) {
            const Reached candidate = run(along[at].state, steps - at, told, told, along[at].facing);
            const float away = distance(candidate.state, target, m_width);
            if (away < nearest) {
                nearest = away;
                best = candidate;
                best.turn = at;
                best.turnedAt = along[at].state;
                best.turnedFacing = along[at].facing;
            }
        }
        return best;
    }

    // The state nearest to the target that any keys reach in `steps` steps, spending at most
    // `effort` body steps; none when not even one state a step fits. The first step holds
    // the keys heard, or with `anyFirst` (a guest whose frames outrun the steps, so that the
    // frame whose keys ran the step may be the lost one) any keys.
    std::optional<Reached> search(const BodyState& from, std::uint32_t steps, const Choice& heard, bool anyFirst,
                                  const Vector& target, std::size_t effort)
    {
        const std::size_t perStep = static_cast<std::size_t>(steps) * (m_steering.choices.size() + 1);
        if (m_steering.choices.empty() || steps == 0 || effort < perStep) {
            return std::nullopt;
        }
        std::vector<Choice> choices;
        choices.reserve(m_steering.choices.size());
        for (const Keys& keys : m_steering.choices) {
            choices.push_back(choiceOf(keys));
        }
        const std::size_t kept = std::min(effort / perStep, SEARCH_STATES);
        struct Node {
            BodyState state;
            int facing;
            // How far it stays from the target however it moves on at the speeds seen; how
            // far from it it ends if it flies on as it goes, no keys and no tiles; how far it
            // is now.
            float beyond;
            float ahead;
            float distance;
        };
        const auto order = [](const Node& a, const Node& b) {
            const auto key = [](const Node& n) {
                return std::tuple(n.beyond, n.ahead, n.distance, n.state.position.x, n.state.position.y,
                                  n.state.velocity.x, n.state.velocity.y, n.state.touching);
            };
            return key(a) < key(b);
        };
        PhysicsComponent* physics = physicsOf(m_body);
        const Vector gravity = physics ? physics->getGravity() : Vector();
        std::vector<Node> frontier{Node{from, 0, 0.0f, 0.0f, 0.0f}};
        std::vector<Node> next;
        std::vector<Choice> first{heard};
        if (anyFirst) {
            first.insert(first.end(), choices.begin(), choices.end());
        }
        for (std::uint32_t at = 0; at < steps; ++at) {
            next.clear();
            Vector fastest;
            for (const Node& node : frontier) {
                for (const Choice& keys : at == 0 ? first : choices) {
                    place(m_body, node.state);
                    const int facing = turned(node.facing, step(keys));
                    const BodyState reached = stateOf(m_body);
                    fastest.x = std::max(fastest.x, std::abs(reached.velocity.x));
                    fastest.y = std::max(fastest.y, std::abs(reached.velocity.y));
                    next.push_back(Node{reached, facing, 0.0f, 0.0f, distance(reached, target, m_width)});
                }
            }
            const auto left = static_cast<float>(steps - at - 1);
            for (Node& node : next) {
                const Vector off = gap(node.state.position, target, m_width);
                node.beyond = std::max(std::abs(off.x) - left * fastest.x, 0.0f) +
                              std::max(std::abs(off.y) - left * fastest.y, 0.0f);
                // A jump just begun ranks by where it goes, not by how low it still is.
                const Vector flown = node.state.velocity * left + gravity * (left * (left + 1.0f) / 2.0f);
                node.ahead = lengthOf(off - flown);
            }
            // Keys that reach the same state are one state: most do, in the air.
            std::sort(next.begin(), next.end(), order);
            next.erase(std::unique(next.begin(), next.end(),
                                   [](const Node& a, const Node& b) { return a.state == b.state; }),
                       next.end());
            if (next.size() > kept) {
                // A body on the ground may still jump later: a quarter of the places are kept
                // for the nearest on the ground, or a late jump would never be found once the
                // air filled the beam. The farthest in the air give way.
                const auto onGround = [](const Node& n) { return (n.state.touching & collision::BOTTOM) != 0; };
                const std::size_t quota = kept / 4;
                auto have = static_cast<std::size_t>(std::count_if(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(kept), onGround));
                std::size_t back = kept;
                for (std::size_t i = kept; i < next.size() && have < quota; ++i) {
                    if (!onGround(next[i])) {
                        continue;
                    }
                    do {
                        --back;
                    } while (back > 0 && onGround(next[back]));
                    if (onGround(next[back])) {
                        break;
                    }
                    next[back] = next[i];
                    ++have;
                }
                next.resize(kept);
            }
            frontier.swap(next);
        }
        // The nearest now, not the one that could have come nearest.
        const auto nearest = std::min_element(frontier.begin(), frontier.end(),
                                              [](const Node& a, const Node& b) { return a.distance < b.distance; });
        return Reached{nearest->state, nearest->facing};
    }

    // Whether any keys are steered by the script.
    bool scripted = false;
    // What one of its body steps costs the guest.
    std::size_t unit() const { return scripted ? EffortBudget::SCRIPT_STEP_COST : 1; }
    Usage used;

private:
    static int turned(int was, int now) { return now != 0 ? now : was; }

    Entity& m_body;
    const Steering& m_steering;
    boost::shared_ptr<PhysicsHandler> m_physics;
    float m_width = 0.0f;
    std::optional<bool> m_facing;
};

PositionReconciler::Verdict PositionReconciler::judge(const NetworkId& guest, Entity& body, const Report& report,
                                                      const Arrival& arrival, const Steering& steering,
                                                      BodyState& correction)
{
    auto found = m_accounts.find(guest);
    if (found != m_accounts.end()) {
        Account& account = found->second;
        // Another frame of the step judged last: its keys, not the earlier frame's, ran the
        // step. It costs nothing more.
        if (report.step == account.step) {
            account.keys = report.keys;
            account.framesPerStep = true;
            return Verdict::Ignored;
        }
        if (ClockWindow::before(report.step, account.step)) {
            return Verdict::Ignored;
        }
    }
    Account& account = found != m_accounts.end() ? found->second : open(guest, body, report, arrival);
    const std::uint32_t hostStep = arrival.hostStep;
    const std::uint32_t elapsed = StateManager::stepsSince(account.hostStep, hostStep);
    account.hostStep = hostStep;
    EffortBudget::Wallet& wallet = m_budget.walletOf(guest, hostStep);
    const double stood = account.window.offset();
    const ClockWindow::Place where = account.window.place(report.step, hostStep, arrival.owed);
    if (where == ClockWindow::Place::Restarted) {
        // The leads heard measured the old stand: the copy's comes from the reports to come.
        account.leadsHeard = 0;
        VD_INFO("The clock of player " << guest.toString() << " stood " << account.window.offset() - stood
                << " steps from where the host had it; its window starts again there");
        // Steps the old window never let a report reach are not run now: the copy, as it
        // stands, is where the guest's steps go on from, just behind the report.
        if (ClockWindow::before(report.step, account.step) ||
            report.step - account.step > static_cast<std::uint32_t>(BEHIND_STEPS)) {
            account.bodyLead = static_cast<std::int32_t>(report.step - hostStep) - LATE_MARGIN;
            adopt(account, body, hostStep);
        }
    }
    // Too old to move the body: the realm's copy has run on under the keys it heard. The
    // account stays, for the newer reports a held link lets go of with it.
    if (where == ClockWindow::Place::TooOld) {
        return Verdict::Ignored;
    }
    // Silent for longer than the host replays: the realm's copy is where the run starts,
    // at the step it stands at; a report of a step it has passed cannot move it.
    if (ClockWindow::before(account.step, account.window.earliest(hostStep) - static_cast<std::uint32_t>(LAG_STEPS))) {
        adopt(account, body, hostStep);
    }
    // A tile placed on the last run's end gives ground only where it lies under the realm's
    // copy, as the realm's physics would: a buried state gives way to the copy.
    if (isInside(body, account.state.position)) {
        adopt(account, body, hostStep);
    }
    if (ClockWindow::before(report.step, account.step)) {
        return Verdict::Ignored;
    }
    const float width = realmWidth(body);
    // Nothing is measured of a position far out of the realm: its tiles are never read.
    const bool near = isNearRealm(body, report.position);
    const BodyState present = stateOf(body);
    Trials trials(body, steering);
    // Ahead of the window: the steps beyond are not run, however many claimed, and the
    // account takes only what was run, the host's own steps since.
    const std::uint32_t claimed = report.step - account.step;
    const std::uint32_t allowed = StateManager::stepsSince(account.step, account.window.latest(hostStep, arrival.owed));
    const bool earned = claimed <= allowed;
    const std::uint32_t steps = earned ? claimed : std::min(allowed, elapsed);
    const BodyState from = account.state;
    const Choice heard = trials.choiceOf(account.keys);
    const Choice told = trials.choiceOf(report.keys);
    const std::size_t unit = trials.unit();
    // Frames the host never heard held the keys heard last: the run the host keeps, made once
    // however often the report waits.
    const bool madeBefore = account.held && account.held->from == account.step &&
                            account.held->report == report.step && account.held->steps == steps;
    // Within the shares, and for a report that waited so, the run is made only when paid for;
    // a report handed on beyond them has its run made.
    if (!madeBefore && (m_budget.sharesFirst() || account.deferred == report.step) &&
        m_budget.available(wallet, hostStep) < steps * unit) {
        account.deferred = report.step;
        return Verdict::Waiting;
    }
    const Reached held = madeBefore ? account.held->reached : trials.run(from, steps, heard, heard);
    account.held.reset();
    account.deferred.reset();
    Reached best = held;
    const auto worse = [&](const Reached& r) { return distance(r.state, report.position, width) > SLACK; };
    const std::size_t turns = static_cast<std::size_t>(steps) * (steps + 1) / 2;
    // What the guest's share would pay and this step's pool cannot waits for a later step,
    // the body as it stood.
    const auto waiting = [&](std::uint64_t charged) {
        place(body, present);
        account.held = Account::Held{account.step, report.step, steps, held};
        return wait(account, wallet, trials, unit, charged);
    };
    if (near && earned && worse(best) && steps > 1 && wallet.effort >= turns * unit &&
        m_budget.available(wallet, hostStep) < turns * unit) {
        return waiting(0);
    }
    if (near && earned && worse(best) && steps > 1 && m_budget.affordable(wallet, hostStep) >= turns * unit) {
        // Or the report's keys came in a frame that was lost, at any step.
        const Reached switched = trials.turnedOnce(from, steps, heard, told, report.position);
        if (distance(switched.state, report.position, width) < distance(best.state, report.position, width)) {
            best = switched;
        }
    }
    std::uint64_t charged = 0;
    if (near && earned && worse(best)) {
        // What it can afford, after what the runs so far cost.
        charged = trials.used.bodySteps;
        m_budget.spend(wallet, static_cast<std::size_t>(charged) * unit);
        const std::size_t wanted = std::min(wallet.effort / unit, SEARCH_EFFORT);
        if (m_budget.available(wallet, hostStep) / unit < wanted) {
            return waiting(charged);
        }
        const std::size_t effort = std::min(m_budget.affordable(wallet, hostStep) / unit, SEARCH_EFFORT);
        if (const std::optional<Reached> searched =
                trials.search(from, steps, heard, account.framesPerStep, report.position, effort)) {
            if (distance(searched->state, report.position, width) < distance(best.state, report.position, width)) {
                best = *searched;
            }
        }
    }
    const bool taken = near && earned && !worse(best);
    if (!taken) {
        // How far the nearest run came, for a host looking into why a player was corrected.
        VD_DEBUG("Refused the report of step " << report.step << " at (" << report.position.x << ", "
                 << report.position.y << "): the nearest of " << steps << " steps ends at ("
                 << best.state.position.x << ", " << best.state.position.y << ")");
    }
    // The body takes the run's own state, not the report's: a report within the slack of it,
    // into a slope's face say, would sink the host's next step.
    const Reached& judged = taken ? best : held;
    account.step += steps;
    account.keys = report.keys;
    account.state = judged.state;
    // A host step's reports count once, by the newest: a second a link held and let go at
    // once is one late arrival, not a second's worth, and the copy need not fall back for it.
    const auto lead = static_cast<std::int32_t>(report.step - hostStep);
    if (account.leadsHeard > 0 && account.leadAt == hostStep) {
        std::int32_t& last = account.leads[(account.leadsHeard - 1) % LEADS];
        last = std::max(last, lead);
    } else {
        account.leads[account.leadsHeard++ % LEADS] = lead;
        account.leadAt = hostStep;
    }
    lay(account, body, present, judged, told, hostStep, steering, trials);
    account.used.bodySteps += trials.used.bodySteps;
    account.used.scriptCalls += trials.used.scriptCalls;
    m_budget.spend(wallet, static_cast<std::size_t>(trials.used.bodySteps - charged) * unit);
    if (taken) {
        account.disagreeing = false;
        account.settling = false;
        return Verdict::Taken;
    }
    return refuse(account, arrival, correction);
}

PositionReconciler::Account& PositionReconciler::open(const NetworkId& guest, const Entity& body,
                                                      const Report& report, const Arrival& arrival)
{
    // Its copy of the body came from the host's state: judged from it like any other report,
    // claiming no step. A guest still behind in its spawn fall is refused until both have
    // landed, which the patience waits for.
    Account& account = m_accounts[guest];
    account.step = report.step;
    account.state = stateOf(body);
    account.keys = report.keys;
    account.hostStep = arrival.hostStep;
    account.window.start(report.step, arrival.hostStep, arrival.owed);
    account.bodyLead = static_cast<std::int32_t>(report.step - arrival.hostStep);
    // The copy stands on it from the first: a claim judged before this report is laid waits
    // on the path, however far ahead it claims.
    account.path.assign(1, Account::Point{account.step, Reached{account.state, 0}, Choice{report.keys, std::nullopt}});
    return account;
}

void PositionReconciler::adopt(Account& account, const Entity& body, std::uint32_t hostStep)
{
    account.state = stood(body, stateOf(body));
    account.step = hostStep + static_cast<std::uint32_t>(account.bodyLead);
    // The copy runs on from here under the keys it was given last.
    const Choice keys = account.path.empty() ? Choice{account.keys, std::nullopt} : account.path.back().keys;
    account.path.assign(1, Account::Point{account.step, Reached{account.state, 0}, keys});
    account.stood.reset();
}

void PositionReconciler::lay(Account& account, Entity& body, const BodyState& present, const Reached& judged,
                             const Choice& keys, std::uint32_t hostStep, const Steering& steering, Trials& trials)
{
    const std::uint32_t standing = hostStep + static_cast<std::uint32_t>(account.bodyLead);
    if (ClockWindow::before(standing, account.step) && !account.path.empty()) {
        // Keys that turned in a frame the host never heard turn the copy at that step too.
        if (judged.turn != 0) {
            const std::uint32_t turned = account.path.back().step + judged.turn;
            account.path.push_back(Account::Point{turned, Reached{judged.turnedAt, judged.turnedFacing}, keys});
        }
        account.path.push_back(Account::Point{account.step, judged, keys});
        place(body, present);
        return;
    }
    account.path.assign(1, Account::Point{account.step, judged, keys});
    account.stood.reset();
    if (ClockWindow::before(standing, account.step)) {
        // Nothing judged before it to run on from: the copy comes on to it.
        account.bodyLead = static_cast<std::int32_t>(account.step - hostStep);
    }
    const std::uint32_t behind = hostStep + static_cast<std::uint32_t>(account.bodyLead) - account.step;
    const Reached now = behind == 0 ? judged : trials.run(judged.state, behind, keys, keys, judged.facing);
    settleBody(body, present.position, now, steering, keys);
}

std::int32_t PositionReconciler::leadWanted(const Account& account, std::uint32_t hostStep)
{
    const std::int32_t top = static_cast<std::int32_t>(account.window.clock(hostStep) - hostStep);
    const std::size_t heard = std::min(account.leadsHeard, LEADS);
    if (heard == 0) {
        return std::min(account.bodyLead, top);
    }
    std::array<std::int32_t, LEADS> leads = account.leads;
    // Of fewer reports, as large a share: the latest of the first few.
    const std::size_t rank = std::max<std::size_t>(1, LATE_RANK * heard / LEADS) - 1;
    std::nth_element(leads.begin(), leads.begin() + static_cast<std::ptrdiff_t>(rank), leads.begin() + static_cast<std::ptrdiff_t>(heard));
    return std::clamp(leads[rank] - LATE_MARGIN, top - LAG_STEPS, top);
}

void PositionReconciler::stand(const NetworkId& guest, Entity& body, std::uint32_t hostStep, const Steering& steering,
                               bool touched)
{
    auto found = m_accounts.find(guest);
    if (found == m_accounts.end() || found->second.path.empty()) {
        return;
    }
    Account& account = found->second;
    std::deque<Account::Point>& path = account.path;
    const std::int32_t wanted = leadWanted(account, hostStep);
    const PhysicsComponent* moving = physicsOf(body);
    // A jump's first step still tells the ground it left: rising is never on the ground.
    const bool grounded = moving && (moving->getTouching() & collision::BOTTOM) != 0 && moving->getVelocity().y >= 0.0f;
    if (grounded) {
        account.airPauses = 0;
    }
    if (wanted < account.bodyLead &&
        !ClockWindow::before(hostStep + static_cast<std::uint32_t>(account.bodyLead - 1), path.front().step)) {
        // A step's pause, where a report coming after the copy ran its step would move it back.
        // Off the ground pauses are time in the air: a stretch of it takes no more than
        // the lag's, whatever moved the lead.
        if (grounded || account.airPauses < MOST_AIR_PAUSES) {
            --account.bodyLead;
            account.airPauses += grounded ? 0 : 1;
        }
    } else if (wanted > account.bodyLead) {
        // Steps skipped where the body stands still are steps no one sees.
        const Vector at = body.getPosition();
        const std::uint32_t to = hostStep + static_cast<std::uint32_t>(wanted);
        const auto idle = [](const Choice& keys) {
            return keys.drive && keys.drive->walk == 0.0f && keys.drive->jump == 0.0f;
        };
        // On the ground a body at rest still presses down at its fall's speed.
        bool still = moving && moving->getVelocity().x == 0.0f &&
                     (moving->getTouching() & collision::BOTTOM) != 0 && idle(path.front().keys);
        for (std::size_t i = 1; still && i < path.size() && !ClockWindow::before(to, path[i].step); ++i) {
            const BodyState& state = path[i].reached.state;
            still = state.position == at && state.velocity.x == 0.0f && (state.touching & collision::BOTTOM) != 0 &&
                    idle(path[i].keys);
        }
        if (still) {
            account.bodyLead = wanted;
        } else if (hostStep % CATCH_UP_STEPS == 0) {
            // Moving, it catches up by a step now and then: a walk's speed and a little more,
            // so no one sees it leap, and it comes back after a loss or a burst.
            ++account.bodyLead;
        }
    }
    std::uint32_t standing = hostStep + static_cast<std::uint32_t>(account.bodyLead);
    while (path.size() > 1 && !ClockWindow::before(standing, path[1].step)) {
        path.pop_front();
    }
    const Account::Point& base = path.front();
    if (ClockWindow::before(standing, base.step)) {
        return;
    }
    Reached now = base.reached;
    if (base.step != standing) {
        const std::optional<Account::Stood>& stood = account.stood;
        const bool same = stood && stood->base == base.step;
        // Stepped by the realm from where `stand` left it last host step.
        const bool steady = same && stood->step + 1 == standing;
        if (steady && !touched) {
            // The keys steer each step, as the guest's own do: a jump held through a landing
            // jumps again. A script's steering is paid for from the guest's share.
            account.stood = Account::Stood{standing, base.step, Reached{stateOf(body), 0}};
            if (!base.keys.drive && !base.keys.keys.is_none()) {
                EffortBudget::Wallet& wallet = m_budget.walletOf(guest, hostStep);
                if (!steering.steer || m_budget.affordable(wallet, hostStep) < EffortBudget::SCRIPT_STEP_COST) {
                    return;
                }
                m_budget.spend(wallet, EffortBudget::SCRIPT_STEP_COST);
                ++account.used.scriptCalls;
            }
            steerBody(body, steering, base.keys);
            return;
        }
        if (same && stood->step == standing) {
            // Paused: where it stood before the realm's step.
            now = stood->reached;
        } else if (!steady && standing - base.step > static_cast<std::uint32_t>(LAG_STEPS)) {
            // Long past anything judged, and not stepped by the host since (its clock jumped
            // steps it could not run): the copy runs on from where it is.
            path.front() = Account::Point{standing, Reached{stateOf(body), 0}, base.keys};
            now = path.front().reached;
        } else {
            // The handler steered it with the newest keys, or a report came: on again from
            // where it stood, or from the state judged, once the guest's share pays for it.
            // Trials keep a reference to their steering: it lives as long as they do.
            const Steering onward{steering.steer, {}, steering.drive};
            Trials trials(body, onward);
            const std::uint32_t steps = steady ? 1 : standing - base.step;
            EffortBudget::Wallet& wallet = m_budget.walletOf(guest, hostStep);
            const std::size_t unit = !base.keys.drive && !base.keys.keys.is_none() ? EffortBudget::SCRIPT_STEP_COST : 1;
            if (m_budget.affordable(wallet, hostStep) < steps * unit) {
                // Left as the realm stepped it, to be run again when the share allows.
                account.stood.reset();
                return;
            }
            now = steady ? trials.run(stood->reached.state, 1, base.keys, base.keys, stood->reached.facing)
                         : trials.run(base.reached.state, steps, base.keys, base.keys, base.reached.facing);
            m_budget.spend(wallet, static_cast<std::size_t>(trials.used.bodySteps) * unit);
            account.used.bodySteps += trials.used.bodySteps;
            account.used.scriptCalls += trials.used.scriptCalls;
        }
    }
    settleBody(body, body.getPosition(), now, steering, path.front().keys);
    account.stood = Account::Stood{standing, path.front().step, now};
}

std::optional<std::uint32_t> PositionReconciler::groundChanged(const NetworkId& guest, Entity& body,
                                                              const std::vector<TileVector>& tiles,
                                                              const Steering& steering)
{
    auto found = m_accounts.find(guest);
    if (found == m_accounts.end() || found->second.path.empty() || tiles.empty() || !body.realm()) {
        return std::nullopt;
    }
    Account& account = found->second;
    std::deque<Account::Point>& path = account.path;
    std::vector<Vector> positions;
    for (const Account::Point& point : path) {
        positions.push_back(point.reached.state.position);
    }
    positions.push_back(body.getPosition());
    if (!meetsPath(body, positions, tiles)) {
        return std::nullopt;
    }
    const BodyState present = stateOf(body);
    {
        // Trials keep a reference to their steering: it lives as long as they do.
        const Steering onward{steering.steer, {}, steering.drive};
        Trials trials(body, onward);
        for (std::size_t i = 1; i < path.size(); ++i) {
            const Account::Point& before = path[i - 1];
            path[i].reached = trials.run(before.reached.state, path[i].step - before.step, before.keys, before.keys,
                                         before.reached.facing);
        }
        account.used.bodySteps += trials.used.bodySteps;
        account.used.scriptCalls += trials.used.scriptCalls;
    }
    if (path.back().step == account.step) {
        account.state = path.back().reached.state;
    }
    // A run made for a waiting report was made on the old ground; the copy runs on from the
    // path's first state when it stands next.
    account.held.reset();
    account.stood.reset();
    place(body, present);
    return path.front().step;
}

std::optional<PositionReconciler::Judged> PositionReconciler::judged(const NetworkId& guest) const
{
    auto found = m_accounts.find(guest);
    if (found == m_accounts.end()) {
        return std::nullopt;
    }
    return Judged{found->second.step, found->second.state};
}

std::optional<std::uint32_t> PositionReconciler::bodyStep(const NetworkId& guest, std::uint32_t hostStep) const
{
    auto found = m_accounts.find(guest);
    if (found == m_accounts.end()) {
        return std::nullopt;
    }
    return hostStep + static_cast<std::uint32_t>(found->second.bodyLead);
}

PositionReconciler::Verdict PositionReconciler::wait(Account& account, EffortBudget::Wallet& wallet,
                                                     const Trials& trials, std::size_t unit, std::uint64_t charged)
{
    // The runs made so far are paid; the report is judged again from the same account.
    account.used.bodySteps += trials.used.bodySteps;
    account.used.scriptCalls += trials.used.scriptCalls;
    m_budget.spend(wallet, static_cast<std::size_t>(trials.used.bodySteps - charged) * unit);
    return Verdict::Waiting;
}

PositionReconciler::Usage PositionReconciler::usage(const NetworkId& guest) const
{
    auto found = m_accounts.find(guest);
    return found == m_accounts.end() ? Usage() : found->second.used;
}

PositionReconciler::Verdict PositionReconciler::refuse(Account& account, const Arrival& arrival,
                                                       BodyState& correction)
{
    if (!account.disagreeing) {
        account.disagreeing = true;
        account.disagreeingSince = arrival.hostStep;
    }
    // Sent before the guest had the correction, a report measures from its old path.
    if (account.settling && arrival.hostStep - account.correctedAt < GRACE_STEPS) {
        return Verdict::Ignored;
    }
    // A tile the guest has not had yet may part them for a round trip: it comes round.
    if (arrival.hostStep - account.disagreeingSince < PATIENCE_STEPS) {
        return Verdict::Ignored;
    }
    correction = account.state;
    account.disagreeing = false;
    account.settling = true;
    account.correctedAt = arrival.hostStep;
    return Verdict::Corrected;
}

void PositionReconciler::settleBody(Entity& body, const Vector& before, const Reached& reached,
                                    const Steering& steering, const Choice& keys)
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

void PositionReconciler::steerBody(Entity& body, const Steering& steering, const Choice& keys)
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

void PositionReconciler::forget(const NetworkId& guest)
{
    m_accounts.erase(guest);
    m_budget.forget(guest);
}

void PositionReconciler::reset()
{
    m_accounts.clear();
    m_budget.reset();
}

}  // namespace vd
