/*
 * Keeps a row of bag slots, each with a bag or null, and spreads added and removed items over
 * them. The bags report back through the two hooks that connect installs: one marks the component
 * dirty before a change, the other relays the change as onChange. Two stream forms exist: pack and
 * unpack carry the bag slots recorded as changed and the bags' changed slots, write and read carry
 * everything. The constructor only builds bags, and create must connect them afterwards. The
 * script functions at the end put index checks in front of methods that otherwise answer a bad
 * index with null, false or a default.
 */
#include "vd/items/InventoryComponent.h"

#include <algorithm>

#include <boost/make_shared.hpp>
#include <boost/mpl/vector.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/BagComponent.h"
#include "vd/items/ItemBag.h"
#include "vd/items/ItemComponent.h"
#include "vd/items/CurrentGame.h"

namespace bp = boost::python;

namespace vd {

namespace {

// One flag for the whole process, shared by all inventories and not kept per thread. It sits in a
// function so that it is initialized on first use.
bool& ownSizes()
{
    static bool active = false;
    return active;
}

}  // namespace

// A scope guard: while it lives, read keeps the inventory's own sizes. The earlier value is saved
// so that guards can nest; when an inner one ends, the flag stays true for the outer one.
InventoryComponent::OwnSizes::OwnSizes() : m_outer(ownSizes()) { ownSizes() = true; }

InventoryComponent::OwnSizes::~OwnSizes() { ownSizes() = m_outer; }

bool InventoryComponent::OwnSizes::active() { return ownSizes(); }

// Builds the definition's bags without hooks: connect needs shared_from_this, which does not work
// until a shared_ptr owns the component. A name that leads to no bag is logged and leaves its slot
// empty, so a bad definition does not stop the construction.
InventoryComponent::InventoryComponent(const InventoryDefinition& definition)
{
    const auto count = static_cast<std::uint32_t>(bp::len(definition.bags));
    setCapacity(count);
    boost::shared_ptr<EntityManager> entities = currentEntityManager();
    // Runs to the capacity and not to count, since setCapacity may have cut it; names past the
    // limit are ignored.
    for (std::uint32_t i = 0; i < getCapacity(); ++i) {
        const std::string name = bp::extract<std::string>(definition.bags[i]);
        if (name.empty()) {
            continue;
        }
        const boost::shared_ptr<ContentStash> stash = currentContentStash();
        const boost::shared_ptr<Content> content = stash ? stash->get(name) : nullptr;
        // A missing content stash, content or entity manager all end as a null entity here and
        // share the warning below.
        boost::shared_ptr<Entity> bagEntity = content && entities ? entities->getContentEntity(content) : nullptr;
        if (!bagEntity || !bagEntity->getComponent<BagComponent>()) {
            VD_WARN(recordText("The inventory's bag ", name, " is no known bag content; its slot ", i, " stays empty"));
            continue;
        }
        // A bag item that is not unique, or an entity with no item component, keeps the entity
        // that getContentEntity returned.
        boost::shared_ptr<ItemComponent> item = bagEntity->getComponent<ItemComponent>();
        // Every inventory owns its own unique bag.
        if (item && item->isUnique()) {
            bagEntity = entities->createEntity(bagEntity->getContent());
        }
        m_bags[i] = boost::make_shared<ItemBag>(i, bagEntity);
    }
}

InventoryComponent::~InventoryComponent() = default;

// Makes the component, then connects its bags, which is possible only now that a shared_ptr owns
// it. Without this step, changes in the starting bags would neither mark the component dirty nor
// reach onChange. With no entity the component is returned unattached. A definition of another
// type makes the extraction throw.
boost::shared_ptr<Component> InventoryComponent::create(boost::shared_ptr<Entity> entity, const std::string&,
                                                        bp::object definition)
{
    const InventoryDefinition& inventory = bp::extract<const InventoryDefinition&>(definition);
    auto component = boost::make_shared<InventoryComponent>(inventory);
    for (std::uint32_t i = 0; i < component->getCapacity(); ++i) {
        if (component->m_bags[i]) {
            component->connect(component->m_bags[i], i);
        }
    }
    if (entity) {
        entity->add(component);
    }
    return component;
}

// Installs both hooks on a bag. The bag must already be meant for bagIndex, because the listener
// is stored under that index and removeBag looks for it there.
void InventoryComponent::connect(const boost::shared_ptr<ItemBag>& bag, std::uint32_t bagIndex)
{
    // Weak both ways: a bag a script keeps longer than the component marks nothing.
    boost::weak_ptr<Component> self = shared_from_this();
    bag->preChange = [self] {
        if (boost::shared_ptr<Component> component = self.lock()) {
            component->dirty();
        }
    };
    // Boost.Python cannot deduce the signature of a lambda, so it is spelled out below: the return
    // type first, then the four arguments. Both lists must change together.
    bp::object listener = bp::make_function(
        [self](std::uint32_t bagSlot, std::uint32_t index, const Item& previous, const Item& item) {
            if (boost::shared_ptr<Component> component = self.lock()) {
                static_cast<InventoryComponent&>(*component).handleChange(bagSlot, index, previous, item);
            }
        },
        bp::default_call_policies(),
        boost::mpl::vector5<void, std::uint32_t, std::uint32_t, const Item&, const Item&>());
    bag->onChange.listen(listener);
    // Kept because removeBag has to pass this same object to onChange.remove; a function made anew
    // would be a different Python object.
    m_listeners[bagIndex] = listener;
}

// Grows or shrinks the row of bag slots. A request above the limit is cut to it, and an unchanged
// capacity returns early without an event. Shrinking drops the bags at the end of the row and
// raises no onBagChange for them.
void InventoryComponent::setCapacity(std::uint32_t capacity)
{
    if (capacity > MAX_CAPACITY) {
        VD_WARN("An inventory of " << capacity << " bag slots is cut to " << MAX_CAPACITY);
        capacity = MAX_CAPACITY;
    }
    const std::uint32_t previous = getCapacity();
    if (capacity == previous) {
        return;
    }
    if (capacity < previous) {
        VD_INFO("Inventory capacity is decreasing. Losing bags.");
    }
    // Both vectors are indexed by bag slot and must keep the same length. The event comes after
    // both, so a listener that asks for the capacity sees the new one.
    m_bags.resize(capacity);
    m_listeners.resize(capacity);
    onCapacityChange.invoke(previous, capacity);
}

// An index out of range gives null, the same as a slot without a bag. The queries for a single bag
// below rely on this and need no range check of their own.
boost::shared_ptr<ItemBag> InventoryComponent::getBag(std::uint32_t bagIndex) const
{
    return bagIndex < m_bags.size() ? m_bags[bagIndex] : boost::shared_ptr<ItemBag>();
}

std::uint32_t InventoryComponent::getBagCount() const
{
    return static_cast<std::uint32_t>(std::count_if(m_bags.begin(), m_bags.end(), [](const auto& bag) { return bag; }));
}

// A slot without a bag counts as empty here and as full in isFull: there is nothing to take from
// it and no room in it.
bool InventoryComponent::isEmpty(std::uint32_t bagIndex) const
{
    boost::shared_ptr<ItemBag> bag = getBag(bagIndex);
    return !bag || bag->isEmpty();
}

// Slots without a bag are passed over, so an inventory that has no bags at all is full.
bool InventoryComponent::isFull() const
{
    return std::all_of(m_bags.begin(), m_bags.end(), [](const auto& bag) { return !bag || bag->isFull(); });
}

bool InventoryComponent::isFull(std::uint32_t bagIndex) const
{
    boost::shared_ptr<ItemBag> bag = getBag(bagIndex);
    return !bag || bag->isFull();
}

// Tells whether some bag would take some of the item, not whether a given quantity fits; for that,
// look at the remainder add returns. An entity that is no item is refused before a bag is asked.
bool InventoryComponent::canAdd(const boost::shared_ptr<Entity>& entity) const
{
    if (!entity || !entity->getComponent<ItemComponent>()) {
        return false;
    }
    return std::any_of(m_bags.begin(), m_bags.end(), [&](const auto& bag) { return bag && bag->canAdd(entity); });
}

bool InventoryComponent::canAdd(std::uint32_t bagIndex, const boost::shared_ptr<Entity>& entity) const
{
    boost::shared_ptr<ItemBag> bag = getBag(bagIndex);
    return bag && bag->canAdd(entity);
}

// Fills in two passes over all bags: first onto stacks, then into empty slots. With one pass, an
// empty slot in an early bag would be used while a stack in a later bag still had room. For
// example, with 10 pieces and a stack in bag 1 that takes 4, the first pass leaves 6, and the
// second offers those 6 to bag 0 first. Each call returns what it could not place, which becomes
// the next bag's quantity. An entity that is no item returns the full quantity.
std::uint32_t InventoryComponent::add(const boost::shared_ptr<Entity>& entity, std::uint32_t quantity)
{
    if (!entity || !entity->getComponent<ItemComponent>()) {
        return quantity;
    }
    // A copy: listeners may change the bag slots while the bags fill.
    const BagList bags = m_bags;
    for (const auto& bag : bags) {
        if (quantity == 0) {
            return 0;
        }
        if (bag) {
            quantity = bag->stack(entity, quantity);
        }
    }
    for (const auto& bag : bags) {
        if (quantity == 0) {
            break;
        }
        if (bag) {
            quantity = bag->addToEmptySlot(entity, quantity);
        }
    }
    return quantity;
}

// Takes from the bags in slot order until the quantity is met. Asked for 5 where bag 0 yields 3,
// it asks bag 1 for 2. The result is what was not found, and what was taken by then stays taken.
// It walks a copy for the same reason as add.
std::uint32_t InventoryComponent::remove(const boost::shared_ptr<Content>& content, std::uint32_t quantity)
{
    const BagList bags = m_bags;
    for (const auto& bag : bags) {
        if (quantity == 0) {
            break;
        }
        if (bag) {
            quantity = bag->remove(content, quantity);
        }
    }
    return quantity;
}

// Summed in 64 bits and capped at the end, because the sum of several bags can exceed 32 bits: two
// bags with 3000000000 each report 4294967295, where a 32-bit sum would wrap to 1705032704.
std::uint32_t InventoryComponent::getContentQuantity(const boost::shared_ptr<Content>& content) const
{
    std::uint64_t total = 0;
    for (const auto& bag : m_bags) {
        if (bag) {
            total += bag->getContentQuantity(content);
        }
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

// Puts a new bag made from the bag entity into the slot and returns it. An index out of range, a
// null entity or an entity without a BagComponent returns null and changes nothing, not even the
// dirty mark; unpack and read use that null to detect an unknown bag.
boost::shared_ptr<ItemBag> InventoryComponent::addBag(std::uint32_t bagIndex, const boost::shared_ptr<Entity>& bagEntity)
{
    if (bagIndex >= m_bags.size() || !bagEntity || !bagEntity->getComponent<BagComponent>()) {
        return boost::shared_ptr<ItemBag>();
    }
    // Marked before the change, as a bag's slots mark it: the slot travels whatever else
    // of the entity is written in the step.
    dirty();
    auto bag = boost::make_shared<ItemBag>(bagIndex, bagEntity);
    m_bags[bagIndex] = bag;
    connect(bag, bagIndex);
    m_changedBags.insert(bagIndex);
    // Raised last, so that listeners find the bag stored, connected and recorded for the next
    // pack.
    onBagChange.invoke(bagIndex, bag);
    return bag;
}

// Takes the bag out and cuts its ties to the component. A slot without a bag is left alone, with
// no dirty mark, record or event.
void InventoryComponent::removeBag(std::uint32_t bagIndex)
{
    boost::shared_ptr<ItemBag> bag = getBag(bagIndex);
    if (!bag) {
        return;
    }
    dirty();
    // A script may still hold the bag. If it stayed connected, its later changes would mark this
    // component dirty and be relayed under a bag slot it no longer occupies. The listener is None
    // for a bag that was built but never connected.
    if (!m_listeners[bagIndex].is_none()) {
        bag->onChange.remove(m_listeners[bagIndex]);
    }
    bag->preChange = nullptr;
    m_bags[bagIndex].reset();
    m_listeners[bagIndex] = bp::object();
    m_changedBags.insert(bagIndex);
    // Listeners receive None in place of a bag, which tells a removal from an addition.
    onBagChange.invoke(bagIndex, bp::object());
}

// Puts the component itself in front of the bag's arguments, so one listener can serve several
// inventories. The cast is needed because shared_from_this yields the base type.
void InventoryComponent::handleChange(std::uint32_t bagIndex, std::uint32_t index, const Item& previous,
                                      const Item& item)
{
    onChange.invoke(boost::static_pointer_cast<InventoryComponent>(shared_from_this()), bagIndex, index, previous,
                    item);
}

// Records every bag slot, including those without a bag: pack then sends a false flag for them,
// and the receiver's unpack removes any bag it still has there.
void InventoryComponent::fullDirty()
{
    for (std::uint32_t i = 0; i < getCapacity(); ++i) {
        m_changedBags.insert(i);
        if (m_bags[i]) {
            m_bags[i]->markAllChanged();
        }
    }
}

void InventoryComponent::clean()
{
    Component::clean();
    m_changedBags.clear();
}

// Writes the change form in two parts. First come the count and the changed bag slots, each with
// its index, a flag and the bag item; then one flag for each bag slot in order, followed by the
// changed contents where it is true. With three slots, a new bag without changed slots in slot 1
// and changed contents in bag 2, the stream holds 1, 1, true, the bag item, false, false, true and
// the contents of bag 2. The capacity is not written, so the second part relies on both sides
// having the same number of slots.
void InventoryComponent::pack(DataStream& stream)
{
    const boost::shared_ptr<ContentStash> stash = currentContentStash();
    stream.writeUint8(static_cast<std::uint8_t>(m_changedBags.size()));
    for (std::uint32_t bagIndex : m_changedBags) {
        stream.writeUint8(static_cast<std::uint8_t>(bagIndex));
        const boost::shared_ptr<ItemBag>& bag = m_bags[bagIndex];
        stream.writeBool(static_cast<bool>(bag));
        if (bag) {
            Item(bag->getEntity(), 1).write(stream, stash);
        }
    }
    for (const auto& bag : m_bags) {
        const bool changed = bag && !bag->getChangedSlots().empty();
        stream.writeBool(changed);
        if (changed) {
            bag->pack(stream, stash);
        }
    }
    // The records stay until clean, after the replication step: a whole form packed in
    // between (a player's entity sent to a guest being admitted) must not take them from
    // the step's change form.
}

// Applies the form that pack writes. The bags come first because the contents in the second part
// are read into them. Bags are set and removed through addBag and removeBag, so the receiver
// raises onBagChange and marks itself dirty as well.
void InventoryComponent::unpack(DataStream& stream)
{
    const boost::shared_ptr<ContentStash> stash = currentContentStash();
    const boost::shared_ptr<EntityManager> entities = currentEntityManager();
    const std::uint8_t count = stream.readUint8();
    for (std::uint8_t record = 0; record < count && stream.good(); ++record) {
        const std::uint8_t bagIndex = stream.readUint8();
        // An index beyond the row means that the sender has more slots, so the row grows just far
        // enough: index 6 with a capacity of 4 gives 7. It does not shrink here.
        if (bagIndex >= getCapacity()) {
            setCapacity(bagIndex + 1u);
        }
        const bool holdsBag = stream.readBool();
        // Checked before the flag is used, so that a stream that ends here is not mistaken for a
        // removed bag.
        if (!stream.good()) {
            break;
        }
        if (!holdsBag) {
            removeBag(bagIndex);
            continue;
        }
        Item bagItem;
        bagItem.Item::read(stream, stash, entities);
        if (stream.good() && !addBag(bagIndex, bagItem.entity)) {
            VD_WARN("A replicated bag of slot " << unsigned(bagIndex) << " is no known bag; the slot keeps no bag");
        }
    }
    // Loops over the receiver's own capacity, one flag per slot, and so has to come after the
    // growth above.
    for (std::uint32_t i = 0; i < getCapacity() && stream.good(); ++i) {
        if (!stream.readBool()) {
            continue;
        }
        if (m_bags[i]) {
            m_bags[i]->unpack(stream, stash, entities);
        } else {
            // Sender and receiver disagree on this slot: keep the stream aligned, drop the bag.
            ItemBag(0).unpack(stream, stash, entities);
        }
    }
}

// Writes the whole form: the capacity, then for each slot a flag and, where there is a bag, the
// bag item and its contents. It neither consults nor clears the change records.
void InventoryComponent::write(DataStream& stream)
{
    const boost::shared_ptr<ContentStash> stash = currentContentStash();
    stream.writeUint32(getCapacity());
    for (const auto& bag : m_bags) {
        stream.writeBool(static_cast<bool>(bag));
        if (bag) {
            Item(bag->getEntity(), 1).write(stream, stash);
            bag->write(stream, stash);
        }
    }
}

// Restores the form that write produces. The capacity is checked before it is used, so a stream
// that ends early or a number above the limit leaves the inventory untouched. Normally the row
// takes the stored capacity. Under OwnSizes it keeps its own: with 3 slots and 5 stored, records 0
// to 2 are applied, and records 3 and 4 are read only to move the stream on.
void InventoryComponent::read(DataStream& stream, std::uint16_t)
{
    const boost::shared_ptr<ContentStash> stash = currentContentStash();
    const boost::shared_ptr<EntityManager> entities = currentEntityManager();
    const std::uint32_t capacity = stream.readUint32();
    if (!stream.good()) {
        VD_ERROR("A stored inventory ends before its capacity");
        return;
    }
    if (capacity > MAX_CAPACITY) {
        VD_ERROR("A stored inventory of " << capacity << " bag slots exceeds " << MAX_CAPACITY << "; refused");
        return;
    }
    const bool ownSizes = OwnSizes::active();
    if (!ownSizes) {
        setCapacity(capacity);
    } else if (capacity > getCapacity()) {
        // The bag slots are the inventory's own and a bag's slots its bag item's: the
        // record's numbers only say how far it goes.
        VD_WARN("A stored inventory of " << capacity << " bag slots has bags beyond the " << getCapacity()
                                         << " it has; those are left out");
    }
    for (std::uint32_t i = 0; i < capacity && stream.good(); ++i) {
        if (!stream.readBool()) {
            continue;
        }
        // Past the inventory's bag slots the record is only read past: nothing is built of it.
        const bool kept = i < getCapacity();
        Item bagItem;
        bagItem.Item::read(stream, stash, kept ? entities : nullptr);
        if (!stream.good()) {
            break;
        }
        boost::shared_ptr<ItemBag> bag = kept ? addBag(i, bagItem.entity) : nullptr;
        if (!bag) {
            if (kept) {
                VD_WARN("The stored bag of slot " << i << " is no known bag; the slot keeps no bag");
            }
            // Read into a bag that is dropped, so the stream stays aligned.
            ItemBag(0).read(stream, stash, nullptr);
            continue;
        }
        if (ownSizes) {
            bag->readOwnSize(stream, stash, entities);
        } else {
            bag->read(stream, stash, entities);
        }
    }
    // The end of the stream is only logged: bags that were restored before it stay in place.
    if (!stream.good()) {
        VD_ERROR("A stored inventory ends before its last bag");
    }
}

namespace {

// Declared as not returning, so callers may go on to use the checked value without an else branch.
[[noreturn]] void raiseIndex(const std::string& message) { raiseScriptError(PyExc_IndexError, message); }

void checkBagSlot(const InventoryComponent& inventory, std::uint32_t bagIndex)
{
    if (bagIndex >= inventory.getCapacity()) {
        raiseIndex("Bag slot " + std::to_string(bagIndex) + " of an inventory of " +
                   std::to_string(inventory.getCapacity()) + " bag slots");
    }
}

// Finds the bag for the script functions that work on one slot. The order matters: the bag slot
// must exist before its bag is fetched, and the bag before its size is asked. Each failure is an
// IndexError with its own message. The returned reference owns nothing, so callers use it at once
// and do not keep it.
ItemBag& bagAt(const InventoryComponent& inventory, std::uint32_t bagIndex, std::uint32_t index)
{
    checkBagSlot(inventory, bagIndex);
    boost::shared_ptr<ItemBag> bag = inventory.getBag(bagIndex);
    if (!bag) {
        raiseIndex("Bag slot " + std::to_string(bagIndex) + " holds no bag");
    }
    if (!bag->isSlot(index)) {
        raiseIndex("Slot " + std::to_string(index) + " of a bag of " + std::to_string(bag->size()) + " slots");
    }
    return *bag;
}

// With the check in front, None means a valid slot without a bag, and a bad index raises
// IndexError instead of looking the same.
boost::shared_ptr<ItemBag> scriptGetBag(const InventoryComponent& inventory, std::uint32_t bagIndex)
{
    checkBagSlot(inventory, bagIndex);
    return inventory.getBag(bagIndex);
}

bool scriptExists(const InventoryComponent& inventory, std::uint32_t bagIndex)
{
    checkBagSlot(inventory, bagIndex);
    return inventory.exists(bagIndex);
}

// Has no index check, unlike its overload for a single slot: a bag slot out of range reads as
// empty, as full in isBagFull, and as taking nothing in canAddTo.
bool isBagEmpty(const InventoryComponent& inventory, std::uint32_t bagIndex) { return inventory.isEmpty(bagIndex); }

bool isSlotEmpty(const InventoryComponent& inventory, std::uint32_t bagIndex, std::uint32_t index)
{
    return bagAt(inventory, bagIndex, index).isEmpty(index);
}

bool isAllFull(const InventoryComponent& inventory) { return inventory.isFull(); }
bool isBagFull(const InventoryComponent& inventory, std::uint32_t bagIndex) { return inventory.isFull(bagIndex); }

bool canAddAnywhere(const InventoryComponent& inventory, const boost::shared_ptr<Entity>& entity)
{
    return inventory.canAdd(entity);
}

bool canAddTo(const InventoryComponent& inventory, std::uint32_t bagIndex, const boost::shared_ptr<Entity>& entity)
{
    return inventory.canAdd(bagIndex, entity);
}

Item getItem(const InventoryComponent& inventory, std::uint32_t bagIndex, std::uint32_t index)
{
    return bagAt(inventory, bagIndex, index).get(index);
}

void setItem(InventoryComponent& inventory, std::uint32_t bagIndex, std::uint32_t index, const Item& item)
{
    bagAt(inventory, bagIndex, index).set(index, item);
}

void clearItem(InventoryComponent& inventory, std::uint32_t bagIndex, std::uint32_t index)
{
    bagAt(inventory, bagIndex, index).clear(index);
}

// The position is checked before the quantity, so a script can tell a wrong slot, an IndexError,
// from asking for too much, a ValueError.
void decrementItem(InventoryComponent& inventory, std::uint32_t bagIndex, std::uint32_t index, std::uint32_t quantity)
{
    if (!bagAt(inventory, bagIndex, index).decrement(index, quantity)) {
        raiseScriptError(PyExc_ValueError, "Decrementing slot " + std::to_string(index) + " by " +
                                               std::to_string(quantity) + " takes more than it holds");
    }
}

// A bad index raises, while an entity that is no bag gives None.
boost::shared_ptr<ItemBag> scriptAddBag(InventoryComponent& inventory, std::uint32_t bagIndex,
                                        const boost::shared_ptr<Entity>& bagEntity)
{
    checkBagSlot(inventory, bagIndex);
    return inventory.addBag(bagIndex, bagEntity);
}

// Removing from a valid slot that has no bag does nothing and raises nothing.
void scriptRemoveBag(InventoryComponent& inventory, std::uint32_t bagIndex)
{
    checkBagSlot(inventory, bagIndex);
    inventory.removeBag(bagIndex);
}

InventoryComponent::BagList bagsOf(const InventoryComponent& inventory) { return inventory.getBags(); }
bp::list definitionBags(const InventoryDefinition& definition) { return definition.bags; }

// These return references to the component's own events. Exposed below without setters, they let a
// script listen but not replace an event, and the internal reference keeps the component alive
// while the script holds one.
Event& onChangeOf(InventoryComponent& inventory) { return inventory.onChange; }
Event& onBagChangeOf(InventoryComponent& inventory) { return inventory.onBagChange; }
Event& onCapacityChangeOf(InventoryComponent& inventory) { return inventory.onCapacityChange; }

}  // namespace

void exportInventoryComponent()
{
    using bp::arg;
    // The elements are shared pointers, so the suite's proxies are switched off and indexing
    // yields the bag itself.
    bp::class_<InventoryComponent::BagList>("ItemBags")
        .def(bp::vector_indexing_suite<InventoryComponent::BagList, true>());

    bp::class_<InventoryDefinition, bp::bases<ComponentDefinition>>("Inventory", bp::init<>())
        .def(bp::init<const bp::list&>((arg("bags"))))
        .add_property("bags", &definitionBags, "(list) One bag content name per bag slot, empty for none.");

    // Scripts cannot construct the component. The overloaded names are bound through the small
    // functions above, and Boost.Python tells the overloads apart by their arguments. Setting
    // capacity from a script runs setCapacity with its limit and its event.
    bp::class_<InventoryComponent, bp::bases<Component>, boost::shared_ptr<InventoryComponent>, boost::noncopyable>(
        "InventoryComponent", bp::no_init)
        .add_property("capacity", &InventoryComponent::getCapacity, &InventoryComponent::setCapacity,
                      "(int) The number of bag slots.")
        .def("getBags", &bagsOf, "A copy of the bag slots, sharing the bags.")
        .def("getBag", &scriptGetBag, (arg("self"), arg("index")), "The bag of the slot, or None.")
        .def("getBagCount", &InventoryComponent::getBagCount, "The number of slots holding a bag.")
        .def("exists", &scriptExists, (arg("self"), arg("bagIndex")), "Whether the slot holds a bag.")
        .def("isEmpty", &isBagEmpty, (arg("self"), arg("bagIndex")), "Whether the slot has no bag or an empty one.")
        .def("isEmpty", &isSlotEmpty, (arg("self"), arg("bagIndex"), arg("index")),
             "Whether that slot of the bag is empty.")
        .def("isFull", &isAllFull, "Whether every present bag is full.")
        .def("isFull", &isBagFull, (arg("self"), arg("bagIndex")), "Whether the slot has no bag or a full one.")
        .def("canAdd", &canAddAnywhere, (arg("self"), arg("entity")), "Whether some bag takes some of the item.")
        .def("canAdd", &canAddTo, (arg("self"), arg("bagIndex"), arg("item")), "Whether that bag takes some.")
        .def("add", &InventoryComponent::add, (arg("self"), arg("entity"), arg("quantity")),
             "Spreads the item over the bags; returns what did not fit.")
        .def("remove", &InventoryComponent::remove, (arg("self"), arg("content"), arg("quantity")),
             "Removes that much of the content; returns what was not found.")
        .def("getContentQuantity", &InventoryComponent::getContentQuantity, (arg("self"), arg("content")),
             "The total of the content over all bags.")
        .def("get", &getItem, (arg("self"), arg("bagIndex"), arg("index")), "A copy of the item.")
        .def("set", &setItem, (arg("self"), arg("bagIndex"), arg("index"), arg("item")), "Puts the item in place.")
        .def("clear", &clearItem, (arg("self"), arg("bagIndex"), arg("index")), "Empties the slot.")
        .def("decrement", &decrementItem, (arg("self"), arg("bagIndex"), arg("index"), arg("quantity")),
             "Takes that many pieces from the slot.")
        .def("addBag", &scriptAddBag, (arg("self"), arg("bagIndex"), arg("bagEntity")),
             "Makes a bag of the bag item in the slot; None when the item is no bag.")
        .def("removeBag", &scriptRemoveBag, (arg("self"), arg("bagIndex")), "Takes the slot's bag away.")
        .def("handleChange", &InventoryComponent::handleChange,
             (arg("self"), arg("bagIndex"), arg("index"), arg("previous"), arg("item")),
             "Relays a bag's change as the component's onChange.")
        .add_property("onChange", bp::make_function(&onChangeOf, bp::return_internal_reference<>()),
                      "(GameEvent) (component, bag slot, slot, previous item, new item).")
        .add_property("onBagChange", bp::make_function(&onBagChangeOf, bp::return_internal_reference<>()),
                      "(GameEvent) (bag slot, bag or None).")
        .add_property("onCapacityChange", bp::make_function(&onCapacityChangeOf, bp::return_internal_reference<>()),
                      "(GameEvent) (previous capacity, new capacity).");
}

}  // namespace vd
