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
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/LayerType.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/world/Realm.h"
#include "vd/world/StateManager.h"

namespace vd {

namespace {

float realmWidth(const Entity& body)
{
    boost::shared_ptr<Realm> realm = body.realm();
    return realm ? static_cast<float>(realm->getRealmSize().width) : 0.0f;
}

// From one position to another, x the short way round a realm of the width.
Vector gap(const Vector& from, const Vector& to, float width)
{
    float dx = to.x - from.x;
    if (width > 0.0f) {
        dx = std::remainder(dx, width);
    }
    return Vector(dx, to.y - from.y);
}

float lengthOf(const Vector& v) { return std::hypot(v.x, v.y); }

// The tile a pixel lies in, and the last tile an extent ending at the pixel covers. Held to a
// range any realm fits in, so that no conversion leaves the integer's range.
constexpr float MOST_TILES = 1.0e9f;

std::int64_t firstTile(float low)
{
    return static_cast<std::int64_t>(std::clamp(std::floor(low / PositionReconciler::TILE), -MOST_TILES, MOST_TILES));
}

std::int64_t lastTile(float high)
{
    return static_cast<std::int64_t>(std::clamp(std::ceil(high / PositionReconciler::TILE), -MOST_TILES, MOST_TILES)) - 1;
}

// The tile at the column and row, x wrapped round the realm.
TilePosition tileAt(const TileLayer& ground, std::int64_t column, std::int64_t row)
{
    TilePosition position(ground.getRealmSize());
    position.set(column, row);
    return position;
}

bool isFinite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

PhysicsComponent* physicsOf(const Entity& body) { return body.getComponent<PhysicsComponent>().get(); }

// The body's box: its top left from the body's position, and its size; a body without
// physics is a point.
struct Box {
    Vector corner;
    Vector size;
};

Box boxOf(const Entity& body)
{
    Box out;
    if (PhysicsComponent* physics = physicsOf(body)) {
        const Rect box = physics->getWorldBody();
        out.corner = gap(body.getPosition(), Vector(box.left, box.top), realmWidth(body));
        out.size = Vector(box.width, box.height);
    }
    return out;
}

boost::shared_ptr<TileLayer> groundOf(const Realm& realm)
{
    boost::shared_ptr<LayerManager> layers = realm.getLayers();
    return layers ? layers->getTileLayer(LayerType::Ground) : nullptr;
}


// Moves the body without telling anyone: runs try many states before one is announced.
void moveQuietly(Entity& body, const Vector& to)
{
    if (PhysicsComponent* physics = physicsOf(body)) {
        physics->setRenderPosition(to);
    } else if (boost::shared_ptr<RenderComponent> render = body.getRender()) {
        render->setVolatilePosition(to.x, to.y, static_cast<std::uint32_t>(realmWidth(body)));
    }
}

// The highest row of solid tiles the box at the position sinks into, a slope holding only
// its lowest edge aside; none when clear. An unloaded tile is empty, as the physics has it.
std::optional<std::int64_t> sunkInto(const Entity& body, const Vector& at)
{
    boost::shared_ptr<Realm> realm = body.realm();
    boost::shared_ptr<TileLayer> ground = realm ? groundOf(*realm) : nullptr;
    if (!ground) {
        return std::nullopt;
    }
    boost::shared_ptr<PhysicsHandler> physics = realm->getPhysics();
    const Box box = boxOf(body);
    const Vector top = at + box.corner;
    const std::int64_t lowest = lastTile(top.y + box.size.y);
    for (std::int64_t row = firstTile(top.y); row <= lowest; ++row) {
        for (std::int64_t column = firstTile(top.x); column <= lastTile(top.x + box.size.x); ++column) {
            const TilePosition position = tileAt(*ground, column, row);
            if (!position.isValid) {
                continue;
            }
            if (!ground->isLoaded(position) || !ground->isSolid(position)) {
                continue;
            }
            if (row == lowest && physics &&
                physics->getSlope(position) != slopeBits(SlopeType::NONE)) {
                continue;
            }
            return row;
        }
    }
    return std::nullopt;
}

// Whether any of the tiles lies near the boxes the body filled at the positions (the first
// their origin): a tile farther than NEAR from all of them cannot have met the run, a step
// moving the body well under a tile.
bool meetsPath(const Entity& body, const std::vector<Vector>& positions, const std::vector<TileVector>& tiles)
{
    constexpr float NEAR = 3.0f * PositionReconciler::TILE;
    constexpr float TILE = PositionReconciler::TILE;
    if (positions.empty()) {
        return false;
    }
    // The boxes as offsets from the first position, x the short way round.
    const float width = realmWidth(body);
    const Vector origin = positions.front();
    const Box box = boxOf(body);
    Vector low = box.corner;
    Vector high = box.corner + box.size;
    for (const Vector& at : positions) {
        const Vector offset = gap(origin, at, width);
        low = Vector(std::min(low.x, offset.x + box.corner.x), std::min(low.y, offset.y + box.corner.y));
        high = Vector(std::max(high.x, offset.x + box.corner.x + box.size.x),
                      std::max(high.y, offset.y + box.corner.y + box.size.y));
    }
    return std::any_of(tiles.begin(), tiles.end(), [&](const TileVector& tile) {
        const Vector corner = gap(origin, Vector(static_cast<float>(tile.x), static_cast<float>(tile.y)) * TILE, width);
        return corner.x + TILE > low.x - NEAR && corner.x < high.x + NEAR && corner.y + TILE > low.y - NEAR &&
               corner.y < high.y + NEAR;
    });
}

// How far a state lies from a position, x the short way round.
float distance(const BodyState& state, const Vector& to, float width)
{
    return lengthOf(gap(state.position, to, width));
}

}  // namespace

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
            if (PositionReconciler::drive(m_body, *choice.drive)) {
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
    std::size_t unit() const { return scripted ? SCRIPT_STEP_COST : 1; }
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
    Wallet& wallet = walletOf(guest, hostStep);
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
    if (!madeBefore && (m_shareFirst || account.deferred == report.step) && available(wallet, hostStep) < steps * unit) {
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
        available(wallet, hostStep) < turns * unit) {
        return waiting(0);
    }
    if (near && earned && worse(best) && steps > 1 && affordable(wallet, hostStep) >= turns * unit) {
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
        spend(wallet, static_cast<std::size_t>(charged) * unit);
        const std::size_t wanted = std::min(wallet.effort / unit, SEARCH_EFFORT);
        if (available(wallet, hostStep) / unit < wanted) {
            return waiting(charged);
        }
        const std::size_t effort = std::min(affordable(wallet, hostStep) / unit, SEARCH_EFFORT);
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
    spend(wallet, static_cast<std::size_t>(trials.used.bodySteps - charged) * unit);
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
                Wallet& wallet = walletOf(guest, hostStep);
                if (!steering.steer || affordable(wallet, hostStep) < SCRIPT_STEP_COST) {
                    return;
                }
                spend(wallet, SCRIPT_STEP_COST);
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
            Wallet& wallet = walletOf(guest, hostStep);
            const std::size_t unit = !base.keys.drive && !base.keys.keys.is_none() ? SCRIPT_STEP_COST : 1;
            if (affordable(wallet, hostStep) < steps * unit) {
                // Left as the realm stepped it, to be run again when the share allows.
                account.stood.reset();
                return;
            }
            now = steady ? trials.run(stood->reached.state, 1, base.keys, base.keys, stood->reached.facing)
                         : trials.run(base.reached.state, steps, base.keys, base.keys, base.reached.facing);
            spend(wallet, static_cast<std::size_t>(trials.used.bodySteps) * unit);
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

std::size_t PositionReconciler::share() const
{
    return std::max<std::size_t>(1, std::min(EFFORT_RATE, EFFORT_POOL / std::max<std::size_t>(m_wallets.size(), 1)));
}

PositionReconciler::Wallet& PositionReconciler::walletOf(const NetworkId& guest, std::uint32_t hostStep)
{
    auto found = m_wallets.find(guest);
    if (found == m_wallets.end()) {
        // A new guest, or one that left and came again, starts with a share: joining buys
        // no more than staying.
        Wallet& wallet = m_wallets[guest];
        wallet.earnedAt = hostStep;
        wallet.effort = share();
        return wallet;
    }
    Wallet& wallet = found->second;
    const std::uint64_t earned = static_cast<std::uint64_t>(StateManager::stepsSince(wallet.earnedAt, hostStep)) * share();
    wallet.effort = static_cast<std::size_t>(std::min<std::uint64_t>(wallet.effort + earned, EFFORT_RESERVE));
    wallet.earnedAt = hostStep;
    return wallet;
}

std::size_t PositionReconciler::poolLeft(std::uint32_t hostStep)
{
    if (hostStep != m_poolStep) {
        m_poolStep = hostStep;
        m_poolLeft = EFFORT_POOL;
    }
    return m_poolLeft;
}

std::size_t PositionReconciler::available(const Wallet& wallet, std::uint32_t hostStep)
{
    const std::size_t left = poolLeft(hostStep);
    if (!m_shareFirst) {
        return left;
    }
    const std::size_t spent = wallet.spentAt == hostStep ? wallet.spentThere : 0;
    return std::min(left, share() - std::min(share(), spent));
}

std::size_t PositionReconciler::affordable(const Wallet& wallet, std::uint32_t hostStep)
{
    return std::min(wallet.effort, available(wallet, hostStep));
}

void PositionReconciler::spend(Wallet& wallet, std::size_t bodySteps)
{
    wallet.effort -= std::min(wallet.effort, bodySteps);
    m_poolLeft -= std::min(m_poolLeft, bodySteps);
    if (wallet.spentAt != m_poolStep) {
        wallet.spentAt = m_poolStep;
        wallet.spentThere = 0;
    }
    wallet.spentThere += bodySteps;
}

bool PositionReconciler::canAfford(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost)
{
    return affordable(walletOf(guest, hostStep), hostStep) >= cost;
}

void PositionReconciler::charge(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost)
{
    poolLeft(hostStep);
    spend(walletOf(guest, hostStep), cost);
}

PositionReconciler::Verdict PositionReconciler::wait(Account& account, Wallet& wallet, const Trials& trials,
                                                     std::size_t unit, std::uint64_t charged)
{
    // The runs made so far are paid; the report is judged again from the same account.
    account.used.bodySteps += trials.used.bodySteps;
    account.used.scriptCalls += trials.used.scriptCalls;
    spend(wallet, static_cast<std::size_t>(trials.used.bodySteps - charged) * unit);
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
    m_wallets.erase(guest);
}

BodyState PositionReconciler::stateOf(const Entity& body)
{
    BodyState state;
    state.position = body.getPosition();
    if (PhysicsComponent* physics = physicsOf(body)) {
        state.velocity = physics->getVelocity();
        state.touching = physics->getTouching();
    }
    return state;
}

void PositionReconciler::place(Entity& body, const BodyState& state)
{
    moveQuietly(body, state.position);
    if (PhysicsComponent* physics = physicsOf(body)) {
        physics->setVelocity(state.velocity);
        physics->setTouching(state.touching);
    }
}

void PositionReconciler::advance(Entity& body, const Steer& steer, const Keys& keys)
{
    if (steer && !keys.is_none()) {
        steer(keys);
    }
    boost::shared_ptr<Realm> realm = body.realm();
    if (boost::shared_ptr<PhysicsHandler> physics = realm ? realm->getPhysics() : nullptr) {
        physics->advance(body);
    }
}

bool PositionReconciler::drive(Entity& body, const Drive& drive)
{
    PhysicsComponent* physics = physicsOf(body);
    if (!physics) {
        return false;
    }
    // As a walk script does: the speed is set only when it changes (a set wakes the body),
    // and only then does the body turn the way it walks.
    const Vector velocity = physics->getVelocity();
    Vector to(drive.walk, velocity.y);
    if (drive.jump > 0.0f && (physics->getTouching() & collision::BOTTOM) != 0) {
        to.y = -drive.jump;
    }
    if (to == velocity) {
        return false;
    }
    physics->setVelocity(to);
    return drive.walk != 0.0f;
}

BodyState PositionReconciler::stood(const Entity& body, const BodyState& state)
{
    if (!isNearRealm(body, state.position) || !isInside(body, state.position)) {
        return state;
    }
    const Vector up = lifted(body, state.position);
    if (up == state.position) {
        return state;
    }
    BodyState out = state;
    out.position = up;
    out.velocity.y = std::min(out.velocity.y, 0.0f);
    out.touching |= collision::BOTTOM;
    return out;
}

void PositionReconciler::record(std::uint32_t step, const BodyState& state, const Keys& keys)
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

void PositionReconciler::record(std::uint32_t step, const Vector& position)
{
    BodyState state;
    state.position = position;
    record(step, state, Keys());
}

bool PositionReconciler::correct(Entity& body, std::uint32_t step, const BodyState& state, std::uint32_t now,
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

void PositionReconciler::runAgain(Entity& body, std::deque<Own>::iterator own, const BodyState& state,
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

bool PositionReconciler::retrace(Entity& body, std::uint32_t step, const std::vector<TileVector>& tiles,
                                 std::uint32_t now, const Steer& steer)
{
    // The last step recorded at or before the change: the body's state there did not feel it.
    auto own = std::find_if(m_history.rbegin(), m_history.rend(),
                            [step](const Own& o) { return o.step == step || StateManager::stepsSince(o.step, step) > 0; });
    if (own == m_history.rend() || tiles.empty() || now - step > MAX_WINDOW || now - own->step > MAX_WINDOW) {
        return false;
    }
    std::vector<Vector> path;
    for (auto entry = std::prev(own.base()); entry != m_history.end(); ++entry) {
        path.push_back(entry->state.position);
    }
    path.push_back(body.getPosition());
    if (!meetsPath(body, path, tiles)) {
        return false;
    }
    auto from = std::prev(own.base());
    runAgain(body, from, from->state, now, steer);
    return true;
}

bool PositionReconciler::correct(Entity& body, std::uint32_t step, const Vector& position)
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

void PositionReconciler::settle(Entity& body)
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

void PositionReconciler::reset()
{
    m_accounts.clear();
    m_wallets.clear();
    m_history.clear();
    m_pending = Vector();
    m_stepsLeft = 0;
}

bool PositionReconciler::isInside(const Entity& body, const Vector& at)
{
    return isNearRealm(body, at) && sunkInto(body, at).has_value();
}

Vector PositionReconciler::lifted(const Entity& body, const Vector& at)
{
    if (!isNearRealm(body, at)) {
        return at;
    }
    const Box box = boxOf(body);
    Vector out = at;
    // Each pass rests the box on the highest solid tile it sinks into; two tiles at most.
    for (int pass = 0; pass < 3; ++pass) {
        const std::optional<std::int64_t> highest = sunkInto(body, out);
        if (!highest) {
            return out;
        }
        out.y -= out.y + box.corner.y + box.size.y - static_cast<float>(*highest) * TILE;
        if (at.y - out.y > 2.0f * TILE) {
            return at;
        }
    }
    return at;
}

bool PositionReconciler::isNearRealm(const Entity& body, const Vector& at)
{
    boost::shared_ptr<Realm> realm = body.realm();
    if (!realm || !isFinite(at)) {
        return false;
    }
    const float width = static_cast<float>(realm->getRealmSize().width);
    const float height = static_cast<float>(realm->getRealmSize().height);
    return at.x >= -FAR_OUT && at.x <= width + FAR_OUT && at.y >= -FAR_OUT && at.y <= height + FAR_OUT;
}

}  // namespace vd
