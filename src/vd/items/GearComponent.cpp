/*
 * Holds what a player wears in named slots and moves items in and out, running the item's hooks,
 * rebuilding the player's look and reporting each move. equip empties its target through takeOut,
 * which unequip and consume share, and then fills it; a stack with room is topped up by merge
 * instead. These paths mark the component dirty and end in changed, which calls the listeners and
 * notes the slot's name. pack sends the noted slots, while write saves them all, and readEntries
 * takes in either form. Without a player the slots still work, but hooks and looks are left out.
 */
#include "vd/items/GearComponent.h"

#include <algorithm>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/CurrentGame.h"
#include "vd/items/EquipmentComponent.h"
#include "vd/items/ItemComponent.h"
#include "vd/items/ItemUser.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Null for an empty item as well as for one that is no equipment, so callers need a single test.
boost::shared_ptr<EquipmentComponent> equipmentOf(const Item& item)
{
    return item.entity ? item.entity->getComponent<EquipmentComponent>() : nullptr;
}

// An item whose entity has no item component counts as stackable.
bool isUniqueItem(const Item& item)
{
    boost::shared_ptr<ItemComponent> definition = item.entity ? item.entity->getComponent<ItemComponent>() : nullptr;
    return definition && definition->isUnique();
}

// Asks for two real items first, so two empty ones do not count as the same content.
bool sameContent(const Item& a, const Item& b)
{
    return a.isItem() && b.isItem() && a.getContentId() == b.getContentId();
}

// Calls method on each attribute that has it; a failing one is logged and the next follows.
template <class... Args>
void callAttributes(const EquipmentComponent& equipment, const char* method, const char* failure, Args&&... args)
{
    for (const bp::object& attribute : equipment.getAttributes()) {
        if (!hasattr(attribute, method)) {
            continue;
        }
        try {
            // Passed on as they are and not forwarded: each attribute gets the same arguments, and
            // a moved one would reach the next attribute empty.
            attribute.attr(method)(args...);
        } catch (const bp::error_already_set&) {
            VD_WARN(failure << getPythonError());
        }
    }
}

}  // namespace

GearComponent::GearComponent(const GearDefinition& definition)
{
    // write and pack send the number of slots as one byte, so it has to be bounded here.
    if (definition.slots.size() > MAX_SLOTS) {
        VD_REFUSE(BasicException(), "A gear holds at most " + std::to_string(MAX_SLOTS) + " slots, not " +
                                        std::to_string(definition.slots.size()));
    }
    for (const boost::shared_ptr<GearSlot>& given : definition.slots) {
        // A script can put None into the list of slots; it is left out.
        if (!given) {
            continue;
        }
        // A new slot for each gear: the definition can serve many gears, and a shared slot would
        // share its item and its enabled flag. Those two start at their defaults, not at the given
        // slot's values.
        auto slot = boost::make_shared<GearSlot>(given->name, given->category, given->icon);
        ordered.push_back(slot);
        // The three collections point to the same slot object, so a change through one is seen
        // through the others. If a name comes twice, lookup by name finds the later slot.
        slotsByName[slot->name] = slot;
        slotsByCategory[slot->category].push_back(slot);
    }
}

boost::shared_ptr<Component> GearComponent::create(boost::shared_ptr<Entity> entity, bp::object definition,
                                                   const boost::shared_ptr<ItemUser>& newestPlayer)
{
    const GearDefinition& gear = bp::extract<const GearDefinition&>(definition);
    auto component = boost::make_shared<GearComponent>(gear);
    // Set before the component joins the entity. A null player is allowed, and so is a null
    // entity: the component is then returned unattached.
    component->player = newestPlayer;
    if (entity) {
        entity->add(component);
    }
    return component;
}

// From here on the gear behaves as one without a player: no hooks, no looks, and a combat level of
// 0.
void GearComponent::destroy() { player.reset(); }

// Notes every slot as changed, so the next pack carries the whole gear.
void GearComponent::fullDirty()
{
    Component::fullDirty();
    for (const boost::shared_ptr<GearSlot>& slot : ordered) {
        changedSlots.insert(slot->name);
    }
}

// Forgets the noted names, so the next pack starts from the changes made after this call.
void GearComponent::clean()
{
    Component::clean();
    changedSlots.clear();
}

boost::shared_ptr<GearSlot> GearComponent::find(const std::string& slotName) const
{
    auto found = slotsByName.find(slotName);
    return found != slotsByName.end() ? found->second : nullptr;
}

boost::shared_ptr<GearSlot> GearComponent::get(const std::string& slotName) const { return slotsByName.get(slotName); }

// Changes the flag alone. An item stays in a disabled slot, and takeOut refuses to give it up
// until the slot is enabled again.
void GearComponent::setEnabled(const std::string& category, bool enabled)
{
    auto found = slotsByCategory.find(category);
    if (found == slotsByCategory.end()) {
        return;
    }
    for (const boost::shared_ptr<GearSlot>& slot : found->second) {
        slot->enabled = enabled;
    }
}

// Asks in turn for equipment, an enabled slot, the level and the definition's hook. equip does not
// repeat the level and hook tests, so a caller that wants them respected asks here first.
bool GearComponent::canEquip(const Item& item, const std::string& slotName)
{
    boost::shared_ptr<EquipmentComponent> equipment = equipmentOf(item);
    if (!equipment) {
        return false;
    }
    if (slotName.empty()) {
        auto category = slotsByCategory.find(equipment->getSlot());
        if (category == slotsByCategory.end()) {
            return false;
        }
        // One enabled slot is enough, even a filled one, since equip can replace what it holds.
        bool anyEnabled = false;
        for (const boost::shared_ptr<GearSlot>& slot : category->second) {
            anyEnabled = anyEnabled || slot->enabled;
        }
        if (!anyEnabled) {
            return false;
        }
    } else {
        boost::shared_ptr<GearSlot> slot = find(slotName);
        if (!slot || !slot->enabled) {
            return false;
        }
    }
    const std::uint32_t required = equipment->definition.levelRequired;
    // A requirement of 1 is met by anyone, even with no player. Otherwise a missing player counts
    // as level 0: a requirement of 0 passes and one of 2 fails.
    if (required != 1) {
        const std::uint32_t level = player ? player->getCombatLevel() : 0;
        if (level < required) {
            return false;
        }
    }
    if (player && isHookSet(equipment->definition.canEquip)) {
        bp::dict arguments;
        arguments["player"] = player;
        const bp::object answer = equipment->definition.canEquip(arguments);
        // Unlike isHookSet, a failed truth test is raised to the caller here, so a broken hook
        // shows up as an error and not as a refusal.
        const int truth = PyObject_IsTrue(answer.ptr());
        if (truth < 0) {
            bp::throw_error_already_set();
        }
        return truth == 1;
    }
    return true;
}

// The result is what the caller must keep: the item itself when it is refused, the rest that did
// not fit a stack, or the item that was replaced. An empty result means everything went in and
// nothing came out.
Item GearComponent::equip(Item item, const std::string& slotName)
{
    boost::shared_ptr<EquipmentComponent> equipment = equipmentOf(item);
    if (!equipment) {
        return item;
    }
    auto category = slotsByCategory.find(equipment->getSlot());
    if (category == slotsByCategory.end()) {
        return item;
    }
    const GearSlots& candidates = category->second;
    const bool stackable = !isUniqueItem(item);
    const std::uint32_t limit = getStackLimit(item.entity);
    // Whether the slot holds a stack of the same content with room left. Unique items are never
    // merged, since each stands for its own entity. With a limit of 20, a stack of 15 takes more
    // and one of 20 does not.
    auto takesMore = [&](const boost::shared_ptr<GearSlot>& slot) {
        return stackable && sameContent(slot->item, item) && slot->item.quantity < limit;
    };

    boost::shared_ptr<GearSlot> target;
    // Free slots come first, then a stack with room, then the category's first slot, whose item is
    // replaced. So a second stack of the same content goes into an empty slot before it tops up
    // the first.
    if (slotName.empty()) {
        for (const boost::shared_ptr<GearSlot>& slot : candidates) {
            if (slot->enabled && !slot->item.isItem()) {
                target = slot;
                break;
            }
        }
        if (!target) {
            for (const boost::shared_ptr<GearSlot>& slot : candidates) {
                if (takesMore(slot)) {
                    dirty();
                    return merge(slot, item, limit);
                }
            }
            target = candidates.front();
        }
    } else {
        // scriptEquip has already looked the name up, so a script's unknown name ends in a
        // KeyError before this point.
        target = get(slotName);
        if (takesMore(target)) {
            dirty();
            return merge(target, item, limit);
        }
    }
    // A disabled slot keeps its item through unequip: replacing it would lose that item.
    if (!target->enabled && target->item.isItem()) {
        return item;
    }
    dirty();
    // Runs the old item's unequip hooks; if one raises, equip ends here with the old item back in
    // its slot. A replacement calls the listeners twice: with an empty item from takeOut, then
    // with the new item below.
    Item previous = takeOut(target);
    if (player) {
        applyLook(item);
        // The new item is not in the slot yet, so hooks must take it from their arguments. The
        // attributes' onEquip receives the previous item last, while the definition's onEquip
        // receives it third.
        callAttributes(*equipment, "onEquip", "Failed to equip item attribute: ", player, item, target, equipment,
                       previous);
        if (isHookSet(equipment->definition.onEquip)) {
            try {
                equipment->definition.onEquip(player, item, previous, target, equipment);
            } catch (const bp::error_already_set&) {
                // The caller keeps the new item; the one taken out must not vanish with the error.
                target->item = previous;
                // takeOut has already reported the slot as empty, so the listeners are told that
                // the old item is back. The rebuild then removes the look applied for the new
                // item.
                changed(target, previous);
                resetGraphics();
                throw;
            }
        }
    }
    target->item = item;
    changed(target, item);
    return previous;
}

// Needs a stack below the limit, which takesMore has checked; otherwise the subtraction would wrap
// round. The caller marks the component dirty, and no equip hooks run, as the content worn stays
// the same.
Item GearComponent::merge(const boost::shared_ptr<GearSlot>& slot, Item item, std::uint32_t limit)
{
    Item& held = slot->item;
    // Added in 64 bits so that large quantities cannot wrap round and seem to fit. With a limit of
    // 20 and 15 held, 8 more leave 20 in the slot and return 3, while 5 more fit exactly and
    // return an empty item.
    if (static_cast<std::uint64_t>(held.quantity) + item.quantity > limit) {
        item.quantity -= limit - held.quantity;
        held.quantity = limit;
    } else {
        held.quantity += item.quantity;
        item = Item();
    }
    changed(slot, held);
    return item;
}

Item GearComponent::unequip(const std::string& slotName)
{
    boost::shared_ptr<GearSlot> slot = find(slotName);
    return slot ? takeOut(slot) : Item();
}

// Shared by unequip, equip and consume. An empty result means that nothing moved: the slot was
// empty or disabled.
Item GearComponent::takeOut(const boost::shared_ptr<GearSlot>& slot)
{
    if (!slot->item.isItem() || !slot->enabled) {
        return Item();
    }
    dirty();
    const Item item = slot->item;
    // Emptied before the rebuild, which draws whatever the slots hold, and before the hooks, which
    // therefore see an empty slot and get the item as an argument.
    slot->item = Item();
    resetGraphics();
    boost::shared_ptr<EquipmentComponent> equipment = equipmentOf(item);
    if (player && equipment) {
        // An error in an attribute's hook is only logged and the item still comes out; an error in
        // the definition's onUnequip puts it back.
        callAttributes(*equipment, "onUnequip", "Failed to unequip item: ", player, item, slot, equipment);
        if (isHookSet(equipment->definition.onUnequip)) {
            try {
                equipment->definition.onUnequip(player, item, slot, equipment);
            } catch (const bp::error_already_set&) {
                // Nobody receives the item when the hook fails: it stays where it was.
                slot->item = item;
                resetGraphics();
                throw;
            }
        }
    }
    // Reported last, so a failed hook does not tell the listeners of a removal that was undone.
    changed(slot, Item());
    return item;
}

std::uint32_t GearComponent::consume(const std::string& slotName, std::uint32_t quantity)
{
    boost::shared_ptr<GearSlot> slot = find(slotName);
    if (!slot || !slot->item.isItem() || isUniqueItem(slot->item)) {
        return quantity;
    }
    // Read before takeOut empties the slot, as the result below depends on it.
    const std::uint32_t held = slot->item.quantity;
    // With 5 held, using 3 leaves 2 and returns 0. Using 5 or 8 goes on to takeOut, with its
    // unequip hooks, and returns 0 or 3.
    if (quantity < held) {
        slot->item.quantity -= quantity;
        dirty();
        changed(slot, slot->item);
        return 0;
    }
    // Only what left the slot counts as taken: a disabled slot keeps its item.
    if (!takeOut(slot).isItem()) {
        return quantity;
    }
    return quantity - held;
}

// applyLook only adds to a look, so taking an item off means starting again from the
// customizations and applying what is still worn, in slot order.
void GearComponent::resetGraphics()
{
    if (!player) {
        return;
    }
    player->applyCustomizations(currentContentStash(), currentEntityManager());
    for (const boost::shared_ptr<GearSlot>& slot : ordered) {
        if (slot->item.isItem()) {
            applyLook(slot->item);
        }
    }
}

// Does not mark the component dirty: each caller has to do that as well, or see that its own
// caller has.
void GearComponent::changed(const boost::shared_ptr<GearSlot>& slot, const Item& item)
{
    onChange.invoke(slot, item);
    changedSlots.insert(slot->name);
}

void GearComponent::applyLook(const Item& item)
{
    boost::shared_ptr<EquipmentComponent> equipment = equipmentOf(item);
    if (player && equipment) {
        player->applySubstitutions(equipment->definition.substitutions, Vector3(0.0f, 1.0f, 1.0f),
                                   equipment->definition.paths);
    }
}

// Saves every slot, empty ones too, each under its name, so that read can match slots by name and
// not by position.
void GearComponent::write(DataStream& stream)
{
    const boost::shared_ptr<ContentStash> stash = currentContentStash();
    stream.writeUint8(static_cast<std::uint8_t>(ordered.size()));
    for (const boost::shared_ptr<GearSlot>& slot : ordered) {
        stream.writeString(slot->name);
        stream.writeUint8(slot->enabled ? 1 : 0);
        slot->item.write(stream, stash);
    }
}

void GearComponent::pack(DataStream& stream)
{
    const boost::shared_ptr<ContentStash> stash = currentContentStash();
    // A script may have renamed a slot object; only names of slots go out.
    std::vector<boost::shared_ptr<GearSlot>> changed;
    // Kept beside the slots because the name written must be the one this gear finds the slot by,
    // which may differ from the slot object's own.
    std::vector<std::string> names;
    for (const std::string& name : changedSlots) {
        if (boost::shared_ptr<GearSlot> slot = find(name)) {
            changed.push_back(slot);
            names.push_back(name);
        }
    }
    // The count and the loop below stop at the same bound. If they differed, the reader would look
    // for more or fewer entries than there are.
    stream.writeUint8(static_cast<std::uint8_t>(std::min<std::size_t>(changed.size(), MAX_SLOTS)));
    for (std::size_t index = 0; index < changed.size() && index < MAX_SLOTS; ++index) {
        stream.writeString(names[index]);
        stream.writeUint8(changed[index]->enabled ? 1 : 0);
        changed[index]->item.pack(stream, stash);
    }
}

// Reads entries laid out by write or pack; readItem supplies the matching form for the item.
// announce marks a live update, which calls the listeners, as opposed to a load, which runs the
// attributes' onLoad.
template <class Read>
void GearComponent::readEntries(DataStream& stream, Read readItem, bool announce)
{
    const std::uint8_t count = stream.readUint8();
    for (std::uint8_t index = 0; index < count && stream.good(); ++index) {
        const std::string name = stream.readString();
        const bool enabled = stream.readUint8() != 0;
        // Read into a local and checked before any slot is touched. Entries completed before a
        // broken one stay applied.
        Item item;
        readItem(item);
        if (!stream.good()) {
            VD_ERROR("The gear's record ends early at the slot " << printable(name) << "; the slot is kept as it was");
            return;
        }
        // A name the gear no longer has is read like the others and dropped.
        boost::shared_ptr<GearSlot> slot = find(name);
        if (!slot) {
            slot = boost::make_shared<GearSlot>(name, std::string(), std::wstring());
        }
        slot->enabled = enabled;
        slot->item = item;
        boost::shared_ptr<EquipmentComponent> equipment = equipmentOf(item);
        // The equip hooks are not run here: the item was equipped earlier and is only being
        // restored. Looks and onLoad need the player, which must be set before reading.
        if (item.isItem() && player && equipment) {
            applyLook(item);
            if (!announce) {
                callAttributes(*equipment, "onLoad", "Failed to load item attribute: ", player, item, slot,
                               equipment);
            }
        }
        if (announce) {
            onChange.invoke(slot, slot->item);
        }
    }
}

// The counterpart of pack: slots that are not in the stream keep what they have.
void GearComponent::unpack(DataStream& stream)
{
    const boost::shared_ptr<ContentStash> stash = currentContentStash();
    const boost::shared_ptr<EntityManager> entities = currentEntityManager();
    readEntries(stream, [&](Item& item) { item.unpack(stream, stash, entities); }, true);
}

// The counterpart of write. The listeners are not called while loading.
void GearComponent::read(DataStream& stream, std::uint16_t)
{
    const boost::shared_ptr<ContentStash> stash = currentContentStash();
    const boost::shared_ptr<EntityManager> entities = currentEntityManager();
    readEntries(stream, [&](Item& item) { item.read(stream, stash, entities); }, false);
}

namespace {

boost::shared_ptr<GearSlot> makeSlot(const std::string& name, const std::string& category, const bp::object& icon)
{
    // Checked by hand so that a wrong type gives the script a clear TypeError.
    bp::extract<std::wstring> text(icon);
    if (!text.check()) {
        raiseScriptError(PyExc_TypeError, "A gear slot's icon is a path string");
    }
    // Relative to the folder of the script that makes the slot.
    const boost::filesystem::path full = AssetCache::getFullPath(boost::filesystem::path(text()), {});
    return boost::make_shared<GearSlot>(name, category, full.wstring());
}

// The script face raises KeyError with the name; the engine's lookups answer empty.
boost::shared_ptr<GearSlot> slotOrKeyError(const GearComponent& gear, const std::string& name)
{
    boost::shared_ptr<GearSlot> slot = gear.find(name);
    if (!slot) {
        raiseScriptError(PyExc_KeyError, bp::object(name));
    }
    return slot;
}

boost::shared_ptr<GearSlot> scriptGet(const GearComponent& gear, const std::string& name)
{
    return slotOrKeyError(gear, name);
}

void scriptEnable(GearComponent& gear, const std::string& name) { slotOrKeyError(gear, name)->enabled = true; }
void scriptDisable(GearComponent& gear, const std::string& name) { slotOrKeyError(gear, name)->enabled = false; }
bool scriptIsEnabled(const GearComponent& gear, const std::string& name)
{
    return slotOrKeyError(gear, name)->enabled;
}

// Checks a given name before anything moves. An empty name is let through, as it leaves the choice
// of slot to equip.
Item scriptEquip(GearComponent& gear, const Item& item, const std::string& slotName)
{
    if (!slotName.empty()) {
        slotOrKeyError(gear, slotName);
    }
    return gear.equip(item, slotName);
}

// Python calls __getattr__ only after the normal lookup fails, so a slot named like a method, such
// as "equip", is reached through get instead.
boost::shared_ptr<GearSlot> scriptGetattr(const GearComponent& gear, const std::string& name)
{
    boost::shared_ptr<GearSlot> slot = gear.find(name);
    if (!slot) {
        // An AttributeError and not a KeyError, because Python's hasattr and getattr with a
        // default rely on it.
        raiseScriptError(PyExc_AttributeError, name);
    }
    return slot;
}

// Hands out the gear's own list, not a copy; the export's return_internal_reference keeps the gear
// alive while a script holds it.
GearSlots& orderedOf(GearComponent& gear) { return gear.ordered; }
Event& onChangeOf(GearComponent& gear) { return gear.onChange; }
std::wstring iconOf(const GearSlot& slot) { return slot.icon; }
void setIcon(GearSlot& slot, const std::wstring& icon) { slot.icon = icon; }

}  // namespace

void exportGearComponent()
{
    using bp::arg;
    // Held by shared_ptr, so a slot that a script gets from a gear is the very object the gear
    // uses.
    bp::class_<GearSlot, boost::shared_ptr<GearSlot>>("GearSlot", bp::no_init)
        .def("__init__", bp::make_constructor(&makeSlot, bp::default_call_policies(),
                                              (arg("name"), arg("category"), arg("icon"))))
        .def_readwrite("name", &GearSlot::name, "(str) The slot's name.")
        .def_readwrite("category", &GearSlot::category, "(str) The equipment category it takes.")
        .add_property("icon", &iconOf, &setIcon, "(str) The icon's path.")
        .def_readwrite("item", &GearSlot::item, "(InventoryItem) The item in the slot; set without hooks or events.")
        .def_readwrite("enabled", &GearSlot::enabled, "(bool) A disabled slot takes nothing and gives nothing back.");

    // The true turns off element proxies: the elements are shared pointers, which already lead to
    // the slot itself.
    bp::class_<GearSlots>("GearSlots").def(bp::vector_indexing_suite<GearSlots, true>());

    bp::class_<GearDefinition, bp::bases<ComponentDefinition>>("Gear", bp::init<>())
        .def_readwrite("slots", &GearDefinition::slots, "(GearSlots) The slots, in order.");

    // Scripts cannot construct a gear, and the Component base has to be registered before this
    // runs. equip goes through scriptEquip for its check of the name.
    bp::class_<GearComponent, bp::bases<Component>, boost::shared_ptr<GearComponent>, boost::noncopyable>(
        "GearComponent", bp::no_init)
        .add_property("ordered", bp::make_function(&orderedOf, bp::return_internal_reference<>()),
                      "(GearSlots) Every slot in definition order.")
        .add_property("onChange", bp::make_function(&onChangeOf, bp::return_internal_reference<>()),
                      "(GameEvent) (slot, item) after each change through equip, unequip and consume.")
        .def("canEquip", &GearComponent::canEquip, (arg("self"), arg("item"), arg("slotName") = std::string()),
             "Whether the item may be equipped, into the named slot or any of its category.")
        .def("equip", &scriptEquip, (arg("self"), arg("item"), arg("slotName") = std::string()),
             "Equips the item; returns what goes back to the caller.")
        .def("unequip", &GearComponent::unequip, (arg("self"), arg("slotName")),
             "Takes the item out of the slot; empty for an unknown, empty or disabled slot.")
        .def("consume", &GearComponent::consume, (arg("self"), arg("slotName"), arg("quantity") = 1u),
             "Uses up a quantity of the slot's item; returns the part not taken.")
        .def("resetGraphics", &GearComponent::resetGraphics, (arg("self")),
             "Rebuilds the player's look from the body, the customizations and every equipped item.")
        .def("enable", &scriptEnable, (arg("self"), arg("slot")), "Enables the slot.")
        .def("disable", &scriptDisable, (arg("self"), arg("slot")), "Disables the slot.")
        .def("enableAll", &GearComponent::enableAll, (arg("self"), arg("category")),
             "Enables every slot of the category.")
        .def("disableAll", &GearComponent::disableAll, (arg("self"), arg("category")),
             "Disables every slot of the category.")
        .def("isEnabled", &scriptIsEnabled, (arg("self"), arg("slot")), "Whether the slot is enabled.")
        .def("get", &scriptGet, (arg("self"), arg("slot")), "The slot of that name.")
        .def("__getattr__", &scriptGetattr, "A slot read as an attribute of its name.");
}

}  // namespace vd
