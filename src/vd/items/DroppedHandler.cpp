#include "vd/items/DroppedHandler.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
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

    const RenderComponent* render = entity->getRender().get();
    const Entry entry{entity,
                      dropped,
                      render ? &render->RenderComponent::getPosition() : nullptr,
                      render ? &render->getSprite().getTextureRect() : nullptr,
                      dropped->getStart(),
                      dropped->getDelay(),
                      false,
                      dropped->hasTarget()};
    auto [place, added] = m_dropped.insert_or_assign(entity, dropped);
    (void)place;
    if (added) {
        m_entries.push_back(entry);
    } else {
        // Dropped again while it still lay here: the new component counts.
        for (Entry& listed : m_entries) {
            if (listed.entity == entity) {
                listed = entry;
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
    bool leaving = false;
    // By index: collecting runs inventory callbacks, which may drop more items.
    for (std::size_t index = 0; index < m_entries.size(); ++index) {
        const Entry& listed = m_entries[index];
        if (!DroppedComponent::isReadyAt(listed.start, listed.delay, now)) {
            continue;
        }
        prefetchAhead(index, now);
        // Read through the list's own pointers until something may call out: holding them
        // would write two counts into every item's memory on every update.
        Entity& item = *listed.entity;
        // Destroyed by other means, unloaded with its region included: it is no longer
        // lying here, and what comes back with the region is a new entity.
        if (item.isDestroyed()) {
            m_entries[index].leaving = leaving = true;
            continue;
        }
        const RenderComponent* render = item.getRender().get();
        if (!render) {
            continue;
        }
        const Vector center = render->getCenter();
        if (!listed.targeted || !listed.component->hasTarget()) {
            boost::shared_ptr<ItemUser> player = getClosestCandidate(candidates, listed.entity, center, width);
            if (!player) {
                m_entries[index].targeted = false;
                continue;
            }
            listed.component->setTarget(player->getEntity()->getId());
            m_entries[index].targeted = true;
            if (boost::shared_ptr<PhysicsComponent> physics = item.getComponent<PhysicsComponent>()) {
                physics->setActive(false);
            }
        }
        const boost::shared_ptr<Entity> entity = listed.entity;
        const boost::shared_ptr<DroppedComponent> component = listed.component;
        boost::shared_ptr<Entity> target = entities->get(component->getTarget());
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
                    m_entries[index].leaving = leaving = true;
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

    if (!leaving) {
        return;
    }
    // Taken out of the list first: removing components below may drop items again.
    std::vector<Entry> left;
    auto stays = std::stable_partition(m_entries.begin(), m_entries.end(),
                                       [](const Entry& entry) { return !entry.leaving; });
    left.assign(std::make_move_iterator(stays), std::make_move_iterator(m_entries.end()));
    m_entries.erase(stays, m_entries.end());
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

void DroppedHandler::prefetchAhead(std::size_t index, std::uint64_t now) const
{
    // An item's test reads its entity and its render component. Once the items outgrow the
    // nearer caches, the update would wait on each in turn; asked for some items ahead, they
    // come in while earlier items are tested.
    constexpr std::size_t AHEAD = 16;
    if (index + AHEAD >= m_entries.size()) {
        return;
    }
    const Entry& ahead = m_entries[index + AHEAD];
    if (!DroppedComponent::isReadyAt(ahead.start, ahead.delay, now)) {
        return;
    }
    // The destroyed flag and the render component's address, which lie together.
    __builtin_prefetch(&ahead.entity->getRender());
    __builtin_prefetch(ahead.position);
    __builtin_prefetch(ahead.frame);
    if (ahead.targeted) {
        util::prefetchLines(ahead.component.get(), sizeof(DroppedComponent));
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
