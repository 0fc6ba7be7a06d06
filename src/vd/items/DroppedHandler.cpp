/*
 * Drops items into a realm, lets them fly to a player within reach and puts them into that
 * player's inventory. create turns an item into a world entity and lists it; update, on the host
 * only, picks the entries near players or in flight and moves or collects them. m_entries keeps
 * the order of dropping, while m_places maps an entity to its index there and its last known
 * centre, so both must change together. Callbacks may drop or destroy items midway, so entries are
 * only flagged as leaving until compact takes them out.
 */
#include "vd/items/DroppedHandler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/Sizes.h"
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
#include "vd/terrain/EntitySpatial.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Layer number of dropped items.
constexpr int DROPPED_LAYER = 10;

// One player shared by every handler, built at the first call. While it is empty, collect makes no
// sound.
DroppedHandler::SoundPlayer& soundPlayer()
{
    static DroppedHandler::SoundPlayer player;
    return player;
}

// Gives false for a null entity and for one without an item component, so a true result also
// proves that the entity exists. chooseEntity relies on that when it dereferences item.entity.
bool isUniqueItem(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<ItemComponent> item = entity ? entity->getComponent<ItemComponent>() : nullptr;
    return item && item->isUnique();
}

// One step towards the target stops on its coordinate rather than passing it.
float clampStep(float from, float to, float stepped)
{
    // Going from 10 to 12 with stepped at 15 gives 12, while stepped at 11 stays 11. Each axis is
    // clamped by itself, and with from equal to to, stepped comes back unchanged.
    if ((to < from && stepped < to) || (to > from && stepped > to)) {
        return to;
    }
    return stepped;
}

}  // namespace

// The realm is held weakly, so the handler does not keep it alive: each method that needs it locks
// it first and handles the case that it is gone.
DroppedHandler::DroppedHandler(boost::shared_ptr<GameManager> game, boost::weak_ptr<DroppedRealm> realm)
    : m_game(std::move(game))
    , m_realm(std::move(realm))
{
}

DroppedHandler::~DroppedHandler() = default;

// Hands back the player that was set before, so a caller can put it back when done.
DroppedHandler::SoundPlayer DroppedHandler::setSoundPlayer(SoundPlayer player)
{
    SoundPlayer previous = std::move(soundPlayer());
    soundPlayer() = std::move(player);
    return previous;
}

// Only a unique item that is not the content's shared entity is dropped as itself. The others get
// a new entity, because a content entity stands for the content as a whole and must not be moved
// into the world. Unique equipment goes through the equipment system, with a random number drawn
// for it.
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

// Prepares the entity, places it in the realm and then lists it for update. The returned entity is
// item.entity itself for a unique item with an entity of its own, otherwise a new one. The failure
// paths destroy only an entity made here, never the caller's.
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
    // The component is read back from the entity afterwards, since its absence is how a failure
    // shows here.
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
    // The old body leaves the physics system before its component is removed. A body from a
    // default definition replaces it below, so a dropped item does not keep the physics its
    // content gave it.
    if (boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>()) {
        m_game->getSubsystem<PhysicsSystem>()->remove(entity);
        entities->removeComponent(entity, physics);
    }
    if (boost::shared_ptr<AnimationComponent> animation = entity->getComponent<AnimationComponent>()) {
        animation->stop("");
    }
    entities->addComponent(entity, bp::object(PhysicsDefinition()));
    // Without a physics component the item is still dropped, only without velocity or friction.
    if (boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>()) {
        physics->setVelocity(velocity);
        physics->setFriction(Vector(0.2f, 0.f));
    }
    entity->setLayer(DROPPED_LAYER);
    // The position is set before the realm receives the entity, so it is added where it is meant
    // to lie.
    entity->setInitialPosition(position);
    realm->add(entity);

    // added is false when the entity was already in the map, which happens when the same unique
    // entity is dropped again before compact has removed it.
    auto [place, added] = m_dropped.insert_or_assign(entity, dropped);
    (void)place;
    const boost::shared_ptr<RenderComponent>& render = entity->getRender();
    RenderComponent::MoveListeners::Handle moved;
    if (render) {
        moved = render->addMoveListener(&DroppedHandler::handleMoved, this);
    }
    const Vector center = render ? render->getCenter() : Vector();
    Places::Slot* listed = m_places.find(entity.get());
    // The second test is needed because compact takes an entity out of m_places before it erases
    // it from m_dropped, and a callback may drop an item in between.
    if (added || listed == nullptr) {
        // The size before the push is the index the new entry is about to get: with three entries
        // listed, the new one has place 3.
        m_places.set(entity.get(), m_entries.size(), center);
        m_entries.push_back(Entry{entity, dropped,
                                  entity->getDestroyListeners().add(&DroppedHandler::handleDestroyed, this),
                                  render.get(), std::move(moved), dropped->getStart(), dropped->getDelay(), false,
                                  dropped->hasTarget()});
    } else {
        // Dropped again while it still lay here: the new component counts.
        listed->center = center;
        // The entry keeps its index and its destroy listener. Clearing leaving also cancels a
        // pending removal, for example when a unique item was collected and dropped again within
        // one update; otherwise compact would strip an item that lies in the world.
        Entry& entry = m_entries[listed->place];
        entry.render = render.get();
        entry.moved = std::move(moved);
        entry.component = dropped;
        entry.start = dropped->getStart();
        entry.delay = dropped->getDelay();
        entry.leaving = false;
        entry.targeted = dropped->hasTarget();
    }
    return entity;
}

// The order matters: mark the entries to visit, visit them, remember which are flying, then
// compact. The indices gathered in between hold only because new drops are appended and nothing is
// erased before compact.
void DroppedHandler::update(std::uint32_t frameTime)
{
    if (!NetworkManager::isHost()) {
        return;
    }
    boost::shared_ptr<DroppedRealm> realm = m_realm.lock();
    if (!realm) {
        return;
    }
    const float width = static_cast<float>(realm->getRealmSize().width);
    // Players do not move during the update: their bodies are looked up once.
    gatherCandidates(realm->getPlayers(), m_candidates);
    boost::shared_ptr<EntityManager> entities = m_game->getEntityManager();
    // The distance an item flies in this update grows with the frame time: 125 gives 125 / 62.5 *
    // 24 = 48.
    const float step = static_cast<float>(static_cast<double>(frameTime) / 62.5 * 24.0);
    // Read once, so that every item of this update is measured against the same moment.
    const std::uint64_t now = DroppedComponent::now();

    // Only items near a player can be taken, and flying ones go on wherever their player is.
    m_nearBits.assign((m_entries.size() + 63) / 64, 0);
    // The pointers in m_flying serve only as lookup keys. One that is no longer listed is passed
    // over by markListed.
    for (const Entity* flying : m_flying) {
        markListed(flying);
    }
    markNearby(*realm, width);
    // Once each, in the order of dropping.
    m_near.clear();
    for (std::size_t word = 0; word < m_nearBits.size(); ++word) {
        // bits & (bits - 1) clears the lowest set bit, so each turn yields the next marked index.
        // With only bits 1 and 3 set in word 1, the loop adds 65 and 67.
        for (std::uint64_t bits = m_nearBits[word]; bits != 0; bits &= bits - 1) {
            m_near.push_back(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        }
    }
    // Collecting runs inventory callbacks, which may drop more items: those wait for the
    // next update, and the list is read by index.
    for (std::size_t at = 0; at < m_near.size(); ++at) {
        updateItem(m_near[at], m_candidates, *entities, width, step, now);
    }
    // Has to run before compact, which renumbers the entries that m_near points at. Entities are
    // stored instead of indices so that the list still holds at the next update.
    m_flying.clear();
    for (const std::size_t index : m_near) {
        const Entry& entry = m_entries[index];
        if (entry.targeted && !entry.leaving) {
            m_flying.push_back(entry.entity.get());
        }
    }
    if (m_leaving) {
        compact(*realm, *entities);
    }
}

// Sets the bit of each listed item whose kept centre lies within REACH of a candidate. It pairs
// every candidate with the cells its reach touches, sorts the pairs by cell and then walks them
// one cell at a time. m_nearBits must already be sized for m_entries.
void DroppedHandler::markNearby(const DroppedRealm& realm, float width)
{
    const EntitySpatial* index = realm.getDroppedIndex();
    if (index == nullptr) {
        return;
    }
    // An item is filed under every cell its picture covers, its centre's among them. The
    // reach spans less than a cell, so the cells of its corners are all the cells it covers.
    static_assert(2 * REACH < static_cast<float>(Sizes::CHUNK));
    m_reaching.clear();
    for (std::size_t at = 0; at < m_candidates.size(); ++at) {
        const Vector& point = m_candidates[at].center;
        // Players with a NaN or infinite centre are left out before a cell key is computed from
        // it.
        if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
            continue;
        }
        const int corners[] = {index->getCellKey(point.x - REACH, point.y - REACH),
                               index->getCellKey(point.x + REACH, point.y - REACH),
                               index->getCellKey(point.x - REACH, point.y + REACH),
                               index->getCellKey(point.x + REACH, point.y + REACH)};
        for (auto key = std::begin(corners); key != std::end(corners); ++key) {
            // std::find returns the first equal key, so only the first occurrence passes. Corner
            // keys 7, 7, 8, 8 give one pair for 7 and one for 8.
            if (std::find(std::begin(corners), key, *key) == key) {
                m_reaching.emplace_back(*key, at);
            }
        }
    }
    // Players together share cells: each cell's items are looked up once, and tested
    // against the players whose reach covers it.
    std::sort(m_reaching.begin(), m_reaching.end());
    const EntitySpatial::Cells& cells = index->getCells();
    for (auto group = m_reaching.begin(); group != m_reaching.end();) {
        const int key = group->first;
        // The pairs are sorted by key, so the group of one cell ends at the first pair with
        // another key.
        const auto end = std::find_if(group, m_reaching.end(), [key](const auto& reach) { return reach.first != key; });
        const auto cell = cells.find(key);
        if (cell != cells.end()) {
            for (const boost::shared_ptr<Entity>& entity : cell->second) {
                const Places::Slot* listed = m_places.find(entity.get());
                // The realm's index may hold entities that this handler does not list; they have
                // no place to mark.
                if (listed == nullptr) {
                    continue;
                }
                // The kept centre: an item out of reach costs no read of its own memory.
                const auto reaches = [&](const auto& reach) {
                    return listed->center.getDistance(m_candidates[reach.second].center, width) <= REACH;
                };
                if (std::any_of(group, end, reaches)) {
                    // Place 70 is bit 6 of word 1. An item filed under several cells just sets the
                    // same bit again, so it is still visited once.
                    m_nearBits[listed->place / 64] |= std::uint64_t{1} << (listed->place % 64);
                }
            }
        }
        group = end;
    }
}

void DroppedHandler::markListed(const Entity* entity)
{
    if (const Places::Slot* listed = m_places.find(entity)) {
        m_nearBits[listed->place / 64] |= std::uint64_t{1} << (listed->place % 64);
    }
}

std::size_t DroppedHandler::Places::slotOf(const Entity* entity) const
{
    // Fibonacci hashing of the address: its low bits are the allocator's alignment.
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(entity));
    // The mask works as a modulo only because the table size is a power of two, which set keeps.
    // The table must not be empty here, as size - 1 would then wrap around.
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & (m_slots.size() - 1);
}

const DroppedHandler::Places::Slot* DroppedHandler::Places::find(const Entity* entity) const
{
    // A null entity marks a free slot: it is never listed.
    if (m_slots.empty() || entity == nullptr) {
        return nullptr;
    }
    // Probes one slot after another, wrapping at the end. It stops because set keeps at least half
    // of the slots free, so a free one is always met.
    for (std::size_t slot = slotOf(entity);; slot = (slot + 1) & (m_slots.size() - 1)) {
        if (m_slots[slot].entity == entity) {
            return &m_slots[slot];
        }
        if (m_slots[slot].entity == nullptr) {
            return nullptr;
        }
    }
}

DroppedHandler::Places::Slot* DroppedHandler::Places::find(const Entity* entity)
{
    // Dropping const is valid because this overload runs on a table that is not const itself.
    return const_cast<Slot*>(std::as_const(*this).find(entity));
}

// Adds the entity or overwrites its place and centre. It may move all slots, so a Slot pointer
// from an earlier find must not be used after it.
void DroppedHandler::Places::set(const Entity* entity, std::size_t place, const Vector& center)
{
    // Grows before the table is more than half full: 16 slots hold 8 entities, and the ninth call,
    // with 2 * 9 > 16, makes 32. Starting at 16 and doubling keeps the size a power of two.
    if (2 * (m_used + 1) > m_slots.size()) {
        std::vector<Slot> old(std::max<std::size_t>(16, 2 * m_slots.size()), Slot{nullptr, 0, Vector()});
        old.swap(m_slots);
        // The count starts over because the nested calls to set count each entity again. They
        // cannot grow the table further, since the new one has ample room.
        m_used = 0;
        for (const Slot& slot : old) {
            if (slot.entity != nullptr) {
                set(slot.entity, slot.place, slot.center);
            }
        }
    }
    std::size_t slot = slotOf(entity);
    while (m_slots[slot].entity != nullptr && m_slots[slot].entity != entity) {
        slot = (slot + 1) & (m_slots.size() - 1);
    }
    // Only a newly taken slot counts; overwriting a listed entity leaves m_used as it is.
    if (m_slots[slot].entity == nullptr) {
        ++m_used;
    }
    m_slots[slot] = Slot{entity, place, center};
}

// Keeps the slots allocated, so that filling the table again needs no growth.
void DroppedHandler::Places::clear()
{
    std::fill(m_slots.begin(), m_slots.end(), Slot{nullptr, 0, Vector()});
    m_used = 0;
}

// Removes the flagged entries in three steps: split them from the list, rebuild m_places for those
// that stay, then tidy up the entities that left. List and table agree again before the last step,
// where callbacks may run.
void DroppedHandler::compact(DroppedRealm& realm, EntityManager& entities)
{
    m_leaving = false;
    // Taken out of the list first: removing components below may drop or destroy items again.
    const auto isLeaving = [](const Entry& entry) { return entry.leaving; };
    // The stable variant keeps the remaining entries in the order of dropping.
    auto stays = std::stable_partition(m_entries.begin(), m_entries.end(), std::not_fn(isLeaving));
    std::vector<Entry> left(std::make_move_iterator(stays), std::make_move_iterator(m_entries.end()));
    m_entries.erase(stays, m_entries.end());
    for (Entry& entry : left) {
        entry.destroyed.release();
        entry.moved.release();
    }
    // An open table forgets by being filled anew; the centres go along.
    std::vector<Vector> centers;
    centers.reserve(m_entries.size());
    for (const Entry& entry : m_entries) {
        // Each entry has its slot in the table, so find cannot return null here. The centres are
        // copied first because clear wipes them.
        centers.push_back(m_places.find(entry.entity.get())->center);
    }
    m_places.clear();
    for (std::size_t index = 0; index < m_entries.size(); ++index) {
        // Later entries have moved up: if B leaves A, B, C, then C goes from place 2 to place 1.
        m_places.set(m_entries[index].entity.get(), index, centers[index]);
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
                entities.removeComponent(entity, physics);
            }
            if (boost::shared_ptr<DroppedComponent> dropped = entity->getComponent<DroppedComponent>()) {
                entities.removeComponent(entity, dropped);
            }
            realm.removeDropped(entity);
        }
    }
}

// Moves one item a step towards its target, after looking for a target if it has none. It ends
// with the item still flying, collected and flagged as leaving, or released to lie there again.
void DroppedHandler::updateItem(std::size_t index, const std::vector<Candidate>& candidates, EntityManager& entities,
                                float width, float step, std::uint64_t now)
{
    const Entry& listed = m_entries[index];
    // An entry may have been flagged earlier in the same update, for example by a callback that
    // destroyed its entity.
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
    boost::shared_ptr<ItemUser> player;
    // The entry's own flag is tested first, so an item that lies still costs no read of its
    // component. The component is asked as well because its target can be cleared from outside.
    if (!listed.targeted || !listed.component->hasTarget()) {
        player = getClosestCandidate(candidates, listed.entity, center, width);
        if (!player) {
            m_entries[index].targeted = false;
            return;
        }
    }
    // Held from here on, and the list read by index: switching physics off or collecting
    // runs scripts, which may drop items and move the list.
    const boost::shared_ptr<Entity> entity = listed.entity;
    const boost::shared_ptr<DroppedComponent> component = listed.component;
    if (player) {
        component->setTarget(player->getEntity()->getId());
        m_entries[index].targeted = true;
        // Physics is switched off for the flight, as the position is set directly below; release
        // switches it on again.
        if (boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>()) {
            physics->setActive(false);
        }
    }
    // The target is kept as an id and looked up at each update, so a player entity that is gone or
    // has no body simply leads to a release.
    boost::shared_ptr<Entity> target = entities.get(component->getTarget());
    boost::shared_ptr<PhysicsComponent> body = target ? target->getComponent<PhysicsComponent>() : nullptr;
    if (!body) {
        release(entity, component);
    } else {
        const Vector goal = body->getCenter();
        const float angle = center.getAngle(goal, width, false);
        Vector next(center.x + std::cos(angle) * step, center.y + std::sin(angle) * step);
        // With the centre at 100, the goal at 110 and a step of 24 straight along x, the raw 124
        // becomes 110, so the item does not overshoot.
        next.x = clampStep(center.x, goal.x, next.x);
        next.y = clampStep(center.y, goal.y, next.y);
        // -1 (too far, or no room) is below the collect distance too: whatever fits goes in
        // at once and the rest is released.
        if (getCollectDistance(target, entity, next) < COLLECT_DISTANCE) {
            // On false, collect has already released the item, and the entry stays listed with
            // what is left.
            if (collect(target, entity, component)) {
                m_entries[index].leaving = m_leaving = true;
            }
        } else {
            // Position and centre are different points, so the position is shifted by the distance
            // the centre travels and then looped to the realm's width.
            Vector position = entity->getPosition() + next - center;
            position.loop(width);
            entity->setPosition(position);
        }
    }
    // Released on any of the ways above, it searches again next time.
    m_entries[index].targeted = component->hasTarget();
}

// Only flags the entry, since the destruction may happen while update walks the list. An entity
// that compact has already taken out is not found and needs nothing.
void DroppedHandler::handleDestroyed(void* context, const boost::shared_ptr<Entity>& entity, bool)
{
    auto& handler = *static_cast<DroppedHandler*>(context);
    if (const Places::Slot* listed = handler.m_places.find(entity.get())) {
        handler.m_entries[listed->place].leaving = handler.m_leaving = true;
    }
}

// Keeps the stored centre current, so that markNearby can test distances without touching the
// item's render component.
void DroppedHandler::handleMoved(void* context, RenderComponent& render, const Rect&, const Rect&)
{
    auto& handler = *static_cast<DroppedHandler*>(context);
    Entity* entity = render.getParentPointer();
    Places::Slot* listed = handler.m_places.find(entity);
    // A component handed to another entity keeps its old subscription until that ends.
    if (listed == nullptr || handler.m_entries[listed->place].render != &render) {
        return;
    }
    RenderComponent* current = entity->getRender().get();
    if (current != &render) {
        // A script gave the item another picture: its moves keep the centre from now on.
        Entry& entry = handler.m_entries[listed->place];
        entry.render = current;
        entry.moved = current ? current->addMoveListener(&DroppedHandler::handleMoved, &handler)
                              : RenderComponent::MoveListeners::Handle();
    }
    // An item without a picture gets the zero vector, the same value create stores for it.
    listed->center = current ? current->getCenter() : Vector();
}

// Keeps only players that have an entity with both a body and an inventory, so later steps can use
// both without checking. The list is cleared first, which lets update reuse its memory.
void DroppedHandler::gatherCandidates(const PlayerList& players, std::vector<Candidate>& candidates)
{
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
}

// Does the same search as update for a given list of players, gathering its own candidates. Null
// means that the realm is gone or that nobody in reach has room.
boost::shared_ptr<ItemUser> DroppedHandler::getClosestPlayer(const PlayerList& players,
                                                           const boost::shared_ptr<Entity>& item,
                                                           const Vector& position) const
{
    boost::shared_ptr<DroppedRealm> realm = m_realm.lock();
    if (!realm) {
        return nullptr;
    }
    std::vector<Candidate> candidates;
    gatherCandidates(players, candidates);
    return getClosestCandidate(candidates, item, position, static_cast<float>(realm->getRealmSize().width));
}

boost::shared_ptr<ItemUser> DroppedHandler::getClosestCandidate(const std::vector<Candidate>& candidates,
                                                              const boost::shared_ptr<Entity>& item,
                                                              const Vector& position, float width) const
{
    boost::shared_ptr<ItemUser> closest;
    float best = std::numeric_limits<float>::max();
    // getCollectDistance over players whose bodies and inventories were looked up once.
    for (const Candidate& candidate : candidates) {
        const float distance = position.getDistance(candidate.center, width);
        // The comparison is strict, so of two players at the same distance the first in the list
        // wins. canAdd comes last and is asked only for a player who would be the new closest.
        if (distance <= REACH && distance < best && candidate.inventory->canAdd(item)) {
            best = distance;
            closest = candidate.player;
        }
    }
    return closest;
}

// Returns -1 when a component or the realm is missing, the player is out of reach or there is no
// room. Callers must tell this apart from a short distance themselves where it matters.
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

// Returns true only when the whole quantity went in, and the caller then flags the entry. On false
// the item is already released and keeps the rest.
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
        // Items that are not unique go in as the content's shared entity, so the dropped entity
        // can be destroyed afterwards.
        added = m_game->getEntityManager()->getContentEntity(item->getContent());
    }
    // add returns what did not fit: with 5 lying here and room for 3, the rest is 2 and the item
    // stays in the world with quantity 2.
    const std::uint32_t rest = inventory->add(added, component->getQuantity());
    component->setQuantity(rest);
    if (const SoundPlayer& play = soundPlayer()) {
        play(COLLECT_SOUND, 100);
    }
    if (rest != 0) {
        release(item, component);
        return false;
    }
    // A unique entity is now the inventory's item and must survive; compact later takes its world
    // components off.
    if (!unique) {
        item->destroy(false);
    }
    return true;
}

// Ends the flight: the target goes back to 0, meaning none, and the body is made active and awake
// so that physics moves the item again.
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
    // Scripts cannot construct a handler, only use one they are given. The delay of 500 applies
    // when a script leaves that argument out.
    bp::class_<DroppedHandler, boost::shared_ptr<DroppedHandler>, boost::noncopyable>("DroppedHandler", bp::no_init)
        .def("create", &scriptCreate,
             (arg("self"), arg("item"), arg("position"), arg("velocity"), arg("delay") = 500),
             "Drops the item at the position with the velocity; players can take it after the delay (ms).");
}

}  // namespace vd
