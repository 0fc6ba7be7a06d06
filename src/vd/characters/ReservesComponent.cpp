/*
 * Keeps item bags under names on an entity and carries them through scripts, the change stream and
 * the saved form. New bags enter through install, which attaches the observers stored for the name
 * and a hook that marks the component dirty. m_changed gathers the names that were resized,
 * restored or found with changed slots; pack turns them into records and clean forgets them. A
 * name stays there after its bag is gone, which is how a removal gets reported. The saved form
 * holds full contents instead, and read installs nothing until the whole input has passed its
 * checks.
 */
#include "vd/characters/ReservesComponent.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/DroppedHandler.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/ItemBag.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/items/CurrentGame.h"

namespace bp = boost::python;

namespace vd {

namespace {

// A stored slot holds a content reference, an entity id and a quantity or an entity
// record: never fewer bytes than this.
constexpr std::uint32_t MIN_STORED_SLOT_BYTES = 12;

boost::shared_ptr<ContentStash> contentStash()
{
    boost::shared_ptr<ContentStash> stash = currentContentStash();
    // Empty slots are written alike by any stash.
    return stash ? stash : boost::make_shared<ContentStash>();
}

// Empties the bag and gives it `size` empty slots, keeping the bag itself with its
// listeners and every script that holds it.
void resizeBag(ItemBag& bag, std::uint32_t size)
{
    // Clearing comes first because resizing only cuts off or appends slots: going from 3 to 5
    // would otherwise keep the three old items.
    bag.clear();
    // The slots dropped stay in the bag's record of changed slots; its change form passes
    // over them.
    bag.getItems().resize(size);
    // A change form without records makes the bag count its empty slots again.
    DataStream none;
    none.writeUint16(0);
    none.writeUint16(0);
    bag.unpack(none, contentStash(), nullptr);
}

}  // namespace

ReservesComponent::~ReservesComponent() = default;

// The key and the definition are both ignored. Without an entity the component is still made and
// returned, attached to nothing.
boost::shared_ptr<Component> ReservesComponent::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object)
{
    auto component = boost::make_shared<ReservesComponent>();
    if (entity) {
        entity->add(component);
    }
    return component;
}

boost::shared_ptr<ItemBag> ReservesComponent::get(const std::string& name) const
{
    auto found = m_reserves.find(name);
    return found == m_reserves.end() ? boost::shared_ptr<ItemBag>() : found->second;
}

// Puts a bag under the name, replacing one already there. The bag must not be the one the name
// already holds, since the hook set here would be removed again as that of the previous bag.
void ReservesComponent::install(const std::string& name, const boost::shared_ptr<ItemBag>& bag)
{
    for (const bp::object& observer : m_observers[name]) {
        bag->onChange.listen(observer);
    }
    // Weak: a bag a script keeps longer than the component marks nothing.
    boost::weak_ptr<Component> self = shared_from_this();
    bag->preChange = [self] {
        if (boost::shared_ptr<Component> component = self.lock()) {
            component->dirty();
        }
    };
    // A script may still hold the replaced bag; without its hook, later changes to it no longer
    // mark this component dirty.
    if (boost::shared_ptr<ItemBag> previous = get(name)) {
        previous->preChange = nullptr;
    }
    m_reserves[name] = bag;
}

boost::shared_ptr<ItemBag> ReservesComponent::createReserve(const std::string& name, std::uint32_t size)
{
    auto bag = boost::make_shared<ItemBag>(size);
    install(name, bag);
    return bag;
}

void ReservesComponent::resizeReserve(const std::string& name, std::uint32_t size)
{
    if (boost::shared_ptr<ItemBag> bag = get(name)) {
        resizeBag(*bag, size);
    }
}

// Counts the reserves held plus the removed names whose removal is still to be forgotten by clean.
// With reserves a and b and changed names b and c the result is 3. Removed names count because the
// receiver applies records in name order: if z was removed and a created, a arrives first and the
// receiver holds both for a moment, which must stay within its own limit.
std::size_t ReservesComponent::namesInPlay() const
{
    std::size_t removed = 0;
    for (const std::string& name : m_changed) {
        removed += has(name) ? 0 : 1;
    }
    return m_reserves.size() + removed;
}

// A name already held or still in m_changed is counted by namesInPlay, so using it again takes no
// new place even at the limit.
bool ReservesComponent::isRoomFor(const std::string& name) const
{
    return has(name) || m_changed.count(name) > 0 || namesInPlay() < MAX_RESERVES;
}

// Both limits are tested before anything is touched, so a false result means nothing changed.
bool ReservesComponent::resize(const std::string& name, std::uint32_t size)
{
    if (size > MAX_SLOTS || !isRoomFor(name)) {
        return false;
    }
    dirty();
    if (has(name)) {
        resizeReserve(name, size);
    } else {
        createReserve(name, size);
    }
    // The name is recorded here and not left to pack's search for changed slots, so the new size
    // is sent even for a bag of 0 slots.
    m_changed.insert(name);
    return true;
}

// Moves each item into the inventory first and drops what is left at the entity's position. The
// reserve disappears only if no item had to stay behind; an unknown name does nothing.
void ReservesComponent::restore(const std::string& name, const boost::shared_ptr<DroppedHandler>& dropped)
{
    boost::shared_ptr<ItemBag> bag = get(name);
    if (!bag) {
        return;
    }
    // Tested before any item moves. The handler is required even if the inventory could take
    // everything, since that is known only after trying.
    if (!dropped && !bag->isEmpty()) {
        VD_REFUSE(BasicException(), "Restoring the reserve " + name + " needs a dropped-item handler");
    }
    dirty();
    boost::shared_ptr<Entity> entity = getParent();
    boost::shared_ptr<PhysicsComponent> physics = entity ? entity->getComponent<PhysicsComponent>() : nullptr;
    // Drops start from the physics centre, else from the entity's position, else from a default
    // Vector when there is no entity.
    const Vector position = physics ? physics->getCenter() : entity ? entity->getPosition() : Vector();
    boost::shared_ptr<InventoryComponent> inventory = entity ? entity->getComponent<InventoryComponent>() : nullptr;
    // A copy: listeners may change the bag while its items move.
    const ItemBag::ItemList items = bag->getItems();
    std::vector<std::pair<std::uint32_t, Item>> kept;
    for (std::uint32_t index = 0; index < items.size(); ++index) {
        const Item& item = items[index];
        if (!item.isItem() || item.quantity == 0) {
            continue;
        }
        std::uint32_t left = item.quantity;
        // The inventory's result is what did not fit: if it takes 7 of 10, left becomes 3 and only
        // those 3 are dropped.
        if (inventory && inventory->canAdd(item.entity)) {
            left = inventory->add(item.entity, item.quantity);
        }
        if (left == 0) {
            continue;
        }
        Item rest = item;
        rest.quantity = left;
        // Each item has its own try block, so one failure does not stop the rest from being
        // returned. The second handler is needed because error_already_set does not derive from
        // std::exception.
        try {
            dropped->create(rest, position, Vector(Random::get(-2.0, 2.0), -6.f), DROP_DELAY);
        } catch (const std::exception& error) {
            VD_ERROR(recordText("An item of the reserve ", name, " cannot be dropped and stays there: ", error.what()));
            kept.emplace_back(index, rest);
        } catch (const bp::error_already_set&) {
            logPythonError("An item of the reserve " + name + " cannot be dropped and stays there");
            kept.emplace_back(index, rest);
        }
    }
    // Makes pack write a record for this name: a removal if the bag is erased below, otherwise the
    // bag that remains.
    m_changed.insert(name);
    if (kept.empty()) {
        bag->clear();
        bag->preChange = nullptr;
        m_reserves.erase(name);
        return;
    }
    // Some items could not be dropped, so the reserve stays. The slots are emptied first and then
    // only the undelivered remainders return to their old indexes; leaving the original quantities
    // would duplicate what the inventory already took.
    for (std::uint32_t index = 0; index < items.size(); ++index) {
        bag->clear(index);
    }
    for (const auto& [index, rest] : kept) {
        bag->set(index, rest);
    }
}

void ReservesComponent::restoreAll(const boost::shared_ptr<DroppedHandler>& dropped)
{
    // The names are copied because restore erases from m_reserves, which would invalidate an
    // iterator walking it. A reserve that a listener removes meanwhile is skipped by restore.
    std::vector<std::string> names;
    for (const auto& [name, bag] : m_reserves) {
        names.push_back(name);
    }
    for (const std::string& name : names) {
        restore(name, dropped);
    }
}

// Affects only bags installed later; one already under the name gets no listener from this call.
// Resizing an existing reserve keeps its bag, so observers are not attached twice.
void ReservesComponent::observe(const std::string& name, const bp::object& observer)
{
    m_observers[name].push_back(observer);
}

void ReservesComponent::fullDirty()
{
    for (const auto& [name, bag] : m_reserves) {
        m_changed.insert(name);
        // A full state carries every slot, not just the changed ones.
        bag->markAllChanged();
    }
}

// Forgetting the names also drops pending removals, which frees their places in namesInPlay.
void ReservesComponent::clean()
{
    Component::clean();
    m_changed.clear();
}

void ReservesComponent::pack(DataStream& stream)
{
    const boost::shared_ptr<ContentStash> stash = contentStash();
    // A bag's hook marks the component dirty but does not say which reserve changed, so the names
    // are collected here from the bags' changed slots.
    for (const auto& [name, bag] : m_reserves) {
        if (!bag->getChangedSlots().empty()) {
            m_changed.insert(name);
        }
    }
    stream.writeUint8(static_cast<std::uint8_t>(m_changed.size()));
    for (const std::string& name : m_changed) {
        stream.writeString(name);
        boost::shared_ptr<ItemBag> bag = get(name);
        // A false flag ends the record and tells the receiver to remove the reserve.
        stream.writeBool(static_cast<bool>(bag));
        if (bag) {
            stream.writeUint32(bag->size());
            bag->pack(stream, stash);
        }
    }
}

void ReservesComponent::unpack(DataStream& stream)
{
    const boost::shared_ptr<ContentStash> stash = contentStash();
    const boost::shared_ptr<EntityManager> entities = currentEntityManager();
    const std::uint8_t count = stream.readUint8();
    for (std::uint8_t record = 0; record < count && stream.good(); ++record) {
        const std::string name = stream.readString();
        const bool exists = stream.readBool();
        if (!exists) {
            // The stream is tested before the lookup, so a name from a failed read cannot remove a
            // reserve.
            if (boost::shared_ptr<ItemBag> bag = stream.good() ? get(name) : nullptr) {
                bag->clear();
                m_reserves.erase(name);
            }
            continue;
        }
        const std::uint32_t size = stream.readUint32();
        if (!stream.good()) {
            break;
        }
        if (size > MAX_SLOTS) {
            VD_REFUSE(FileReadError(),
                      "The reserve " + name + " arrives with " + std::to_string(size) + " slots; refused");
        }
        boost::shared_ptr<ItemBag> bag = get(name);
        if (!bag && m_reserves.size() >= MAX_RESERVES) {
            VD_REFUSE(FileReadError(),
                      "The reserve " + name + " arrives beyond " + std::to_string(MAX_RESERVES) + " reserves; refused");
        }
        // A bag of the right size keeps its contents and takes the changes on top. One of another
        // size is emptied first, but stays the same object, so its listeners remain.
        if (!bag) {
            bag = createReserve(name, size);
        } else if (bag->size() != size) {
            resizeReserve(name, size);
        }
        bag->unpack(stream, stash, entities);
    }
}

void ReservesComponent::write(DataStream& stream)
{
    const boost::shared_ptr<ContentStash> stash = contentStash();
    stream.writeUint32(static_cast<std::uint32_t>(m_reserves.size()));
    for (const auto& [name, bag] : m_reserves) {
        stream.writeString(name);
        stream.writeUint32(bag->size());
        bag->write(stream, stash);
    }
}

// Loaded reserves replace those of the same name, and reserves the stored form does not mention
// stay.
void ReservesComponent::read(DataStream& stream, std::uint16_t)
{
    const boost::shared_ptr<ContentStash> stash = contentStash();
    const boost::shared_ptr<EntityManager> entities = currentEntityManager();
    const std::uint32_t count = stream.readUint32();
    if (!stream.good() || count > MAX_RESERVES) {
        VD_REFUSE(FileReadError(), "A stored reserves component of " + std::to_string(count) +
                                       " reserves is damaged or exceeds " + std::to_string(MAX_RESERVES));
    }
    // Read whole before anything is replaced.
    std::vector<std::pair<std::string, boost::shared_ptr<ItemBag>>> loaded;
    // Collects the names that would be in play after loading, each once. With a and b held, c
    // removed and b and d stored, the total is 4, and that is what must stay within MAX_RESERVES.
    std::set<std::string> names = m_changed;
    for (const auto& [name, bag] : m_reserves) {
        names.insert(name);
    }
    for (std::uint32_t record = 0; record < count; ++record) {
        std::string name = stream.readString();
        const std::uint32_t size = stream.readUint32();
        const std::uint32_t left = stream.size() - stream.readPosition();
        // Refuses a size the remaining bytes cannot hold before a bag of that size is allocated:
        // 10 slots need at least 120 bytes. The test against MAX_SLOTS comes first, so the product
        // is computed only for sizes within that limit.
        if (!stream.good() || size > MAX_SLOTS || size * MIN_STORED_SLOT_BYTES > left) {
            VD_REFUSE(FileReadError(), "The stored reserve " + name + " of " + std::to_string(size) +
                                           " slots is damaged or exceeds " + std::to_string(MAX_SLOTS) + " slots");
        }
        auto bag = boost::make_shared<ItemBag>(size);
        if (!bag->read(stream, stash, entities)) {
            VD_REFUSE(FileReadError(), "The stored reserve " + name + " is damaged");
        }
        names.insert(name);
        loaded.emplace_back(std::move(name), bag);
    }
    if (names.size() > MAX_RESERVES) {
        VD_REFUSE(FileReadError(), "The stored reserves would make more than " + std::to_string(MAX_RESERVES));
    }
    // If a name is stored twice, the later bag replaces the earlier one.
    for (const auto& [name, bag] : loaded) {
        install(name, bag);
    }
}

namespace {

// The size is tested here as well, so a false result from resize can only mean there is no room
// for the name, and each cause gets its own message.
void scriptResize(ReservesComponent& reserves, const std::string& name, std::uint32_t size)
{
    if (size > ReservesComponent::MAX_SLOTS) {
        raiseScriptError(PyExc_ValueError, "A reserve holds at most " + std::to_string(ReservesComponent::MAX_SLOTS) +
                                               " slots, not " + std::to_string(size));
    }
    if (!reserves.resize(name, size)) {
        raiseScriptError(PyExc_ValueError, "No room for the reserve " + name + ": at most " +
                                               std::to_string(ReservesComponent::MAX_RESERVES) +
                                               " reserves, counting those restored since the last update");
    }
}

void scriptRestore(ReservesComponent& reserves, const std::string& name,
                   const boost::shared_ptr<DroppedHandler>& dropped)
{
    reserves.restore(name, dropped);
}

// Returns shared ownership, so a script can keep the bag after the reserve or the component is
// gone.
boost::shared_ptr<ItemBag> scriptGet(const ReservesComponent& reserves, const std::string& name)
{
    boost::shared_ptr<ItemBag> bag = reserves.get(name);
    if (!bag) {
        raiseScriptError(PyExc_KeyError, bp::object(name));
    }
    return bag;
}

}  // namespace

void exportReservesComponent()
{
    using bp::arg;
    bp::class_<ReservesDefinition, bp::bases<ComponentDefinition>>("Reserves", bp::init<>());

    bp::class_<ReservesComponent, bp::bases<Component>, boost::shared_ptr<ReservesComponent>, boost::noncopyable>(
        "ReservesComponent", bp::no_init)
        .def("resize", &scriptResize, (arg("self"), arg("reserveName"), arg("size")),
             "Creates the reserve with that many empty slots, or empties and resizes it; its items are discarded.")
        .def("restore", &scriptRestore, (arg("self"), arg("reserveName"), arg("droppedHandler")),
             "Gives the reserve's items back to the inventory, drops what does not fit and removes the reserve.")
        .def("restoreAll", &ReservesComponent::restoreAll, (arg("self"), arg("droppedHandler")),
             "Restores every reserve.")
        .def("observe", &ReservesComponent::observe, (arg("self"), arg("reserveName"), arg("droppedHandler")),
             "Listens with the callable on the reserve's bag each time one is created under the name.")
        .def("__contains__", &ReservesComponent::has, (arg("self"), arg("name")))
        .def("__getitem__", &scriptGet, (arg("self"), arg("name")), "The reserve's bag; KeyError when there is none.");
}

}  // namespace vd
