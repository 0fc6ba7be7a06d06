/*
 * Answers the item requests that clients send to the host: dropping, using, interacting,
 * equipping, splitting, and moving things between the cursor and bags, gear, reserves or the
 * toolbar. A handler first turns the network id into a player through sender, then reads its
 * fields, checks them and changes the host's state. The shared state is the player's grabbed item,
 * which remembers where its content came from so that it can be returned there, and the refusal
 * limiter, which records bad requests. Item use runs in stages: handleUse checks the request,
 * usedItem picks the item and holds back uses that come too fast, and applyUse carries out the
 * effects. Changes of the cursor are reported through the player's onGrabbedChange event.
 */
#include "vd/world/ItemCommunication.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <log4cplus/loglevel.h>

#include "vd/audio/AudioManager.h"
#include "vd/characters/CombatComponent.h"
#include "vd/characters/Player.h"
#include "vd/characters/ReservesComponent.h"
#include "vd/characters/Skill.h"
#include "vd/characters/Stat.h"
#include "vd/characters/StatsComponent.h"
#include "vd/characters/Talent.h"
#include "vd/characters/TalentsComponent.h"
#include "vd/core/GameManager.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/Sizes.h"
#include "vd/items/BagComponent.h"
#include "vd/items/DroppedHandler.h"
#include "vd/items/EquipmentComponent.h"
#include "vd/items/GearComponent.h"
#include "vd/items/GrabbedItem.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/items/ItemComponent.h"
#include "vd/items/ToolComponent.h"
#include "vd/items/ToolbarComponent.h"
#include "vd/items/WeaponComponent.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PlacementSystem.h"
#include "vd/render/AnimationComponent.h"
#include "vd/render/ModularRenderComponent.h"
#include "vd/render/PixelCheck.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/Substitution.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/world/PlacementHandler.h"
#include "vd/world/Realm.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"

namespace vd {

namespace {

// Besides drops from the cursor, useWeapon plays this for the plain swing of an item that has no
// use animation.
const char* const DROP_SOUND = "mods/core/audio/sfx/ui/drop.ogg";
// Passed along with what dropAt creates. Pieces that fall out of a harvested tile do not go
// through dropAt and pass 500 instead.
constexpr std::uint32_t DROP_DELAY = 1200;

// The one registrant whose handlers the server holds: a later world's replaces them.
const ItemCommunication* g_registrant = nullptr;

// The order matters: the constructor pairs entry i with entry i of its handler list, and the
// destructor walks the same ids to unregister them. A new id needs its handler at the same
// position there.
const std::uint8_t HANDLED[] = {ITEM_DROP_GRAB,      ITEM_USE,   ITEM_INTERACT,        ITEM_RETURN_GRAB,
                                ITEM_SWAP_WITH_GRAB, ITEM_SPLIT, ITEM_INVENTORY_EQUIP, ITEM_UNEQUIP,
                                INVENTORY_CLOSE,     TALENT_PURCHASE_SKILL};

// Accepts a null entity and then gives a null component, so callers can chain lookups and test
// just the last result.
template <class T> boost::shared_ptr<T> componentOf(const boost::shared_ptr<Entity>& entity)
{
    return entity ? entity->getComponent<T>() : boost::shared_ptr<T>();
}

// An item without an entity, or whose entity has no ItemComponent, counts as not unique and may
// stack.
bool isUnique(const Item& item)
{
    boost::shared_ptr<ItemComponent> component = componentOf<ItemComponent>(item.entity);
    return component && component->unique;
}

// Clears the origin (location, indexes, slot and reserve name) together with the item. Anything
// still needed from the cursor must be copied before this call.
void resetGrabbed(GrabbedItem& grabbed)
{
    grabbed = GrabbedItem();
}

// Stack the held item onto the slot item, or swap them when nothing moves. Unique items
// never stack onto each other.
void stackOrSwap(Item& slotItem, ToolItem& held)
{
    // The uniqueness tests come first because stackItems already moves units when it is called.
    // After a partial stack the remainder stays in held, and just a count of 0 clears its entity
    // and content.
    if (!isUnique(slotItem) && !isUnique(held) && stackItems(slotItem, held)) {
        if (held.quantity == 0) {
            held.entity.reset();
            held.content.reset();
        }
        return;
    }
    // The copy keeps the slot's old item while its fields are overwritten. The swap covers entity,
    // content and quantity but not a held talent or skill, so callers turn away a cursor that
    // carries a skill before they get here.
    Item previous = slotItem;
    slotItem.content = held.content;
    slotItem.entity = held.entity;
    slotItem.quantity = held.quantity;
    held.content = previous.content;
    held.entity = previous.entity;
    held.quantity = previous.quantity;
}

// Needed beside isWithinRows, which looks at y alone and would let an infinite or NaN x through.
bool isFinite(const Vector& position) { return std::isfinite(position.x) && std::isfinite(position.y); }

// A cursor held beyond the realm's top or bottom while a fast item is used points there:
// an honest client sends such targets.
bool isWithinRows(const Realm& realm, const Vector& position)
{
    // The upper bound is exclusive: with a height of 1600, y = 0 and y = 1599.5 pass while y =
    // 1600 does not.
    return position.y >= 0.0f && position.y < static_cast<float>(realm.getRealmSize().height);
}

// Expects a copy of the cursor taken before the change. Handlers that may end up changing nothing
// use this, whereas handleDropGrab and decrementGrabbed raise the event without comparing.
void announce(const boost::shared_ptr<Player>& player, const GrabbedItem& previous)
{
    if (player->grabbed != previous) {
        player->onGrabbedChange.invoke(player, previous, player->grabbed);
    }
}

}  // namespace

// The common entry of the handlers. A null result means the request is to be dropped without
// further reporting, as whatever had to be logged has been logged here.
boost::shared_ptr<Player> ItemCommunication::sender(const NetworkId& id)
{
    boost::shared_ptr<World> world = World::get();
    if (!world) {
        VD_WARN("Item request without a world from " << id.toString());
        return boost::shared_ptr<Player>();
    }
    // Tested before the player lookup, so a peer that is already cut off causes neither a search
    // nor another log record.
    if (m_refusals.isCutOff(id)) {
        return boost::shared_ptr<Player>();
    }
    boost::shared_ptr<Player> found = world->findPlayer(id);
    if (!found) {
        m_refusals.refuse(id, id.toString(), log4cplus::WARN_LOG_LEVEL, "Player does not exist: " + id.toString());
    }
    return found;
}

// For requests that are malformed or name things that do not exist. It leaves the limiter's
// default counting in place, unlike declined, and the message parts are joined into one record.
template <class... Parts> void ItemCommunication::refused(const Player& player, const Parts&... parts) const
{
    m_refusals.refuse(player.networkId, printable(player.info.name), log4cplus::WARN_LOG_LEVEL,
                      recordText("Item request of ", player.info.name, " refused: ", parts...));
}

// For requests that can fail because the world has moved on, such as a target now out of reach.
// Counts::No keeps them from counting against the peer. The text is the same as that of refused,
// so the log alone does not tell the two apart.
template <class... Parts> void ItemCommunication::declined(const Player& player, const Parts&... parts) const
{
    m_refusals.refuse(player.networkId, printable(player.info.name), log4cplus::WARN_LOG_LEVEL,
                      recordText("Item request of ", player.info.name, " refused: ", parts...),
                      RefusalLimiter::Counts::No);
}

// The limiter calls this through the callback set in the constructor. The server is held weakly,
// so once it is gone this does nothing.
void ItemCommunication::disconnect(const NetworkId& peer) const
{
    if (std::shared_ptr<Server> server = m_server.lock()) {
        server->disconnect(peer);
    }
}

// The network manager is fetched through m_game because the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so m_game has to be declared before
// m_network.
ItemCommunication::ItemCommunication(boost::shared_ptr<GameManager> game)
    : m_game(std::move(game)), m_network(m_game->getNetworkManager())
{
    // Only the host answers item requests. On any other role the constructor ends here and
    // registers nothing.
    if (!NetworkManager::isHost()) {
        return;
    }
    std::shared_ptr<Server> server = m_network->getServer();
    if (!server) {
        return;
    }
    using Handler = void (ItemCommunication::*)(const NetworkId&, DataStream&);
    // Must stay in step with HANDLED: position 3, for example, pairs ITEM_RETURN_GRAB with
    // handleReturnGrab.
    const Handler handlers[] = {&ItemCommunication::handleDropGrab,      &ItemCommunication::handleUse,
                                &ItemCommunication::handleInteract,      &ItemCommunication::handleReturnGrab,
                                &ItemCommunication::handleSwapWithGrab,  &ItemCommunication::handleSplit,
                                &ItemCommunication::handleInventoryEquip, &ItemCommunication::handleUnequip,
                                &ItemCommunication::handleInventoryClose, &ItemCommunication::handlePurchaseSkill};
    for (std::size_t i = 0; i < std::size(HANDLED); ++i) {
        Handler handler = handlers[i];
        // The lambda captures this as a raw pointer, so the handlers must not outlive the object.
        // The destructor removes them for that reason.
        server->registerHandler(HANDLED[i],
                                [this, handler](const NetworkId& from, DataStream& stream) { (this->*handler)(from, stream); });
    }
    // Remembers which server received the handlers, so that the destructor can tell whether the
    // current one is still the same.
    m_server = server;
    // Built here rather than in the initialiser list because it needs the id of a server that is
    // known to exist.
    m_refusals = RefusalLimiter([this](const NetworkId& peer) { disconnect(peer); }, server->getId());
    m_registered = true;
    g_registrant = this;
}

ItemCommunication::~ItemCommunication()
{
    // When a later instance has registered, the ids belong to its handlers, and unregistering them
    // here would leave the server deaf to item requests.
    if (!m_registered || g_registrant != this) {
        return;
    }
    g_registrant = nullptr;
    std::shared_ptr<Server> server = m_server.lock();
    // A role set up since then dropped the handlers with its old connection.
    if (server && server == m_network->getServer()) {
        for (std::uint8_t id : HANDLED) {
            server->unregister(id);
        }
    }
}

// Turns an entity id from the wire into an entity that the player may act on. A null result has
// already been recorded, so callers return without reporting it again. With needReach false the
// distance check is skipped, which handleInventoryClose relies on.
boost::shared_ptr<Entity> ItemCommunication::allowedEntity(const boost::shared_ptr<Player>& player, std::uint32_t id,
                                                           const char* field, bool needReach) const
{
    boost::shared_ptr<Entity> own = player->entity;
    boost::shared_ptr<Entity> named = m_game->getEntityManager()->get(id);
    if (!named || !own) {
        refused(*player, field, " names no entity");
        return boost::shared_ptr<Entity>();
    }
    // The player's own entity passes at once. Further down it would be turned away as a player,
    // since the world lookup would find the sender.
    if (named == own) {
        return named;
    }
    boost::shared_ptr<World> world = World::get();
    // Another player's bags, gear and reserves are out of bounds, however near that player stands.
    if (world && world->getPlayer(named)) {
        refused(*player, field, " names another player");
        return boost::shared_ptr<Entity>();
    }
    boost::shared_ptr<Realm> realm = own->realm();
    if (!realm || named->realm() != realm) {
        declined(*player, field, " lies in another realm");
        return boost::shared_ptr<Entity>();
    }
    if (needReach) {
        // A missing stats component or a missing reach stat counts as out of reach. The loop width
        // is passed so that the distance can be measured across the seam of the realm.
        boost::shared_ptr<StatsComponent> stats = own->getComponent<StatsComponent>();
        boost::shared_ptr<Stat> reach = stats ? stats->find("reach") : boost::shared_ptr<Stat>();
        const float distance = own->getPosition().getDistance(named->getPosition(), static_cast<float>(own->loopWidth()));
        // The limit itself is still within reach: a reach of 80 accepts a distance of 80 and
        // declines 80.5.
        if (!reach || reach->get() < distance) {
            declined(*player, field, " lies out of reach");
            return boost::shared_ptr<Entity>();
        }
    }
    return named;
}

// Creates the item in the world at the player but takes nothing away from the cursor or a bag, so
// the caller has to clear its own copy or the item would exist twice. Callers pass a negative
// number for a throw upwards.
void ItemCommunication::dropAt(const boost::shared_ptr<Player>& player, const Item& item, float upward) const
{
    boost::shared_ptr<Realm> realm = player->entity ? player->entity->realm() : boost::shared_ptr<Realm>();
    boost::shared_ptr<PhysicsComponent> physics = componentOf<PhysicsComponent>(player->entity);
    // A non-null realm also proves that the player has an entity, which the fallback to the
    // entity's position below depends on.
    if (!realm || !realm->getDropped()) {
        return;
    }
    const Vector at = physics ? physics->getCenter() : player->entity->getPosition();
    realm->getDropped()->create(item, at, Vector(0.0f, upward), DROP_DELAY);
}

// ---- simple requests ----

void ItemCommunication::handleDropGrab(const NetworkId& from, DataStream&)
{
    boost::shared_ptr<Player> player = sender(from);
    if (!player) {
        return;
    }
    // This is a reference into the cursor, not a copy, so the drop has to happen before the cursor
    // is reset further down.
    const ToolItem& held = player->grabbed.item;
    if (player->grabbed && held.isItem() && held.quantity > 0) {
        // Refused before anything changes: without a realm the held item stays on the cursor.
        if (!player->entity || !player->entity->realm()) {
            refused(*player, "the player has no realm to drop into");
            return;
        }
        dropAt(player, held, -10.0f);
        if (boost::shared_ptr<AudioManager> audio = m_game->getAudioManager()) {
            audio->play(DROP_SOUND, 100, false);
        }
    }
    // The copy lets listeners see what was held. The cursor is cleared in any case, so a held
    // skill simply vanishes from it without a drop, and the event is raised even if the cursor was
    // empty.
    GrabbedItem previous = player->grabbed;
    resetGrabbed(player->grabbed);
    player->onGrabbedChange.invoke(player, previous, player->grabbed);
}

void ItemCommunication::handleInteract(const NetworkId& from, DataStream& stream)
{
    boost::shared_ptr<Player> player = sender(from);
    if (!player) {
        return;
    }
    const Vector position = stream.readVector();
    boost::shared_ptr<Realm> realm = player->entity ? player->entity->realm() : boost::shared_ptr<Realm>();
    if (!realm) {
        refused(*player, "the player has no realm");
        return;
    }
    // An interaction is sent only for an entity under the cursor, which lies in the realm.
    if (!isFinite(position) || !isWithinRows(*realm, position)) {
        refused(*player, "position lies outside the realm");
        return;
    }
    // The client sends just a position; which entity it hits is decided here from the host's own
    // view of the realm. Hitting nothing is no error and goes unrecorded.
    boost::shared_ptr<Entity> target = realm->getInteracted(player, position);
    if (target) {
        auto events = target->getComponent<EventComponent>();
        if (events) {
            (*events)["interact"].invoke(player, target, position);
        }
    }
}

void ItemCommunication::handleReturnGrab(const NetworkId& from, DataStream&)
{
    if (boost::shared_ptr<Player> player = sender(from)) {
        returnGrabbedItem(player);
    }
}

// Puts the held item back where grabbed.location says it came from. If that place is gone or
// taken, the outcome depends on the origin: bag, gear and bag slot items stay on the cursor, while
// reserve items go to the inventory or the ground. It raises no onGrabbedChange itself; inside
// handleSwapWithGrab the closing announce covers the change.
void ItemCommunication::returnGrabbedItem(const boost::shared_ptr<Player>& player)
{
    GrabbedItem& grabbed = player->grabbed;
    // A copy, because grabbed is a reference and resetting it would empty the item as well.
    Item item = grabbed.item;
    switch (grabbed.location) {
    case GrabbedItem::BAG: {
        boost::shared_ptr<InventoryComponent> inventory = componentOf<InventoryComponent>(grabbed.entity);
        // The sign is tested before the cast, as an index of -1 would otherwise turn into
        // 4294967295.
        boost::shared_ptr<ItemBag> bag =
            inventory && grabbed.bagIndex >= 0 ? inventory->getBag(static_cast<std::uint32_t>(grabbed.bagIndex))
                                               : boost::shared_ptr<ItemBag>();
        if (!item.isItem() || item.quantity == 0) {
            resetGrabbed(grabbed);
            return;
        }
        // If the original slot is still free, the whole stack returns to exactly that slot and no
        // stacking is needed.
        if (bag && grabbed.index >= 0 && bag->isSlot(static_cast<std::uint32_t>(grabbed.index)) &&
            bag->isEmpty(static_cast<std::uint32_t>(grabbed.index))) {
            bag->set(static_cast<std::uint32_t>(grabbed.index), item);
            resetGrabbed(grabbed);
            return;
        }
        // What the bag cannot take goes on to the whole inventory, then stays on the cursor.
        std::uint32_t rest = item.quantity;
        // The add calls return what did not fit. With 30 held, a bag that takes 12 leaves 18; if
        // the inventory then takes 10, the last 8 stay on the cursor.
        if (bag && !bag->isFull() && bag->canAdd(item.entity)) {
            rest = bag->add(item.entity, rest);
        }
        if (rest > 0 && inventory && inventory->canAdd(item.entity)) {
            rest = inventory->add(item.entity, rest);
        }
        if (rest == 0) {
            resetGrabbed(grabbed);
        } else {
            // Only the count changes, so the cursor still knows its origin and a later return
            // tries the same slot again.
            grabbed.item.quantity = rest;
        }
        return;
    }
    case GrabbedItem::GEAR: {
        boost::shared_ptr<GearComponent> gear = componentOf<GearComponent>(player->entity);
        boost::shared_ptr<GearSlot> slot = gear ? gear->find(grabbed.slot) : boost::shared_ptr<GearSlot>();
        if (!item.isItem()) {
            resetGrabbed(grabbed);
            return;
        }
        // A slot that is missing or has been filled in the meantime leaves the item on the cursor,
        // with its origin intact.
        if (!slot || slot->item.isItem()) {
            return;
        }
        // What the gear hands back stays on the cursor.
        Item back = gear->equip(item, std::string());
        if (back.isItem() && back.quantity > 0) {
            // Copied field by field rather than reset, which keeps the location and slot name of
            // the cursor for the next return.
            grabbed.item.entity = back.entity;
            grabbed.item.content = back.content;
            grabbed.item.quantity = back.quantity;
        } else {
            resetGrabbed(grabbed);
        }
        return;
    }
    case GrabbedItem::BAGSLOT: {
        boost::shared_ptr<InventoryComponent> inventory = componentOf<InventoryComponent>(player->entity);
        // The index is checked against the capacity before exists and addBag see it. If a check
        // fails, the bag stays on the cursor.
        if (!item.isItem() || !inventory || grabbed.bagIndex < 0 ||
            static_cast<std::uint32_t>(grabbed.bagIndex) >= inventory->getCapacity()) {
            return;
        }
        const auto slot = static_cast<std::uint32_t>(grabbed.bagIndex);
        if (inventory->exists(slot)) {
            // Filled since: the bag stays on the cursor.
            return;
        }
        inventory->addBag(slot, item.entity);
        resetGrabbed(grabbed);
        return;
    }
    // These cursors hold references, not goods: swapToolbar copies an entry without emptying it,
    // and a skill remains in its talent. Clearing the cursor therefore loses nothing.
    case GrabbedItem::SKILL:
    case GrabbedItem::TOOLBAR:
        resetGrabbed(grabbed);
        return;
    case GrabbedItem::RESERVE: {
        // Looks at the entity the item was taken from, which need not be the player: reserves of
        // other entities can be opened as well.
        boost::shared_ptr<ReservesComponent> reserves = componentOf<ReservesComponent>(grabbed.entity);
        if (!reserves) {
            VD_WARN("Grabbed entity does not have reserve component");
            return;
        }
        if (!item.isItem() || item.quantity == 0) {
            resetGrabbed(grabbed);
            return;
        }
        // has is asked first, so get is called just for a reserve that exists under that name.
        boost::shared_ptr<ItemBag> bag = reserves->has(grabbed.reserve) ? reserves->get(grabbed.reserve)
                                                                         : boost::shared_ptr<ItemBag>();
        if (bag && grabbed.index >= 0 && bag->isSlot(static_cast<std::uint32_t>(grabbed.index)) &&
            bag->isEmpty(static_cast<std::uint32_t>(grabbed.index))) {
            bag->set(static_cast<std::uint32_t>(grabbed.index), item);
        } else {
            boost::shared_ptr<InventoryComponent> inventory = componentOf<InventoryComponent>(grabbed.entity);
            std::uint32_t rest = item.quantity;
            if (inventory && inventory->canAdd(item.entity)) {
                rest = inventory->add(item.entity, rest);
            }
            // Unlike a bag item, nothing stays on the cursor here. Of 20 held with room for 15 in
            // the inventory, the other 5 fall to the ground at the player, and the cursor is then
            // cleared.
            if (rest > 0) {
                Item dropped = item;
                dropped.quantity = rest;
                dropAt(player, dropped, -8.0f);
            }
        }
        resetGrabbed(grabbed);
        return;
    }
    default:
        return;
    }
}

// Moves an item from a bag straight into the gear slot that its own EquipmentComponent names,
// without touching the cursor. The client chooses just the bag slot.
void ItemCommunication::handleInventoryEquip(const NetworkId& from, DataStream& stream)
{
    boost::shared_ptr<Player> player = sender(from);
    if (!player) {
        return;
    }
    const std::uint32_t id = stream.readUint32();
    const std::uint32_t bagIndex = stream.readUint32();
    const std::uint32_t slotIndex = stream.readUint32();
    boost::shared_ptr<Entity> entity = allowedEntity(player, id, "entity id", true);
    if (!entity) {
        return;
    }
    // The inventory may belong to another entity within reach, such as a container, while the item
    // is put on by the sending player.
    boost::shared_ptr<InventoryComponent> inventory = entity->getComponent<InventoryComponent>();
    boost::shared_ptr<ItemBag> bag = inventory ? inventory->getBag(bagIndex) : boost::shared_ptr<ItemBag>();
    if (!bag) {
        refused(*player, "bag index ", bagIndex, " names no bag");
        return;
    }
    if (!bag->isSlot(slotIndex)) {
        refused(*player, "slot index ", slotIndex, " lies outside the bag");
        return;
    }
    // A copy: the bag keeps its item until the equip has succeeded, so a failed one leaves the bag
    // as it was.
    Item item = bag->get(slotIndex);
    boost::shared_ptr<EquipmentComponent> equipment = componentOf<EquipmentComponent>(item.entity);
    // Not an error: an item that cannot be worn is skipped without a record.
    if (!item.entity || !item.entity->has(std::string("equipment")) || !equipment) {
        return;
    }
    // The equip call works on the local copy, and what it leaves there is written into the same
    // bag slot, which is how a piece worn before ends up in the bag.
    if (player->equip(equipment->getSlot(), item)) {
        bag->set(slotIndex, item);
    }
}

// Takes a piece off and puts it into the bags. Whatever does not fit goes back into the gear slot,
// and what the slot hands back is dropped at the player.
void ItemCommunication::handleUnequip(const NetworkId& from, DataStream& stream)
{
    boost::shared_ptr<Player> player = sender(from);
    if (!player) {
        return;
    }
    const std::string slotName = stream.readString();
    boost::shared_ptr<InventoryComponent> inventory = componentOf<InventoryComponent>(player->entity);
    boost::shared_ptr<GearComponent> gear = componentOf<GearComponent>(player->entity);
    if (!inventory || !gear) {
        refused(*player, "the player has no inventory or gear");
        return;
    }
    boost::shared_ptr<GearSlot> slot = gear->find(slotName);
    if (!slot) {
        refused(*player, "gear slot '", slotName, "' does not exist");
        return;
    }
    // Tested before the gear is touched. A full inventory stops the request even if the piece
    // could have joined an existing stack.
    if (inventory->isFull() || (slot->item.isItem() && !inventory->canAdd(slot->item.entity))) {
        return;
    }
    Item item = gear->unequip(slotName);
    if (!item.isItem()) {
        return;
    }
    const std::uint32_t rest = inventory->add(item.entity, item.quantity);
    // Passing canAdd does not mean that the whole stack fits. Of 5 pieces taken off with room for
    // 3, the remaining 2 are equipped again.
    if (rest > 0) {
        // What the bags cannot hold goes back where it was rather than being lost.
        item.quantity = rest;
        Item left = gear->equip(item, slotName);
        if (left.isItem() && left.quantity > 0) {
            dropAt(player, left, -10.0f);
        }
    }
}

// Closing raises the same interact event on the entity as opening does, with a zero position in
// place of the cursor's.
void ItemCommunication::handleInventoryClose(const NetworkId& from, DataStream& stream)
{
    boost::shared_ptr<Player> player = sender(from);
    if (!player) {
        return;
    }
    const std::uint32_t id = stream.readUint32();
    // The message carries a second number that is not used here; it is read and discarded.
    stream.readUint32();
    // The reach check is off, so a container can still be closed after the player has walked away
    // from it. The checks for other players and other realms still apply.
    boost::shared_ptr<Entity> entity = allowedEntity(player, id, "entity id", false);
    if (!entity || !entity->has(std::string("inventory")) || !entity->has(std::string("event"))) {
        return;
    }
    auto events = entity->getComponent<EventComponent>();
    if (events && events->has("interact")) {
        (*events)["interact"].invoke(player, entity, Vector(0.0f, 0.0f));
    }
}

// Looks up the talent and the skill by name on the sender's own entity and buys the skill if the
// stored points cover its cost.
void ItemCommunication::handlePurchaseSkill(const NetworkId& from, DataStream& stream)
{
    boost::shared_ptr<Player> player = sender(from);
    if (!player) {
        return;
    }
    const std::string talentName = stream.readString();
    const std::string skillName = stream.readString();
    boost::shared_ptr<TalentsComponent> talents = componentOf<TalentsComponent>(player->entity);
    boost::shared_ptr<Talent> talent = talents && talents->has(talentName) ? talents->get(talentName)
                                                                           : boost::shared_ptr<Talent>();
    boost::shared_ptr<Skill> skill = talent && talent->has(skillName) ? talent->get(skillName)
                                                                      : boost::shared_ptr<Skill>();
    // A found skill implies a found talent, so this one test also covers the use of talent below.
    if (!skill) {
        refused(*player, "talent '", talentName, "' or skill '", skillName, "' is unknown");
        return;
    }
    const std::int32_t cost = skill->getCost();
    // A cost equal to the stored points is affordable: a cost of 3 passes with 3 stored and fails
    // with 2. A negative cost is turned away as well.
    if (cost >= 0 && cost <= talent->getStored()) {
        talent->purchaseSkill(player, skill);
        return;
    }
    // The player's view of its points may be behind the host's: no attack.
    m_refusals.refuse(player->networkId, printable(player->info.name), log4cplus::INFO_LOG_LEVEL,
                      recordText("Player ", player->info.name, " failed attempt to learn skill ", skillName),
                      RefusalLimiter::Counts::No);
}

// ---- the grabbed-item exchange ----

bool ItemCommunication::canSplitOnto(const boost::shared_ptr<Player>& player, const Item& slotItem) const
{
    // Tells whether one unit of slotItem may join the cursor. An empty cursor takes a unit of any
    // content; otherwise the contents must match, neither side may be unique, and the held stack
    // must be below its limit. Nothing is moved here.
    const ToolItem& held = player->grabbed.item;
    // A slot without content has nothing to split off.
    if (!slotItem.content) {
        return false;
    }
    // A skill on the cursor takes no unit.
    if (held.isSkill()) {
        return false;
    }
    if (held.isValid() && held.getContentId() != slotItem.getContentId()) {
        return false;
    }
    if (!held.entity) {
        return true;
    }
    if (isUnique(held) || isUnique(slotItem)) {
        return false;
    }
    // Strictly below, since one more unit is about to be added: with a limit of 50, a stack of 49
    // may grow and one of 50 may not.
    return held.quantity < getStackLimit(held.entity);
}

// Pays for one use out of the cursor. When the last unit goes, the origin is cleared too, so no
// empty stack with a location stays behind.
void ItemCommunication::decrementGrabbed(const boost::shared_ptr<Player>& player)
{
    GrabbedItem previous = player->grabbed;
    // Guards against counting down from 0, where an unsigned count would wrap round to a huge
    // stack.
    if (player->grabbed.item.quantity > 0) {
        --player->grabbed.item.quantity;
    }
    if (player->grabbed.item.quantity == 0) {
        resetGrabbed(player->grabbed);
    }
    player->onGrabbedChange.invoke(player, previous, player->grabbed);
}

// Handles a click on a slot: the first byte names the kind of slot and the matching swap function
// reads the remaining fields, which differ from kind to kind. An unknown kind reads nothing more.
void ItemCommunication::handleSwapWithGrab(const NetworkId& from, DataStream& stream)
{
    boost::shared_ptr<Player> player = sender(from);
    if (!player) {
        return;
    }
    // Taken before elapsed is cleared and before a toolbar reference is dropped, so that announce
    // compares against the cursor as the request found it.
    GrabbedItem previous = player->grabbed;
    player->grabbed.elapsed = 0;
    const std::uint8_t location = stream.readUint8();
    // A cursor filled from the toolbar refers to goods that still lie in the bags. Dropping it
    // before any other kind of slot is served keeps the reference from being put down as a second,
    // real stack.
    if (player->grabbed.location == GrabbedItem::TOOLBAR && location != GrabbedItem::TOOLBAR) {
        resetGrabbed(player->grabbed);
    }
    switch (location) {
    case GrabbedItem::BAG:
        swapBag(player, stream);
        break;
    case GrabbedItem::BAGSLOT:
        swapBagSlot(player, stream);
        break;
    case GrabbedItem::GEAR:
        swapGear(player, stream);
        break;
    case GrabbedItem::SKILL:
        swapSkill(player, stream);
        break;
    case GrabbedItem::TOOLBAR:
        swapToolbar(player, stream);
        break;
    case GrabbedItem::RESERVE:
        // False means that no slot was reached and the refusal has been recorded, so the handler
        // ends without announcing.
        if (!swapReserve(player, stream)) {
            return;
        }
        break;
    default:
        break;
    }
    announce(player, previous);
}

// The slot index selects one of three actions: 0 and above exchanges that slot with the cursor, -1
// puts the held stack into a bag of the player's own, and -2 moves the content of the named bag
// into the player's inventory. Other negative values are refused.
void ItemCommunication::swapBag(const boost::shared_ptr<Player>& player, DataStream& stream)
{
    const std::uint32_t id = stream.readUint32();
    const std::uint32_t bagIndex = stream.readUint32();
    // The number travels unsigned and its top values serve as the negative codes: 4294967295
    // becomes -1 and 4294967294 becomes -2.
    const auto slotIndex = static_cast<std::int32_t>(stream.readUint32());
    GrabbedItem& grabbed = player->grabbed;
    if (slotIndex >= 0) {
        boost::shared_ptr<Entity> entity = allowedEntity(player, id, "entity id", true);
        boost::shared_ptr<InventoryComponent> inventory = componentOf<InventoryComponent>(entity);
        boost::shared_ptr<ItemBag> bag = inventory ? inventory->getBag(bagIndex) : boost::shared_ptr<ItemBag>();
        // Must come before the bag test: allowedEntity has already recorded this failure, and
        // falling through would record a second refusal for the same request.
        if (!entity) {
            return;
        }
        if (!bag || !bag->isSlot(static_cast<std::uint32_t>(slotIndex))) {
            refused(*player, "bag ", bagIndex, " slot ", slotIndex, " does not exist");
            return;
        }
        // A skill on the cursor is no item to put down.
        if (grabbed.item.isSkill()) {
            return;
        }
        // Works on a copy of the slot, which is why the result has to be written back with set.
        Item slotItem = bag->get(static_cast<std::uint32_t>(slotIndex));
        stackOrSwap(slotItem, grabbed.item);
        bag->set(static_cast<std::uint32_t>(slotIndex), slotItem);
        // The cursor now remembers this slot as its origin, which returnGrabbedItem uses when the
        // item is sent back.
        grabbed.entity = entity;
        grabbed.bagIndex = static_cast<std::int32_t>(bagIndex);
        grabbed.index = slotIndex;
        grabbed.location = GrabbedItem::BAG;
        return;
    }
    // The -1 and -2 actions deliver into the sender's own inventory; for -1 the entity id in the
    // message is not looked at.
    boost::shared_ptr<InventoryComponent> own = componentOf<InventoryComponent>(player->entity);
    if (slotIndex == -1) {
        boost::shared_ptr<ItemBag> bag = own ? own->getBag(bagIndex) : boost::shared_ptr<ItemBag>();
        if (!bag) {
            refused(*player, "bag index ", bagIndex, " names no bag");
            return;
        }
        if (!grabbed.item.isItem() || grabbed.item.quantity == 0 || !bag->canAdd(grabbed.item.entity)) {
            return;
        }
        // add returns the part that did not fit, and that becomes the new held count. With 20 held
        // and room for 15, the cursor keeps 5.
        grabbed.item.quantity = bag->add(grabbed.item.entity, grabbed.item.quantity);
        if (grabbed.item.quantity == 0) {
            grabbed.item = ToolItem();
        }
        return;
    }
    if (slotIndex == -2) {
        boost::shared_ptr<Entity> entity = allowedEntity(player, id, "entity id", true);
        boost::shared_ptr<InventoryComponent> inventory = componentOf<InventoryComponent>(entity);
        boost::shared_ptr<ItemBag> bag = inventory ? inventory->getBag(bagIndex) : boost::shared_ptr<ItemBag>();
        if (!entity) {
            return;
        }
        if (!bag || !own) {
            refused(*player, "bag index ", bagIndex, " names no bag");
            return;
        }
        for (std::uint32_t i = 0; i < bag->size(); ++i) {
            Item slotItem = bag->get(i);
            // Stacks that the player's inventory cannot take are left where they are, and the loop
            // goes on to the next slot.
            if (!slotItem.isItem() || !own->canAdd(slotItem.entity)) {
                continue;
            }
            // Taking from a bag of the same inventory must not add what it removes.
            bag->set(i, Item());
            // Example: a slot holds 40 and the inventory has room for 25, so 15 come back and are
            // put into the slot again below.
            slotItem.quantity = own->add(slotItem.entity, slotItem.quantity);
            if (slotItem.quantity > 0) {
                // If the bag is part of the player's own inventory, the add above may have filled
                // this very slot. The remainder is then spread over the bag, and only what still
                // finds no room is dropped.
                if (bag->isEmpty(i)) {
                    bag->set(i, slotItem);
                } else if (std::uint32_t rest = bag->add(slotItem.entity, slotItem.quantity); rest > 0) {
                    slotItem.quantity = rest;
                    dropAt(player, slotItem, -8.0f);
                }
            }
        }
        return;
    }
    refused(*player, "slot index ", slotIndex, " is no slot");
}

// Works on the places that hold the bags themselves, in the player's own inventory. An occupied
// place lets its bag be picked up; a free one takes the bag on the cursor.
void ItemCommunication::swapBagSlot(const boost::shared_ptr<Player>& player, DataStream& stream)
{
    const std::uint32_t number = stream.readUint32();
    boost::shared_ptr<InventoryComponent> inventory = componentOf<InventoryComponent>(player->entity);
    if (!inventory || number >= inventory->getCapacity()) {
        refused(*player, "bag slot ", number, " does not exist");
        return;
    }
    GrabbedItem& grabbed = player->grabbed;
    if (inventory->exists(number)) {
        // A bag can be lifted just when it is empty, is not the last one and nothing is held. With
        // two bags one may go; the remaining one stays.
        if (!inventory->isEmpty(number) || inventory->getBagCount() <= 1 || grabbed) {
            return;
        }
        boost::shared_ptr<Entity> bagEntity = inventory->getBag(number)->getEntity();
        if (!bagEntity) {
            return;
        }
        // The cursor takes hold of the bag's entity before removeBag lets go of it. The location
        // and bagIndex set here are what returnGrabbedItem needs to put the bag back.
        grabbed.item.entity = bagEntity;
        grabbed.item.content = bagEntity->getContent();
        grabbed.item.quantity = 1;
        grabbed.location = GrabbedItem::BAGSLOT;
        grabbed.bagIndex = static_cast<std::int32_t>(number);
        inventory->removeBag(number);
        return;
    }
    if (!grabbed || !grabbed.item.isItem() || grabbed.item.quantity == 0) {
        return;
    }
    boost::shared_ptr<BagComponent> bagComponent = componentOf<BagComponent>(grabbed.item.entity);
    // The held item must be a bag that may be carried. Anything else stays on the cursor without a
    // record.
    if (!bagComponent || !grabbed.item.entity->has(std::string("bag")) || !bagComponent->canCarry) {
        return;
    }
    inventory->addBag(number, grabbed.item.entity);
    // One unit of the stack becomes the bag in this place. The cursor is reset just when that was
    // the last one, so of 3 held bags 2 remain.
    if (--grabbed.item.quantity == 0) {
        resetGrabbed(grabbed);
    }
}

// Exchanges the cursor with a slot of the sender's own gear. The message names an entity, but any
// other than the player's is refused.
void ItemCommunication::swapGear(const boost::shared_ptr<Player>& player, DataStream& stream)
{
    const std::uint32_t id = stream.readUint32();
    const std::string slotName = stream.readString();
    boost::shared_ptr<Entity> entity = allowedEntity(player, id, "entity id", true);
    if (!entity) {
        return;
    }
    // Gear is only ever the sender's own.
    if (entity != player->entity) {
        refused(*player, "gear of another entity");
        return;
    }
    boost::shared_ptr<GearComponent> gear = componentOf<GearComponent>(player->entity);
    if (!gear || !gear->find(slotName)) {
        refused(*player, "gear slot '", slotName, "' does not exist");
        return;
    }
    GrabbedItem& grabbed = player->grabbed;
    if (grabbed.item.isSkill()) {
        return;
    }
    // The origin is noted before the equip, so that a piece taken off knows which slot to return
    // to.
    grabbed.entity = player->entity;
    grabbed.slot = slotName;
    Item item = grabbed.item;
    // The equip call works on a copy, and the cursor takes over what is left in it, such as the
    // piece worn before. If the equip fails, the held item stays as it was.
    if (player->equip(slotName, item)) {
        grabbed.item.entity = item.entity;
        grabbed.item.content = item.content;
        // If nothing came back, the count is forced to 0, so an empty cursor does not carry a
        // leftover number.
        grabbed.item.quantity = item.isItem() ? item.quantity : 0;
    }
    grabbed.location = GrabbedItem::GEAR;
}

// Picks up a skill from the player's talents, for instance to place it on the toolbar. Unknown
// names and skills that are not active are ignored without a record.
void ItemCommunication::swapSkill(const boost::shared_ptr<Player>& player, DataStream& stream)
{
    const std::string talentName = stream.readString();
    const std::string skillName = stream.readString();
    boost::shared_ptr<TalentsComponent> talents = componentOf<TalentsComponent>(player->entity);
    if (!talents || !talents->has(talentName)) {
        return;
    }
    boost::shared_ptr<Talent> talent = talents->get(talentName);
    if (!talent || !talent->has(skillName)) {
        return;
    }
    boost::shared_ptr<Skill> skill = talent->get(skillName);
    if (!skill || skill->getType() != SkillType::Active) {
        return;
    }
    // An item on the cursor goes home first rather than being reset away with the skill.
    if (player->grabbed.item.isItem() && player->grabbed.item.quantity > 0) {
        returnGrabbedItem(player);
        // Checked again because the return can leave all or part of the stack on the cursor. Going
        // on would overwrite it with the skill, and the item would be lost.
        if (player->grabbed.item.isItem() && player->grabbed.item.quantity > 0) {
            declined(*player, "the held item has no place to go back to");
            return;
        }
    }
    player->grabbed.item = ToolItem(talent, skill);
    player->grabbed.location = GrabbedItem::SKILL;
}

// Toolbar entries are references to items or skills, so this changes what an entry points to and
// moves no goods. Depending on the message and the cursor it clears an entry, fills it from the
// cursor or copies it onto the cursor.
void ItemCommunication::swapToolbar(const boost::shared_ptr<Player>& player, DataStream& stream)
{
    boost::shared_ptr<ToolbarComponent> toolbar = componentOf<ToolbarComponent>(player->entity);
    const std::uint16_t index = stream.readUint16();
    const std::uint8_t side = stream.readUint8();
    const bool clear = stream.readBool();
    if (!toolbar || !toolbar->isIndex(index)) {
        refused(*player, "toolbar entry ", index, " does not exist");
        return;
    }
    // Checked before the cast, as a byte beyond the last side would give a Tool::Slot value that
    // names no side of the entry.
    if (side > Tool::RIGHT) {
        refused(*player, "toolbar side ", unsigned(side), " does not exist");
        return;
    }
    const auto slot = static_cast<Tool::Slot>(side);
    GrabbedItem& grabbed = player->grabbed;
    // Clearing concerns just the entry; whatever is on the cursor stays there.
    if (clear) {
        toolbar->set(index, slot, ToolItem());
        return;
    }
    // The entry is written first because the return below may reset the cursor. The goods
    // themselves go back to where they came from, and the toolbar keeps a reference.
    if (grabbed) {
        toolbar->set(index, slot, grabbed.item);
        returnGrabbedItem(player);
        return;
    }
    // The reset removes traces of an earlier origin, after which just the reference is filled in.
    // The quantity is not copied, since no pieces leave the bags.
    ToolItem reference = toolbar->get(index, slot);
    resetGrabbed(grabbed);
    if (reference.isItem()) {
        grabbed.item.entity = reference.entity;
        grabbed.item.content = reference.content;
    } else if (reference.isSkill()) {
        grabbed.item.talent = reference.talent;
        grabbed.item.skill = reference.skill;
    }
    // This mark tells later requests that the cursor holds a mere reference: handleSwapWithGrab
    // and handleSplit drop it when another kind of slot is clicked.
    grabbed.location = GrabbedItem::TOOLBAR;
}

// Exchanges the cursor with a slot of a named reserve, which may belong to another entity within
// reach. It returns false when the entity or the slot was refused, and true otherwise, even if a
// held skill means that nothing is done.
bool ItemCommunication::swapReserve(const boost::shared_ptr<Player>& player, DataStream& stream)
{
    const std::uint32_t id = stream.readUint32();
    const std::string name = stream.readString();
    const std::uint8_t index = stream.readUint8();
    boost::shared_ptr<Entity> entity = allowedEntity(player, id, "entity id", true);
    if (!entity) {
        return false;
    }
    GrabbedItem& grabbed = player->grabbed;
    if (grabbed.item.isSkill()) {
        return true;
    }
    boost::shared_ptr<ReservesComponent> reserves = entity->getComponent<ReservesComponent>();
    boost::shared_ptr<ItemBag> bag = reserves && reserves->has(name) ? reserves->get(name) : boost::shared_ptr<ItemBag>();
    if (!bag || index >= bag->size()) {
        m_refusals.refuse(player->networkId, printable(player->info.name), log4cplus::WARN_LOG_LEVEL,
                          recordText("Invalid GrabbedItem::RESERVE with ", name, " at ", static_cast<int>(index)));
        return false;
    }
    grabbed.entity = entity;
    grabbed.bagIndex = 0;
    // The reserve name and the index together are the origin that returnGrabbedItem reads for this
    // location.
    grabbed.reserve = name;
    grabbed.index = index;
    Item slotItem = bag->get(index);
    stackOrSwap(slotItem, grabbed.item);
    bag->set(index, slotItem);
    grabbed.location = GrabbedItem::RESERVE;
    return true;
}

// Takes one unit at a time from a bag, gear or reserve slot onto the cursor. Other kinds of slot
// fall through to the default and change nothing here, except that a toolbar reference on the
// cursor may be dropped first.
void ItemCommunication::handleSplit(const NetworkId& from, DataStream& stream)
{
    boost::shared_ptr<Player> player = sender(from);
    if (!player) {
        return;
    }
    GrabbedItem previous = player->grabbed;
    const std::uint8_t location = stream.readUint8();
    if (player->grabbed.location == GrabbedItem::TOOLBAR && location != GrabbedItem::TOOLBAR) {
        resetGrabbed(player->grabbed);
    }
    switch (location) {
    case GrabbedItem::BAG:
        splitBag(player, stream);
        break;
    case GrabbedItem::GEAR:
        splitGear(player, stream);
        break;
    case GrabbedItem::RESERVE:
        if (!splitReserve(player, stream)) {
            return;
        }
        break;
    default:
        break;
    }
    announce(player, previous);
}

namespace {

// One unit of the slot item onto the cursor.
void moveUnit(Item& slotItem, ToolItem& held)
{
    // Needs a slot with at least one unit, which the callers check. From 5 in the slot and 2 held
    // it makes 4 and 3.
    --slotItem.quantity;
    ++held.quantity;
    held.content = slotItem.content;
    held.entity = slotItem.entity;
    // Comes last because the slot's content and entity have to be copied to the cursor before the
    // slot is cleared.
    if (slotItem.quantity == 0) {
        slotItem = Item();
    }
}

}  // namespace

// Here the slot index stays unsigned: the negative codes of swapBag do not exist, and such values
// fail isSlot.
void ItemCommunication::splitBag(const boost::shared_ptr<Player>& player, DataStream& stream)
{
    const std::uint32_t id = stream.readUint32();
    const std::uint32_t bagIndex = stream.readUint32();
    const std::uint32_t slotIndex = stream.readUint32();
    boost::shared_ptr<Entity> entity = allowedEntity(player, id, "entity id", true);
    if (!entity) {
        return;
    }
    boost::shared_ptr<InventoryComponent> inventory = entity->getComponent<InventoryComponent>();
    boost::shared_ptr<ItemBag> bag = inventory ? inventory->getBag(bagIndex) : boost::shared_ptr<ItemBag>();
    if (!bag || !bag->isSlot(slotIndex)) {
        refused(*player, "bag ", bagIndex, " slot ", slotIndex, " does not exist");
        return;
    }
    GrabbedItem& grabbed = player->grabbed;
    // The origin moves to this slot even if no unit can be taken, for example because the held
    // stack is full.
    grabbed.entity = entity;
    grabbed.bagIndex = static_cast<std::int32_t>(bagIndex);
    grabbed.index = static_cast<std::int32_t>(slotIndex);
    Item slotItem = bag->get(slotIndex);
    if (slotItem.quantity > 0 && canSplitOnto(player, slotItem)) {
        moveUnit(slotItem, grabbed.item);
        bag->set(slotIndex, slotItem);
    }
    grabbed.location = GrabbedItem::BAG;
}

// The gear counterpart of splitBag, limited to the sender's own gear. The unit is removed through
// the component's consume rather than by writing the slot back.
void ItemCommunication::splitGear(const boost::shared_ptr<Player>& player, DataStream& stream)
{
    const std::uint32_t id = stream.readUint32();
    const std::string slotName = stream.readString();
    boost::shared_ptr<Entity> entity = allowedEntity(player, id, "entity id", true);
    if (!entity) {
        return;
    }
    if (entity != player->entity) {
        refused(*player, "gear of another entity");
        return;
    }
    boost::shared_ptr<GearComponent> gear = componentOf<GearComponent>(player->entity);
    boost::shared_ptr<GearSlot> slot = gear ? gear->find(slotName) : boost::shared_ptr<GearSlot>();
    if (!slot) {
        refused(*player, "gear slot '", slotName, "' does not exist");
        return;
    }
    GrabbedItem& grabbed = player->grabbed;
    grabbed.entity = player->entity;
    grabbed.slot = slotName;
    // A copy, since consume may empty the slot and the content and entity are still needed for the
    // cursor afterwards.
    Item slotItem = slot->item;
    // The order matters: canSplitOnto only looks, while consume already takes the unit. The cursor
    // grows just when consume reports 0.
    if (canSplitOnto(player, slotItem) && gear->consume(slotName, 1) == 0) {
        ++grabbed.item.quantity;
        grabbed.item.content = slotItem.content;
        grabbed.item.entity = slotItem.entity;
    }
    grabbed.location = GrabbedItem::GEAR;
}

// Works like splitBag on a slot of a named reserve. The result tells handleSplit whether there is
// a change to announce.
bool ItemCommunication::splitReserve(const boost::shared_ptr<Player>& player, DataStream& stream)
{
    const std::uint32_t id = stream.readUint32();
    const std::string name = stream.readString();
    const std::uint8_t index = stream.readUint8();
    boost::shared_ptr<Entity> entity = allowedEntity(player, id, "entity id", true);
    if (!entity) {
        return false;
    }
    boost::shared_ptr<ReservesComponent> reserves = entity->getComponent<ReservesComponent>();
    boost::shared_ptr<ItemBag> bag = reserves && reserves->has(name) ? reserves->get(name) : boost::shared_ptr<ItemBag>();
    if (!bag || index >= bag->size()) {
        m_refusals.refuse(player->networkId, printable(player->info.name), log4cplus::WARN_LOG_LEVEL,
                          recordText("Invalid GrabbedItem::RESERVE with ", name, " at ", static_cast<int>(index)));
        return false;
    }
    GrabbedItem& grabbed = player->grabbed;
    grabbed.entity = entity;
    grabbed.bagIndex = 0;
    grabbed.reserve = name;
    grabbed.index = index;
    Item slotItem = bag->get(index);
    if (slotItem.quantity > 0 && canSplitOnto(player, slotItem)) {
        moveUnit(slotItem, grabbed.item);
        bag->set(index, slotItem);
    }
    grabbed.location = GrabbedItem::RESERVE;
    return true;
}

// ---- item use ----

void ItemCommunication::useWeapon(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Entity>& itemEntity,
                                  const Vector& target, std::uint16_t index, std::int32_t side, const ToolItem& item)
{
    // Works out how long the use takes, calls the weapon's script, starts the player's use timer
    // and then plays an animation. Items that are not usable skip the timing part but may still be
    // swung.
    boost::shared_ptr<Entity> entity = player->entity;
    boost::shared_ptr<ItemComponent> itemComponent = componentOf<ItemComponent>(itemEntity);
    if (!entity || !itemComponent) {
        return;
    }
    // The use time is unsigned, so it is capped before the cast; a larger value would otherwise
    // turn negative.
    std::int32_t time = static_cast<std::int32_t>(std::min<std::uint32_t>(itemComponent->getUseTime(), INT32_MAX));
    const bool usable = itemComponent->isUsable();
    if (usable) {
        boost::shared_ptr<EventComponent> events = entity->getComponent<EventComponent>();
        // Listeners on the player's entity may replace the time through arg.final. A result that
        // is not a number is ignored, and one below 1 is raised to 1.
        if (events && events->has("use_delay")) {
            EventArg arg{boost::python::object(time)};
            (*events)["use_delay"].invoke(itemEntity, arg);
            boost::python::extract<double> final(arg.final);
            if (final.check()) {
                time = std::max<std::int32_t>(1, detail::truncateTo<std::int32_t>(final()));
            }
        }
        if (boost::shared_ptr<WeaponComponent> weapon = componentOf<WeaponComponent>(itemEntity)) {
            boost::shared_ptr<StatsComponent> stats = entity->getComponent<StatsComponent>();
            if (stats && stats->has("SPD")) {
                const double speed = stats->find("SPD")->get();
                // SPD acts as a percentage off the time. With a time of 500 and SPD 20 the change
                // is -100, giving 400; SPD -50 gives 750. SPD 150 would give -250, which the next
                // line raises to 1. This applies to weapons only.
                const double change = std::trunc(speed * time / -100.0);
                time = static_cast<std::int32_t>(std::max(1.0, std::min<double>(INT32_MAX, time + change)));
            }
            // A failing script is logged and goes no further, so the timer and the animation below
            // still run.
            try {
                weapon->onUse.invoke(player, itemEntity, target, time, index, side);
            } catch (const boost::python::error_already_set&) {
                VD_WARN("Error while using weapon: " << getPythonError());
            }
        }
        // applyUse reads the total of this timer afterwards to pace the player's next use, so it
        // must be set before this method returns.
        player->useTimer.reset(std::max(time, 0));
    }
    boost::shared_ptr<AnimationComponent> animation = entity->getComponent<AnimationComponent>();
    auto modular = boost::dynamic_pointer_cast<ModularRenderComponent>(entity->getRender());
    // A swing that is still running is not started over.
    if (!animation || animation->isPlaying("swing", "arm_front")) {
        return;
    }
    if (usable && itemComponent->hasUse()) {
        if (modular) {
            modular->changeSprite(itemComponent->getUse());
        }
        animation->play(itemComponent->useAnimation, itemComponent->useGroup, false);
        // Fits the animation to the computed time, so that a faster use also looks faster.
        animation->scale(static_cast<std::uint32_t>(std::max(time, 0)), itemComponent->useGroup, true);
        return;
    }
    // Items without a use animation of their own are swung with their world icon in hand, provided
    // that they carry one of these two components.
    if (itemEntity->has(std::uint16_t(22)) || itemEntity->has(std::uint16_t(28))) {
        boost::shared_ptr<RenderComponent> icon = itemEntity->getRender();
        if (modular && icon) {
            modular->changeSprite(Substitution("item", icon->getWorldIconPath(), Vector(0.0f, 0.0f)));
        }
        animation->play("swing", "arm_front", false);
        if (boost::shared_ptr<AudioManager> audio = m_game->getAudioManager()) {
            audio->playAt(DROP_SOUND, target, 100, false);
        }
    }
    (void)item;
}

// Despite its name this deals with skills alone and returns false for anything else. The script
// hooks are asked in turn, and onUse runs just when none of them objects.
bool ItemCommunication::useItem(const boost::shared_ptr<Player>& player, const Vector& target, const ToolItem& item,
                                std::uint16_t index, std::int32_t side, const Tool& entry)
{
    boost::shared_ptr<CombatComponent> combat = componentOf<CombatComponent>(player->entity);
    if (!item.isSkill() || (combat && combat->hasCooldown(item.getCooldown()))) {
        return false;
    }
    // Toolbar entries hold the player's own skills.
    const boost::shared_ptr<Skill> skill = boost::dynamic_pointer_cast<Skill>(item.skill);
    // A failed cast counts as level 0, so the test below turns away skills that are missing as
    // well as those at level 0, and skill can be used freely after it.
    const std::int32_t level = skill ? skill->getLevel() : 0;
    if (level == 0) {
        return false;
    }
    // None means that the skill sets no condition. This hook is asked without the target; isUsable
    // below gets it as well.
    if (!skill->isAvailable.is_none() &&
        !boost::python::extract<bool>(skill->isAvailable(player, level, index, side, entry))()) {
        return false;
    }
    bool usable = true;
    if (!skill->isUsable.is_none()) {
        usable = boost::python::extract<bool>(skill->isUsable(player, level, target, index, side, entry))();
    }
    if (usable) {
        skill->onUse.invoke(player, level, target, index, side, entry);
    }
    return usable;
}

// Only checks whether the tile may go to the target and changes nothing; applyUse sets the tile
// when this returns true.
bool ItemCommunication::placeItem(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Entity>& itemEntity,
                                  const boost::shared_ptr<LayerManager>& layers, LayerType layer, const Vector& target)
{
    boost::shared_ptr<TileComponent> tile = componentOf<TileComponent>(itemEntity);
    boost::shared_ptr<StatsComponent> stats = componentOf<StatsComponent>(player->entity);
    boost::shared_ptr<Stat> pickup = stats ? stats->find("pickup") : boost::shared_ptr<Stat>();
    if (!tile || !pickup || !layers) {
        return false;
    }
    boost::shared_ptr<TileLayer> tiles = layers->getTileLayer(layer);
    const TilePosition position = tiles->getTilePosition(target);
    if (!position.isValid) {
        return false;
    }
    // The distance has to be truly smaller: with a pickup of 64, a tile at exactly 64 is too far.
    // Written as a negated comparison, it also turns away a NaN.
    if (!(pickup->get() > layers->distanceFromTile(player->entity, target))) {
        return false;
    }
    // An occupied position is still acceptable if the tile there may be replaced.
    if (!tiles->isEmpty(position)) {
        boost::shared_ptr<TileComponent> present = tiles->getTileComponent(position);
        if (!present || !present->isReplaceable()) {
            return false;
        }
    }
    boost::python::object hook = tile->canPlace();
    if (!hook.is_none()) {
        try {
            if (!boost::python::extract<bool>(hook(player, itemEntity, tiles, position))()) {
                return false;
            }
        } catch (const boost::python::error_already_set&) {
            VD_WARN("Error during custom tile placement: " << getPythonError());
        }
    }
    bool supported = false;
    // A tile cannot hang in the air: one of its four direct neighbours in the same layer must be
    // solid. Diagonal ones do not count.
    for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
        const TilePosition neighbour = position.getNeighbor(dx, dy);
        if (neighbour.isValid && tiles->isSolid(neighbour)) {
            supported = true;
            break;
        }
    }
    // A wall tile has a second way to be held: a ground tile at the same position.
    if (!supported && layer == LayerType::Wall) {
        boost::shared_ptr<TileLayer> ground = layers->getTileLayer(LayerType::Ground);
        supported = ground && !ground->isEmpty(position);
    }
    if (!supported) {
        return false;
    }
    // Ground tiles must not be set into something standing there. Wall tiles skip this check.
    if (layer == LayerType::Ground) {
        const TileVector world = position.getWorld();
        // Tiles are 16 units wide and high, so tile (3, 5) covers the area from (48, 80) to (64,
        // 96).
        const Rect area(static_cast<float>(world.x) * 16.0f, static_cast<float>(world.y) * 16.0f, 16.0f, 16.0f);
        const auto loopWidth = static_cast<int>(layers->getRealmSize()->width);
        for (LayerType type : {LayerType::Back, LayerType::Item, LayerType::Active}) {
            boost::shared_ptr<EntityLayer> entities = layers->getEntityLayer(type);
            if (!entities) {
                continue;
            }
            for (const boost::shared_ptr<Entity>& other : entities->getNearby(area)) {
                // Entities with physics are compared by their body over the whole tile. Others are
                // tested by their pixels, at the one-unit square in the tile's upper left corner.
                if (other->has(std::string("physics"))) {
                    boost::shared_ptr<PhysicsComponent> physics = other->getComponent<PhysicsComponent>();
                    if (physics && area.intersects(physics->getWorldBody())) {
                        return false;
                    }
                } else if (PixelCheck::contains(other->getRender(), Rect(area.left, area.top, 1.0f, 1.0f),
                                                loopWidth)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Lets a tool work on what lies at the target. The tool decides whether it hits an entity or a
// tile; an entity is damaged or told through its harvest event, while a tile is damaged and, once
// broken, drops its content.
void ItemCommunication::harvest(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Realm>& realm,
                                const boost::shared_ptr<Entity>& itemEntity, const ToolItem& item,
                                const Vector& target, LayerType layer)
{
    boost::shared_ptr<ToolComponent> tool = itemEntity->getComponent<ToolComponent>();
    boost::shared_ptr<LayerManager> layers = realm->getLayers();
    if (!tool || !layers) {
        return;
    }
    const HarvestResult result = tool->harvest(layers, player, target, layer);
    if (!result.found) {
        return;
    }
    if (result.entity) {
        // A placed object that suits the tool is damaged by the placement system and does not get
        // the harvest event as well.
        if (result.itemCompatible && result.entity->has(std::string("placement"))) {
            if (auto placement = m_game->getSubsystem<PlacementSystem>()) {
                placement->damage(result.entity);
            }
            return;
        }
        boost::shared_ptr<EventComponent> events = result.entity->getComponent<EventComponent>();
        if (result.harvestCompatible && result.entity->has(std::string("event")) && events && events->has("harvest")) {
            (*events)["harvest"].invoke(player, result.entity, item, player->getToolPower(tool), target);
        }
        return;
    }
    if (!result.tile.isValid) {
        return;
    }
    const auto hitLayer = static_cast<LayerType>(result.layer);
    boost::shared_ptr<TileLayer> tiles = layers->getTileLayer(hitLayer);
    // Fetched before the tile can be removed below, because the events and the drop still need its
    // component afterwards.
    boost::shared_ptr<TileComponent> tile = tiles->getTileComponent(result.tile);
    EventComponent& named = *m_game->getEvents();
    // Listeners may forbid the hit by changing the final value, which starts out as true.
    EventArg arg{boost::python::object(true)};
    named["can_hit_tile"].invoke(player, tile, result.tile, arg);
    const int allowed = PyObject_IsTrue(arg.final.ptr());
    // PyObject_IsTrue returns -1 with a Python error set if the value cannot be judged. The error
    // has to be cleared, or it would surface in a later, unrelated Python call; the hit then
    // counts as forbidden.
    if (allowed < 0) {
        PyErr_Clear();
    }
    if (allowed <= 0) {
        return;
    }
    // Asks about the same change that setTile makes below, before any damage is done, so a tile
    // that may not be changed is not worn down either.
    if (!layers->canChangeTile(hitLayer, result.tile, 0)) {
        return;
    }
    bool broken = tiles->damageTile(result.tile, player->getToolPower(tool));
    if (broken) {
        // From here broken means that the tile is really gone: a removal that fails counts as a
        // hit and gives no drop.
        broken = layers->setTile(hitLayer, result.tile, 0, false);
    }
    // Raised for each hit that gets this far, not just the breaking one; the last argument tells
    // listeners which it was.
    named["hit_tile"].invoke(player->entity, realm, tile, hitLayer, result.tile, broken);
    if (!broken || !tile || tile->getDropped().empty()) {
        return;
    }
    boost::shared_ptr<Content> content = m_game->getContentStash()->get(tile->getDropped());
    if (!content || !realm->getDropped()) {
        return;
    }
    // The tile position becomes world units with a small random offset: tile (10, 4) with 2 across
    // and 1 down gives (162, 65).
    const TileVector at = result.tile.getWorld();
    const int down = Random::get(0, 3);
    const int across = Random::get(0, 3);
    const Vector position(static_cast<float>(at.x * 16 + across), static_cast<float>(at.y * 16 + down));
    const Vector velocity(Random::get(-2.0, 2.0), -7.0f);
    boost::shared_ptr<Entity> dropped = realm->getDropped()->create(Item(content, 1), position, velocity, 500);
    if (dropped) {
        named["gather_tile"].invoke(player, tile, dropped, result.tile);
    }
}

// Reads the request into a Use, which the later stages share, and checks what can be judged
// without looking at the item. What is used and what comes of it is left to usedItem and applyUse.
void ItemCommunication::handleUse(const NetworkId& from, DataStream& stream)
{
    boost::shared_ptr<Player> player = sender(from);
    if (!player) {
        return;
    }
    Use use;
    use.player = player;
    use.index = stream.readUint16();
    use.target = stream.readVector();
    use.side = stream.readUint8();
    use.wall = stream.readBool();
    use.flip = stream.readBool();
    const boost::shared_ptr<Entity>& entity = player->entity;
    use.realm = entity ? entity->realm() : boost::shared_ptr<Realm>();
    // A realm also proves that the entity exists, so the component lookups below may dereference
    // it.
    if (!use.realm) {
        refused(*player, "the player has no realm");
        return;
    }
    if (!isFinite(use.target)) {
        refused(*player, "target lies outside the realm");
        return;
    }
    if (!isWithinRows(*use.realm, use.target)) {
        declined(*player, "target lies outside the realm");
        return;
    }
    // Sides 0 and 1 name the two halves of a toolbar entry, and 2 means the item on the cursor.
    if (use.side > 2) {
        refused(*player, "side ", unsigned(use.side), " does not exist");
        return;
    }
    use.inventory = entity->getComponent<InventoryComponent>();
    use.toolbar = entity->getComponent<ToolbarComponent>();
    use.combat = entity->getComponent<CombatComponent>();
    if (!use.toolbar || !use.combat || !use.inventory) {
        refused(*player, "the player has no toolbar, combat or inventory");
        return;
    }
    // For a use from the cursor the index selects nothing, so it is not checked.
    if (use.side != 2 && !use.toolbar->isIndex(use.index)) {
        refused(*player, "toolbar entry ", use.index, " does not exist");
        return;
    }
    // The host's own player is paced by the scene that just predicted this use.
    boost::shared_ptr<World> world = World::get();
    use.local = world && world->getPlayer() == player;
    if (std::optional<ToolItem> item = usedItem(use)) {
        applyUse(use, *item);
    }
}

// Finds the item that a use refers to, or nothing if the use has to be skipped. These are everyday
// cases such as an empty entry, a dead or casting player or a running cooldown, so they are not
// recorded as refusals.
std::optional<ToolItem> ItemCommunication::usedItem(const Use& use)
{
    const boost::shared_ptr<Player>& player = use.player;
    const std::uint32_t step = StateManager::getCurrent();
    if (!use.local && !m_useRate.allows(player->networkId, step)) {
        // Held back, not refused: no use of a person's pace comes here.
        if (m_throttled.insert(player.get()).second) {
            // Logged once per spell of too fast uses: the player stays in m_throttled until a use
            // is allowed again, which erases the entry below.
            VD_WARN(recordText("Item request of ", player->info.name, " held back: uses come faster than its use time"));
        }
        return std::nullopt;
    }
    m_throttled.erase(player.get());
    const bool fromCursor = use.side == 2;
    // For the cursor the 0 is just a filler, as slot is not read in that case.
    const auto slot = static_cast<Tool::Slot>(fromCursor ? 0 : use.side);
    if (!fromCursor && use.toolbar->isEmpty(use.index, slot)) {
        return std::nullopt;
    }
    if (!use.combat->isAlive() || use.combat->status() == CombatStatus::Casting) {
        return std::nullopt;
    }
    ToolItem item = fromCursor ? player->grabbed.item : use.toolbar->get(use.index, slot);
    // A skill has to be used from the toolbar; the cursor can only use items.
    if (fromCursor && (item.isSkill() || !item.isValid())) {
        return std::nullopt;
    }
    // A toolbar entry's count takes in the cursor's pieces, but a use from it is paid from
    // the bags: what they hold is what it may use.
    if (!fromCursor && item.isItem()) {
        item.quantity = use.inventory->getContentQuantity(item.content);
    }
    if (use.combat->hasCooldown(item.getCooldown())) {
        return std::nullopt;
    }
    return item;
}

// Carries out the effects of a use. The item steps are not exclusive: an item that is a tool, a
// tile and a placement at once goes through each of them before its own use event and the
// cooldown.
void ItemCommunication::applyUse(const Use& use, const ToolItem& item)
{
    const boost::shared_ptr<Player>& player = use.player;
    if (item.isSkill()) {
        useItem(player, use.target, item, use.index, use.side, use.toolbar->getToolbarItem(use.index));
        return;
    }
    if (item.quantity == 0 || !item.entity) {
        return;
    }
    boost::shared_ptr<Entity> itemEntity = item.entity;
    // Has to run before the rate is noted below, because it sets the use timer whose total is read
    // there.
    useWeapon(player, itemEntity, use.target, use.index, use.side, item);
    boost::shared_ptr<ItemComponent> used = componentOf<ItemComponent>(itemEntity);
    // An item that is not usable leaves the timer untouched, so its old total must not be charged
    // for this use.
    if (!use.local && used && used->isUsable()) {
        m_useRate.used(player->networkId, StateManager::getCurrent(), player->useTimer.total());
    }
    // Pays one unit from the source of the use: the cursor, or any bag that holds the same
    // content.
    auto consumeOne = [&]() {
        if (use.side == 2) {
            decrementGrabbed(player);
        } else {
            use.inventory->remove(item.content, 1);
        }
    };
    const LayerType selected = use.wall ? LayerType::Wall : LayerType::Ground;
    boost::shared_ptr<LayerManager> layers = use.realm->getLayers();
    if (itemEntity->has(ToolComponent::CID)) {
        harvest(player, use.realm, itemEntity, item, use.target, selected);
    }
    if (itemEntity->has(std::string("tile"))) {
        boost::shared_ptr<TileComponent> tile = itemEntity->getComponent<TileComponent>();
        if (tile && layers) {
            // A tile that fits both layers goes where the player's wall switch points; any other
            // tile has its layer fixed and ignores the switch.
            const LayerType layer = tile->getLayer() == LayerType::WallAndGround ? selected : tile->getLayer();
            boost::shared_ptr<TileLayer> tiles = layers->getTileLayer(layer);
            if (tiles && placeItem(player, itemEntity, layers, layer, use.target)) {
                tiles->setTile(tiles->getTilePosition(use.target), tile->getTileId());
                // Paid only after the checks have passed and the tile is set, so a failed
                // placement costs nothing.
                consumeOne();
            }
        }
    }
    if (itemEntity->has(std::string("placement"))) {
        const boost::shared_ptr<Entity>& entity = player->entity;
        boost::shared_ptr<StatsComponent> stats = entity->getComponent<StatsComponent>();
        boost::shared_ptr<Stat> reach = stats ? stats->find("reach") : boost::shared_ptr<Stat>();
        // Measured with the realm's width, so that a target just across the seam counts as near.
        const float distance =
            entity->getPosition().getDistance(use.target, static_cast<float>(use.realm->getRealmSize().width));
        boost::shared_ptr<PlacementHandler> placement = use.realm->getPlacement();
        if (reach && placement && reach->get() >= distance) {
            const Vector position = placement->calculatePosition(use.target, itemEntity);
            // A calculated position of (0, 0) is treated as no place found. The item is paid for
            // just when the placement was really created.
            if (position != Vector(0.0f, 0.0f) && placement->createPlacement(position, itemEntity, use.flip)) {
                consumeOne();
            }
        }
    }
    // A script that cancels skips the cooldown. The effects above have already happened and are
    // not undone.
    if (itemEntity->has(std::string("event")) && raiseUse(use, item)) {
        return;
    }
    const Cooldown cooldown = item.getCooldown();
    if (cooldown.duration > 0) {
        use.combat->setCooldown(cooldown);
    }
}

// Raises the item's own use event with a dictionary that carries values both ways: listeners read
// the facts of the use and may add decrement or cancel. The result is true just when cancel was
// added.
bool ItemCommunication::raiseUse(const Use& use, const ToolItem& item)
{
    boost::shared_ptr<EventComponent> events = item.entity->getComponent<EventComponent>();
    if (!events) {
        return false;
    }
    boost::python::dict raised;
    raised["item"] = item.entity;
    raised["index"] = use.index;
    raised["player"] = use.player;
    // For a toolbar use this is the number of pieces in the bags, as set by usedItem; for the
    // cursor it is the held count.
    raised["amount"] = item.quantity;
    raised["realm"] = use.realm;
    raised["position"] = use.target;
    (*events)["use"].invoke(raised);
    try {
        if (raised.has_key("decrement")) {
            // From the cursor one unit is taken whatever number the script gave; from the bags the
            // number itself counts.
            if (use.side == 2) {
                decrementGrabbed(use.player);
            } else {
                const long amount = boost::python::extract<long>(raised["decrement"])();
                // A decrement of 3 removes 3 pieces, while 0 or less removes none. The cap below
                // keeps a very large number from wrapping in the cast.
                if (amount > 0) {
                    use.inventory->remove(item.content, static_cast<std::uint32_t>(std::min<long>(amount, UINT32_MAX)));
                }
            }
        }
        // The presence of the key is what counts, not its value: even cancel set to False cancels.
        if (raised.has_key("cancel")) {
            return true;
        }
    } catch (const boost::python::error_already_set&) {
        VD_WARN("Error while using item: " << getPythonError());
    }
    return false;
}

}  // namespace vd
