#include "vd/physics/PhysicsHandler.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "util/Prefetch.h"
#include "vd/core/GameManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/physics/TilePhysicsComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"

namespace bp = boost::python;

namespace vd {

namespace {

constexpr float TILE = 16.0f;

PhysicsDefinition tileBodyDefinition()
{
    PhysicsDefinition definition;
    definition.gravity = Vector();
    definition.immovable = true;
    definition.collision = collision::ALL;
    return definition;
}

bool isFinite(const Rect& rect)
{
    return std::isfinite(rect.left) && std::isfinite(rect.top) && std::isfinite(rect.width) &&
           std::isfinite(rect.height);
}

std::uint32_t entityId(const PhysicsComponent& body)
{
    const Entity* parent = body.getParentPointer();
    return parent ? parent->getId() : 0;
}

// The previous top-left that matches the world body: a body without an explicit body
// rectangle is its render rectangle, which lies at the position minus the origin.
Vector previousTopLeft(const PhysicsComponent& body)
{
    const Vector previous = body.getPreviousPosition();
    return body.getDefinition().hasExplicitBody() ? previous : previous - body.getOrigin();
}

// Bodies whose lines the step asks for at once.
constexpr std::size_t PREFETCH_BATCH = 8;

// How far below a slope tile's top a box from left to right (in the tile's pixels) rests on
// its surface: the highest point of the surface under the box, where a climb reads it. A
// roof (both sides) has its ridge half a tile down.
float slopeSurface(std::uint8_t slope, float left, float right)
{
    if (slope == slopeBits(SlopeType::LEFT)) {
        return TILE - std::min(right, TILE);
    }
    if (slope == slopeBits(SlopeType::RIGHT)) {
        return std::max(left, 0.0f);
    }
    const float half = TILE / 2.0f;
    return half + std::max(0.0f, half <= left ? left - half : half - right);
}

}  // namespace

PhysicsHandler::PhysicsHandler(boost::shared_ptr<TileLayer> ground, const RealmSize& realmSize)
    : m_ground(std::move(ground))
    , m_realmSize(realmSize)
    , m_bodies(&m_realmSize)
    , m_colliders(&m_realmSize)
    , m_tileBodyX(boost::make_shared<TilePhysicsComponent>(tileBodyDefinition()))
    , m_tileBodyY(boost::make_shared<TilePhysicsComponent>(tileBodyDefinition()))
    , m_tileBodyIn(boost::make_shared<TilePhysicsComponent>(tileBodyDefinition()))
{
    if (m_ground) {
        m_tileChanged = m_ground->tileChanged.connect(
            [this](TilePosition position, std::uint32_t previous, std::uint32_t id) {
                onTileChanged(position, previous, id);
            });
    }
}

PhysicsHandler::~PhysicsHandler()
{
    for (const boost::shared_ptr<Entity>& entity : m_bodies.getEntities()) {
        if (boost::shared_ptr<PhysicsComponent> body = entity->getComponent<PhysicsComponent>()) {
            unschedule(*body);
        }
    }
    for (const Scheduled& entry : m_scheduled) {
        unschedule(*entry.body);
    }
}

void PhysicsHandler::add(const boost::shared_ptr<Entity>& entity)
{
    if (!entity || entity->isContentEntity() || !entity->has("physics")) {
        return;
    }
    boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>();
    if (!physics) {
        return;
    }
    if (m_stepping) {
        m_pending.emplace_back(entity, true);
        return;
    }
    m_bodies.add(entity);
    if (physics->getCollision() != collision::NONE) {
        m_colliders.add(entity);
    }
    if (m_bodies.has(entity)) {
        physics->setWatcher(this);
        // Stepped once at least: a body that starts asleep leaves the list after that.
        schedule(*physics);
    }
}

void PhysicsHandler::remove(const boost::shared_ptr<Entity>& entity)
{
    if (!entity) {
        return;
    }
    if (m_stepping) {
        m_pending.emplace_back(entity, false);
        return;
    }
    // Needs no component: an entity that lost its own is still unfiled.
    m_bodies.remove(entity);
    m_colliders.remove(entity);
    boost::shared_ptr<PhysicsComponent> body = entity->getComponent<PhysicsComponent>();
    auto listed = m_scheduled.end();
    if (body && body->getWatcher() == this) {
        if (body->getScheduleSlot() < m_scheduled.size()) {
            listed = m_scheduled.begin() + body->getScheduleSlot();
        }
    } else {
        // An entity that lost or changed its body: the entry of the one it had.
        listed = std::find_if(m_scheduled.begin(), m_scheduled.end(),
                              [&](const Scheduled& entry) { return entry.entity == entity; });
    }
    if (listed != m_scheduled.end()) {
        unschedule(*listed->body);
        // Swapped with the last: the order of the list is only the order of a step.
        if (listed != m_scheduled.end() - 1) {
            *listed = std::move(m_scheduled.back());
            listed->body->setScheduleSlot(static_cast<std::uint32_t>(listed - m_scheduled.begin()));
        }
        m_scheduled.pop_back();
    }
    if (body && body->getWatcher() == this) {
        unschedule(*body);
    }
}

void PhysicsHandler::unschedule(PhysicsComponent& body)
{
    if (body.getWatcher() == this) {
        body.setWatcher(nullptr);
        body.setScheduleSlot(PhysicsComponent::UNSCHEDULED);
    }
}

void PhysicsHandler::schedule(PhysicsComponent& body)
{
    if (body.getWatcher() != this || body.getScheduleSlot() != PhysicsComponent::UNSCHEDULED) {
        return;
    }
    // Only the entity's own body: one it lost is not stepped.
    boost::shared_ptr<Entity> entity = body.getParent();
    if (!entity) {
        return;
    }
    const auto& components = entity->getComponentsById();
    const auto own = components.find(PhysicsComponent::CID);
    if (own == components.end() || own->second.get() != static_cast<Component*>(&body)) {
        return;
    }
    body.setScheduleSlot(static_cast<std::uint32_t>(m_scheduled.size()));
    boost::shared_ptr<RenderComponent> render = entity->getRender();
    const std::uint32_t id = entity->getId();
    m_scheduled.push_back(Scheduled{std::move(entity),
                                    boost::static_pointer_cast<PhysicsComponent>(body.shared_from_this()), Vector(),
                                    std::move(render), id, body.getDefinition().hasExplicitBody()});
}

void PhysicsHandler::applyPending()
{
    std::vector<std::pair<boost::shared_ptr<Entity>, bool>> pending;
    pending.swap(m_pending);
    for (const auto& [entity, added] : pending) {
        if (added) {
            add(entity);
        } else {
            remove(entity);
        }
    }
}

void PhysicsHandler::raisePerformPhysics(const EntitySet& entities, std::uint32_t time)
{
    if (boost::shared_ptr<GameManager> game = GameManager::get()) {
        if (boost::shared_ptr<EventComponent> events = game->getEvents()) {
            (*events)["perform_physics"].invoke(entities, time);
        }
    }
}

RenderComponent* PhysicsHandler::renderOf(Scheduled& entry) const
{
    // Compared, not copied: a copy would change two counts.
    if (entry.entity->getRender() != entry.render) {
        entry.render = entry.entity->getRender();
    }
    return entry.render.get();
}

template <class RenderOf>
void PhysicsHandler::integrate(PhysicsComponent& body, std::uint32_t time, const RenderOf& renderOf)
{
    if (!body.getOnTimeStep().empty()) {
        // Held for the listeners, which may drop the entity's own reference.
        const boost::shared_ptr<PhysicsComponent> held = boost::static_pointer_cast<PhysicsComponent>(
            body.shared_from_this());
        try {
            body.getOnTimeStep().invoke(held, time);
        } catch (const bp::error_already_set&) {
            logPythonError("Error during timestep");
        }
    }
    if (body.isActive() && !body.isSleeping()) {
        if (RenderComponent* render = renderOf()) {
            render->resetPreviousPosition();
        }
        body.step();
    }
}

void PhysicsHandler::prefetchScheduled(std::size_t index) const
{
    // Some turns ahead: over thousands of bodies a step otherwise waits on memory for
    // each body's entity, body and render component in turn. Asked for a batch at a time:
    // their pages are looked up side by side rather than one between each body's work.
    if (index % PREFETCH_BATCH != 0) {
        return;
    }
    constexpr std::size_t AHEAD = 2 * PREFETCH_BATCH;
    for (std::size_t at = index + AHEAD; at < index + AHEAD + PREFETCH_BATCH && at < m_scheduled.size(); ++at) {
        const Scheduled& ahead = m_scheduled[at];
        // Only the lines a step reads, each address taken from the entry itself: a hint
        // that needs a line not yet here would wait for it. The entity's render component,
        // position and realm's width lie together.
        __builtin_prefetch(&ahead.entity->getRender());
        __builtin_prefetch(ahead.body.get());
        // The render component's table of functions and its position; a body without a
        // rectangle of its own reads its sprite's frame too.
        if (RenderComponent* render = ahead.render.get()) {
            __builtin_prefetch(render);
            // Named, not virtual: a virtual call would read the line being asked for.
            __builtin_prefetch(&render->RenderComponent::getPosition());
            // A move's announcement reads the listeners before the position and the
            // sprite's origin and frame after it.
            const sf::Sprite& sprite = render->getSprite();
            if (ahead.moved) {
                __builtin_prefetch(&sprite.getOrigin());
            }
            if (ahead.moved || !ahead.explicitBody) {
                __builtin_prefetch(&sprite.getTextureRect());
            }
        }
    }
}

void PhysicsHandler::prefetchGround(std::size_t index) const
{
    // Nearer than the objects, whose lines were asked for a batch earlier: the body's own
    // line gives where it stands.
    if (!m_ground || index % PREFETCH_BATCH != 0) {
        return;
    }
    constexpr std::size_t AHEAD = PREFETCH_BATCH;
    for (std::size_t at = index + AHEAD; at < index + AHEAD + PREFETCH_BATCH && at < m_scheduled.size(); ++at) {
        const PhysicsComponent& body = *m_scheduled[at].body;
        if (!body.hasGroundCollision() || body.isSleeping()) {
            continue;
        }
        const Vector from = body.getPreviousPosition();
        const Rect& shape = body.getDefinition().body;
        const TilePosition under =
            m_ground->getTilePosition(Vector(from.x + shape.width / 2.0f, from.y + shape.height));
        const TileSegment* segment = under.isValid ? m_ground->tiles.find(under.segment) : nullptr;
        if (segment == nullptr) {
            continue;
        }
        // The column under the body and those beside it, which the slope test reads.
        for (int dx = -1; dx <= 1; ++dx) {
            const unsigned x = static_cast<unsigned>(under.x + dx);
            if (x < TileSegment::SIDE) {
                __builtin_prefetch(segment->codes() + TileSegment::index(x, under.y));
            }
        }
    }
}

void PhysicsHandler::timestep(const EntitySet& entities, std::uint32_t time)
{
    raisePerformPhysics(entities, time);
    // A listener that adds or removes bodies waits until the step is over, as the step
    // may run over the index's own set.
    const bool outer = !m_stepping;
    m_stepping = true;
    // Each body's component is looked up once per step; the outer step reuses the list.
    std::vector<Stepped> nested;
    std::vector<Stepped>& stepped = outer ? m_stepped : nested;
    stepped.clear();
    for (const boost::shared_ptr<Entity>& entity : entities) {
        boost::shared_ptr<PhysicsComponent> body = entity->getComponent<PhysicsComponent>();
        if (!body) {
            continue;
        }
        integrate(*body, time, [&entity] { return entity->getRender().get(); });
        stepped.push_back(Stepped{entity.get(), std::move(body)});
    }
    for (const Stepped& entry : stepped) {
        // The entity holds its render component past the move's announcement.
        collide(entry.entity->getId(), *entry.body, entry.entity->getRender().get());
    }
    // The capacity stays; the bodies are not held past the step.
    stepped.clear();
    if (outer) {
        m_stepping = false;
        applyPending();
    }
}

void PhysicsHandler::collide(std::uint32_t id, PhysicsComponent& body, RenderComponent* render)
{
    // Nothing runs a script before the move is announced at the end.
    if (body.isActive() && !body.isSleeping() && id != 0 && !body.getDefinition().immovable) {
        resolve(id, body);
        PhysicsComponentList& passing = body.passingThrough();
        if (!passing.empty()) {
            const Rect own = body.getWorldBody();
            const float width = static_cast<float>(m_realmSize.width);
            passing.erase(std::remove_if(passing.begin(), passing.end(),
                                         [&](const boost::shared_ptr<PhysicsComponent>& other) {
                                             return !other || !own.intersects(other->getWorldBody(), width);
                                         }),
                          passing.end());
        }
        if (render && render->hasMoved()) {
            body.setRestCounter(0);
        } else {
            const std::uint16_t counter = body.getRestCounter();
            body.setRestCounter(counter == 0xFFFF ? counter : static_cast<std::uint16_t>(counter + 1));
            if (body.getRestCounter() > REST_STEPS) {
                body.setSleeping(true);
            }
        }
    }
    if (render) {
        render->applyMove();
    }
}

void PhysicsHandler::resolve(std::uint32_t id, PhysicsComponent& body)
{
    // Taken before the sweeps, which move the previous x along.
    const Vector from = previousTopLeft(body);
    const Rect size = body.getWorldBody();
    const Rect start(from.x, from.y, size.width, size.height);
    const Hit x = sweepX(id, body);
    if (x.component) {
        if (x.shouldCollide) {
            separateX(body, *x.component);
            body.slopeContactX().position.invalidate();
        } else if (x.slope != slopeBits(SlopeType::NONE)) {
            slopeUp(id, body, x);
            if (auto* tile = dynamic_cast<TilePhysicsComponent*>(x.component)) {
                body.slopeContactX() = SlopeContact{tile->getTilePosition(), x.slope};
            }
        }
    }
    const Hit y = sweepY(id, body);
    if (y.component) {
        if (y.shouldCollide) {
            separateY(body, *y.component);
            body.slopeContactY().position.invalidate();
        } else if (y.slope != slopeBits(SlopeType::NONE)) {
            slopeUp(id, body, y);
            if (auto* tile = dynamic_cast<TilePhysicsComponent*>(y.component)) {
                body.slopeContactY() = SlopeContact{tile->getTilePosition(), y.slope};
            }
        }
    }
    keepOutOfGround(body, start);
}

void PhysicsHandler::keepOutOfGround(PhysicsComponent& body, const Rect& start)
{
    if (!m_ground || !body.hasGroundCollision()) {
        return;
    }
    const Rect now = body.getWorldBody();
    if (isFree(body, now)) {
        return;
    }
    const float dx = difference(now.left, start.left);
    const float dy = now.top - start.top;
    if (isFree(body, start)) {
        // The side sweep runs at the height the step began at: a body rising off a step's
        // slope meets that tile as a wall it is already in, deeper than a push-back undoes,
        // while the ceiling holds it at the slope's height. The side move goes back first.
        const Rect keptY(start.left, now.top, now.width, now.height);
        if (dx != 0.0f && isFree(body, keptY)) {
            body.setBodyPosition(keptY.left, keptY.top);
            body.addTouching(dx > 0.0f ? collision::RIGHT : collision::LEFT);
            body.bounceX();
            return;
        }
        const Rect keptX(now.left, start.top, now.width, now.height);
        if (dy != 0.0f && isFree(body, keptX)) {
            body.setBodyPosition(keptX.left, keptX.top);
            body.addTouching(dy > 0.0f ? collision::BOTTOM : collision::TOP);
            body.bounceY();
            return;
        }
        body.setBodyPosition(start.left, start.top);
        if (dx != 0.0f) {
            body.addTouching(dx > 0.0f ? collision::RIGHT : collision::LEFT);
        }
        if (dy != 0.0f) {
            body.addTouching(dy > 0.0f ? collision::BOTTOM : collision::TOP);
        }
        return;
    }
    // In ground before the step too: a tile came where it was. A body on the ground goes out
    // of a slope as out of a square tile, wherever it was met; one in the air is left to the
    // slope's sweeps, which lift it onto the surface once it falls: where it is lifted must not
    // hang on the step a tile change was met at, which the host's runs and a guest's replay
    // may not share. A walk never gets here: a step it ends in a slope is undone above.
    if ((body.getTouching() & collision::BOTTOM) == 0 && depthIn(body, now, false) <= INSIDE_TOLERANCE) {
        return;
    }
    const Rect out = outOfGround(body, now);
    if (out.left == now.left && out.top == now.top) {
        return;
    }
    body.setBodyPosition(out.left, out.top);
    if (out.top < now.top) {
        // Put on what it was in, as a landing leaves it.
        body.addTouching(collision::BOTTOM);
        const Vector velocity = body.getVelocity();
        if (velocity.y > 0.0f) {
            body.setVelocity(Vector(velocity.x, 0.0f));
        }
    }
}

Rect PhysicsHandler::looped(const Rect& area) const
{
    Vector corner = area.position();
    corner.loop(static_cast<float>(m_realmSize.width));
    return Rect(corner.x, area.top, area.width, area.height);
}

float PhysicsHandler::groundDepth(const PhysicsComponent& body, const Rect& box) const
{
    return depthIn(body, box, true);
}

float PhysicsHandler::depthIn(const PhysicsComponent& body, const Rect& box, bool slopes) const
{
    if (!m_ground || !isFinite(box)) {
        return 0.0f;
    }
    TileLayer::Overlaps tiles;
    m_ground->overlaps(looped(box), true, false, tiles);
    float deepest = 0.0f;
    for (const TilePosition& tile : tiles) {
        setTileBody(*m_tileBodyIn, tile);
        // Only ground that blocks on every side: a platform is passed from below.
        if (m_tileBodyIn->getCollision() != collision::ALL || body.isPassingThrough(*m_tileBodyIn)) {
            continue;
        }
        const Vector corner = m_tileBodyIn->getPosition();
        // The box in the tile's own pixels.
        const float left = difference(box.left, corner.x);
        const float right = left + box.width;
        const float top = box.top - corner.y;
        const float bottom = top + box.height;
        const float across = std::min(right, TILE) - std::max(left, 0.0f);
        float down = std::min(bottom, TILE) - std::max(top, 0.0f);
        if (across <= 0.0f || down <= 0.0f) {
            continue;
        }
        // A slope's solid part lies under its surface, read where a climb reads it.
        const std::uint8_t slope = getSlope(tile);
        if (slope != slopeBits(SlopeType::NONE)) {
            if (!slopes) {
                continue;
            }
            down = std::min(down, bottom - slopeSurface(slope, left, right));
        }
        deepest = std::max(deepest, std::min(across, down));
    }
    return deepest;
}

Rect PhysicsHandler::outOfGround(const PhysicsComponent& body, const Rect& box) const
{
    if (!m_ground || isFree(body, box)) {
        return box;
    }
    // A free place nearest the box has an edge on a tile's edge (or on a slope's surface)
    // on each axis it moved along: those offsets are tried, nearest first.
    auto offsets = [](float low, float size) {
        std::vector<float> found{0.0f};
        const float first = std::floor((low - OUT_REACH) / TILE) * TILE;
        for (float edge = first; edge <= low + size + OUT_REACH; edge += TILE) {
            for (const float offset : {edge - low, edge - (low + size)}) {
                if (offset != 0.0f && std::fabs(offset) <= OUT_REACH) {
                    found.push_back(offset);
                }
            }
        }
        return found;
    };
    const std::vector<float> across = offsets(box.left, box.width);
    std::vector<float> down = offsets(box.top, box.height);
    // Resting on the slopes it is in.
    TileLayer::Overlaps tiles;
    m_ground->overlaps(looped(box), true, false, tiles);
    for (const TilePosition& tile : tiles) {
        const std::uint8_t slope = getSlope(tile);
        if (slope == slopeBits(SlopeType::NONE)) {
            continue;
        }
        const Vector corner = tile.getWorldPosition();
        const float left = difference(box.left, corner.x);
        down.push_back(corner.y + slopeSurface(slope, left, left + box.width) - (box.top + box.height));
    }
    struct Place {
        float distance;
        float dy;
        float dx;
    };
    std::vector<Place> places;
    places.reserve(across.size() * down.size());
    for (const float dx : across) {
        for (const float dy : down) {
            if (dx != 0.0f || dy != 0.0f) {
                places.push_back(Place{dx * dx + dy * dy, dy, dx});
            }
        }
    }
    // Straight up onto what it is in first, as a guest's judge stands a buried state; then
    // the nearest, down only when neither up nor aside is free: a body sunk into a floor is
    // not pushed through it. Of two as near, the higher, then the one to the left: the same
    // place on every machine.
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return std::make_tuple(a.dx != 0.0f || a.dy > 0.0f, a.dy > 0.0f, a.distance, a.dy, a.dx) <
               std::make_tuple(b.dx != 0.0f || b.dy > 0.0f, b.dy > 0.0f, b.distance, b.dy, b.dx);
    });
    const float height = static_cast<float>(m_realmSize.height);
    for (const Place& place : places) {
        const Rect moved(box.left + place.dx, box.top + place.dy, box.width, box.height);
        if (moved.top < 0.0f || moved.top + moved.height > height) {
            continue;
        }
        if (isFree(body, moved)) {
            return moved;
        }
    }
    return box;
}

void PhysicsHandler::advance(Entity& entity)
{
    boost::shared_ptr<PhysicsComponent> body = entity.getComponent<PhysicsComponent>();
    if (!body || !body->isActive() || entity.getId() == 0 || body->getDefinition().immovable) {
        return;
    }
    const bool alone = m_alone;
    m_alone = true;
    body->step();
    resolve(entity.getId(), *body);
    m_alone = alone;
}

void PhysicsHandler::update(std::uint32_t time)
{
    if (m_stepping) {
        // Inside a listener of a running step: the plain step over the whole set.
        timestep(m_bodies.getEntities(), time);
        return;
    }
    raisePerformPhysics(m_bodies.getEntities(), time);
    m_stepping = true;
    // Indexes, not references: a listener may wake bodies, which lengthens the list. One
    // woken before its turn in this pass is stepped in it, as in the whole set's order.
    // Entries are never removed during the step, so their objects outlive it; an entry
    // itself may move when the list grows and is read anew each time.
    std::size_t visited = 0;
    for (; visited < m_scheduled.size(); ++visited) {
        prefetchScheduled(visited);
        integrate(*m_scheduled[visited].body, time, [this, visited] { return renderOf(m_scheduled[visited]); });
    }
    for (std::size_t index = 0; index < visited; ++index) {
        prefetchScheduled(index);
        prefetchGround(index);
        collideScheduled(index);
    }
    keepScheduled(visited);
    m_stepping = false;
    applyPending();
}

void PhysicsHandler::collideScheduled(std::size_t index)
{
    PhysicsComponent& body = *m_scheduled[index].body;
    const bool stepped = body.isActive() && !body.isSleeping();
    m_scheduled[index].explicitBody = body.getDefinition().hasExplicitBody();
    RenderComponent* render = renderOf(m_scheduled[index]);
    collide(m_scheduled[index].id, body, render);
    // The announcement kept the position it came from.
    m_scheduled[index].moved = render != nullptr && render->hasMoved();
    // Decided here, while the body's lines are at hand; the list's end reads again
    // only the bodies that may leave.
    const bool leaving = !stepped && !(body.isActive() && !body.isSleeping()) && body.getOnTimeStep().empty();
    m_scheduled[index].leaving = leaving;
    if (leaving && render != nullptr) {
        m_scheduled[index].announced = render->getPosition();
    }
}

void PhysicsHandler::keepScheduled(std::size_t visited)
{
    std::size_t kept = 0;
    for (std::size_t index = 0; index < m_scheduled.size(); ++index) {
        Scheduled& entry = m_scheduled[index];
        if (index < visited && entry.leaving) {
            // Woken, listened to or moved since its turn: it stays.
            PhysicsComponent& body = *entry.body;
            bool keep = (body.isActive() && !body.isSleeping()) || !body.getOnTimeStep().empty();
            if (!keep) {
                // Pushed by a later body's separation: announced at its next turn.
                const RenderComponent* render = renderOf(entry);
                keep = render && render->getPosition() != entry.announced;
            }
            if (!keep) {
                body.setScheduleSlot(PhysicsComponent::UNSCHEDULED);
                continue;
            }
            entry.leaving = false;
        }
        if (kept != index) {
            m_scheduled[kept] = std::move(entry);
            m_scheduled[kept].body->setScheduleSlot(static_cast<std::uint32_t>(kept));
        }
        ++kept;
    }
    m_scheduled.erase(m_scheduled.begin() + static_cast<std::ptrdiff_t>(kept), m_scheduled.end());
}

void PhysicsHandler::updateAround(const boost::shared_ptr<Entity>& entity, std::uint32_t time)
{
    const Vector position = entity ? entity->getPosition() : Vector();
    EntitySet around = m_bodies.getInRect(Rect(position.x - AROUND, position.y - AROUND, 2.0f * AROUND, 2.0f * AROUND));
    // The entity's own body had its step already: a second one would move it twice as fast.
    if (entity) {
        around.erase(entity);
    }
    timestep(around, time);
}

void PhysicsHandler::wakeNearby(const Rect& area)
{
    if (!isFinite(area)) {
        return;
    }
    const float width = static_cast<float>(m_realmSize.width);
    for (const boost::shared_ptr<Entity>& entity : m_bodies.getInRect(area)) {
        boost::shared_ptr<PhysicsComponent> body = entity->getComponent<PhysicsComponent>();
        if (body && body->isSleeping() && body->getWorldBody().intersects(area, width)) {
            body->wake();
        }
    }
}

bool PhysicsHandler::isOnSlope(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<PhysicsComponent> body = entity ? entity->getComponent<PhysicsComponent>() : nullptr;
    if (!body) {
        return false;
    }
    const Rect b = body->getWorldBody();
    PhysicsCollision found = getCollisionY(entity->getId(), *body, Rect(b.left, b.top + b.height, b.width, 1.0f),
                                           collision::TOP, b.width);
    return found.component && found.slope != slopeBits(SlopeType::NONE);
}

PhysicsComponentList PhysicsHandler::getTouching(const PhysicsComponent& body, std::uint32_t direction)
{
    PhysicsComponentList touching;
    Rect area = body.getWorldBody();
    switch (direction) {
    case collision::TOP:
        area.top -= 1.0f;
        break;
    case collision::BOTTOM:
        area.top += 1.0f;
        break;
    case collision::LEFT:
        area.left -= 1.0f;
        break;
    case collision::RIGHT:
        area.left += 1.0f;
        break;
    default:
        return touching;
    }
    if (!isFinite(area)) {
        return touching;
    }
    const float width = static_cast<float>(m_realmSize.width);
    for (const boost::shared_ptr<Entity>& entity : m_bodies.getInRect(area)) {
        boost::shared_ptr<PhysicsComponent> other = entity->getComponent<PhysicsComponent>();
        if (!other || other.get() == &body || !other->isActive()) {
            continue;
        }
        if (other->getWorldBody().intersects(area, width)) {
            touching.push_back(other);
        }
    }
    if (!m_ground) {
        return touching;
    }
    const PhysicsDefinition definition = m_tileBodyX->getDefinition();
    for (const TilePosition& position : m_ground->overlaps(area, true, true)) {
        const Vector tile = position.getWorldPosition();
        if (area.top + area.height - tile.y > 2.0f) {
            continue;
        }
        if (tile.x + TILE <= area.left || tile.x >= area.left + area.width) {
            continue;
        }
        auto made = boost::make_shared<TilePhysicsComponent>(definition);
        setTileBody(*made, position);
        touching.push_back(made);
    }
    return touching;
}

void PhysicsHandler::onTileChanged(const TilePosition& position, std::uint32_t, std::uint32_t)
{
    if (!position.isValid) {
        return;
    }
    const Vector pixel = position.getWorldPosition();
    const Rect square(pixel.x, pixel.y, TILE, TILE);
    const float width = static_cast<float>(m_realmSize.width);
    for (const boost::shared_ptr<Entity>& entity :
         m_bodies.getInRect(Rect(pixel.x - 32.0f, pixel.y - 32.0f, 64.0f, 64.0f))) {
        if (boost::shared_ptr<PhysicsComponent> body = entity->getComponent<PhysicsComponent>()) {
            checkSlopeContact(*body, body->slopeContactX());
            checkSlopeContact(*body, body->slopeContactY());
            // A tile that came where a sleeping body lies: its next step moves it out.
            if (body->isSleeping() && body->getWorldBody().intersects(square, width) &&
                !isFree(*body, body->getWorldBody())) {
                body->wake();
            }
        }
    }
}

void PhysicsHandler::checkSlopeContact(PhysicsComponent& body, SlopeContact& contact)
{
    if (!contact.position.isValid || !m_ground || m_ground->isEmpty(contact.position)) {
        return;
    }
    const Rect b = body.getWorldBody();
    const Vector tile = contact.position.getWorldPosition();
    if (!b.intersects(Rect(tile.x, tile.y, TILE, TILE), static_cast<float>(m_realmSize.width)) ||
        getSlope(contact.position) != slopeBits(SlopeType::NONE)) {
        return;
    }
    body.setBodyPosition(b.left, tile.y - b.height);
    contact.position.invalidate();
    contact.slope = slopeBits(SlopeType::NONE);
    body.wake();
}

std::uint8_t PhysicsHandler::getSlope(const TilePosition& position) const
{
    if (!m_ground) {
        return slopeBits(SlopeType::NONE);
    }
    // Most neighbours lie in the tile's own segment: read there, without a position of
    // their own; those beyond its edge are found through the realm.
    const TileSegment* segment = position.isValid && position.x < TileSegment::SIDE && position.y < TileSegment::SIDE
                                     ? m_ground->tiles.find(position.segment)
                                     : nullptr;
    auto solid = [&](int dx, int dy) {
        const unsigned x = static_cast<unsigned>(position.x + dx);
        const unsigned y = static_cast<unsigned>(position.y + dy);
        if (segment != nullptr && x < TileSegment::SIDE && y < TileSegment::SIDE) {
            const TileComponent* kind = m_ground->kindOf(segment->id(TileSegment::index(x, y)));
            return kind != nullptr && kind->isSolid();
        }
        return m_ground->isSolid(position.getNeighbor(dx, dy));
    };
    if (solid(0, -1)) {
        return slopeBits(SlopeType::NONE);
    }
    std::uint8_t slope = slopeBits(SlopeType::NONE);
    if (!solid(1, 0) && !solid(2, 0) && !solid(1, -1) && solid(1, 1)) {
        slope |= slopeBits(SlopeType::RIGHT);
    }
    if (solid(-1, 0) || solid(-2, 0)) {
        return slope;
    }
    if (!solid(-1, -1) && solid(-1, 1)) {
        slope |= slopeBits(SlopeType::LEFT);
    }
    return slope;
}

float PhysicsHandler::difference(float a, float b) const
{
    return wrappedDifference(a, b, m_realmSize.width);
}

PhysicsCollision PhysicsHandler::toCollision(const Hit& hit)
{
    PhysicsCollision collision;
    if (hit.component != nullptr) {
        collision.component = boost::static_pointer_cast<PhysicsComponent>(hit.component->shared_from_this());
    }
    collision.slope = hit.slope;
    collision.shouldCollide = hit.shouldCollide;
    return collision;
}

PhysicsCollision PhysicsHandler::getCollisionX(std::uint32_t id, PhysicsComponent& body)
{
    return toCollision(sweepX(id, body));
}

PhysicsCollision PhysicsHandler::getCollisionY(std::uint32_t id, PhysicsComponent& body)
{
    return toCollision(sweepY(id, body));
}

PhysicsHandler::Hit PhysicsHandler::sweepX(std::uint32_t id, PhysicsComponent& body)
{
    const Vector p = body.getPreviousPosition();
    const Rect b = body.getWorldBody();
    const float dx = difference(b.left, p.x);
    Rect strip;
    std::uint8_t direction = collision::NONE;
    if (dx > 0.0f) {
        strip = Rect(p.x + b.width, p.y, dx, b.height);
        direction = collision::LEFT;
    } else if (dx < 0.0f) {
        strip = Rect(b.left, p.y, -dx, b.height);
        direction = collision::RIGHT;
    } else {
        return Hit();
    }
    Vector corner = strip.position();
    corner.loop(static_cast<float>(m_realmSize.width));
    strip.left = corner.x;
    return getCollision(true, id, body, strip, direction, b.width);
}

PhysicsHandler::Hit PhysicsHandler::sweepY(std::uint32_t id, PhysicsComponent& body)
{
    const Rect b = body.getWorldBody();
    body.setPreviousX(b.left);
    const Vector p = body.getPreviousPosition();
    const float dy = b.top - p.y;
    Rect strip;
    std::uint8_t direction = collision::NONE;
    if (dy > 0.0f) {
        strip = Rect(p.x, p.y + b.height, b.width, dy);
        direction = collision::TOP;
    } else if (dy < 0.0f) {
        strip = Rect(p.x, b.top, b.width, -dy);
        direction = collision::BOTTOM;
    } else {
        return Hit();
    }
    const float height = static_cast<float>(m_realmSize.height);
    if (b.top < 0.0f) {
        body.setBodyPosition(b.left, 0.0f);
        body.addTouching(collision::TOP);
        return Hit();
    }
    if (b.top + b.height >= height) {
        body.setBodyPosition(b.left, height - b.height);
        body.addTouching(collision::BOTTOM);
        return Hit();
    }
    Vector corner = strip.position();
    corner.loop(static_cast<float>(m_realmSize.width));
    strip.left = corner.x;
    return getCollision(false, id, body, strip, direction, b.width);
}

PhysicsCollision PhysicsHandler::getCollisionX(std::uint32_t id, PhysicsComponent& body, const Rect& area,
                                               std::uint8_t direction, float bodyWidth)
{
    return toCollision(getCollision(true, id, body, area, direction, bodyWidth));
}

PhysicsCollision PhysicsHandler::getCollisionY(std::uint32_t id, PhysicsComponent& body, const Rect& area,
                                               std::uint8_t direction, float bodyWidth)
{
    return toCollision(getCollision(false, id, body, area, direction, bodyWidth));
}

PhysicsHandler::Hit PhysicsHandler::getCollision(bool horizontal, std::uint32_t id, PhysicsComponent& body,
                                                 const Rect& area, std::uint8_t direction, float bodyWidth)
{
    Hit result;
    // A body that went nowhere, or a script's strip of no real size, hits nothing.
    if (!isFinite(area) || !std::isfinite(bodyWidth)) {
        return result;
    }
    if (body.hasGroundCollision() && m_ground) {
        collideTiles(horizontal, body, area, direction, bodyWidth, result);
    }
    collideBodies(horizontal, id, body, area, direction, bodyWidth, result);
    return result;
}

void PhysicsHandler::setTileBody(TilePhysicsComponent& body, const TilePosition& position) const
{
    // The kinds' table owns the kinds: no reference is taken for the common case.
    if (const TileComponent* kind = m_ground->kindOf(m_ground->getTile(position))) {
        body.setTile(*kind, position);
        return;
    }
    boost::shared_ptr<TileComponent> tile = m_ground->getTileComponent(position);
    body.setTile(*tile, position);
}

void PhysicsHandler::collideTiles(bool horizontal, PhysicsComponent& body, const Rect& area, std::uint8_t direction,
                                  float bodyWidth, Hit& result)
{
    TileLayer::Overlaps tiles;
    m_ground->overlaps(area, true, false, tiles);
    if (tiles.empty()) {
        return;
    }
    const boost::shared_ptr<TilePhysicsComponent>& tileBody = horizontal ? m_tileBodyX : m_tileBodyY;
    const Vector p = body.getPreviousPosition();
    const std::uint8_t left = slopeBits(SlopeType::LEFT);
    const std::uint8_t right = slopeBits(SlopeType::RIGHT);
    // A slope entered from its open side is climbed; the first slope tile that cannot be
    // climbed is the one tile of its row that counts.
    TilePosition stop;
    if (direction == collision::LEFT || direction == collision::RIGHT) {
        for (const TilePosition& tile : tiles) {
            const std::uint8_t slope = getSlope(tile);
            if (slope == slopeBits(SlopeType::NONE)) {
                continue;
            }
            setTileBody(*tileBody, tile);
            const float tx = tileBody->getPosition().x;
            if ((tileBody->getCollision() & direction) == 0 || slope == SLOPE_BOTH) {
                stop = tile;
                break;
            }
            const bool fromOpenSide = slope == left ? difference(p.x + bodyWidth, tx + TILE) > 0.0f
                                                    : difference(p.x, tx) < 0.0f;
            if (!fromOpenSide || body.isPassingThrough(*tileBody)) {
                stop = tile;
                break;
            }
        }
    }
    const Rect current = body.getWorldBody();
    for (const TilePosition& tile : tiles) {
        if (stop.isValid && tile != stop && tile.getWorldPosition().y == stop.getWorldPosition().y) {
            continue;
        }
        setTileBody(*tileBody, tile);
        const Vector pixel = tileBody->getPosition();
        const std::uint8_t slope = p.y <= current.top && pixel.y + TILE >= p.y + current.height
                                       ? getSlope(tile)
                                       : slopeBits(SlopeType::NONE);
        result.slope = slope;
        if ((tileBody->getCollision() & direction) == 0) {
            result.shouldCollide = false;
        } else if (slope == slopeBits(SlopeType::NONE) ||
                   (slope == left && difference(p.x + bodyWidth, pixel.x + TILE) > 0.0f) ||
                   (slope == right && difference(p.x, pixel.x) < 0.0f)) {
            result.shouldCollide = !body.isPassingThrough(*tileBody);
        } else {
            result.shouldCollide = false;
        }
        if (result.shouldCollide) {
            break;
        }
    }
    if (result.shouldCollide || result.slope != slopeBits(SlopeType::NONE)) {
        result.component = tileBody.get();
    }
    // Slopes are never climbed from below.
    if (!horizontal && result.component && result.slope != slopeBits(SlopeType::NONE) &&
        direction == collision::BOTTOM) {
        result.slope = slopeBits(SlopeType::NONE);
        result.shouldCollide = (result.component->getCollision() & collision::BOTTOM) != 0 &&
                               !body.isPassingThrough(*result.component);
    }
}

void PhysicsHandler::collideBodies(bool horizontal, std::uint32_t id, PhysicsComponent& body, const Rect& area,
                                   std::uint8_t direction, float bodyWidth, Hit& result)
{
    if (m_colliders.getEntities().empty()) {
        return;
    }
    const float width = static_cast<float>(m_realmSize.width);
    const Vector p = body.getPreviousPosition();
    const std::uint8_t axis = horizontal ? collision::HORIZONTAL : collision::VERTICAL;
    for (const boost::shared_ptr<Entity>& entity : m_colliders.getInRect(area)) {
        const std::uint32_t otherId = entity->getId();
        if (otherId == id || otherId == 0) {
            continue;
        }
        boost::shared_ptr<PhysicsComponent> other = entity->getComponent<PhysicsComponent>();
        if (!other || !other->isActive()) {
            continue;
        }
        const Rect ob = other->getWorldBody();
        if (!area.intersects(ob, width)) {
            continue;
        }
        if (!horizontal) {
            if ((direction & collision::TOP) != 0 && area.top > ob.top) {
                continue;
            }
            if ((direction & collision::BOTTOM) != 0 && ob.top + ob.height > area.top + area.height) {
                continue;
            }
        }
        if (result.component && result.slope == slopeBits(SlopeType::NONE)) {
            const Rect bb = result.component->getWorldBody();
            bool nearer = true;
            if ((direction & collision::LEFT) != 0) {
                nearer = nearer && difference(ob.left, bb.left) <= 0.0f;
            }
            if ((direction & collision::RIGHT) != 0) {
                nearer = nearer && difference(ob.left + ob.width, bb.left + bb.width) >= 0.0f;
            }
            if ((direction & collision::TOP) != 0) {
                nearer = nearer && ob.top <= bb.top;
            }
            if ((direction & collision::BOTTOM) != 0) {
                nearer = nearer && ob.top + ob.height >= bb.top + bb.height;
            }
            if (!nearer) {
                continue;
            }
        }
        if (body.isPassingThrough(*other) || ((body.getCollision() | other->getCollision()) & axis) == 0) {
            continue;
        }
        // Its entity holds it: nothing runs a script while the caller uses the hit.
        result.component = other.get();
        result.slope = other->getDefinition().slope;
        if (result.slope == slopeBits(SlopeType::NONE)) {
            result.shouldCollide = true;
        } else if (result.slope == slopeBits(SlopeType::LEFT)) {
            result.shouldCollide = difference(p.x + bodyWidth, ob.left + ob.width) > 0.0f;
        } else if (result.slope == slopeBits(SlopeType::RIGHT)) {
            result.shouldCollide = difference(p.x, ob.left) < 0.0f;
        } else {
            result.shouldCollide = false;
        }
    }
}

bool PhysicsHandler::separateX(PhysicsComponent& first, PhysicsComponent& second)
{
    return separate(true, first, second);
}

bool PhysicsHandler::separateY(PhysicsComponent& first, PhysicsComponent& second)
{
    return separate(false, first, second);
}

bool PhysicsHandler::separate(bool horizontal, PhysicsComponent& first, PhysicsComponent& second)
{
    const float width = static_cast<float>(m_realmSize.width);
    const Rect w1 = first.getWorldBody();
    const Rect w2 = second.getWorldBody();
    const Vector q1 = previousTopLeft(first);
    const Vector q2 = previousTopLeft(second);
    const float d1 = horizontal ? difference(w1.left, q1.x) : w1.top - q1.y;
    const float d2 = horizontal ? difference(w2.left, q2.x) : w2.top - q2.y;
    if (d1 == d2) {
        return false;
    }
    auto swept = [horizontal](const Rect& w, const Vector& q, float d) {
        return horizontal ? Rect(w.left - std::max(d, 0.0f), q.y, std::fabs(d) + w.width, w.height)
                          : Rect(q.x, w.top - std::max(d, 0.0f), w.width, std::fabs(d) + w.height);
    };
    if (!swept(w1, q1, d1).intersects(swept(w2, q2, d2), width)) {
        return false;
    }
    const float limit = std::fabs(d1) + std::fabs(d2) + (horizontal ? 1.0f : 2.0f);
    const std::uint8_t ahead = horizontal ? collision::RIGHT : collision::BOTTOM;
    const std::uint8_t behind = horizontal ? collision::LEFT : collision::TOP;
    float overlap = 0.0f;
    if (d2 < d1) {
        overlap = horizontal ? difference(w1.left + w1.width, w2.left) : w1.top + w1.height - w2.top;
        if (overlap > limit) {
            return false;
        }
        if ((first.getCollision() & ahead) == 0 && (second.getCollision() & behind) == 0) {
            return false;
        }
        first.addTouching(ahead);
        if (!m_alone) {
            second.addTouching(behind);
        }
    } else {
        overlap = horizontal ? difference(w1.left, w2.left + w2.width) : w1.top - (w2.top + w2.height);
        if (-overlap > limit) {
            return false;
        }
        if ((first.getCollision() & behind) == 0 && (second.getCollision() & ahead) == 0) {
            return false;
        }
        first.addTouching(behind);
        if (!m_alone) {
            second.addTouching(ahead);
        }
    }
    if (overlap == 0.0f) {
        return false;
    }
    auto move = [horizontal](PhysicsComponent& body, const Rect& w, float by) {
        if (horizontal) {
            body.setBodyPosition(w.left + by, w.top);
            body.bounceX();
        } else {
            body.setBodyPosition(w.left, w.top + by);
            body.bounceY();
        }
    };
    if (first.getDefinition().immovable) {
        move(second, w2, overlap);
    } else if (second.getDefinition().immovable || m_alone) {
        move(first, w1, -overlap);
    } else {
        move(first, w1, -overlap / 2.0f);
        move(second, w2, overlap / 2.0f);
    }
    return true;
}

void PhysicsHandler::separateSlope(PhysicsComponent& body, const PhysicsCollision& found)
{
    slopeUp(entityId(body), body, Hit{found.component.get(), found.slope, found.shouldCollide});
}

void PhysicsHandler::slopeUp(std::uint32_t id, PhysicsComponent& body, const Hit& found)
{
    if (found.component == nullptr) {
        return;
    }
    const Rect b = body.getWorldBody();
    const Rect ob = found.component->getWorldBody();
    float surface = 0.0f;
    if (found.slope == slopeBits(SlopeType::LEFT)) {
        surface = ob.top + std::max(0.0f, difference(ob.left, b.left + b.width) + ob.height);
    } else if (found.slope == slopeBits(SlopeType::RIGHT)) {
        surface = ob.top + std::max(0.0f, -difference(ob.left, b.left));
    } else {
        const float cx = ob.left + ob.width / 2.0f;
        const float cy = ob.top + ob.height / 2.0f;
        const float t = cx <= b.left ? ob.height / 2.0f - difference(ob.left, b.left) - ob.height
                                     : difference(ob.left, b.left + b.width) + ob.height / 2.0f;
        surface = cy + std::max(0.0f, t);
    }
    if (surface >= b.top + b.height) {
        return;
    }
    float top = surface - b.height;
    body.addTouching(collision::BOTTOM);
    body.setBodyPosition(b.left, top);
    // No head room: back down the slope by as much as the ceiling takes.
    const Hit ceiling = sweepY(id, body);
    if (ceiling.component != nullptr && ceiling.shouldCollide) {
        const Rect cb = ceiling.component->getWorldBody();
        const float back = cb.top + cb.height - top;
        top = cb.top + cb.height;
        const float x = body.getVelocity().x > 0.0f ? b.left - back : b.left + back;
        body.addTouching(collision::TOP);
        body.setBodyPosition(x, top);
    }
}

namespace {

// Script arguments may be None or hold no body: refused before anything is touched.
template <class T>
T& required(const boost::shared_ptr<T>& value, const char* name)
{
    if (!value) {
        raiseScriptError(PyExc_ValueError, std::string(name) + " must not be None");
    }
    return *value;
}

void requireFiniteArea(const Rect& area)
{
    if (!isFinite(area)) {
        raiseScriptError(PyExc_ValueError, "area must be a finite rectangle");
    }
}

PhysicsComponent& requiredBody(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<PhysicsComponent> body = required(entity, "entity").getComponent<PhysicsComponent>();
    if (!body) {
        raiseScriptError(PyExc_ValueError, "the entity has no physics component");
    }
    return *body;
}

void scriptAdd(PhysicsHandler& handler, const boost::shared_ptr<Entity>& entity)
{
    required(entity, "entity");
    handler.add(entity);
}

void scriptRemove(PhysicsHandler& handler, const boost::shared_ptr<Entity>& entity)
{
    required(entity, "entity");
    handler.remove(entity);
}

PhysicsComponentList scriptGetTouching(PhysicsHandler& handler, const boost::shared_ptr<PhysicsComponent>& body,
                                       std::uint32_t direction)
{
    return handler.getTouching(required(body, "body"), direction);
}

PhysicsCollision scriptCollisionX(PhysicsHandler& handler, std::uint32_t id,
                                  const boost::shared_ptr<PhysicsComponent>& body)
{
    return handler.getCollisionX(id, required(body, "component"));
}

PhysicsCollision scriptCollisionY(PhysicsHandler& handler, std::uint32_t id,
                                  const boost::shared_ptr<PhysicsComponent>& body)
{
    return handler.getCollisionY(id, required(body, "component"));
}

PhysicsCollision scriptAreaCollisionX(PhysicsHandler& handler, std::uint32_t id,
                                      const boost::shared_ptr<PhysicsComponent>& body, const Rect& area,
                                      std::uint8_t direction, float bodyWidth)
{
    requireFiniteArea(area);
    return handler.getCollisionX(id, required(body, "component"), area, direction, bodyWidth);
}

PhysicsCollision scriptAreaCollisionY(PhysicsHandler& handler, std::uint32_t id,
                                      const boost::shared_ptr<PhysicsComponent>& body, const Rect& area,
                                      std::uint8_t direction, float bodyWidth)
{
    requireFiniteArea(area);
    return handler.getCollisionY(id, required(body, "component"), area, direction, bodyWidth);
}

bool scriptSeparateX(PhysicsHandler& handler, const boost::shared_ptr<PhysicsComponent>& first,
                     const boost::shared_ptr<PhysicsComponent>& second)
{
    return handler.separateX(required(first, "body1"), required(second, "body2"));
}

bool scriptSeparateY(PhysicsHandler& handler, const boost::shared_ptr<PhysicsComponent>& first,
                     const boost::shared_ptr<PhysicsComponent>& second)
{
    return handler.separateY(required(first, "body1"), required(second, "body2"));
}

void scriptSeparateSlope(PhysicsHandler& handler, const boost::shared_ptr<PhysicsComponent>& body,
                         const PhysicsCollision& found)
{
    required(found.component, "collision.component");
    handler.separateSlope(required(body, "physics"), found);
}

bool scriptIsOnSlope(PhysicsHandler& handler, const boost::shared_ptr<Entity>& entity)
{
    requiredBody(entity);
    return handler.isOnSlope(entity);
}

void scriptWakeNearby(PhysicsHandler& handler, const Rect& area)
{
    requireFiniteArea(area);
    handler.wakeNearby(area);
}

// Every entity is checked before the step starts, so a refused call steps nothing.
void scriptTimestep(PhysicsHandler& handler, const bp::object& entities, std::uint32_t time)
{
    EntitySet stepped;
    for (bp::stl_input_iterator<boost::shared_ptr<Entity>> it(entities), end; it != end; ++it) {
        const boost::shared_ptr<Entity> entity = *it;
        requiredBody(entity);
        stepped.insert(entity);
    }
    handler.timestep(stepped, time);
}

void scriptUpdateAround(PhysicsHandler& handler, const boost::shared_ptr<Entity>& entity, std::uint32_t time)
{
    required(entity, "entity");
    handler.updateAround(entity, time);
}

}  // namespace

void exportPhysicsHandler()
{
    using bp::arg;
    using H = PhysicsHandler;
    bp::class_<PhysicsComponentList>("PhysicsComponentList")
        .def(bp::vector_indexing_suite<PhysicsComponentList, true>());

    bp::class_<PhysicsCollision>("PhysicsCollision", "What a collision test hit.")
        .add_property("component",
                      bp::make_getter(&PhysicsCollision::component, bp::return_value_policy<bp::return_by_value>()),
                      bp::make_setter(&PhysicsCollision::component))
        .def_readwrite("slope", &PhysicsCollision::slope)
        .def_readwrite("shouldCollide", &PhysicsCollision::shouldCollide)
        .def("__setattr__", &strictSetattr);

    bp::class_<H, boost::shared_ptr<H>, boost::noncopyable>("PhysicsHandler", "The physics of one realm.", bp::no_init)
        .def("add", &scriptAdd, (arg("entity")), "Files an entity with a physics component; others are left out.")
        .def("remove", &scriptRemove, (arg("entity")))
        .def("getTouching", &scriptGetTouching, (arg("body"), arg("direction")),
             "The active bodies, then the ground tiles, one pixel beyond the side.")
        .def("getCollisionX", &scriptCollisionX, (arg("entityId"), arg("component")))
        .def("getCollisionX", &scriptAreaCollisionX,
             (arg("entityId"), arg("component"), arg("area"), arg("direction"), arg("bodyWidth")),
             "What the body hits in the strip; direction is the obstacle's side that is hit.")
        .def("getCollisionY", &scriptCollisionY, (arg("entityId"), arg("component")))
        .def("getCollisionY", &scriptAreaCollisionY,
             (arg("entityId"), arg("component"), arg("area"), arg("direction"), arg("bodyWidth")))
        .def("separateX", &scriptSeparateX, (arg("body1"), arg("body2")))
        .def("separateY", &scriptSeparateY, (arg("body1"), arg("body2")))
        .def("separateSlope", &scriptSeparateSlope, (arg("physics"), arg("collision")))
        .def("isOnSlope", &scriptIsOnSlope, (arg("entity")))
        .def("wakeNearby", &scriptWakeNearby, (arg("area")))
        .def("update", &H::update, (arg("time")), "One step of every body of the realm.")
        .def("timestep", &scriptTimestep, (arg("entities"), arg("time")), "One step of the given entities' bodies.")
        .def("updateAround", &scriptUpdateAround, (arg("entity"), arg("time")))
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
