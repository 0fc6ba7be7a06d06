#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "vd/items/Item.h"

namespace vd {

class ContentStash;
class DataStream;
class Entity;
class EntityManager;
class ItemUser;

// What a player holds on the cursor and where it came from, so the host can put it back.
struct GrabbedItem {
    enum Location : std::int32_t {
        NONE = 0,
        BAG = 1,
        BAGSLOT = 2,
        GEAR = 3,
        HAND = 4,
        SKILL = 5,
        TOOLBAR = 6,
        RESERVE = 7,
    };

    void write(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const;
    // Fields the location does not carry keep their values.
    void read(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
              const boost::shared_ptr<EntityManager>& entityManager, const boost::shared_ptr<ItemUser>& player);

    explicit operator bool() const { return item.isValid(); }
    // Only the held items are compared.
    bool operator==(const GrabbedItem& other) const { return item == other.item; }
    bool operator!=(const GrabbedItem& other) const { return !(*this == other); }

    Location location = NONE;
    ToolItem item;
    boost::shared_ptr<Entity> entity;
    std::int32_t bagIndex = -1;
    std::int32_t index = -1;
    std::string slot;
    std::string reserve;
    std::uint32_t elapsed = 0;
};

// GrabbedItem and the enumeration GrabbedItemLocation.
void exportGrabbedItem();

}  // namespace vd
