#include "vd/world/PositionReconciler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vd/entity/Entity.h"
#include "vd/foundation/Log.h"
#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/LayerType.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/world/Realm.h"
#include "vd/world/StateManager.h"

namespace vd {

namespace {

// A path is swept in pieces no longer than a tile, each against the tiles around it.
constexpr float PIECE = PositionReconciler::TILE;
// A way of more pieces would cross any realm many times over.
constexpr float MOST_PIECES = 1u << 20;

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

// Rows a drop is looked for at most: a realm's fall beyond it is no landing to jump from.
constexpr std::int64_t DROP_ROWS = 64;
// Columns a box covers at most over one report's sideways move.
constexpr std::int64_t DROP_COLUMNS = 64;

bool isFinite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

PhysicsComponent* physicsOf(const Entity& body) { return body.getComponent<PhysicsComponent>().get(); }

// What is left of `distance` after moving at `speed` for `steps`, and the steps the move
// needed at that speed, no more than `steps`.
struct Reach {
    float excess;
    float needed;
};

Reach reach(float distance, float speed, float steps)
{
    if (distance <= 0.0f) {
        return Reach{0.0f, 0.0f};
    }
    const float excess = std::max(distance - speed * steps, 0.0f);
    return Reach{excess, speed > 0.0f ? std::min(distance / speed, steps) : steps};
}

// The times t in [0, 1] at which an extent of the size, starting at `from` and moving by
// `by`, overlaps the tile's extent from `edge` (open at both ends): lo < t < hi.
struct Span {
    float lo;
    float hi;
};

Span overlap(float from, float by, float size, float edge)
{
    const float inf = std::numeric_limits<float>::infinity();
    if (by == 0.0f) {
        const bool inside = from < edge + PositionReconciler::TILE && from + size > edge;
        return inside ? Span{-inf, inf} : Span{inf, -inf};
    }
    const float enter = (edge - from - size) / by;
    const float leave = (edge + PositionReconciler::TILE - from) / by;
    return by > 0.0f ? Span{enter, leave} : Span{leave, enter};
}

// One piece of a sweep: the box of the size with its top left going from a to b.
bool isPieceClear(const TileLayer& ground, const Vector& a, const Vector& b, const Vector& size, float cut)
{
    const float tile = PositionReconciler::TILE;
    const Vector by = b - a;
    const std::int64_t left = firstTile(std::min(a.x, b.x));
    const std::int64_t right = lastTile(std::max(a.x, b.x) + size.x);
    const std::int64_t top = firstTile(std::min(a.y, b.y));
    const std::int64_t bottom = lastTile(std::max(a.y, b.y) + size.y);
    for (std::int64_t row = top; row <= bottom; ++row) {
        const float rowTop = static_cast<float>(row) * tile;
        const Span vertical = overlap(a.y, by.y, size.y, rowTop);
        for (std::int64_t column = left; column <= right; ++column) {
            const Span horizontal = overlap(a.x, by.x, size.x, static_cast<float>(column) * tile);
            const float lo = std::max(vertical.lo, horizontal.lo);
            const float hi = std::min(vertical.hi, horizontal.hi);
            if (!(lo < hi && lo < 1.0f && hi > 0.0f)) {
                continue;
            }
            const TilePosition position = tileAt(ground, column, row);
            if (!position.isValid || !ground.isLoaded(position)) {
                return false;
            }
            if (!ground.isSolid(position)) {
                continue;
            }
            // How deep the box's bottom cuts into the tile while it overlaps it.
            const auto depth = [&](float t) { return a.y + by.y * t + size.y - rowTop; };
            if (std::max(depth(std::max(lo, 0.0f)), depth(std::min(hi, 1.0f))) > cut) {
                return false;
            }
        }
    }
    return true;
}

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

// Whether a loaded solid tile lies there.
bool isSolidAt(const TileLayer& ground, const TilePosition& position)
{
    return position.isValid && ground.isLoaded(position) && ground.isSolid(position);
}

boost::shared_ptr<TileLayer> groundOf(const Realm& realm)
{
    boost::shared_ptr<LayerManager> layers = realm.getLayers();
    return layers ? layers->getTileLayer(LayerType::Ground) : nullptr;
}

}  // namespace

PositionReconciler::Verdict PositionReconciler::judge(const NetworkId& guest, Entity& body, std::uint32_t step,
                                                      const Vector& position, const Arrival& arrival,
                                                      Vector& correction)
{
    auto found = m_accounts.find(guest);
    const bool known = found != m_accounts.end();
    Account& account = known ? found->second : m_accounts[guest];
    if (known && step - account.step >= 0x80000000u) {
        return Verdict::Ignored;
    }
    const float width = realmWidth(body);
    // Nothing is measured of a position far out of the realm: its tiles are never walked.
    const bool near = isNearRealm(body, position);
    if (!known) {
        // The first report is held against the host's own body, as of the same step, and
        // may claim nothing: a guest earns its steps from here on.
        account.step = step;
        account.position = body.getPosition();
        account.hostStep = arrival.hostStep;
        account.openedAt = arrival.hostStep;
        account.spawnFall = JOIN_LEEWAY;
        // Its copy of the body came from the host's state, so a report that near, on a
        // clear way, is where it is.
        if (near && lengthOf(gap(account.position, position, width)) <= JOIN_LEEWAY &&
            isClear(body, account.position, position)) {
            body.setPosition(position);
            account.position = body.getPosition();
        }
        anchor(account, body);
    }
    const std::uint32_t elapsed = StateManager::stepsSince(account.hostStep, arrival.hostStep);
    account.hostStep = arrival.hostStep;
    account.credit += static_cast<float>(elapsed);
    account.slack = std::min(account.slack + static_cast<float>(elapsed) * SLACK_REGAIN, SLACK);
    observe(account, body);
    if (!near) {
        return refuse(account, body, step, arrival, correction);
    }

    const float steps = std::min(static_cast<float>(step - account.step), account.credit);
    const Vector moved = gap(account.position, position, width);
    PhysicsComponent* physics = physicsOf(body);
    const float fallCap = physics ? physics->getDefinition().fallCap.y : PhysicsDefinition().fallCap.y;
    const float gravity = physics ? physics->getGravity().y : 0.0f;
    // Up a one-tile step a body rises no more than it walks, and ends on the step.
    const float climb = moved.y < 0.0f && isSupported(body, position) ? std::min(std::abs(moved.x), TILE) : 0.0f;
    const float risen = std::max(-moved.y - climb, 0.0f);
    const Reach sideways = reach(std::abs(moved.x), account.sideways, steps);
    Reach down = reach(moved.y, fallCap, steps);
    // Reports bunched before the guest earned any steps may still show the fall the host's
    // body finished at once: up to a tile of it, once, in the first second.
    const float fell = StateManager::stepsSince(account.openedAt, arrival.hostStep) < JOIN_STEPS
                           ? std::min(down.excess, account.spawnFall)
                           : 0.0f;
    down.excess -= fell;
    Reach up = reach(risen, std::max(account.jump, account.upward), steps);
    up.excess = std::max(up.excess, risen - account.rise);
    // A body that could have come down on ground it passed over since may have jumped again
    // there, the step it landed: from that ground it rises a jump, in the steps its fall to
    // it leaves, and has what it did not use of the jump still to rise.
    float landed = 0.0f;
    if (account.jump > 0.0f && fallCap > 0.0f) {
        // Ground above its feet it reaches by what is left of its rise, or a step's climb.
        const float drop = dropOf(body, account.position, position, std::max(account.rise, TILE), fallCap * steps);
        const float above = std::max(drop - moved.y - climb, 0.0f);
        const float there = drop >= 0.0f ? drop / fallCap : -drop / account.jump;
        if (std::isfinite(drop) && there + above / account.jump <= steps) {
            const float jump = riseOf(account.jump, gravity);
            up.excess = std::min(up.excess, std::max(above - jump, 0.0f));
            landed = std::max(jump - above, 0.0f);
        }
    }
    const float excess = sideways.excess + down.excess + up.excess;
    if (excess <= account.slack && isReachable(body, account.position, position)) {
        body.setPosition(position);
        account.step = step;
        account.position = body.getPosition();
        account.credit = std::min(account.credit - std::max({sideways.needed, down.needed, up.needed}), LAG_STEPS);
        account.slack -= excess;
        account.spawnFall -= fell;
        // Past its top a body rises no more until the ground or a push lifts it again.
        const float straight = moved.y > 0.0f ? 0.0f : std::max(account.rise - risen, 0.0f);
        account.rise = std::max(straight, landed);
        account.settling = false;
        anchor(account, body);
        keepRise(account, body);
        return Verdict::Taken;
    }
    // What each bound said, for a host looking into why a player was corrected.
    VD_DEBUG("Refused the report of step " << step << " at (" << position.x << ", " << position.y << ") from ("
             << account.position.x << ", " << account.position.y << ") over " << steps << " steps: beyond by "
             << sideways.excess << " sideways, " << down.excess << " down, " << up.excess << " up");
    return refuse(account, body, step, arrival, correction);
}

PositionReconciler::Verdict PositionReconciler::refuse(Account& account, Entity& body, std::uint32_t step,
                                                       const Arrival& arrival, Vector& correction)
{
    // Sent before the guest had the correction, a report measures from its old path: none
    // is corrected again until the correction had time to arrive.
    if (account.settling && arrival.hostStep - account.correctedAt < GRACE_STEPS) {
        return Verdict::Ignored;
    }
    // A body the host's own step sank into the ground is told to stand on it, not in it.
    const Vector standing = lifted(body, body.getPosition());
    if (standing != body.getPosition()) {
        body.setPosition(standing);
    }
    correction = body.getPosition();
    account.step = step;
    account.position = correction;
    account.credit = 0.0f;
    account.slack = 0.0f;
    account.settling = true;
    account.correctedAt = arrival.hostStep;
    anchor(account, body);
    return Verdict::Corrected;
}

void PositionReconciler::observe(Account& account, const Entity& body)
{
    PhysicsComponent* physics = physicsOf(body);
    const Vector velocity = physics ? physics->getVelocity() : Vector();
    account.sideways = std::max(account.sideways, std::abs(velocity.x));
    const float upward = std::max(-velocity.y, 0.0f);
    // A jump starts on the ground; anything else is a push. Either lifts the body as high
    // as its speed takes it: once a report used that up, the host's body keeps no more.
    if (upward > 0.0f) {
        if (account.grounded) {
            account.jump = std::max(account.jump, upward);
        }
        account.rise = std::max(account.rise, riseOf(upward, physics ? physics->getGravity().y : 0.0f));
    }
    account.upward = std::max(account.upward, upward);
}

void PositionReconciler::anchor(Account& account, Entity& body)
{
    PhysicsComponent* physics = physicsOf(body);
    const Vector velocity = physics ? physics->getVelocity() : Vector();
    // Kept, not reset: a lost frame's walk shows only in where the next report has the body.
    account.sideways = std::max(account.sideways, std::abs(velocity.x));
    account.grounded = isSupported(body, account.position);
    if (account.grounded) {
        // From the ground the body may jump, whatever the host's own body touched last.
        account.rise = std::max(account.rise, riseOf(account.jump, physics ? physics->getGravity().y : 0.0f));
    }
    if (physics) {
        // The guest's input handling asks whether the body stands where the guest has it.
        const std::uint32_t touching = physics->getTouching();
        physics->setTouching(account.grounded ? touching | collision::BOTTOM : touching & ~std::uint32_t(collision::BOTTOM));
    }
}

void PositionReconciler::keepRise(Account& account, Entity& body)
{
    PhysicsComponent* physics = physicsOf(body);
    if (!physics) {
        return;
    }
    // The host steps the body on from where it took the report: a rise the guest used up
    // is not the host's to add again.
    const Vector velocity = physics->getVelocity();
    if (velocity.y < 0.0f && riseOf(-velocity.y, physics->getGravity().y) > account.rise) {
        physics->setVelocity(Vector(velocity.x, 0.0f));
    }
}

float PositionReconciler::riseOf(float speed, float gravity)
{
    if (speed <= 0.0f) {
        return 0.0f;
    }
    if (!(gravity > 0.0f)) {
        return std::numeric_limits<float>::infinity();
    }
    // The speeds of the steps while it rises, speed - gravity, speed - 2 gravity, ...
    const double steps = std::ceil(static_cast<double>(speed) / gravity) - 1.0;
    return static_cast<float>(steps * speed - gravity * steps * (steps + 1.0) / 2.0);
}

void PositionReconciler::forget(const NetworkId& guest) { m_accounts.erase(guest); }

void PositionReconciler::record(std::uint32_t step, const Vector& position)
{
    // Where the body will be once the open gap is closed: what the host answers to.
    const Own own{step, position + m_pending};
    // Frames between two steps report the same step: the host answers it once.
    if (!m_history.empty() && m_history.back().step == step) {
        m_history.back() = own;
    } else {
        m_history.push_back(own);
    }
    while (m_history.size() > MAX_WINDOW || step - m_history.front().step > MAX_WINDOW) {
        m_history.pop_front();
    }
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
    const Vector offset = gap(own->position, position, width);
    // Later answers to reports sent before this one arrived measure from the mended path.
    for (Own& mended : m_history) {
        mended.position += offset;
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

bool PositionReconciler::isClear(const Entity& body, const Vector& from, const Vector& to, float cut)
{
    boost::shared_ptr<Realm> realm = body.realm();
    if (!realm || !isNearRealm(body, from) || !isNearRealm(body, to)) {
        return false;
    }
    boost::shared_ptr<TileLayer> ground = groundOf(*realm);
    if (!ground) {
        return true;
    }
    const float width = realmWidth(body);
    const Box box = boxOf(body);
    const Vector corner = box.corner;
    const Vector size = box.size;
    const Vector moved = gap(from, to, width);
    // Staying put sweeps nothing, wherever the host has the body.
    if (moved == Vector()) {
        return true;
    }
    const float pieces = std::max(1.0f, std::ceil(lengthOf(moved) / PIECE));
    if (pieces > MOST_PIECES) {
        return false;
    }
    const Vector start = from + corner;
    const auto count = static_cast<std::uint32_t>(pieces);
    Vector a = start;
    for (std::uint32_t i = 1; i <= count; ++i) {
        const Vector b = start + moved * (static_cast<float>(i) / pieces);
        if (!isPieceClear(*ground, a, b, size, cut)) {
            return false;
        }
        a = b;
    }
    return true;
}

bool PositionReconciler::isSupported(const Entity& body, const Vector& at)
{
    boost::shared_ptr<Realm> realm = body.realm();
    if (!realm || !isNearRealm(body, at)) {
        return false;
    }
    const Box box = boxOf(body);
    const Vector top = at + box.corner;
    // A pixel below the box's bottom: a body resting on a tile, or cutting into a slope.
    const float bottom = top.y + box.size.y + 1.0f;
    if (bottom > static_cast<float>(realm->getRealmSize().height)) {
        return true;
    }
    boost::shared_ptr<TileLayer> ground = groundOf(*realm);
    if (!ground) {
        return false;
    }
    for (std::int64_t row = std::max(firstTile(top.y), firstTile(bottom - TILE)); row <= lastTile(bottom); ++row) {
        for (std::int64_t column = firstTile(top.x); column <= lastTile(top.x + box.size.x); ++column) {
            if (isSolidAt(*ground, tileAt(*ground, column, row))) {
                return true;
            }
        }
    }
    return false;
}

float PositionReconciler::dropOf(const Entity& body, const Vector& from, const Vector& to, float rise, float most)
{
    const float none = std::numeric_limits<float>::infinity();
    boost::shared_ptr<Realm> realm = body.realm();
    if (!realm || !isNearRealm(body, from) || !isNearRealm(body, to) || !(most >= 0.0f) || !(rise >= 0.0f)) {
        return none;
    }
    const Box box = boxOf(body);
    const Vector moved = gap(from, to, realmWidth(body));
    const Vector top = from + box.corner;
    const float bottom = top.y + box.size.y;
    const float floor = static_cast<float>(realm->getRealmSize().height);
    boost::shared_ptr<TileLayer> ground = groundOf(*realm);
    // Every column the box passed over, from as high as it may still rise.
    const std::int64_t left = firstTile(top.x + std::min(moved.x, 0.0f));
    const std::int64_t right = lastTile(top.x + box.size.x + std::max(moved.x, 0.0f));
    const std::int64_t first = firstTile(bottom - std::min(rise, static_cast<float>(DROP_ROWS) * TILE));
    const std::int64_t last = std::min(lastTile(std::min(bottom + most, floor)), first + 2 * DROP_ROWS);
    if (ground && right - left < DROP_COLUMNS) {
        for (std::int64_t row = first; row <= last; ++row) {
            for (std::int64_t column = left; column <= right; ++column) {
                // Ground to stand on: a solid tile with room above it.
                if (isSolidAt(*ground, tileAt(*ground, column, row)) &&
                    !isSolidAt(*ground, tileAt(*ground, column, row - 1))) {
                    return static_cast<float>(row) * TILE - bottom;
                }
            }
        }
    }
    return bottom + most >= floor ? floor - bottom : none;
}

bool PositionReconciler::isReachable(const Entity& body, const Vector& from, const Vector& to)
{
    if (isClear(body, from, to)) {
        return true;
    }
    // Across a hole's edge a body walks and then falls, or rises and then walks: round the
    // corner either way, or over a tile higher than either end. Its feet go no deeper into
    // a tile there than the slack: no slope needs the detour.
    const Vector moved = gap(from, to, realmWidth(body));
    const Vector across(from.x + moved.x, from.y);
    const Vector upright(from.x, to.y);
    const float over = std::min(from.y, to.y) - TILE;
    const auto clear = [&](const Vector& a, const Vector& b) { return isClear(body, a, b, SLACK); };
    return (clear(from, across) && clear(across, to)) || (clear(from, upright) && clear(upright, to)) ||
           (clear(from, Vector(from.x, over)) && clear(Vector(from.x, over), Vector(across.x, over)) &&
            clear(Vector(across.x, over), to));
}

Vector PositionReconciler::lifted(const Entity& body, const Vector& at)
{
    boost::shared_ptr<Realm> realm = body.realm();
    boost::shared_ptr<TileLayer> ground = realm ? groundOf(*realm) : nullptr;
    if (!ground || !isNearRealm(body, at)) {
        return at;
    }
    boost::shared_ptr<PhysicsHandler> physics = realm->getPhysics();
    const Box box = boxOf(body);
    constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::max();
    Vector out = at;
    // Each pass rests the box on the highest solid tile it sinks into; two tiles at most.
    for (int pass = 0; pass < 3; ++pass) {
        const Vector top = out + box.corner;
        const float bottom = top.y + box.size.y;
        const std::int64_t lowest = lastTile(bottom);
        std::int64_t highest = NONE;
        for (std::int64_t row = firstTile(top.y); row <= lowest && highest == NONE; ++row) {
            for (std::int64_t column = firstTile(top.x); column <= lastTile(top.x + box.size.x); ++column) {
                const TilePosition position = tileAt(*ground, column, row);
                if (!isSolidAt(*ground, position)) {
                    continue;
                }
                // A slope holds a body's lowest edge in it: the body is climbing it.
                if (row == lowest && physics && physics->getSlope(position) != slopeBits(SlopeType::NONE)) {
                    continue;
                }
                highest = row;
                break;
            }
        }
        if (highest == NONE) {
            return out;
        }
        out.y -= bottom - static_cast<float>(highest) * TILE;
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
