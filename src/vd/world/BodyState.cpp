#include "vd/world/BodyState.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "vd/entity/Entity.h"
#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/RenderComponent.h"
#include "vd/world/Realm.h"

namespace vd {

namespace body {

float realmWidth(const Entity& body)
{
    boost::shared_ptr<Realm> realm = body.realm();
    return realm ? static_cast<float>(realm->getRealmSize().width) : 0.0f;
}

Vector gap(const Vector& from, const Vector& to, float width)
{
    float dx = to.x - from.x;
    if (width > 0.0f) {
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

// The body's box at the position and the physics of its realm, which reads its tiles: the
// judge counts ground, slopes too, and moves a body out of it as a step does. None without.
struct Placed {
    const PhysicsHandler* physics = nullptr;
    const PhysicsComponent* component = nullptr;
    Rect box;
};

std::optional<Placed> placed(const Entity& body, const Vector& at)
{
    boost::shared_ptr<Realm> realm = body.realm();
    const PhysicsHandler* physics = realm ? realm->getPhysics().get() : nullptr;
    const PhysicsComponent* component = physicsOf(body);
    if (!physics || !component || !isNearRealm(body, at)) {
        return std::nullopt;
    }
    const Box box = boxOf(body);
    return Placed{physics, component, Rect(at.x + box.corner.x, at.y + box.corner.y, box.size.x, box.size.y)};
}

// How deep the box at the position lies in ground, a slope below its surface only.
float sunkInto(const Entity& body, const Vector& at)
{
    const std::optional<Placed> box = placed(body, at);
    return box ? box->physics->groundDepth(*box->component, box->box) : 0.0f;
}

// Where the physics moves a body found in ground at the position out; the position itself
// when it is clear or buried deeper.
Vector outOf(const Entity& body, const Vector& at)
{
    const std::optional<Placed> box = placed(body, at);
    if (!box) {
        return at;
    }
    const Rect out = box->physics->outOfGround(*box->component, box->box);
    return at + Vector(out.left - box->box.left, out.top - box->box.top);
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
    if (drive.jump > 0.0f && (physics->getTouching() & collision::BOTTOM) != 0) {
        to.y = -drive.jump;
    }
    if (to == velocity) {
        return false;
    }
    physics->setVelocity(to);
    return drive.walk != 0.0f;
}

BodyState stood(const Entity& body, const BodyState& state)
{
    // Only straight up: a way out aside depends on the step's own move, so the next step
    // takes it, as it takes the realm's own bodies, at whichever step it meets the tile.
    const Vector out = lifted(body, state.position);
    if (out == state.position) {
        return state;
    }
    BodyState moved = state;
    moved.position = out;
    // Put on what it was in, as the physics' step leaves it.
    moved.velocity.y = std::min(moved.velocity.y, 0.0f);
    moved.touching |= collision::BOTTOM;
    return moved;
}

bool isInside(const Entity& body, const Vector& at)
{
    return sunkInto(body, at) > PhysicsHandler::INSIDE_TOLERANCE;
}

Vector lifted(const Entity& body, const Vector& at)
{
    const Vector out = outOf(body, at);
    return out.x == at.x && out.y < at.y ? out : at;
}

bool isNearRealm(const Entity& body, const Vector& at)
{
    boost::shared_ptr<Realm> realm = body.realm();
    if (!realm || !isFinite(at)) {
        return false;
    }
    const float width = static_cast<float>(realm->getRealmSize().width);
    const float height = static_cast<float>(realm->getRealmSize().height);
    return at.x >= -FAR_OUT && at.x <= width + FAR_OUT && at.y >= -FAR_OUT && at.y <= height + FAR_OUT;
}

}  // namespace body

}  // namespace vd
