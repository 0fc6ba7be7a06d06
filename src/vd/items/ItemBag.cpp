/*
 * Keeps a row of item slots: takes pieces in and out, moves the row through streams and exposes it
 * to Python. add() tops up open stacks through stack() and then fills free slots through
 * addToEmptySlot(); these two, remove() and decrement() edit a slot through change(), which runs
 * preChange, records the index and announces the edit. The recorded indices decide what pack()
 * sends, while write() covers the whole row. m_emptyCount is adjusted wherever a slot's quantity
 * moves between zero and non-zero, and is recounted after unpacking or reading.
 */
#include "vd/items/ItemBag.h"

#include <algorithm>
#include <iterator>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/BagComponent.h"
#include "vd/items/ItemComponent.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Cuts the size before the slots are allocated, so that a slot index fits the one byte pack()
// writes. A request for 300 gives 256 slots; 256 itself passes.
std::uint32_t clampedSize(std::uint32_t size)
{
    if (size > ItemBag::MAX_SIZE) {
        VD_WARN("A bag of " << size << " slots is cut to " << ItemBag::MAX_SIZE);
        return ItemBag::MAX_SIZE;
    }
    return size;
}

// No entity or no bag component gives 0. A bag of no slots then counts as both empty and full,
// because its empty count and its size are both 0.
std::uint32_t bagCapacity(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<BagComponent> bag = entity ? entity->getComponent<BagComponent>() : nullptr;
    return bag ? bag->capacity : 0;
}

// Compares ids, so two Content objects with one id match. A null on either side gives no match,
// which keeps slots without content out of stacking, removal and totals.
bool sameContent(const boost::shared_ptr<Content>& a, const boost::shared_ptr<Content>& b)
{
    return a && b && a->getId() == b->getId();
}

}  // namespace

// m_emptyCount is taken from the slots already made, which relies on m_items being declared before
// it in the class. The parameter hides size(), hence this->.
ItemBag::ItemBag(std::uint32_t size) : m_items(clampedSize(size)), m_emptyCount(static_cast<std::uint16_t>(this->size()))
{
}

ItemBag::ItemBag(std::uint32_t index, const boost::shared_ptr<Entity>& entity)
    : m_index(index)
    , m_entity(entity)
    , m_items(clampedSize(bagCapacity(entity)))
    , m_emptyCount(static_cast<std::uint16_t>(size()))
{
}

// The order matters: preChange runs while the slot still has its old value, and onChange only
// after the edit and its record. The index must be a valid slot, since nothing here checks it, and
// the apply callback has to keep m_emptyCount right itself.
template <class Change>
void ItemBag::change(std::uint32_t index, Change&& apply)
{
    if (preChange) {
        preChange();
    }
    const Item previous = m_items[index];
    apply(m_items[index]);
    m_changedSlots.insert(index);
    onChange.invoke(m_index, index, previous, m_items[index]);
}

// Promises room for at least one piece, not for a whole quantity: with a limit of 20, a matching
// slot holding 19 is enough for true.
bool ItemBag::canAdd(const boost::shared_ptr<Entity>& entity) const
{
    if (!entity || !entity->getComponent<ItemComponent>()) {
        return false;
    }
    const std::uint32_t limit = getStackLimit(entity);
    if (limit > 1) {
        const boost::shared_ptr<Content> content = entity->getContent();
        for (const Item& slot : m_items) {
            if (sameContent(slot.content, content) && slot.quantity < limit) {
                return true;
            }
        }
    }
    return m_emptyCount > 0;
}

std::uint32_t ItemBag::add(const boost::shared_ptr<Entity>& entity, std::uint32_t quantity)
{
    std::uint32_t left = stack(entity, quantity);
    if (left > 0) {
        left = addToEmptySlot(entity, left);
    }
    return left;
}

// Returns the quantity untouched for items that do not stack. The overflow of a slot goes through
// add() and so may also take free slots; only what found no place comes back.
std::uint32_t ItemBag::stack(const boost::shared_ptr<Entity>& entity, std::uint32_t quantity)
{
    const std::uint32_t limit = getStackLimit(entity);
    if (limit <= 1 || !entity) {
        return quantity;
    }
    const boost::shared_ptr<Content> content = entity->getContent();
    for (std::uint32_t i = 0; i < size() && quantity > 0; ++i) {
        const Item& slot = m_items[i];
        if (slot.quantity == 0 || !sameContent(slot.content, content) || slot.quantity >= limit) {
            continue;
        }
        // The overflow goes through this bag's own add before this slot is announced.
        change(i, [&](Item& target) {
            // Summed in 64 bits because two 32-bit quantities can wrap. With a limit of 20, a slot
            // of 15 and 12 to add, the sum is 27: the slot is set to 20 and 7 go to add().
            const std::uint64_t sum = std::uint64_t(target.quantity) + quantity;
            if (sum > limit) {
                // Set to the limit before the nested add(), which then skips this slot. The slot
                // had room for at least one piece, so each nested call gets a smaller quantity and
                // the recursion ends.
                target.quantity = limit;
                quantity = add(entity, static_cast<std::uint32_t>(std::min<std::uint64_t>(sum - limit, UINT32_MAX)));
            } else {
                target.quantity = static_cast<std::uint32_t>(sum);
                quantity = 0;
            }
        });
    }
    return quantity;
}

// Spreads the quantity over free slots from the lowest index: 50 pieces at a limit of 20 become
// 20, 20 and 10.
std::uint32_t ItemBag::addToEmptySlot(const boost::shared_ptr<Entity>& entity, std::uint32_t quantity)
{
    if (!entity) {
        return quantity;
    }
    const std::uint32_t limit = getStackLimit(entity);
    for (std::uint32_t i = 0; i < size() && quantity > 0; ++i) {
        // A slot is free by its quantity alone, whatever content or entity it still refers to.
        if (m_items[i].quantity != 0) {
            continue;
        }
        change(i, [&](Item& target) {
            target.content = entity->getContent();
            target.entity = entity;
            target.quantity = std::min(limit, quantity);
            quantity -= target.quantity;
            --m_emptyCount;
        });
    }
    return quantity;
}

// Takes from the lowest slot up: removing 10 from slots of 8 and 5 empties the first and leaves 3
// in the second.
std::uint32_t ItemBag::remove(const boost::shared_ptr<Content>& content, std::uint32_t quantity)
{
    for (std::uint32_t i = 0; i < size() && quantity > 0; ++i) {
        const Item& slot = m_items[i];
        if (slot.quantity == 0 || !sameContent(slot.content, content)) {
            continue;
        }
        change(i, [&](Item& target) {
            if (quantity < target.quantity) {
                target.quantity -= quantity;
                quantity = 0;
            } else {
                quantity -= target.quantity;
                target.content.reset();
                target.quantity = 0;
                ++m_emptyCount;
            }
        });
    }
    return quantity;
}

bool ItemBag::set(std::uint32_t index, const Item& item)
{
    if (!isSlot(index)) {
        return false;
    }
    if (preChange) {
        preChange();
    }
    const Item previous = m_items[index];
    // Only a move between zero and non-zero touches the count: 5 pieces replaced by 8 leave it
    // alone, 0 replaced by 8 lowers it by one.
    if (item.quantity > 0 && previous.quantity == 0) {
        --m_emptyCount;
    } else if (item.quantity == 0 && previous.quantity > 0) {
        ++m_emptyCount;
    }
    m_items[index] = item;
    m_changedSlots.insert(index);
    onChange.invoke(m_index, index, previous, item);
    return true;
}

// preChange runs once for the whole row, but each slot is announced and recorded, even one that
// was already empty.
void ItemBag::clear()
{
    if (preChange) {
        preChange();
    }
    for (std::uint32_t i = 0; i < size(); ++i) {
        const Item previous = m_items[i];
        m_items[i] = Item();
        onChange.invoke(m_index, i, previous, m_items[i]);
        m_changedSlots.insert(i);
    }
    m_emptyCount = static_cast<std::uint16_t>(size());
}

bool ItemBag::clear(std::uint32_t index)
{
    if (!isSlot(index)) {
        return false;
    }
    // An already empty slot is neither recorded nor announced, yet the call succeeds.
    if (m_items[index].quantity != 0) {
        set(index, Item());
    }
    return true;
}

bool ItemBag::decrement(std::uint32_t index, std::uint32_t quantity)
{
    // The quantity test also keeps the unsigned subtraction below from wrapping.
    if (!isSlot(index) || quantity > m_items[index].quantity) {
        return false;
    }
    change(index, [&](Item& target) {
        // Taking 0 from an empty slot is allowed and ends at zero again; without this flag that
        // slot would be counted as free twice.
        const bool wasFilled = target.quantity > 0;
        target.quantity -= quantity;
        if (target.quantity == 0) {
            target.content.reset();
            if (wasFilled) {
                ++m_emptyCount;
            }
        }
    });
    return true;
}

// Sums in 64 bits and caps at the largest 32-bit value instead of wrapping. A null content gives
// 0.
std::uint32_t ItemBag::getContentQuantity(const boost::shared_ptr<Content>& content) const
{
    std::uint64_t total = 0;
    for (const Item& slot : m_items) {
        if (sameContent(slot.content, content)) {
            total += slot.quantity;
        }
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

void ItemBag::markAllChanged()
{
    for (std::uint32_t i = 0; i < size(); ++i) {
        m_changedSlots.insert(i);
    }
}

void ItemBag::recountEmpty()
{
    m_emptyCount = static_cast<std::uint16_t>(
        std::count_if(m_items.begin(), m_items.end(), [](const Item& item) { return item.quantity == 0; }));
}

void ItemBag::pack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const
{
    // Scripts may shorten the slot list under the record: slots it no longer has are left out.
    const auto end = m_changedSlots.lower_bound(size());
    // The set is sorted, so the indices before end are valid slots: with 1, 4 and 9 recorded and
    // five slots left, end stops at 9 and the count is 2. The count takes two bytes because 256
    // changed slots do not fit in one.
    stream.writeUint16(static_cast<std::uint16_t>(std::distance(m_changedSlots.begin(), end)));
    stream.writeUint16(m_emptyCount);
    for (auto index = m_changedSlots.begin(); index != end; ++index) {
        stream.writeUint8(static_cast<std::uint8_t>(*index));
        m_items[*index].pack(stream, contentStash);
    }
}

// Applies a sender's changes slot by slot and announces each applied one. It neither runs
// preChange nor adds to m_changedSlots, so what arrives here is not recorded for this bag's own
// pack().
void ItemBag::unpack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                     const boost::shared_ptr<EntityManager>& entityManager)
{
    const std::uint16_t count = stream.readUint16();
    stream.readUint16();  // the sender's empty count; ours is recounted from the slots
    for (std::uint16_t record = 0; record < count && stream.good(); ++record) {
        const std::uint8_t index = stream.readUint8();
        if (!isSlot(index)) {
            Item scratch;
            // The item must still be read in full, or the next record would start in the middle of
            // this one.
            scratch.Item::unpack(stream, contentStash, entityManager);
            VD_WARN("A bag change names slot " << unsigned(index) << " of a bag of " << size() << " slots; ignored");
            continue;
        }
        const Item previous = m_items[index];
        m_items[index].Item::unpack(stream, contentStash, entityManager);
        if (!stream.good()) {
            // A read that ran out may have filled the item only in part, so the slot gets its old
            // item back and nothing is announced.
            m_items[index] = previous;
            break;
        }
        onChange.invoke(m_index, static_cast<std::uint32_t>(index), previous, m_items[index]);
    }
    recountEmpty();
}

void ItemBag::write(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const
{
    stream.writeUint16(static_cast<std::uint16_t>(size()));
    stream.writeUint16(m_emptyCount);
    for (const Item& item : m_items) {
        item.Item::write(stream, contentStash);
    }
}

bool ItemBag::read(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                   const boost::shared_ptr<EntityManager>& entityManager)
{
    return readSlots(stream, contentStash, entityManager, false);
}

bool ItemBag::readOwnSize(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                          const boost::shared_ptr<EntityManager>& entityManager)
{
    return readSlots(stream, contentStash, entityManager, true);
}

// With ownSize false the bag takes the stored size; with true it keeps its own. A bag of 3 slots
// then keeps the first 3 of 5 stored items, or fills slots 0 and 1 from 2 stored items and empties
// slot 2. Nothing is recorded or announced.
bool ItemBag::readSlots(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                        const boost::shared_ptr<EntityManager>& entityManager, bool ownSize)
{
    const std::uint16_t storedSize = stream.readUint16();
    stream.readUint16();  // the stored empty count; recounted from the slots
    if (!stream.good()) {
        VD_ERROR("A stored bag ends before its slots");
        return false;
    }
    // Refused before any slot is touched, so the bag keeps its items.
    if (storedSize > MAX_SIZE) {
        VD_ERROR("A stored bag of " << storedSize << " slots exceeds " << MAX_SIZE << "; refused");
        return false;
    }
    if (!ownSize) {
        m_items.resize(storedSize);
    }
    for (std::uint32_t index = 0; index < storedSize && stream.good(); ++index) {
        // A slot the bag does not have is read past, building nothing.
        Item item;
        item.Item::read(stream, contentStash, index < m_items.size() ? entityManager : nullptr);
        // Only an item read without a stream failure replaces the slot's. After a break in the
        // stream, stored slots not yet reached keep what they had.
        if (index < m_items.size() && stream.good()) {
            m_items[index] = item;
        }
    }
    for (std::size_t index = storedSize; index < m_items.size(); ++index) {
        m_items[index] = Item();
    }
    // Needed on failure too, since slots before the break are already replaced.
    recountEmpty();
    if (!stream.good()) {
        VD_ERROR("A stored bag ends before its last slot");
        return false;
    }
    return true;
}

namespace {

// Raises an IndexError for scripts, where the bag itself would answer a bad index with an empty
// item, true or a refusal.
void checkSlot(const ItemBag& bag, std::uint32_t index)
{
    if (!bag.isSlot(index)) {
        raiseScriptError(PyExc_IndexError,
                         "Slot " + std::to_string(index) + " of a bag of " + std::to_string(bag.size()) + " slots");
    }
}

Item getSlot(const ItemBag& bag, std::uint32_t index)
{
    checkSlot(bag, index);
    return bag.get(index);
}

bool isSlotEmpty(const ItemBag& bag, std::uint32_t index)
{
    checkSlot(bag, index);
    return bag.isEmpty(index);
}

bool isBagEmpty(const ItemBag& bag) { return bag.isEmpty(); }

void setSlot(ItemBag& bag, std::uint32_t index, const Item& item)
{
    checkSlot(bag, index);
    bag.set(index, item);
}

void clearBag(ItemBag& bag) { bag.clear(); }

void clearSlot(ItemBag& bag, std::uint32_t index)
{
    checkSlot(bag, index);
    bag.clear(index);
}

void decrementSlot(ItemBag& bag, std::uint32_t index, std::uint32_t quantity)
{
    checkSlot(bag, index);
    // The index is already checked, so a refusal here can only mean too large a quantity.
    if (!bag.decrement(index, quantity)) {
        raiseScriptError(PyExc_ValueError, "Decrementing slot " + std::to_string(index) + " by " +
                                               std::to_string(quantity) + " takes more than it holds");
    }
}

void packBag(const ItemBag& bag, DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash)
{
    bag.pack(stream, contentStash);
}

void unpackBag(ItemBag& bag, DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
               const boost::shared_ptr<EntityManager>& entityManager)
{
    bag.unpack(stream, contentStash, entityManager);
}

void writeBag(const ItemBag& bag, DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash)
{
    bag.write(stream, contentStash);
}

void readBag(ItemBag& bag, DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
             const boost::shared_ptr<EntityManager>& entityManager)
{
    if (!bag.read(stream, contentStash, entityManager)) {
        raiseScriptError(PyExc_ValueError, "The stored bag is damaged or too large");
    }
}

// Returned by reference, so scripts work on this bag's own event. The return_internal_reference
// policy on this property and on items keeps the bag alive while a script holds the result.
Event& onChangeOf(ItemBag& bag) { return bag.onChange; }
ItemBag::ItemList& itemsOf(ItemBag& bag) { return bag.getItems(); }
std::uint32_t indexOf(const ItemBag& bag) { return bag.getIndex(); }
boost::shared_ptr<Entity> entityOf(const ItemBag& bag) { return bag.getEntity(); }

}  // namespace

void exportItemBag()
{
    using bp::arg;
    // Indexing this list from a script yields a proxy, so setting a quantity on items[0] edits the
    // slot itself and does not pass through change().
    bp::class_<ItemBag::ItemList>("ItemList").def(bp::vector_indexing_suite<ItemBag::ItemList>());

    bp::class_<ItemBag, boost::shared_ptr<ItemBag>, boost::noncopyable>("ItemBag", bp::init<std::uint32_t>())
        .def(bp::init<std::uint32_t, const boost::shared_ptr<Entity>&>())
        .def("size", &ItemBag::size, "The number of slots.")
        .def("get", &getSlot, (arg("self"), arg("index")), "A copy of the slot's item.")
        .def("isEmpty", &isBagEmpty, "Whether every slot is empty.")
        .def("isEmpty", &isSlotEmpty, (arg("self"), arg("index")), "Whether the slot is empty.")
        .def("canAdd", &ItemBag::canAdd, (arg("self"), arg("entity")), "Whether some of the item would fit.")
        .def("add", &ItemBag::add, (arg("self"), arg("entity"), arg("quantity")),
             "Stacks, then fills empty slots; returns what did not fit.")
        .def("stack", &ItemBag::stack, (arg("self"), arg("entity"), arg("quantity")),
             "Tops up open stacks; returns what is left.")
        .def("addToEmptySlot", &ItemBag::addToEmptySlot, (arg("self"), arg("entity"), arg("quantity")),
             "Fills empty slots; returns what is left.")
        .def("remove", &ItemBag::remove, (arg("self"), arg("entity"), arg("quantity")),
             "Removes that much of the content (the first argument); returns what was not found.")
        .def("set", &setSlot, (arg("self"), arg("index"), arg("item")), "Puts the item into the slot.")
        .def("clear", &clearBag, "Empties every slot.")
        .def("clear", &clearSlot, (arg("self"), arg("index")), "Empties the slot.")
        .def("decrement", &decrementSlot, (arg("self"), arg("index"), arg("quantity")),
             "Takes that many pieces from the slot.")
        .def("getContentQuantity", &ItemBag::getContentQuantity, (arg("self"), arg("content")),
             "The total quantity of the content.")
        .def("pack", &packBag, (arg("self"), arg("stream"), arg("contentStash")), "Writes the change-only form.")
        .def("unpack", &unpackBag, (arg("self"), arg("stream"), arg("contentStash"), arg("entityManager")),
             "Reads the change-only form.")
        .def("write", &writeBag, (arg("self"), arg("stream"), arg("contentStash")), "Writes the save form.")
        .def("read", &readBag, (arg("self"), arg("stream"), arg("contentStash"), arg("entityManager")),
             "Reads the save form.")
        .def("__setattr__", &strictSetattr)
        .add_property("items", bp::make_function(&itemsOf, bp::return_internal_reference<>()),
                      "(ItemList) The slots themselves; changes through it are neither recorded nor announced.")
        .add_property("index", &indexOf, "(int) The bag's slot in its inventory.")
        .add_property("entity", &entityOf, "(Entity) The bag item's entity.")
        .add_property("onChange", bp::make_function(&onChangeOf, bp::return_internal_reference<>()),
                      "(GameEvent) Raised with (bag index, slot index, previous item, new item).");
}

}  // namespace vd
