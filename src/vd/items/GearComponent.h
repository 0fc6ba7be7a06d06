#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Event.h"
#include "vd/items/Item.h"

namespace vd {

class EquipmentComponent;
class Entity;
class ItemUser;

// One named place for equipment of a category. Shared by reference: a script that
// changes a slot object changes the gear, without hooks, events or change records.
struct GearSlot {
    // The icon as given: scripts' paths are resolved by the script constructor.
    GearSlot(const std::string& name, const std::string& category, const std::wstring& icon)
        : name(name), category(category), icon(icon)
    {
    }

    std::string name;
    std::string category;
    std::wstring icon;
    Item item;
    bool enabled = true;
};

using GearSlots = std::vector<boost::shared_ptr<GearSlot>>;

// The slots a content's gear has, in order.
class GearDefinition : public ComponentDefinition {
public:
    std::string getType() const override { return "gear"; }

    GearSlots slots;
};

// A player's named equipment slots. Equipping checks the equipment's category, merges
// stackable equipment into a slot of the same content, or swaps with the slot's item,
// running the look and the hooks of the equipment and its attributes. Without a player
// (a content's prototype) no look is applied and no hook is called.
class GearComponent : public Component {
public:
    static constexpr std::uint16_t CID = 16;
    // The forms count slots in one byte.
    static constexpr std::size_t MAX_SLOTS = 255;

    // Slots of their own, enabled and empty, made from the definition's. More than
    // MAX_SLOTS slots raise BasicException.
    explicit GearComponent(const GearDefinition& definition);

    // The factory of the key "gear": the player, when there is one, owns the gear.
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, boost::python::object definition,
                                               const boost::shared_ptr<ItemUser>& newestPlayer);

    std::string getType() const override { return "gear"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void destroy() override;
    void fullDirty() override;
    void clean() override;
    // The changed slots in ascending name order.
    void pack(DataStream& stream) override;
    // Raises onChange after each entry; names of no slot are read and dropped.
    void unpack(DataStream& stream) override;
    // Every slot in definition order.
    void write(DataStream& stream) override;
    // Names of no slot are read and dropped; no onChange, no change record.
    void read(DataStream& stream, std::uint16_t version) override;

    // Whether the item is equipment that may go into the named slot (an empty name: any
    // enabled slot of its category), for the player's level and the equipment's own
    // canEquip hook, whose errors propagate.
    bool canEquip(const Item& item, const std::string& slotName);
    // Returns what goes back to the caller: the item itself when it is no equipment, no
    // slot takes its category, or the target is disabled and holds an item; the merge's
    // remainder; else the target's previous item. A missing named slot throws KeyError.
    // The equipment's own onEquip hook's errors propagate.
    Item equip(Item item, const std::string& slotName);
    // The slot's item; empty for a missing name, an empty or a disabled slot.
    Item unequip(const std::string& slotName);
    // The part of quantity not taken from the slot's item: all of it for a missing name,
    // an empty slot, a unique item or a disabled slot asked for its whole stack.
    std::uint32_t consume(const std::string& slotName, std::uint32_t quantity);
    // The player's look from the body, the customizations and every equipped item.
    void resetGraphics();

    // Empty when no slot has the name.
    boost::shared_ptr<GearSlot> find(const std::string& slotName) const;
    // Throws util::KeyError when no slot has the name.
    boost::shared_ptr<GearSlot> get(const std::string& slotName) const;
    void enable(const std::string& slotName) { get(slotName)->enabled = true; }
    void disable(const std::string& slotName) { get(slotName)->enabled = false; }
    bool isEnabled(const std::string& slotName) const { return get(slotName)->enabled; }
    void enableAll(const std::string& category) { setEnabled(category, true); }
    void disableAll(const std::string& category) { setEnabled(category, false); }

    // (slot, item)
    Event onChange;
    util::Map<std::string, boost::shared_ptr<GearSlot>> slotsByName;
    GearSlots ordered;
    std::set<std::string> changedSlots;
    boost::shared_ptr<ItemUser> player;
    util::Map<std::string, GearSlots> slotsByCategory;

private:
    Item takeOut(const boost::shared_ptr<GearSlot>& slot);
    Item merge(const boost::shared_ptr<GearSlot>& slot, Item item, std::uint32_t limit);
    void changed(const boost::shared_ptr<GearSlot>& slot, const Item& item);
    void applyLook(const Item& item);
    void setEnabled(const std::string& category, bool enabled);
    template <class Read>
    void readEntries(DataStream& stream, Read readItem, bool announce);
};

// Registers GearSlot, GearSlots, Gear and GearComponent into the current scope.
void exportGearComponent();

}  // namespace vd
