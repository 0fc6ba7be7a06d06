/*
 * Finds where an entity with a placement component can stand, puts it into the realm and takes it
 * down when its support goes. calculatePosition probes each axis for a support, sorts the
 * candidates by distance and lets validate slide each one's rectangle until support and free room
 * agree. The checks write the support tiles, support entity and area into the component.
 * handleTileChanged and handleEntityDestroyed read these later to find what loses its hold, and
 * destroyPlacement makes the drops. findSpace feeds random spots of an area to the same search; in
 * both, (0, 0) means no place.
 */
#include "vd/world/PlacementHandler.h"

#include <algorithm>
#include <cmath>

#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Random.h"
#include "vd/items/DroppedHandler.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/items/ItemComponent.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/physics/PlacementComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/PlacementSpan.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmArea.h"

namespace bp = boost::python;

namespace vd {

namespace {

constexpr float TILE = 16.0f;
constexpr std::uint32_t DROP_DELAY = 500;

// Rounds down, not towards zero, so that pixels left of the origin keep their own tile: -1 gives
// tile -1, where a plain cast would give 0.
std::int64_t tileOf(double pixel)
{
    return static_cast<std::int64_t>(std::floor(pixel / TILE));
}

bool isSolid(std::optional<const TileComponent*> tile)
{
    return tile && *tile != nullptr && (*tile)->isSolid();
}

bool givesSupport(std::optional<const TileComponent*> tile)
{
    return tile && *tile != nullptr && (*tile)->providesSupport();
}

// Brings a value into 0 to width - 1. With a width of 100, 205 gives 5, and -3 leaves the rest -3
// and gives 97. A width of zero or less returns the value as it is, which also keeps the division
// from failing.
std::int64_t wrapped(std::int64_t value, std::int64_t width)
{
    if (width <= 0) {
        return value;
    }
    const std::int64_t rest = value % width;
    return rest < 0 ? rest + width : rest;
}

// Centring moves the render position back by the origin: done once, not at every ask.
void centreOrigin(RenderComponent& render)
{
    const PixelVector size = render.getSize();
    const Vector centre(static_cast<float>(size.x) * 0.5f, static_cast<float>(size.y) * 0.5f);
    const Vector origin = render.getOrigin();
    if (origin.x != centre.x || origin.y != centre.y) {
        render.setOriginToCenter();
    }
}

PixelVector cornerOf(const TilePosition& position)
{
    const TileVector world = position.getWorld();
    return PixelVector(world.x * Sizes::TILE, world.y * Sizes::TILE);
}

}  // namespace

PlacementHandler::PlacementHandler(boost::shared_ptr<GameManager> game, const boost::shared_ptr<Realm>& realm)
    : m_game(std::move(game))
    , m_realm(realm)
    , m_realmSize(realm->getRealmSize())
    , m_layers(realm->getLayers())
{
    if (m_layers) {
        m_ground = m_layers->getTileLayer(LayerType::Ground);
        m_wall = m_layers->getTileLayer(LayerType::Wall);
    }
    // Clients take the host's verdict through replication.
    if (m_ground && NetworkManager::isHost()) {
        m_tileChanged = m_ground->tileChanged.connect(
            [this](TilePosition position, std::uint32_t previous, std::uint32_t id) {
                handleTileChanged(position, previous, id);
            });
    }
}

PlacementHandler::~PlacementHandler() = default;

// Adding an entity twice changes nothing: operator[] makes an empty handle the first time, and a
// connected one is left alone, so that the destruction is handled once.
void PlacementHandler::add(const boost::shared_ptr<Entity>& entity)
{
    if (!entity) {
        return;
    }
    Entity::DestroyListeners::Handle& handle = m_destroyHandles[entity->getId()];
    if (!handle.connected()) {
        handle = entity->getDestroyListeners().add(&PlacementHandler::entityDestroyed, this);
    }
}

void PlacementHandler::remove(const boost::shared_ptr<Entity>& entity)
{
    if (entity) {
        m_destroyHandles.erase(entity->getId());
    }
}

bool PlacementHandler::has(const boost::shared_ptr<Entity>& entity) const
{
    if (!entity) {
        return false;
    }
    auto found = m_destroyHandles.find(entity->getId());
    return found != m_destroyHandles.end() && found->second.connected();
}

void PlacementHandler::entityDestroyed(void* context, const boost::shared_ptr<Entity>& entity, bool unload)
{
    auto* handler = static_cast<PlacementHandler*>(context);
    // An entity is destroyed once: its listener is done with.
    handler->m_destroyHandles.erase(entity->getId());
    handler->handleEntityDestroyed(entity, unload);
}

// Puts an entity at a position that calculatePosition found; the position is not checked again
// here. A content entity serves as a prototype and is not added itself: a new entity is made from
// its content and returned instead.
boost::shared_ptr<Entity> PlacementHandler::createPlacement(const Vector& position,
                                                            const boost::shared_ptr<Entity>& entity, bool isFlipped)
{
    boost::shared_ptr<PlacementComponent> given = entity ? entity->getComponent<PlacementComponent>() : nullptr;
    if (!given) {
        VD_REFUSE(BasicException(), std::string("Cannot place an entity without a placement component"));
    }
    boost::shared_ptr<Entity> placed = entity;
    boost::shared_ptr<PlacementComponent> placement = given;
    if (entity->isContentEntity()) {
        placed = m_game->getEntityManager()->createEntity(entity->getContent());
        placement = placed->getComponent<PlacementComponent>();
        if (!placement) {
            placed->destroy(false);
            VD_REFUSE(BasicException(), "The content " + entity->getName() + " made an entity without placement");
        }
        // calculatePosition left the chosen axis, the area and the supports on the prototype's
        // component; the new entity needs them to be found when its support goes.
        placement->setPlacement(*given);
    }
    boost::shared_ptr<RenderComponent> render = placed->getRender();
    if (render) {
        render->setOriginToCenter();
        switch (placement->getAxis().axis) {
        case PlacementAxisType::AXIS_CEILING:
        case PlacementAxisType::AXIS_FLOOR:
        case PlacementAxisType::AXIS_BACKWALL:
            render->flipX(isFlipped);
            break;
        default:
            // The axis animation set the flip of side walls.
            break;
        }
    }
    placed->setPosition(position);
    placed->setLayer(static_cast<int>(placement->getAxis().layer));
    if (boost::shared_ptr<Realm> realm = m_realm.lock()) {
        realm->add(placed);
    }
    // onCreate carries the entity that now stands, while placed_entity carries the one passed in,
    // which is the prototype when there was one.
    onCreate.invoke(placed);
    (*m_game->getEvents())["placed_entity"].invoke(entity);
    return placed;
}

// Makes the drops of a placed entity but does not destroy it. Returns the entity of the main drop,
// or null on a client, without a realm, when there is no main drop or when it is refused; drops
// from bags are not returned.
boost::shared_ptr<Entity> PlacementHandler::destroyPlacement(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<Entity> result;
    boost::shared_ptr<Realm> realm = m_realm.lock();
    // The host's drops reach clients as replicated dropped entities.
    if (!NetworkManager::isHost() || !realm) {
        return result;
    }
    boost::shared_ptr<PlacementComponent> placement = entity ? entity->getComponent<PlacementComponent>() : nullptr;
    if (!placement) {
        VD_REFUSE(BasicException(), std::string("Cannot remove an entity without a placement component"));
    }
    boost::shared_ptr<DroppedHandler> dropped = realm->getDropped();
    const Vector position = entity->getPosition();
    auto drop = [&](const Item& item, float velocityY) -> boost::shared_ptr<Entity> {
        const float velocityX = Random::get(-5.0, 5.0);
        try {
            return dropped->create(item, position, Vector(velocityX, velocityY), DROP_DELAY);
        } catch (const BasicException&) {
            // Refused and logged by the dropped-item handler; the other drops still go.
            return boost::shared_ptr<Entity>();
        }
    };

    Item item;
    if (!placement->getDropped().empty()) {
        if (boost::shared_ptr<Content> content = m_game->getContentStash()->get(placement->getDropped())) {
            item = Item(content, 1);
        } else {
            VD_WARN(recordText("The placed entity ", entity->getName(), " drops the unknown content ",
                               placement->getDropped(), ": it drops itself instead"));
        }
    }
    if (!item.isItem() && entity->getComponent<ItemComponent>()) {
        item = Item(entity, 1);
    }
    if (item.isItem()) {
        result = drop(item, -8.0f);
    }

    // Every bag empties, not only the first, and a dropped slot is cleared so that a
    // second call cannot drop the same things again.
    if (boost::shared_ptr<InventoryComponent> inventory = entity->getComponent<InventoryComponent>()) {
        for (const boost::shared_ptr<ItemBag>& bag : inventory->getBags()) {
            if (!bag) {
                continue;
            }
            for (std::uint32_t index = 0; index < bag->size(); ++index) {
                if (bag->isEmpty(index)) {
                    continue;
                }
                const Item content = bag->get(index);
                bag->clear(index);
                drop(content, Random::get(-10.0, -8.0));
            }
        }
    }

    if (boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>()) {
        if (physics->getCollision() != 0 && realm->getPhysics()) {
            // Bodies that only touched this one must wake as well, so the area grows by 2 pixels
            // on each side: a body at (100, 50) of 16 by 32 wakes (98, 48) of 20 by 36.
            const Rect body = physics->getWorldBody();
            realm->getPhysics()->wakeNearby(Rect(body.left - 2, body.top - 2, body.width + 4, body.height + 4));
        }
    }
    onDestroy.invoke(entity, result);
    return result;
}

// Destroys what stood on the entity, then makes its own drops. An unload is no loss of support, so
// nothing falls or drops; entities in the None and Dropped layers are not treated as placed.
void PlacementHandler::handleEntityDestroyed(const boost::shared_ptr<Entity>& destroyed, bool unload)
{
    if (unload || !destroyed) {
        return;
    }
    boost::shared_ptr<PlacementComponent> placement = destroyed->getComponent<PlacementComponent>();
    const int layer = destroyed->layer();
    if (!placement || layer == static_cast<int>(LayerType::None) || layer == static_cast<int>(LayerType::Dropped)) {
        return;
    }
    if (boost::shared_ptr<RenderComponent> render = destroyed->getRender()) {
        // Each destroyed entity comes back here for what stands on it.
        for (const boost::shared_ptr<Entity>& near : placedNear(static_cast<LayerType>(layer), render->getRect())) {
            // Supports are matched by id. placedNear returned a list of its own, so destroying an
            // entity while walking it does not disturb the loop.
            if (near->getComponent<PlacementComponent>()->getSupportEntity() == destroyed->getId()) {
                near->destroy(false);
            }
        }
    }
    destroyPlacement(destroyed);
}

void PlacementHandler::handleTileChanged(const TilePosition& position, std::uint32_t, std::uint32_t id)
{
    // Only a tile that became id 0 takes support away; a tile replaced by another leaves what
    // stands on it.
    if (id != 0 || !position.isValid) {
        return;
    }
    const PixelVector corner = cornerOf(position);
    // One pixel more on each side of the tile finds entities that merely touch it: a corner at
    // (48, 32) gives 47 to 65 across and 31 to 49 down.
    const Rect around(static_cast<float>(corner.x - 1), static_cast<float>(corner.y - 1), 18.0f, 18.0f);
    std::vector<boost::shared_ptr<Entity>> found = placedNear(LayerType::Item, around);
    for (boost::shared_ptr<Entity>& entity : placedNear(LayerType::Back, around)) {
        if (std::find(found.begin(), found.end(), entity) == found.end()) {
            found.push_back(std::move(entity));
        }
    }
    for (const boost::shared_ptr<Entity>& entity : found) {
        const std::vector<PixelVector>& tiles = entity->getComponent<PlacementComponent>()->getSupportTiles();
        // Exact comparison works because the checks record support tiles as pixel corners with
        // wrapped columns, the form cornerOf gives.
        if (std::find(tiles.begin(), tiles.end(), corner) != tiles.end()) {
            entity->destroy(false);
        }
    }
}

// Columns wrap round the realm, rows do not. An empty answer means a row outside the realm or a
// segment the layer does not hold; checkTileSupport ends its walk there, while isSolid and
// givesSupport simply answer false.
std::optional<const TileComponent*> PlacementHandler::tileAt(const TileLayer& layer, std::int64_t x,
                                                              std::int64_t y) const
{
    if (y < 0 || y >= m_realmSize.tileHeight || m_realmSize.tileWidth <= 0) {
        return std::nullopt;
    }
    const TilePosition position(static_cast<int>(wrapped(x, m_realmSize.tileWidth)), static_cast<int>(y),
                                m_realmSize);
    if (!position.isValid) {
        return std::nullopt;
    }
    const TileSegment* segment = layer.tiles.find(position.segment);
    if (segment == nullptr) {
        return std::nullopt;
    }
    return layer.kindAt(*segment, position.x, position.y);
}

// Each entity returned has a placement component, which is why callers use it without a check. A
// layer that is no entity layer gives an empty list.
std::vector<boost::shared_ptr<Entity>> PlacementHandler::placedNear(LayerType layer, const Rect& area) const
{
    std::vector<boost::shared_ptr<Entity>> result;
    if (!m_layers || !isEntityLayer(static_cast<int>(layer))) {
        return result;
    }
    for (const boost::shared_ptr<Entity>& entity : m_layers->getEntityLayer(layer)->getNearby(area)) {
        if (entity->getComponent<PlacementComponent>()) {
            result.push_back(entity);
        }
    }
    // The index answers in no set order: the same world decides the same way.
    std::sort(result.begin(), result.end(), EntityIdLess());
    return result;
}

// Works on the entity's own component: a success leaves axis, area and support there for
// createPlacement, and even a failed search has cleared the earlier support. A target up to one
// lap off either side is used unwrapped, so that the rectangle and the probed tiles share one
// scale.
Vector PlacementHandler::calculatePosition(const Vector& target, const boost::shared_ptr<Entity>& entity)
{
    const Vector none(0.0f, 0.0f);
    boost::shared_ptr<PlacementComponent> placement = entity ? entity->getComponent<PlacementComponent>() : nullptr;
    boost::shared_ptr<RenderComponent> render = entity ? entity->getRender() : nullptr;
    // The host passes a peer's target: it must lie on the realm's rows.
    if (!placement || !render || !m_ground || !std::isfinite(target.x) || !std::isfinite(target.y) ||
        target.y < 0.0f || target.y >= static_cast<float>(m_realmSize.height)) {
        return none;
    }
    Vector point = target;
    // Far off to the side it is the same place a number of laps round.
    const float width = static_cast<float>(m_realmSize.width);
    // With a width of 1600, -1600 to 3200 stay as they are, while 5000.25 becomes 5000 % 1600 =
    // 200 plus the fraction, 200.25.
    if (point.x < -width || point.x > 2.0f * width) {
        point.x = static_cast<float>(wrapped(static_cast<std::int64_t>(std::floor(point.x)), m_realmSize.width)) +
                  (point.x - std::floor(point.x));
    }
    if (isSolid(tileAt(*m_ground, tileOf(point.x), tileOf(point.y)))) {
        return none;
    }
    centreOrigin(*render);
    // A support left by an earlier call would tie the entity to something it no longer stands on.
    placement->supportTiles().clear();
    placement->setSupportEntity(0);

    std::vector<PlacementCandidate> candidates;
    for (const PlacementAxis& axis : placement->getAxes()) {
        const Vector size(static_cast<float>(axis.area.width), static_cast<float>(axis.area.height));
        // The type is passed apart from the axis because AXIS_WALL is probed as a left and as a
        // right wall, and the component must end up with the side chosen. A support farther off
        // than the entity's own extent in that direction is dropped.
        auto probe = [&](PlacementAxisType type, TileVector direction, float limit) {
            PlacementAxis typed = axis;
            typed.axis = type;
            PlacementCandidate candidate = probeSupport(typed, point, size, direction);
            if (candidate.distance <= limit) {
                candidates.push_back(std::move(candidate));
            }
        };
        switch (axis.axis) {
        case PlacementAxisType::AXIS_CEILING:
            probe(axis.axis, TileVector(0, -1), size.y);
            break;
        case PlacementAxisType::AXIS_FLOOR:
            probe(axis.axis, TileVector(0, 1), size.y);
            break;
        case PlacementAxisType::AXIS_LEFT:
            probe(PlacementAxisType::AXIS_LEFT, TileVector(-1, 0), size.x);
            break;
        case PlacementAxisType::AXIS_RIGHT:
            probe(PlacementAxisType::AXIS_RIGHT, TileVector(1, 0), size.x);
            break;
        case PlacementAxisType::AXIS_WALL:
            probe(PlacementAxisType::AXIS_LEFT, TileVector(-1, 0), size.x);
            probe(PlacementAxisType::AXIS_RIGHT, TileVector(1, 0), size.x);
            break;
        case PlacementAxisType::AXIS_BACKWALL: {
            PlacementCandidate candidate;
            if (probeBackwall(axis, point, size, candidate)) {
                candidates.push_back(std::move(candidate));
            }
            break;
        }
        default:
            break;
        }
    }
    // Equal distances keep the order of the axes, left before right for AXIS_WALL, so that the
    // same target gives the same place.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const PlacementCandidate& a, const PlacementCandidate& b) { return a.distance < b.distance; });

    for (const PlacementCandidate& candidate : candidates) {
        const float w = static_cast<float>(candidate.axis.area.width);
        const float h = static_cast<float>(candidate.axis.area.height);
        const Rect supporter =
            candidate.supportEntity ? candidate.supportEntity->getComponent<PlacementComponent>()->getArea() : Rect();
        const PlacementSupportType offered = candidate.support.support;
        float x = 0.0f;
        float y = 0.0f;
        if (candidate.direction.x == 0) {
            // Centred on the point along the support; the other coordinate puts the rectangle
            // flush against it. On a back wall both are centred.
            x = point.x - w / 2;
            if (candidate.supportEntity) {
                y = offered == PlacementSupportType::SUPPORT_BOTTOM ? supporter.top + supporter.height
                                                                    : supporter.top - h;
            } else if (candidate.axis.axis == PlacementAxisType::AXIS_BACKWALL) {
                y = point.y - h / 2;
            } else if (candidate.direction.y == 1) {
                // A floor tile in row 10 has its top at 160, so a height of 32 gives y = 128; a
                // ceiling tile in row 4 ends at 80, which becomes y.
                y = TILE * static_cast<float>(candidate.tile.y) - h;
            } else {
                y = TILE * static_cast<float>(candidate.tile.y) + TILE;
            }
        } else {
            y = point.y - h / 2;
            if (candidate.supportEntity) {
                x = offered == PlacementSupportType::SUPPORT_RIGHT ? supporter.left + supporter.width
                                                                   : supporter.left - w;
            } else if (candidate.direction.x == 1) {
                x = TILE * static_cast<float>(candidate.tile.x) - w;
            } else {
                x = TILE * static_cast<float>(candidate.tile.x) + TILE;
            }
        }
        PlacementSpan span;
        span.component = placement.get();
        span.position = point;
        span.candidate = candidate;
        span.size = Vector(w, h);
        span.axis = candidate.direction.x == 0 ? 0 : 1;
        span.rect = Rect(x, y, w, h);
        if (validate(span)) {
            placement->setAxis(candidate.axis);
            // The rectangle may have slid, so the result starts from span.rect. It covers only the
            // axis's area of the sprite: left 100, origin 16 and area.left 4 give x = 112.
            const Vector origin = render->getOrigin();
            return Vector(span.rect.left + origin.x - static_cast<float>(candidate.axis.area.left),
                          span.rect.top + origin.y - static_cast<float>(candidate.axis.area.top));
        }
    }
    return none;
}

// Walks the ground tile by tile from the point until a solid one is met, then looks for a placed
// entity that offers a nearer support. Failure is told by a distance of twice the limit, which the
// caller's comparison rejects for sizes above zero.
PlacementCandidate PlacementHandler::probeSupport(const PlacementAxis& axis, const Vector& point, const Vector& size,
                                                  const TileVector& direction) const
{
    PlacementCandidate candidate;
    candidate.axis = axis;
    candidate.direction = direction;
    const double x = point.x;
    const double y = point.y;
    double d = 0.0;
    double limit = 0.0;
    if (direction.x == 1) {
        // Distance to the near edge of the next tile: x = 100 lies 12 pixels from 112 going right
        // and 4 from 96 going left.
        d = std::fabs(x - TILE * std::trunc(x / TILE + 1));
        limit = size.x;
    } else if (direction.x == -1) {
        d = x - TILE * std::trunc(x / TILE);
        limit = size.x;
    } else if (direction.y == 1) {
        d = std::fabs(y - TILE * std::trunc(y / TILE + 1));
        limit = size.y;
    } else {
        d = y - TILE * std::trunc(y / TILE);
        limit = size.y;
    }
    // Starts beside the point's own tile, which calculatePosition has already found not solid.
    std::int64_t tileX = tileOf(x) + direction.x;
    std::int64_t tileY = tileOf(y) + direction.y;
    // Never more than once round the realm, whatever the sprite's size.
    const std::int64_t lap = direction.x != 0 ? m_realmSize.tileWidth : m_realmSize.tileHeight;
    // From y = 100 with a height of 32, row 7 is 12 pixels off and row 8 is 28; if neither is
    // solid, d reaches 44 and the walk ends without a tile. Only solidity counts here:
    // checkTileSupport asks later whether the tile gives support.
    for (std::int64_t steps = 0; d <= limit; ++steps) {
        if (steps > lap) {
            d = limit + 1;
            break;
        }
        if (isSolid(tileAt(*m_ground, tileX, tileY))) {
            break;
        }
        d += TILE;
        tileX += direction.x;
        tileY += direction.y;
    }
    if (d > limit) {
        d = 2 * limit;
    }
    candidate.tile = TileVector(static_cast<int>(tileX), static_cast<int>(tileY));

    const Rect around(std::min(point.x, point.x + static_cast<float>(direction.x) * size.x),
                      std::min(point.y, point.y + static_cast<float>(direction.y) * size.y), 2 * size.x, 2 * size.y);
    const int needed = axis.range.y - axis.range.x;
    const bool sideways = axis.axis == PlacementAxisType::AXIS_LEFT || axis.axis == PlacementAxisType::AXIS_RIGHT;
    for (const boost::shared_ptr<Entity>& near : placedNear(axis.layer, around)) {
        boost::shared_ptr<PlacementComponent> other = near->getComponent<PlacementComponent>();
        const Rect& area = other->getArea();
        if (area.contains(point)) {
            // The point lies on another placed entity.
            d = 2 * limit;
            candidate.supportEntity.reset();
            break;
        }
        for (const PlacementSupport& support : other->getSupports()) {
            if (support.range.y - support.range.x < needed) {
                continue;
            }
            const float along = sideways ? point.y : point.x;
            const float from = sideways ? area.top : area.left;
            // The point itself must lie over the offered stretch, both ends included: an edge at
            // 100 with a range of 0 to 32 takes 100 to 132.
            if (along < from + static_cast<float>(support.range.x) || along > from + static_cast<float>(support.range.y)) {
                continue;
            }
            double e = -1.0;
            using T = PlacementAxisType;
            using S = PlacementSupportType;
            if (axis.axis == T::AXIS_FLOOR && support.support == S::SUPPORT_TOP && area.top > point.y) {
                e = area.top - point.y;
            } else if (axis.axis == T::AXIS_CEILING && support.support == S::SUPPORT_BOTTOM &&
                       area.top + area.height < point.y) {
                e = point.y - (area.top + area.height);
            } else if (axis.axis == T::AXIS_LEFT && support.support == S::SUPPORT_LEFT && area.left > point.x) {
                e = area.left - point.x;
            } else if (axis.axis == T::AXIS_RIGHT && support.support == S::SUPPORT_RIGHT &&
                       area.left + area.width < point.x) {
                e = point.x - (area.left + area.width);
            }
            // Strictly nearer only: at equal distance the tile wins over an entity, and an entity
            // earlier in placedNear's order over a later one.
            if (e >= 0.0 && e < d) {
                d = e;
                candidate.support = support;
                candidate.supportEntity = near;
            }
        }
    }
    candidate.distance = static_cast<float>(d);
    return candidate;
}

bool PlacementHandler::probeBackwall(const PlacementAxis& axis, const Vector& point, const Vector& size,
                                     PlacementCandidate& candidate) const
{
    if (!m_wall) {
        return false;
    }
    candidate.tile = TileVector(static_cast<int>(tileOf(point.x)), static_cast<int>(tileOf(point.y)));
    candidate.direction = TileVector(0, 0);
    if (!givesSupport(tileAt(*m_wall, candidate.tile.x, candidate.tile.y))) {
        return false;
    }
    candidate.axis = axis;
    // A wall behind has no distance to measure, so one just under the width ranks it: at a width
    // of 32 a floor less than 31 pixels away is tried first, one farther off comes after.
    candidate.distance = size.x - 1;
    return true;
}

// The support check comes first, since it may slide the rectangle and the room must be judged
// where it ends up. Moving away from obstacles can lose the support again, so both run once more;
// a second move by the obstacle check is refused, which ends the loop.
bool PlacementHandler::validate(PlacementSpan& span) const
{
    for (;;) {
        bool supported = false;
        if (span.candidate.supportEntity) {
            supported = checkEntitySupport(span);
        } else if (span.candidate.axis.axis == PlacementAxisType::AXIS_BACKWALL) {
            supported = checkBackwallSupport(span);
        } else {
            supported = checkTileSupport(span);
        }
        if (!supported) {
            return false;
        }
        const int obstacles = checkObstacles(span);
        if (obstacles == 1) {
            return true;
        }
        if (obstacles == 2 && span.retry) {
            span.retry = false;
            continue;
        }
        return false;
    }
}

// Slides the rectangle along the ground until a walk over the needed range meets no gap. Each pass
// looks at the tiles under the range and either accepts, moves the rectangle off a gap or refuses.
bool PlacementHandler::checkTileSupport(PlacementSpan& span) const
{
    const PixelVector range = span.candidate.axis.range;
    const bool alongX = span.axis == 0;
    // The anchor is the tile the probe ended on, and a gap's side is judged from it. across stays
    // fixed, being the row or column of the support.
    const std::int64_t anchor = alongX ? span.candidate.tile.x : span.candidate.tile.y;
    const std::int64_t across = alongX ? span.candidate.tile.y : span.candidate.tile.x;
    const std::int64_t lap = alongX ? m_realmSize.tileWidth : m_realmSize.tileHeight;
    std::vector<PixelVector> recorded;
    // Every pass moves the rectangle one way, away from the gap it met; a lap of
    // passes is more than any walk can take.
    for (std::int64_t pass = 0; pass <= lap; ++pass) {
        const float start = span.start();
        const std::int64_t first = tileOf(start + static_cast<float>(range.x));
        // With a start of 100 and a range of 0 to 32, tiles 6 to 8 are walked; the cap keeps a
        // wide range from visiting a tile twice.
        const std::int64_t last = std::min(tileOf(start + static_cast<float>(range.y)), first + lap - 1);
        bool back = false;
        bool forward = false;
        recorded.clear();
        for (std::int64_t g = first; g <= last; ++g) {
            const std::int64_t x = alongX ? g : across;
            const std::int64_t y = alongX ? across : g;
            const std::optional<const TileComponent*> tile = tileAt(*m_ground, x, y);
            if (!tile) {
                // Outside the realm or not loaded: the walk goes no further.
                break;
            }
            if (isSolid(tile) && givesSupport(tile)) {
                recorded.push_back(PixelVector(static_cast<int>(wrapped(x, m_realmSize.tileWidth)) * Sizes::TILE,
                                               static_cast<int>(y) * Sizes::TILE));
                continue;
            }
            // A gap before the anchor asks for a move forward: at g = 6 the limit is 112. The walk
            // goes on, so that the gap nearest the anchor sets it last. From the anchor on, a gap
            // asks for a move back: at g = 9 with range.y = 32 the limit is 144 - 32 - 1 = 111,
            // and a range starting there ends at 143, on tile 8.
            if (g < anchor) {
                (alongX ? span.beforeLimit.x : span.beforeLimit.y) = TILE * static_cast<float>(g + 1);
                forward = true;
            } else {
                (alongX ? span.afterLimit.x : span.afterLimit.y) =
                    TILE * static_cast<float>(g) - static_cast<float>(range.y) - 1;
                back = true;
            }
            // Gaps on both sides, or one that would undo an earlier move, leave no room; without
            // this test the rectangle could swing to and fro until the passes ran out.
            if ((forward && back) || (back && span.foundBefore) || (forward && span.foundAfter)) {
                return false;
            }
            if (back) {
                break;
            }
        }
        if (!back && !forward) {
            span.component->supportTiles() = std::move(recorded);
            return true;
        }
        // The moved rectangle is walked again, forward gaps too: what it now covers on
        // the far side has not been seen yet.
        PlacementSpan::resolve(span, back, forward);
    }
    return false;
}

// Unlike the ground check this one does not slide the rectangle: it takes the place as it is or
// refuses it, and stores the tiles only once all have passed.
bool PlacementHandler::checkBackwallSupport(PlacementSpan& span) const
{
    const Rect& rect = span.rect;
    const std::int64_t firstColumn = tileOf(rect.left + static_cast<float>(span.candidate.axis.range.x));
    const std::int64_t lastColumn =
        std::min(tileOf(rect.left + rect.width), firstColumn + m_realmSize.tileWidth - 1);
    const std::int64_t firstRow = tileOf(rect.top);
    const std::int64_t lastRow = tileOf(rect.top + rect.height);
    if (firstRow < 0 || lastRow >= m_realmSize.tileHeight) {
        return false;
    }
    std::vector<PixelVector> recorded;
    for (std::int64_t x = firstColumn; x <= lastColumn; ++x) {
        for (std::int64_t y = firstRow; y <= lastRow; ++y) {
            // A painting hangs on wall all over or not at all.
            if (!givesSupport(tileAt(*m_wall, x, y))) {
                return false;
            }
            recorded.push_back(PixelVector(static_cast<int>(wrapped(x, m_realmSize.tileWidth)) * Sizes::TILE,
                                           static_cast<int>(y) * Sizes::TILE));
        }
    }
    span.component->supportTiles() = std::move(recorded);
    return true;
}

// Slides the rectangle so that the needed range lies within the one offered. With 100 to 164
// offered, a need of 90 to 122 moves on by 10, and one of 140 to 172 moves back by 8.
bool PlacementHandler::checkEntitySupport(PlacementSpan& span) const
{
    const PlacementCandidate& candidate = span.candidate;
    boost::shared_ptr<PlacementComponent> supporter = candidate.supportEntity->getComponent<PlacementComponent>();
    if (!supporter) {
        return false;
    }
    const bool alongX = span.axis == 0;
    const float origin = alongX ? supporter->getArea().left : supporter->getArea().top;
    const float offeredStart = origin + static_cast<float>(candidate.support.range.x);
    const float offeredEnd = origin + static_cast<float>(candidate.support.range.y);
    float& start = span.start();
    const float supportedStart = start + static_cast<float>(candidate.axis.range.x);
    const float supportedEnd = start + static_cast<float>(candidate.axis.range.y);
    if ((span.foundBefore && supportedStart < offeredStart) || (span.foundAfter && supportedEnd > offeredEnd)) {
        return false;
    }
    // One shift is enough, as probeSupport took only supports at least as long as the need.
    if (supportedStart < offeredStart) {
        start += offeredStart - supportedStart;
        span.foundBefore = true;
    } else if (supportedEnd > offeredEnd) {
        start -= supportedEnd - offeredEnd;
        span.foundAfter = true;
    }
    span.component->setSupportEntity(candidate.supportEntity->getId());
    return true;
}

// Returns 0 when the place is blocked, 1 when it is free and 2 when the rectangle was moved and
// must be checked again. Only a free result stores the area in the component.
int PlacementHandler::checkObstacles(PlacementSpan& span) const
{
    const Rect rect = span.rect;
    span.beforeLimit = Vector(rect.left, rect.top);
    span.afterLimit = Vector(rect.left + rect.width, rect.top + rect.height);
    bool after = false;
    bool before = false;
    const bool alongX = span.axis == 0;
    // Wrapped because the layer's columns are, or the comparison would miss when the tile lies a
    // lap aside.
    const std::int64_t anchor = alongX ? wrapped(span.candidate.tile.x, m_realmSize.tileWidth) : span.candidate.tile.y;
    const std::int64_t firstColumn = tileOf(rect.left);
    for (const TilePosition& position : m_ground->overlaps(rect, true, false)) {
        const TileVector world = position.getWorld();
        // An overlapping tile level with the anchor lies where the entity has to be, so no sliding
        // helps.
        if ((alongX ? world.x : world.y) == anchor) {
            return 0;
        }
        // The layer answers wrapped columns; the rectangle may lie a lap to the side.
        const std::int64_t column =
            firstColumn + wrapped(static_cast<std::int64_t>(world.x) - firstColumn, m_realmSize.tileWidth);
        // In a realm 100 tiles wide, a rectangle starting in column 98 meets world column 1 as 98
        // + 3 = 101, at pixel 1616, in the rectangle's own coordinates.
        const Rect obstacle(TILE * static_cast<float>(column), TILE * static_cast<float>(world.y), TILE, TILE);
        if (!PlacementSpan::addObstacle(span, obstacle, after, before)) {
            return 0;
        }
    }
    for (const boost::shared_ptr<Entity>& near : placedNear(span.candidate.axis.layer, rect)) {
        const Rect& area = near->getComponent<PlacementComponent>()->getArea();
        if (area.contains(span.position)) {
            return 0;
        }
        if (rect.intersects(area) && !PlacementSpan::addObstacle(span, area, after, before)) {
            return 0;
        }
    }
    if (!after && !before) {
        span.component->setArea(rect);
        return 1;
    }
    PlacementSpan::resolve(span, after, before);
    // Here afterLimit is a far edge, while checkTileSupport sets it as a start, so the length
    // comes off after a move back: an edge at 160 and a length of 32 give 128.
    if (after) {
        span.start() -= span.length();
    }
    return 2;
}

// Tries random tiles of the area with the content's prototype. A success leaves the placement on
// the prototype's component, from which createPlacement hands it on when given that prototype.
Vector PlacementHandler::findSpace(const boost::shared_ptr<Content>& content, const RealmArea& area,
                                   PlacementAxisType type)
{
    const Vector none(0.0f, 0.0f);
    boost::shared_ptr<Realm> realm = m_realm.lock();
    if (!content || !realm || !m_ground) {
        return none;
    }
    boost::shared_ptr<Entity> prototype = m_game->getEntityManager()->getContentEntity(content);
    boost::shared_ptr<PlacementComponent> placement =
        prototype ? prototype->getComponent<PlacementComponent>() : nullptr;
    if (!placement || !prototype->getRender()) {
        return none;
    }
    centreOrigin(*prototype->getRender());
    const auto& axes = placement->getAxes();
    auto axis = std::find_if(axes.begin(), axes.end(), [type](const PlacementAxis& a) { return a.axis == type; });
    if (axis == axes.end() || axis->area.width == 0) {
        return none;
    }
    TileVector direction;
    switch (type) {
    case PlacementAxisType::AXIS_FLOOR:
        direction = TileVector(0, 1);
        break;
    case PlacementAxisType::AXIS_CEILING:
        direction = TileVector(0, -1);
        break;
    case PlacementAxisType::AXIS_LEFT:
        direction = TileVector(-1, 0);
        break;
    case PlacementAxisType::AXIS_RIGHT:
        direction = TileVector(1, 0);
        break;
    default:
        // Types without a side of their own, AXIS_WALL and AXIS_BACKWALL among them, get one
        // random side for the whole search.
        direction = TileVector(Random::getBool() ? 1 : -1, 0);
        break;
    }
    Vector found = none;
    auto tryPlaceAt = [&](int x, int y) -> DistributeResult {
        const std::optional<const TileComponent*> here = tileAt(*m_ground, x, y);
        if (isSolid(here)) {
            return DISTRIBUTE_BLOCKED;
        }
        const std::optional<const TileComponent*> neighbour = tileAt(*m_ground, static_cast<std::int64_t>(x) + direction.x,
                                       static_cast<std::int64_t>(y) + direction.y);
        // The spot needs a loaded tile whose neighbour in the search direction gives support; this
        // cheap test spares the full search where it could not succeed.
        if (!here || !givesSupport(neighbour)) {
            return DISTRIBUTE_NEXT;
        }
        // The point is put at the edge of the tile next to the support, so that the probe finds it
        // close by: for column 5, x is 95 towards the right and 80 otherwise. The slide then
        // varies the coordinate along the support.
        float px = direction.x == 1 ? TILE * static_cast<float>(x) + 15 : TILE * static_cast<float>(x);
        float py = direction.y == 1 ? TILE * static_cast<float>(y) + 15 : TILE * static_cast<float>(y);
        const float slide = static_cast<float>(Random::get(16));
        if (direction.x == 0) {
            px += slide;
        } else {
            py += slide;
        }
        px = std::fmod(px, static_cast<float>(m_realmSize.width));
        if (px < 0) {
            px += static_cast<float>(m_realmSize.width);
        }
        const Vector position = calculatePosition(Vector(px, py), prototype);
        // A coordinate of 0 counts as no place, following calculatePosition's (0, 0).
        if (position.x != 0.0f && position.y != 0.0f) {
            found = position;
            return DISTRIBUTE_PLACED;
        }
        return DISTRIBUTE_NEXT;
    };
    area.randomDistribute(realm->getBiomeTracker(), tryPlaceAt, 1);
    return found;
}

namespace {

void handleDestroyedScript(PlacementHandler& handler, const boost::shared_ptr<Entity>& destroyed, bool unload)
{
    handler.handleEntityDestroyed(destroyed, unload);
}

}  // namespace

void exportPlacementHandler()
{
    using H = PlacementHandler;
    // Scripts cannot construct a handler; they get it from C++. The two events live inside it, so
    // their references keep the handler alive while a script holds one.
    bp::class_<H, boost::shared_ptr<H>, boost::noncopyable>(
        "PlacementHandler", "The placed entities of a realm: where they stand, placing and removing.", bp::no_init)
        .def("calculatePosition", &H::calculatePosition, (bp::arg("mousePos"), bp::arg("entity")),
             "The position at which the entity would stand for the point, or (0,0) for none.")
        .def("findSpace", &H::findSpace, (bp::arg("content"), bp::arg("realmArea"), bp::arg("axisType")),
             "A free position for the content in the area on an axis of the type, or (0,0).")
        .def("createPlacement", &H::createPlacement, (bp::arg("position"), bp::arg("entity"), bp::arg("isFlipped")),
             "Places the entity, or a new one of a prototype's content, and returns it.")
        .def("destroyPlacement", &H::destroyPlacement, (bp::arg("entity")),
             "Makes the drops of a placed entity that goes; the dropped entity or None.")
        .def("_handleEntityDestroyed", &handleDestroyedScript, (bp::arg("destroyed"), bp::arg("unload")),
             "Destroys what the entity supported and makes its drops.")
        .add_property("onCreate", bp::make_function(&H::getOnCreate, bp::return_internal_reference<>()))
        .add_property("onDestroy", bp::make_function(&H::getOnDestroy, bp::return_internal_reference<>()));
}

}  // namespace vd
