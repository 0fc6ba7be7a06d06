#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "vd/foundation/Event.h"
#include "vd/items/Item.h"

namespace vd {

// A fixed row of item slots with stacking. Every slot change runs preChange first, is
// recorded for the change-only form and announced through onChange with
// (bag index, slot index, previous item, new item).
class ItemBag {
public:
    using ItemList = std::vector<Item>;
    // The change-only form addresses slots with one byte.
    static constexpr std::uint32_t MAX_SIZE = 256;

    explicit ItemBag(std::uint32_t size);
    // Sized by the entity's bag component; no slots without one.
    ItemBag(std::uint32_t index, const boost::shared_ptr<Entity>& entity);
    ItemBag(const ItemBag&) = delete;
    ItemBag& operator=(const ItemBag&) = delete;
    virtual ~ItemBag() = default;

    std::uint32_t size() const { return static_cast<std::uint32_t>(m_items.size()); }
    bool isSlot(std::uint32_t index) const { return index < m_items.size(); }
    // An empty item for an index that is no slot.
    Item get(std::uint32_t index) const { return isSlot(index) ? m_items[index] : Item(); }
    bool isEmpty() const { return m_emptyCount == size(); }
    // True also for an index that is no slot.
    bool isEmpty(std::uint32_t index) const { return !isSlot(index) || m_items[index].quantity == 0; }
    bool isFull() const { return m_emptyCount == 0; }
    std::uint16_t getEmptyCount() const { return m_emptyCount; }

    bool canAdd(const boost::shared_ptr<Entity>& entity) const;
    // Each returns the quantity that did not fit.
    std::uint32_t add(const boost::shared_ptr<Entity>& entity, std::uint32_t quantity);
    std::uint32_t stack(const boost::shared_ptr<Entity>& entity, std::uint32_t quantity);
    std::uint32_t addToEmptySlot(const boost::shared_ptr<Entity>& entity, std::uint32_t quantity);
    // Returns the quantity that was not found.
    std::uint32_t remove(const boost::shared_ptr<Content>& content, std::uint32_t quantity);
    // The slot operations refuse (false, nothing changed) an index that is no slot, and
    // decrement also a quantity above the slot's.
    bool set(std::uint32_t index, const Item& item);
    void clear();
    bool clear(std::uint32_t index);
    bool decrement(std::uint32_t index, std::uint32_t quantity);
    std::uint32_t getContentQuantity(const boost::shared_ptr<Content>& content) const;

    void markAllChanged();
    const std::set<std::uint32_t>& getChangedSlots() const { return m_changedSlots; }

    // The change-only form: every slot changed since the bag was made. The record is kept
    // whole for the bag's life, so a receiver that puts a fresh bag in its slot gets every
    // slot it lacks, however many forms were packed meanwhile.
    virtual void pack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const;
    // A record of a slot this bag lacks is read and dropped with a WARN.
    virtual void unpack(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                        const boost::shared_ptr<EntityManager>& entityManager);
    // The save form, every slot.
    virtual void write(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const;
    // Takes the stored size; a size above MAX_SIZE is refused with an ERROR (false).
    virtual bool read(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                      const boost::shared_ptr<EntityManager>& entityManager);
    // The save form into the bag's own slots, whatever size it claims: stored slots beyond
    // them are read and dropped, slots it lacks are emptied.
    bool readOwnSize(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                     const boost::shared_ptr<EntityManager>& entityManager);

    std::uint32_t getIndex() const { return m_index; }
    const boost::shared_ptr<Entity>& getEntity() const { return m_entity; }
    // Scripts change slots through this directly, past every record and announcement.
    ItemList& getItems() { return m_items; }

    Event onChange;
    std::function<void()> preChange;

private:
    template <class Change> void change(std::uint32_t index, Change&& apply);
    bool readSlots(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                   const boost::shared_ptr<EntityManager>& entityManager, bool ownSize);
    void recountEmpty();

    std::uint32_t m_index = 0;
    boost::shared_ptr<Entity> m_entity;
    ItemList m_items;
    std::uint16_t m_emptyCount = 0;
    std::set<std::uint32_t> m_changedSlots;
};

// Registers ItemBag and ItemList into the current scope.
void exportItemBag();

}  // namespace vd
