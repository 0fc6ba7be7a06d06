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

// How far a state lies from a position, x the short way round.
float distance(const BodyState& state, const Vector& to, float width)
{
    return lengthOf(gap(state.position, to, width));
}

}  // namespace

PositionReconciler::Verdict PositionReconciler::judge(const NetworkId& guest, Entity& body, const Report& report,
                                                      const Arrival& arrival, const Steering& steering,
                                                      BodyState& correction)
{
    auto found = m_accounts.find(guest);
    const bool known = found != m_accounts.end();
    if (known && report.step - found->second.step >= 0x80000000u) {
        return Verdict::Ignored;
    }
    Account& account = known ? found->second : m_accounts[guest];
    const float width = realmWidth(body);
    // Nothing is measured of a position far out of the realm: its tiles are never read.
    const bool near = isNearRealm(body, report.position);
    const Vector before = body.getPosition();
    if (!known) {
        // The first report starts from the host's own body and claims no steps.
        account.step = report.step;
        account.state = stateOf(body);
        account.keys = report.keys;
        account.hostStep = arrival.hostStep;
        // The first report may itself have come a second late, with those after it.
        account.credit = LAG_STEPS;
        // Its copy of the body came from the host's state: that near, it is where it is.
        if (near && distance(account.state, report.position, width) <= JOIN_LEEWAY &&
            !isInside(body, report.position)) {
            account.state.position = report.position;
            settleBody(body, before, account.state, steering, report.keys);
            return Verdict::Taken;
        }
    }
    const std::uint32_t elapsed = StateManager::stepsSince(account.hostStep, arrival.hostStep);
    account.credit += static_cast<float>(elapsed);
    account.hostStep = arrival.hostStep;
    // The guest's own steps, no more than the host's clock gave it. A report that claims more
    // is refused, its body run only the host's own steps since.
    const std::uint32_t claimed = report.step - account.step;
    const bool earned = static_cast<float>(claimed) <= account.credit;
    const std::uint32_t steps =
        earned ? claimed : static_cast<std::uint32_t>(std::min(elapsed, static_cast<std::uint32_t>(std::max(account.credit, 0.0f))));
    account.credit = std::min(account.credit - static_cast<float>(steps), LAG_STEPS);
    // Frames the host never heard held the keys heard last: the run the host keeps.
    const BodyState held = run(body, account, steps, account.keys, steering.steer);
    BodyState best = held;
    if (near && earned && distance(best, report.position, width) > SLACK && steps > 1) {
        // Or the report's keys came in a frame that was lost.
        const BodyState switched = run(body, account, steps, report.keys, steering.steer);
        if (distance(switched, report.position, width) < distance(best, report.position, width)) {
            best = switched;
        }
    }
    if (near && earned && distance(best, report.position, width) > SLACK && steps > 1 && !steering.choices.empty()) {
        const BodyState searched =
            search(body, stood(body, account.state), steps, account.keys, report.position, steering);
        if (distance(searched, report.position, width) < distance(best, report.position, width)) {
            best = searched;
        }
    }
    account.step = report.step;
    account.keys = report.keys;
    if (near && earned && distance(best, report.position, width) <= SLACK && !isInside(body, report.position)) {
        account.state = best;
        account.disagreeing = false;
        account.settling = false;
        BodyState shown = best;
        shown.position = report.position;
        settleBody(body, before, shown, steering, report.keys);
        return Verdict::Taken;
    }
    // How far the nearest run came, for a host looking into why a player was corrected.
    VD_DEBUG("Refused the report of step " << report.step << " at (" << report.position.x << ", "
             << report.position.y << "): the nearest of " << steps << " steps ends at (" << best.position.x << ", "
             << best.position.y << ")");
    account.state = held;
    settleBody(body, before, held, steering, report.keys);
    return refuse(account, arrival, correction);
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

BodyState PositionReconciler::run(Entity& body, const Account& account, std::uint32_t steps, const Keys& later,
                                  const Steer& steer)
{
    place(body, stood(body, account.state));
    for (std::uint32_t i = 0; i < steps; ++i) {
        advance(body, steer, i == 0 ? account.keys : later);
    }
    return stateOf(body);
}

BodyState PositionReconciler::search(Entity& body, const BodyState& from, std::uint32_t steps, const Keys& first,
                                     const Vector& target, const Steering& steering)
{
    const float width = realmWidth(body);
    const std::size_t choices = steering.choices.size();
    const std::size_t kept = std::clamp<std::size_t>(SEARCH_EFFORT / (static_cast<std::size_t>(steps) * choices), 1,
                                                     SEARCH_STATES);
    struct Node {
        BodyState state;
        // How far it stays from the target however it moves on at the speeds seen, then
        // how far it is now.
        float beyond;
        float distance;
    };
    const auto order = [](const Node& a, const Node& b) {
        const auto key = [](const Node& n) {
            return std::tuple(n.beyond, n.distance, n.state.position.x, n.state.position.y, n.state.velocity.x,
                              n.state.velocity.y, n.state.touching);
        };
        return key(a) < key(b);
    };
    std::vector<Node> frontier{Node{from, 0.0f, 0.0f}};
    std::vector<Node> next;
    for (std::uint32_t step = 0; step < steps; ++step) {
        next.clear();
        Vector fastest;
        // The first step's keys were heard; the later steps' were not.
        const std::vector<Keys> heard{first};
        for (const Node& node : frontier) {
            for (const Keys& keys : step == 0 ? heard : steering.choices) {
                place(body, node.state);
                advance(body, steering.steer, keys);
                const BodyState reached = stateOf(body);
                fastest.x = std::max(fastest.x, std::abs(reached.velocity.x));
                fastest.y = std::max(fastest.y, std::abs(reached.velocity.y));
                next.push_back(Node{reached, 0.0f, distance(reached, target, width)});
            }
        }
        const auto left = static_cast<float>(steps - step - 1);
        for (Node& node : next) {
            const Vector off = gap(node.state.position, target, width);
            node.beyond = std::max(std::abs(off.x) - left * fastest.x, 0.0f) +
                          std::max(std::abs(off.y) - left * fastest.y, 0.0f);
        }
        // Keys that reach the same state are one state: most do, in the air.
        std::sort(next.begin(), next.end(), order);
        next.erase(std::unique(next.begin(), next.end(),
                               [](const Node& a, const Node& b) { return a.state == b.state; }),
                   next.end());
        if (next.size() > kept) {
            next.resize(kept);
        }
        frontier.swap(next);
    }
    // The nearest now, not the one that could have come nearest.
    std::sort(frontier.begin(), frontier.end(), [](const Node& a, const Node& b) { return a.distance < b.distance; });
    return frontier.front().state;
}

void PositionReconciler::settleBody(Entity& body, const Vector& before, const BodyState& state,
                                    const Steering& steering, const Keys& keys)
{
    // Announced from where the body stood before the runs, as a step's move is.
    moveQuietly(body, before);
    body.setPosition(state.position);
    if (PhysicsComponent* physics = physicsOf(body)) {
        physics->setVelocity(state.velocity);
        physics->setTouching(state.touching);
    }
    // The host steps the body on under the keys of the report until the next one.
    if (steering.steer && !keys.is_none()) {
        steering.steer(keys);
    }
}

void PositionReconciler::forget(const NetworkId& guest) { m_accounts.erase(guest); }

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
    const Vector before = body.getPosition();
    m_pending = Vector();
    m_stepsLeft = 0;
    place(body, state);
    own->state = state;
    Keys keys = own->keys;
    for (std::uint32_t at = step; at != now; ++at) {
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
