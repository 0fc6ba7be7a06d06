#include "vd/items/DroppedHandler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include <boost/python.hpp>

#include "util/Prefetch.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Random.h"
#include "vd/items/DroppedComponent.h"
#include "vd/items/DroppedRealm.h"
#include "vd/items/EquipmentComponent.h"
#include "vd/items/EquipmentSystem.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemComponent.h"
#include "vd/items/ItemUser.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsDefinition.h"
#include "vd/physics/PhysicsSystem.h"
#include "vd/render/AnimationComponent.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Layer number of dropped items.
constexpr int DROPPED_LAYER = 10;

DroppedHandler::SoundPlayer& soundPlayer()
{
    static DroppedHandler::SoundPlayer player;
    return player;
}

bool isUniqueItem(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<ItemComponent> item = entity ? entity->getComponent<ItemComponent>() : nullptr;
    return item && item->isUnique();
}

// One step towards the target stops on its coordinate rather than passing it.
float clampStep(float from, float to, float stepped)
{
    if ((to < from && stepped < to) || (to > from && stepped > to)) {
        return to;
    }
    return stepped;
}

}  // namespace

struct DroppedHandler::Watch {
    DroppedHandler* handler;
    // Its entry's place in the list.
    std::size_t index;
    std::int64_t cell = 0;
    // Its place among the cell's watches.
    std::size_t slot = 0;
    bool filed = false;
    RenderComponent::MoveListeners::Handle moves;
    Entity::DestroyListeners::Handle destroyed;
};

DroppedHandler::DroppedHandler(boost::shared_ptr<GameManager> game, boost::weak_ptr<DroppedRealm> realm)
    : m_game(std::move(game))
    , m_realm(std::move(realm))
{
}

DroppedHandler::~DroppedHandler() = default;

DroppedHandler::SoundPlayer DroppedHandler::setSoundPlayer(SoundPlayer player)
{
    SoundPlayer previous = std::move(soundPlayer());
    soundPlayer() = std::move(player);
    return previous;
}

boost::shared_ptr<Entity> DroppedHandler::chooseEntity(const Item& item, bool unique)
{
    boost::shared_ptr<EntityManager> entities = m_game->getEntityManager();
    if (unique && !item.entity->isContentEntity()) {
        return item.entity;
    }
    if (unique && item.entity->has(EquipmentComponent::CID)) {
        return m_game->getSubsystem<EquipmentSystem>()->create(item.content, static_cast<std::uint32_t>(Random::get(50, 100)));
    }
    return entities->createEntity(item.content);
}

boost::shared_ptr<Entity> DroppedHandler::create(const Item& item, const Vector& position, const Vector& velocity,
                                                 std::uint32_t delay)
{
    boost::shared_ptr<DroppedRealm> realm = m_realm.lock();
    if (!realm) {
        VD_REFUSE(BasicException(), std::string("Cannot drop an item into a realm that is gone"));
    }
    boost::shared_ptr<EntityManager> entities = m_game->getEntityManager();
    const bool unique = isUniqueItem(item.entity);
    boost::shared_ptr<Entity> entity = chooseEntity(item, unique);
    if (!entity || !entity->has(ItemComponent::CID)) {
        // A new entity made for nothing must not linger.
        if (entity && entity != item.entity) {
            entity->destroy(false);
        }
        const std::string reason = "Cannot drop an entity without an item component: " +
                                   (entity ? entity->repr() : std::string("no entity"));
        VD_REFUSE(BasicException() << tag_content_info(reason), reason);
    }

    if (boost::shared_ptr<RenderComponent> render = entity->getRender()) {
        render->setOrigin(0.f, 0.f);
        render->showWorldIcon();
        render->flipX(false);
        render->flipY(false);
    }
    entities->addComponent(entity, bp::object(DroppedDefinition(item.quantity, delay)));
    boost::shared_ptr<DroppedComponent> dropped = entity->getComponent<DroppedComponent>();
    if (!dropped) {
        // No dropped system: the entity manager has logged why.
        if (entity != item.entity) {
            entity->destroy(false);
        }
        const std::string reason = "No dropped component could be made for " + entity->repr();
        VD_REFUSE(BasicException() << tag_content_info(reason), reason);
    }
    if (boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>()) {
        m_game->getSubsystem<PhysicsSystem>()->remove(entity);
        entities->removeComponent(entity, physics);
    }
    if (boost::shared_ptr<AnimationComponent> animation = entity->getComponent<AnimationComponent>()) {
        animation->stop("");
    }
    entities->addComponent(entity, bp::object(PhysicsDefinition()));
    if (boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>()) {
        physics->setVelocity(velocity);
        physics->setFriction(Vector(0.2f, 0.f));
    }
    entity->setLayer(DROPPED_LAYER);
    entity->setInitialPosition(position);
    realm->add(entity);

    m_width = static_cast<float>(realm->getRealmSize().width);
    auto [place, added] = m_dropped.insert_or_assign(entity, dropped);
    (void)place;
    if (added) {
        auto watch = std::make_unique<Watch>();
        watch->handler = this;
        watch->index = m_entries.size();
        watch->destroyed = entity->getDestroyListeners().add(&DroppedHandler::handleDestroyed, watch.get());
        m_entries.push_back(Entry{entity, dropped, std::move(watch), nullptr, dropped->getStart(), dropped->getDelay(),
                                  false, dropped->hasTarget()});
        follow(m_entries.back());
    } else {
        // Dropped again while it still lay here: the new component counts.
        for (Entry& listed : m_entries) {
            if (listed.entity == entity) {
                listed.component = dropped;
                listed.start = dropped->getStart();
                listed.delay = dropped->getDelay();
                listed.leaving = false;
                listed.targeted = dropped->hasTarget();
                follow(listed);
            }
        }
    }
    return entity;
}

void DroppedHandler::update(std::uint32_t frameTime)
{
    if (!NetworkManager::isHost()) {
        return;
    }
    boost::shared_ptr<DroppedRealm> realm = m_realm.lock();
    if (!realm) {
        return;
    }
    const PlayerList players = realm->getPlayers();
    const float width = static_cast<float>(realm->getRealmSize().width);
    // Players do not move during the update: their bodies are looked up once.
    std::vector<Candidate>& candidates = m_candidates;
    candidates.clear();
    for (const boost::shared_ptr<ItemUser>& player : players) {
        boost::shared_ptr<PhysicsComponent> body =
            player && player->getEntity() ? player->getEntity()->getComponent<PhysicsComponent>() : nullptr;
        boost::shared_ptr<InventoryComponent> inventory =
            body ? player->getEntity()->getComponent<InventoryComponent>() : nullptr;
        if (inventory) {
            candidates.push_back(Candidate{player, body->getCenter(), inventory.get()});
        }
    }
    boost::shared_ptr<EntityManager> entities = m_game->getEntityManager();
    const float step = static_cast<float>(static_cast<double>(frameTime) / 62.5 * 24.0);

    const std::uint64_t now = DroppedComponent::now();
    // Items whose picture changed without a move come back to their cells a few at a time.
    for (std::size_t count = std::min(REFILED_PER_UPDATE, m_entries.size()); count > 0; --count) {
        if (m_sweep >= m_entries.size()) {
            m_sweep = 0;
        }
        Entry& entry = m_entries[m_sweep++];
        if (!entry.leaving) {
            follow(entry);
        }
    }
    // Only items near a player can be taken, and flying ones go on wherever their player is.
    m_nearBits.assign((m_entries.size() + 63) / 64, 0);
    for (const Watch* watch : m_flying) {
        markNear(watch->index);
    }
    for (const Candidate& candidate : candidates) {
        gatherNear(candidate.center);
    }
    // Once each, in the order of dropping, as the items were taken before the grid.
    m_near.clear();
    for (std::size_t word = 0; word < m_nearBits.size(); ++word) {
        for (std::uint64_t bits = m_nearBits[word]; bits != 0; bits &= bits - 1) {
            m_near.push_back(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        }
    }
    // Collecting runs inventory callbacks, which may drop more items: those wait for the
    // next update, and the list is read by index.
    for (std::size_t at = 0; at < m_near.size(); ++at) {
        prefetchAhead(at, now);
        updateItem(m_near[at], candidates, *entities, width, step, now);
    }
    m_flying.clear();
    for (const std::size_t index : m_near) {
        const Entry& entry = m_entries[index];
        if (entry.targeted && !entry.leaving) {
            m_flying.push_back(entry.watch.get());
        }
    }

    if (!m_leaving) {
        return;
    }
    m_leaving = false;
    // Taken out of the list first, and no longer followed: removing components below may
    // drop or destroy items again.
    std::vector<Entry> left;
    const auto isLeaving = [](const Entry& entry) { return entry.leaving; };
    // The entries before the first that leaves keep their places.
    const auto first = std::find_if(m_entries.begin(), m_entries.end(), isLeaving);
    const auto moved = static_cast<std::size_t>(first - m_entries.begin());
    auto stays = std::stable_partition(first, m_entries.end(), std::not_fn(isLeaving));
    left.assign(std::make_move_iterator(stays), std::make_move_iterator(m_entries.end()));
    m_entries.erase(stays, m_entries.end());
    for (std::size_t index = moved; index < m_entries.size(); ++index) {
        m_entries[index].watch->index = index;
    }
    for (Entry& entry : left) {
        unfile(*entry.watch);
        entry.watch.reset();
    }
    for (const Entry& entry : left) {
        const boost::shared_ptr<Entity>& entity = entry.entity;
        m_dropped.erase(entity);
        if (entity->isDestroyed()) {
            continue;
        }
        if (isUniqueItem(entity)) {
            // The entity lives on as the item in the inventory.
            if (boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>()) {
                entities->removeComponent(entity, physics);
            }
            if (boost::shared_ptr<DroppedComponent> dropped = entity->getComponent<DroppedComponent>()) {
                entities->removeComponent(entity, dropped);
            }
            realm->removeDropped(entity);
        }
    }
}

void DroppedHandler::updateItem(std::size_t index, const std::vector<Candidate>& candidates, EntityManager& entities,
                                float width, float step, std::uint64_t now)
{
    const Entry& listed = m_entries[index];
    if (listed.leaving || !DroppedComponent::isReadyAt(listed.start, listed.delay, now)) {
        return;
    }
    // Read through the list's own pointers until something may call out: holding them
    // would write two counts into every item's memory on every update.
    Entity& item = *listed.entity;
    // Destroyed by other means, unloaded with its region included: it is no longer
    // lying here, and what comes back with the region is a new entity.
    if (item.isDestroyed()) {
        m_entries[index].leaving = m_leaving = true;
        return;
    }
    const RenderComponent* render = item.getRender().get();
    if (!render) {
        return;
    }
    const Vector center = render->getCenter();
    if (!listed.targeted || !listed.component->hasTarget()) {
        boost::shared_ptr<ItemUser> player = getClosestCandidate(candidates, listed.entity, center, width);
        if (!player) {
            m_entries[index].targeted = false;
            return;
        }
        listed.component->setTarget(player->getEntity()->getId());
        m_entries[index].targeted = true;
        if (boost::shared_ptr<PhysicsComponent> physics = item.getComponent<PhysicsComponent>()) {
            physics->setActive(false);
        }
    }
    const boost::shared_ptr<Entity> entity = listed.entity;
    const boost::shared_ptr<DroppedComponent> component = listed.component;
    boost::shared_ptr<Entity> target = entities.get(component->getTarget());
    boost::shared_ptr<PhysicsComponent> body = target ? target->getComponent<PhysicsComponent>() : nullptr;
    if (!body) {
        release(entity, component);
    } else {
        const Vector goal = body->getCenter();
        const float angle = center.getAngle(goal, width, false);
        Vector next(center.x + std::cos(angle) * step, center.y + std::sin(angle) * step);
        next.x = clampStep(center.x, goal.x, next.x);
        next.y = clampStep(center.y, goal.y, next.y);
        const float distance = getCollectDistance(target, entity, next);
        if (distance < 0.f) {
            // The target can no longer take it: left where it is, free again.
            release(entity, component);
        } else if (distance < COLLECT_DISTANCE) {
            if (collect(target, entity, component)) {
                m_entries[index].leaving = m_leaving = true;
            }
        } else {
            Vector position = entity->getPosition() + next - center;
            position.loop(width);
            entity->setPosition(position);
        }
    }
    // Released on any of the ways above, it searches again next time.
    m_entries[index].targeted = component->hasTarget();
}

void DroppedHandler::follow(Entry& entry)
{
    Watch& watch = *entry.watch;
    const boost::shared_ptr<RenderComponent>& render = entry.entity->getRender();
    // A component gone leaves its subscription unconnected, and a new one may take its address.
    if (render.get() != entry.render || !watch.moves.connected()) {
        watch.moves = render ? render->addMoveListener(&DroppedHandler::handleMove, &watch)
                             : RenderComponent::MoveListeners::Handle();
        entry.render = render.get();
    }
    if (render) {
        file(watch, render->getCenter());
    } else {
        unfile(watch);
    }
}

std::int64_t DroppedHandler::indexOf(float at)
{
    // Far beyond any realm, clamped so that the conversion stays defined.
    return static_cast<std::int64_t>(std::clamp(std::floor(at / CELL), -1e9f, 1e9f));
}

std::int64_t DroppedHandler::columnOf(float x) const
{
    if (m_width <= 0.f) {
        return indexOf(x);
    }
    // Within the last, narrower column also where float rounding brings x to the width.
    const float wrapped = x - std::floor(x / m_width) * m_width;
    return std::min(static_cast<std::int64_t>(wrapped / CELL), columns() - 1);
}

std::int64_t DroppedHandler::columns() const
{
    return static_cast<std::int64_t>(std::ceil(m_width / CELL));
}

std::int64_t DroppedHandler::cellOf(std::int64_t row, std::int64_t column)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(row) << 32) | static_cast<std::uint32_t>(column));
}

void DroppedHandler::file(Watch& watch, const Vector& center)
{
    if (!std::isfinite(center.x) || !std::isfinite(center.y)) {
        unfile(watch);
        return;
    }
    const std::int64_t key = cellOf(indexOf(center.y), columnOf(center.x));
    if (watch.filed && watch.cell == key) {
        return;
    }
    unfile(watch);
    std::vector<Watch*>& cell = m_cells[key];
    watch.cell = key;
    watch.slot = cell.size();
    watch.filed = true;
    cell.push_back(&watch);
}

void DroppedHandler::unfile(Watch& watch)
{
    if (!watch.filed) {
        return;
    }
    watch.filed = false;
    auto found = m_cells.find(watch.cell);
    std::vector<Watch*>& cell = found->second;
    Watch* last = cell.back();
    cell[watch.slot] = last;
    last->slot = watch.slot;
    cell.pop_back();
    if (cell.empty()) {
        m_cells.erase(found);
    }
}

void DroppedHandler::prefetchAhead(std::size_t at, std::uint64_t now) const
{
    // An item's test reads its entity and its render component. Once the items outgrow the
    // nearer caches, the update would wait on each in turn; asked for some items ahead, they
    // come in while earlier items are tested.
    constexpr std::size_t AHEAD = 16;
    if (at + AHEAD >= m_near.size()) {
        return;
    }
    const Entry& ahead = m_entries[m_near[at + AHEAD]];
    if (!DroppedComponent::isReadyAt(ahead.start, ahead.delay, now)) {
        return;
    }
    // The destroyed flag and the render component's address, which lie together.
    __builtin_prefetch(&ahead.entity->getRender());
    if (ahead.render) {
        // Addresses only: a component replaced since costs nothing but the hint.
        __builtin_prefetch(&ahead.render->RenderComponent::getPosition());
        __builtin_prefetch(&ahead.render->getSprite().getTextureRect());
    }
    if (ahead.targeted) {
        util::prefetchLines(ahead.component.get(), sizeof(DroppedComponent));
    }
}

void DroppedHandler::handleMove(void* context, RenderComponent&, const Rect&, const Rect& after)
{
    auto* watch = static_cast<Watch*>(context);
    watch->handler->file(*watch, Vector(after.left + after.width * 0.5f, after.top + after.height * 0.5f));
}

void DroppedHandler::handleDestroyed(void* context, const boost::shared_ptr<Entity>&, bool)
{
    auto* watch = static_cast<Watch*>(context);
    DroppedHandler& handler = *watch->handler;
    handler.unfile(*watch);
    handler.m_entries[watch->index].leaving = handler.m_leaving = true;
}

void DroppedHandler::gatherNear(const Vector& point)
{
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
        return;
    }
    // Beyond reach by the slack, for the centres that changed without a move.
    constexpr float SPAN = REACH + SLACK;
    const std::int64_t firstRow = indexOf(point.y - SPAN);
    const std::int64_t lastRow = indexOf(point.y + SPAN);
    const auto gatherColumn = [&](std::int64_t column) {
        for (std::int64_t row = firstRow; row <= lastRow; ++row) {
            auto found = m_cells.find(cellOf(row, column));
            if (found != m_cells.end()) {
                for (const Watch* watch : found->second) {
                    markNear(watch->index);
                }
            }
        }
    };
    if (m_width <= 0.f) {
        for (std::int64_t column = columnOf(point.x - SPAN); column <= columnOf(point.x + SPAN); ++column) {
            gatherColumn(column);
        }
        return;
    }
    if (2.f * SPAN >= m_width) {
        for (std::int64_t column = 0; column < columns(); ++column) {
            gatherColumn(column);
        }
        return;
    }
    // Across the seam the columns run on from the last to the first.
    const std::int64_t last = columnOf(point.x + SPAN);
    for (std::int64_t column = columnOf(point.x - SPAN);; column = (column + 1) % columns()) {
        gatherColumn(column);
        if (column == last) {
            break;
        }
    }
}

boost::shared_ptr<ItemUser> DroppedHandler::getClosestPlayer(const PlayerList& players,
                                                           const boost::shared_ptr<Entity>& item,
                                                           const Vector& position) const
{
    boost::shared_ptr<ItemUser> closest;
    float best = std::numeric_limits<float>::max();
    for (const boost::shared_ptr<ItemUser>& player : players) {
        if (!player || !player->getEntity()) {
            continue;
        }
        const float distance = getCollectDistance(player->getEntity(), item, position);
        if (distance >= 0.f && distance < best) {
            best = distance;
            closest = player;
        }
    }
    return closest;
}

boost::shared_ptr<ItemUser> DroppedHandler::getClosestCandidate(const std::vector<Candidate>& candidates,
                                                              const boost::shared_ptr<Entity>& item,
                                                              const Vector& position, float width) const
{
    boost::shared_ptr<ItemUser> closest;
    float best = std::numeric_limits<float>::max();
    for (const Candidate& candidate : candidates) {
        const float distance = position.getDistance(candidate.center, width);
        if (distance <= REACH && distance < best && candidate.inventory->canAdd(item)) {
            best = distance;
            closest = candidate.player;
        }
    }
    return closest;
}

float DroppedHandler::getCollectDistance(const boost::shared_ptr<Entity>& player, const boost::shared_ptr<Entity>& item,
                                         const Vector& position) const
{
    boost::shared_ptr<PhysicsComponent> body = player->getComponent<PhysicsComponent>();
    boost::shared_ptr<InventoryComponent> inventory = player->getComponent<InventoryComponent>();
    boost::shared_ptr<DroppedRealm> realm = m_realm.lock();
    if (!body || !inventory || !realm) {
        return -1.f;
    }
    const float distance = position.getDistance(body->getCenter(), static_cast<float>(realm->getRealmSize().width));
    if (distance > REACH || !inventory->canAdd(item)) {
        return -1.f;
    }
    return distance;
}

bool DroppedHandler::collect(const boost::shared_ptr<Entity>& player, const boost::shared_ptr<Entity>& item,
                             const boost::shared_ptr<DroppedComponent>& component)
{
    boost::shared_ptr<InventoryComponent> inventory = player->getComponent<InventoryComponent>();
    if (!inventory) {
        release(item, component);
        return false;
    }
    const bool unique = isUniqueItem(item);
    boost::shared_ptr<Entity> added = item;
    if (!unique) {
        added = m_game->getEntityManager()->getContentEntity(item->getContent());
    }
    const std::uint32_t rest = inventory->add(added, component->getQuantity());
    component->setQuantity(rest);
    if (const SoundPlayer& play = soundPlayer()) {
        play(COLLECT_SOUND, 100);
    }
    if (rest != 0) {
        release(item, component);
        return false;
    }
    if (!unique) {
        item->destroy(false);
    }
    return true;
}

void DroppedHandler::release(const boost::shared_ptr<Entity>& item, const boost::shared_ptr<DroppedComponent>& component)
{
    component->setTarget(0);
    if (boost::shared_ptr<PhysicsComponent> physics = item->getComponent<PhysicsComponent>()) {
        physics->setActive(true);
        physics->setSleeping(false);
    }
}

namespace {

boost::shared_ptr<Entity> scriptCreate(DroppedHandler& handler, const Item& item, const Vector& position,
                                       const Vector& velocity, std::uint32_t delay)
{
    return handler.create(item, position, velocity, delay);
}

}  // namespace

void exportDroppedHandler()
{
    using bp::arg;
    bp::class_<DroppedHandler, boost::shared_ptr<DroppedHandler>, boost::noncopyable>("DroppedHandler", bp::no_init)
        .def("create", &scriptCreate,
             (arg("self"), arg("item"), arg("position"), arg("velocity"), arg("delay") = 500),
             "Drops the item at the position with the velocity; players can take it after the delay (ms).");
}

}  // namespace vd
