/*
 * Snapshots a body's motion, puts such snapshots back, steps the body from them, and measures it
 * against the realm's tiles. A trial places a state, sets the speed through a script callback or
 * through plain drive speeds, lets the physics step the body, then reads the state back. The tile
 * checks work from the body's box as an offset from its position, so a spot can be tested without
 * moving the body there. Horizontal distances go through one wrapping helper, since a realm joins
 * at its left and right edges. Nothing is stored here between calls: the state lives in the entity
 * and its components.
 */
#include "vd/world/BodyState.h"

#include <algorithm>
#include <cmath>

#include "vd/entity/Entity.h"
#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/LayerType.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/world/Realm.h"

namespace vd {

namespace body {

float realmWidth(const Entity& body)
{
    boost::shared_ptr<Realm> realm = body.realm();
    // Zero without a realm, which gap() takes as "do not wrap".
    return realm ? static_cast<float>(realm->getRealmSize().width) : 0.0f;
}

Vector gap(const Vector& from, const Vector& to, float width)
{
    float dx = to.x - from.x;
    if (width > 0.0f) {
        // Brings dx to within half a width either way: in a realm 1600 wide, from x 1590 to x 10
        // is -1580, which becomes 20.
        dx = std::remainder(dx, width);
    }
    return Vector(dx, to.y - from.y);
}

float lengthOf(const Vector& v) { return std::hypot(v.x, v.y); }

bool isFinite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

PhysicsComponent* physicsOf(const Entity& body) { return body.getComponent<PhysicsComponent>().get(); }

Box boxOf(const Entity& body)
{
    Box out;
    if (PhysicsComponent* physics = physicsOf(body)) {
        const Rect box = physics->getWorldBody();
        // Taken through gap() so that the corner stays a small offset even when the body and its
        // box lie on opposite sides of the seam.
        out.corner = gap(body.getPosition(), Vector(box.left, box.top), realmWidth(body));
        out.size = Vector(box.width, box.height);
    }
    return out;
}

void moveQuietly(Entity& body, const Vector& to)
{
    if (PhysicsComponent* physics = physicsOf(body)) {
        physics->setRenderPosition(to);
    } else if (boost::shared_ptr<RenderComponent> render = body.getRender()) {
        render->setVolatilePosition(to.x, to.y, static_cast<std::uint32_t>(realmWidth(body)));
    }
}

bool meetsPath(const Entity& body, const std::vector<Vector>& positions, const std::vector<TileVector>& tiles)
{
    constexpr float NEAR = 3.0f * TILE;
    if (positions.empty()) {
        return false;
    }
    // The boxes as offsets from the first position, x the short way round.
    const float width = realmWidth(body);
    const Vector origin = positions.front();
    const Box box = boxOf(body);
    Vector low = box.corner;
    Vector high = box.corner + box.size;
    // Grows one rectangle around the boxes at all positions, so a tile is tested against that
    // whole rectangle, not against each box.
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

float distance(const BodyState& state, const Vector& to, float width)
{
    return lengthOf(gap(state.position, to, width));
}

namespace {

// The tile a pixel lies in, and the last tile an extent ending at the pixel covers. Held to a
// range any realm fits in, so that no conversion leaves the integer's range.
constexpr float MOST_TILES = 1.0e9f;

std::int64_t firstTile(float low)
{
    // Clamped before the cast, because converting a float outside the integer's range is
    // undefined.
    return static_cast<std::int64_t>(std::clamp(std::floor(low / TILE), -MOST_TILES, MOST_TILES));
}

std::int64_t lastTile(float high)
{
    // An extent ending exactly on a tile's edge does not cover the next tile: 32 gives tile 1, 33
    // gives tile 2. A box resting flush on the ground is therefore not sunk into it.
    return static_cast<std::int64_t>(std::clamp(std::ceil(high / TILE), -MOST_TILES, MOST_TILES)) - 1;
}

// The tile at the column and row, x wrapped round the realm.
TilePosition tileAt(const TileLayer& ground, std::int64_t column, std::int64_t row)
{
    TilePosition position(ground.getRealmSize());
    position.set(column, row);
    return position;
}

boost::shared_ptr<TileLayer> groundOf(const Realm& realm)
{
    boost::shared_ptr<LayerManager> layers = realm.getLayers();
    return layers ? layers->getTileLayer(LayerType::Ground) : nullptr;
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
    // Rows run from the top down, so the first hit is the highest one.
    for (std::int64_t row = firstTile(top.y); row <= lowest; ++row) {
        for (std::int64_t column = firstTile(top.x); column <= lastTile(top.x + box.size.x); ++column) {
            const TilePosition position = tileAt(*ground, column, row);
            if (!position.isValid) {
                continue;
            }
            if (!ground->isLoaded(position) || !ground->isSolid(position)) {
                continue;
            }
            // Only the box's lowest row excuses a slope; higher up, a solid slope tile blocks like
            // any other.
            if (row == lowest && physics &&
                physics->getSlope(position) != slopeBits(SlopeType::NONE)) {
                continue;
            }
            return row;
        }
    }
    return std::nullopt;
}

}  // namespace

BodyState stateOf(const Entity& body)
{
    BodyState state;
    state.position = body.getPosition();
    if (PhysicsComponent* physics = physicsOf(body)) {
        state.velocity = physics->getVelocity();
        state.touching = physics->getTouching();
    }
    return state;
}

// Restores the touched sides as well as the motion, since drive() reads them to decide whether a
// jump may start. Facing is not part of the state, so a caller that turns the body must put it
// back itself.
void place(Entity& body, const BodyState& state)
{
    moveQuietly(body, state.position);
    if (PhysicsComponent* physics = physicsOf(body)) {
        physics->setVelocity(state.velocity);
        physics->setTouching(state.touching);
    }
}

void advance(Entity& body, const Steer& steer, const Keys& keys)
{
    // With no keys the steering is skipped but the physics still steps, so the body carries on at
    // the speed it has.
    if (steer && !keys.is_none()) {
        steer(keys);
    }
    boost::shared_ptr<Realm> realm = body.realm();
    if (boost::shared_ptr<PhysicsHandler> physics = realm ? realm->getPhysics() : nullptr) {
        physics->advance(body);
    }
}

bool drive(Entity& body, const Drive& drive)
{
    PhysicsComponent* physics = physicsOf(body);
    if (!physics) {
        return false;
    }
    // As a walk script does: the speed is set only when it changes (a set wakes the body),
    // and only then does the body turn the way it walks.
    const Vector velocity = physics->getVelocity();
    Vector to(drive.walk, velocity.y);
    // y grows downward, so a jump is a negative speed; without ground contact the vertical speed
    // is left as it was.
    if (drive.jump > 0.0f && (physics->getTouching() & collision::BOTTOM) != 0) {
        to.y = -drive.jump;
    }
    // Also false for a body already walking at this speed: the caller then keeps the facing it
    // had.
    if (to == velocity) {
        return false;
    }
    physics->setVelocity(to);
    return drive.walk != 0.0f;
}

BodyState stood(const Entity& body, const BodyState& state)
{
    if (!isNearRealm(body, state.position) || !isInside(body, state.position)) {
        return state;
    }
    const Vector up = lifted(body, state.position);
    // lifted() hands back the same position when it finds no way out, and the state then stays
    // untouched.
    if (up == state.position) {
        return state;
    }
    BodyState out = state;
    out.position = up;
    // Drops falling speed but keeps upward speed: 5 becomes 0, -3 stays -3.
    out.velocity.y = std::min(out.velocity.y, 0.0f);
    out.touching |= collision::BOTTOM;
    return out;
}

bool isInside(const Entity& body, const Vector& at)
{
    return isNearRealm(body, at) && sunkInto(body, at).has_value();
}

Vector lifted(const Entity& body, const Vector& at)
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
        // Moves the box's bottom edge to the tile's top: a bottom at 100 in row 6, whose top is
        // 96, goes up by 4. The next pass then looks for tiles met at the new height.
        out.y -= out.y + box.corner.y + box.size.y - static_cast<float>(*highest) * TILE;
        // Measured from the starting position, so the limit covers all passes together.
        if (at.y - out.y > 2.0f * TILE) {
            return at;
        }
    }
    // Still sunk on the last pass, so the partial lifts are discarded.
    return at;
}

bool isNearRealm(const Entity& body, const Vector& at)
{
    boost::shared_ptr<Realm> realm = body.realm();
    if (!realm || !isFinite(at)) {
        return false;
    }
    const float width = static_cast<float>(realm->getRealmSize().width);
    const float height = static_cast<float>(realm->getRealmSize().height);
    // x is not wrapped first: in a realm 1600 wide, x from -64 to 1664 passes, and anything beyond
    // is refused.
    return at.x >= -FAR_OUT && at.x <= width + FAR_OUT && at.y >= -FAR_OUT && at.y <= height + FAR_OUT;
}

}  // namespace body

}  // namespace vd
