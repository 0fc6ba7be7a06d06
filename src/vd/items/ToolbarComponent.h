#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Event.h"
#include "vd/items/Item.h"

namespace vd {

class Entity;
class InventoryComponent;
class ItemBag;
class ItemUser;
struct GrabbedItem;

// One toolbar entry: what the two use buttons use.
struct Tool {
    enum Slot : std::int32_t {
        LEFT = 0,
        RIGHT = 1,
    };

    ToolItem& side(Slot slot) { return slot == RIGHT ? right : left; }
    const ToolItem& side(Slot slot) const { return slot == RIGHT ? right : left; }

    bool operator==(const Tool& other) const { return left == other.left && right == other.right; }
    bool operator!=(const Tool& other) const { return !(*this == other); }

    ToolItem left;
    ToolItem right;
};

// Marks a content's entity as having a toolbar; it has nothing to tell.
class ToolbarDefinition : public ComponentDefinition {
public:
    std::string getType() const override { return "toolbar"; }
};

// The ten quick-use entries of a player. Item sides only name a content; their counts
// follow the inventory's bags (and the cursor) through the bags' change events.
class ToolbarComponent : public Component {
public:
    static constexpr std::uint16_t CID = 29;
    // The forms carry exactly this many entries; scripts may resize `tools`, the forms do not follow.
    static constexpr std::uint16_t SIZE = 10;

    explicit ToolbarComponent(const boost::shared_ptr<InventoryComponent>& inventory);

    // The factory of the key "toolbar": needs the entity's inventory (ComponentOrderError with a
    // WARN without one); the newest player, when there is one, becomes the owner.
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, boost::python::object definition,
                                               const boost::shared_ptr<ItemUser>& newestPlayer);

    std::string getType() const override { return "toolbar"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void destroy() override;
    void pack(DataStream& stream) override;
    void unpack(DataStream& stream) override;
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;

    // Below SIZE and within `tools`; the operations below ignore other indexes with an ERROR
    // (reads answer an empty side).
    bool isIndex(std::uint32_t index) const;
    // An item side takes the inventory's total of its content, whatever quantity it came with.
    void set(std::uint16_t index, Tool::Slot slot, ToolItem item);
    ToolItem get(std::uint16_t index, Tool::Slot slot) const;
    Tool getToolbarItem(std::uint16_t index) const;
    bool isEmpty(std::uint16_t index, Tool::Slot slot) const;
    std::uint32_t size() const { return static_cast<std::uint32_t>(tools.size()); }

    std::uint16_t selected() const { return m_selected; }
    // Local to each peer: neither saved nor replicated, and not checked against the size.
    void setSelected(std::uint16_t selected);

    // The count refresh of the item sides of either item's content.
    void _inventoryChanged(std::uint32_t bagIndex, std::uint16_t index, const Item& previous, const Item& item);
    void _handleGrabbedChange(const boost::shared_ptr<ItemUser>& player, const GrabbedItem& previous,
                              const GrabbedItem& current);
    // Follows a bag that came into the inventory.
    void bagChanged(std::uint32_t bagIndex, const boost::shared_ptr<ItemBag>& bag);

    Event onChange;
    Event onSelectedChange;
    const boost::shared_ptr<InventoryComponent> inventory;
    std::vector<Tool> tools;
    boost::shared_ptr<ItemUser> player;

private:
    using SideWriter = void (ToolItem::*)(DataStream&, const boost::shared_ptr<ContentStash>&) const;
    using SideReader = void (ToolItem::*)(DataStream&, const boost::shared_ptr<ContentStash>&,
                                          const boost::shared_ptr<EntityManager>&, const boost::shared_ptr<ItemUser>&);
    void writeSides(DataStream& stream, SideWriter writeSide) const;
    void readSides(DataStream& stream, SideReader readSide);

    std::uint16_t m_selected = 0;
};

// Registers ToolbarItem, ToolbarItemList, ToolbarSlot, Toolbar and ToolbarComponent into the current scope.
void exportToolbarComponent();

}  // namespace vd
