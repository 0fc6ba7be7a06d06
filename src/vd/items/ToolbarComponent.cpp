/*
 * Keeps a fixed number of toolbar entries, each with a left and a right side, and keeps the item
 * counts they show in step with the inventory and the cursor. create needs the entity's inventory
 * to exist, then subscribes Python-bound methods to bag changes, to each bag's item changes and to
 * the player's cursor. Those events end in _inventoryChanged, which recounts the affected sides
 * and raises onChange. Saving and sending share one pair of routines that differ only in the
 * ToolItem method they call, and loaded sides go through set like any other change.
 */
#include "vd/items/ToolbarComponent.h"

#include <array>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/CurrentGame.h"
#include "vd/items/GrabbedItem.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/ItemBag.h"
#include "vd/items/ItemUser.h"

namespace bp = boost::python;

namespace vd {

namespace {

// The isItem test comes first, so an empty slot or cursor matches nothing and its content id is
// never compared. Callers make sure that `side` is an item.
bool sameContent(const Item& side, const Item& other)
{
    return other.isItem() && other.getContentId() == side.getContentId();
}

}  // namespace

ToolbarComponent::ToolbarComponent(const boost::shared_ptr<InventoryComponent>& inventory)
    : inventory(inventory), tools(SIZE)
{
}

boost::shared_ptr<Component> ToolbarComponent::create(boost::shared_ptr<Entity> entity, bp::object definition,
                                                      const boost::shared_ptr<ItemUser>& newestPlayer)
{
    bp::extract<const ToolbarDefinition&> toolbar(definition);
    // The binding's own conversion error when the object is no Toolbar.
    static_cast<void>(static_cast<const ToolbarDefinition&>(toolbar));
    // A missing entity and an entity without an inventory both give an empty pointer here, so one
    // check covers them. It throws before any listener is attached.
    boost::shared_ptr<InventoryComponent> inventory =
        entity ? entity->getComponent<InventoryComponent>() : boost::shared_ptr<InventoryComponent>();
    if (!inventory) {
        VD_WARN("entity->has(InventoryComponent::TYPE): a toolbar needs its entity's inventory added first");
        BOOST_THROW_EXCEPTION(ComponentOrderError());
    }
    // The Python object made from this pointer needs ToolbarComponent to be registered, so
    // exportToolbarComponent must have run before the first create.
    auto component = boost::make_shared<ToolbarComponent>(inventory);
    // Bound script methods, as scripts would add them: they keep the component alive with the events.
    bp::object self(component);
    inventory->onBagChange.listen(self.attr("bagChanged"));
    // The listener above hears only later changes, so bags already present are handed over here.
    // Without this, their item changes would never refresh a count.
    for (std::uint32_t i = 0; i < inventory->getCapacity(); ++i) {
        if (boost::shared_ptr<ItemBag> bag = inventory->getBag(i)) {
            component->bagChanged(i, bag);
        }
    }
    // A toolbar may be made without a player; its counts then cover the inventory alone.
    if (newestPlayer) {
        component->player = newestPlayer;
        newestPlayer->getGrabbedChange().listen(self.attr("_handleGrabbedChange"));
    }
    entity->add(component);
    return component;
}

// Once the player is released, _inventoryChanged leaves the cursor out of its counts.
void ToolbarComponent::destroy() { player.reset(); }

// Both limits matter because scripts can resize `tools`. If it shrinks to 3 entries, index 3 is
// refused; if it grows past SIZE, the extra entries stay out of reach of the indexed methods.
bool ToolbarComponent::isIndex(std::uint32_t index) const { return index < SIZE && index < tools.size(); }

void ToolbarComponent::set(std::uint16_t index, Tool::Slot slot, ToolItem item)
{
    if (!isIndex(index)) {
        VD_ERROR("Toolbar entry " << index << " does not exist; nothing set");
        return;
    }
    dirty();
    // The quantity that came with the item is replaced: an item passed in with 1 while the
    // inventory holds 12 of its content is stored with 12. Sides that hold no item keep what they
    // were given.
    if (item.isItem()) {
        item.quantity = inventory->getContentQuantity(item.content);
    }
    ToolItem& side = tools[index].side(slot);
    // Copied before the assignment, since `side` refers to the stored entry and would otherwise
    // show the new value as the previous one.
    const ToolItem previous = side;
    side = item;
    onChange.invoke(index, slot, tools[index], previous, item);
}

ToolItem ToolbarComponent::get(std::uint16_t index, Tool::Slot slot) const
{
    // A bad index gives an empty side instead of an error, so isEmpty answers true for it.
    return isIndex(index) ? tools[index].side(slot) : ToolItem();
}

Tool ToolbarComponent::getToolbarItem(std::uint16_t index) const { return isIndex(index) ? tools[index] : Tool(); }

bool ToolbarComponent::isEmpty(std::uint16_t index, Tool::Slot slot) const { return !get(index, slot).isValid(); }

// Selecting the current entry again raises nothing. The value is stored before the event, so
// listeners read the new one, and dirty is not called because the selection is not part of the
// record.
void ToolbarComponent::setSelected(std::uint16_t selected)
{
    if (selected == m_selected) {
        return;
    }
    m_selected = selected;
    onSelectedChange.invoke(selected);
}

// The bag and slot numbers are ignored; only the two contents matter. When a stack is swapped for
// another, `previous` matches the sides of the content that left and `item` those of the one that
// came.
void ToolbarComponent::_inventoryChanged(std::uint32_t, std::uint16_t, const Item& previous, const Item& item)
{
    // By index: a listener may resize the script's view of the entries.
    for (std::uint16_t index = 0; index < tools.size(); ++index) {
        for (Tool::Slot slot : {Tool::LEFT, Tool::RIGHT}) {
            // Checked again for the second side, because a listener called for the left one may
            // have shortened the list.
            if (index >= tools.size()) {
                return;
            }
            ToolItem& side = tools[index].side(slot);
            if (!side.isItem() || !(sameContent(side, previous) || sameContent(side, item))) {
                continue;
            }
            // Counted afresh rather than adjusted, so repeated or overlapping events cannot make
            // it drift. With 5 in the bags and 3 of the same content on the cursor, the side shows
            // 8.
            side.quantity = inventory->getContentQuantity(side.content);
            if (player && sameContent(side, player->getGrabbed().item)) {
                side.quantity += player->getGrabbed().item.quantity;
            }
            // Previous and new are the same value because only the count moved. The copy is taken
            // before listeners run, as a resize would leave `side` dangling.
            const ToolItem refreshed = side;
            onChange.invoke(index, slot, tools[index], refreshed, refreshed);
        }
    }
}

void ToolbarComponent::_handleGrabbedChange(const boost::shared_ptr<ItemUser>&, const GrabbedItem& previous,
                                            const GrabbedItem& current)
{
    // Picking up or dropping an item changes the cursor's share of the count, so both contents are
    // refreshed. The two zeros fill parameters that are not used.
    _inventoryChanged(0, 0, previous.item, current.item);
}

void ToolbarComponent::bagChanged(std::uint32_t, const boost::shared_ptr<ItemBag>& bag)
{
    // An empty pointer means there is no bag to follow.
    if (!bag) {
        return;
    }
    // The method is looked up on the Python object, as in create, so the bag's event holds the
    // toolbar alive. shared_from_this requires the component to be owned by a shared pointer.
    bp::object self(boost::static_pointer_cast<ToolbarComponent>(shared_from_this()));
    bag->onChange.listen(self.attr("_inventoryChanged"));
}

void ToolbarComponent::writeSides(DataStream& stream, SideWriter writeSide) const
{
    const boost::shared_ptr<ContentStash> stash = currentContentStash();
    // Exactly SIZE entries are written, left side before right, whatever the length of `tools`; a
    // missing entry is written as an empty one. readSides relies on this count and order.
    for (std::uint16_t index = 0; index < SIZE; ++index) {
        const Tool tool = getToolbarItem(index);
        (tool.left.*writeSide)(stream, stash);
        (tool.right.*writeSide)(stream, stash);
    }
}

void ToolbarComponent::readSides(DataStream& stream, SideReader readSide)
{
    const boost::shared_ptr<ContentStash> stash = currentContentStash();
    const boost::shared_ptr<EntityManager> entities = currentEntityManager();
    // All read first: a stream that runs short changes no side.
    std::array<Tool, SIZE> read;
    for (Tool& tool : read) {
        (tool.left.*readSide)(stream, stash, entities, player);
        (tool.right.*readSide)(stream, stash, entities, player);
    }
    if (!stream.good()) {
        VD_ERROR("The toolbar's record ends early; the toolbar is kept as it was");
        return;
    }
    // Each side goes through set, so item counts come from the inventory as it stands now and
    // onChange fires for both sides of every entry, changed or not. The index is tested on each
    // turn because a listener may shorten the list.
    for (std::uint16_t index = 0; index < SIZE && isIndex(index); ++index) {
        set(index, Tool::LEFT, read[index].left);
        set(index, Tool::RIGHT, read[index].right);
    }
}

void ToolbarComponent::pack(DataStream& stream) { writeSides(stream, &ToolItem::pack); }

void ToolbarComponent::unpack(DataStream& stream) { readSides(stream, &ToolItem::unpack); }

void ToolbarComponent::write(DataStream& stream) { writeSides(stream, &ToolItem::write); }

void ToolbarComponent::read(DataStream& stream, std::uint16_t) { readSides(stream, &ToolItem::read); }

namespace {

// Scripts get an IndexError where the C++ methods log or return an empty value.
void checkIndex(const ToolbarComponent& toolbar, std::uint32_t index)
{
    if (!toolbar.isIndex(index)) {
        raiseScriptError(PyExc_IndexError, "Toolbar entry " + std::to_string(index) + " does not exist");
    }
}

void scriptSet(ToolbarComponent& toolbar, std::uint32_t index, Tool::Slot slot, const ToolItem& item)
{
    // Checked at full width before the cast: 65536 would narrow to 0 and silently change the first
    // entry.
    checkIndex(toolbar, index);
    toolbar.set(static_cast<std::uint16_t>(index), slot, item);
}

ToolItem scriptGet(const ToolbarComponent& toolbar, std::uint32_t index, Tool::Slot slot)
{
    checkIndex(toolbar, index);
    return toolbar.get(static_cast<std::uint16_t>(index), slot);
}

Tool scriptGetEntry(const ToolbarComponent& toolbar, std::uint32_t index)
{
    checkIndex(toolbar, index);
    return toolbar.getToolbarItem(static_cast<std::uint16_t>(index));
}

bool scriptIsEmpty(const ToolbarComponent& toolbar, std::uint32_t index, Tool::Slot slot)
{
    checkIndex(toolbar, index);
    return toolbar.isEmpty(static_cast<std::uint16_t>(index), slot);
}

void setSelectedOf(ToolbarComponent& toolbar, std::uint16_t selected) { toolbar.setSelected(selected); }

// Returned by reference so that a script's change to `entry.left` lands in the entry itself; the
// setters below copy a whole side instead.
ToolItem& leftOf(Tool& tool) { return tool.left; }
ToolItem& rightOf(Tool& tool) { return tool.right; }
void setLeft(Tool& tool, const ToolItem& item) { tool.left = item; }
void setRight(Tool& tool, const ToolItem& item) { tool.right = item; }

std::vector<Tool>& toolsOf(ToolbarComponent& toolbar) { return toolbar.tools; }
Event& onChangeOf(ToolbarComponent& toolbar) { return toolbar.onChange; }
Event& onSelectedChangeOf(ToolbarComponent& toolbar) { return toolbar.onSelectedChange; }

}  // namespace

void exportToolbarComponent()
{
    using bp::arg;
    // return_internal_reference keeps the entry alive for as long as a script holds one of its
    // sides. These edits bypass set, so they raise no onChange.
    bp::class_<Tool>("ToolbarItem", bp::init<>())
        .add_property("left", bp::make_function(&leftOf, bp::return_internal_reference<>()), &setLeft,
                      "(ToolItem) The left side, changeable in place.")
        .add_property("right", bp::make_function(&rightOf, bp::return_internal_reference<>()), &setRight,
                      "(ToolItem) The right side, changeable in place.")
        .def(bp::self == bp::self)
        .def(bp::self != bp::self);
    // Proxies: an element read from the list stays linked to its storage.
    bp::class_<std::vector<Tool>>("ToolbarItemList").def(bp::vector_indexing_suite<std::vector<Tool>>());

    // export_values also puts LEFT and RIGHT directly into the surrounding scope.
    bp::enum_<Tool::Slot>("ToolbarSlot").value("LEFT", Tool::LEFT).value("RIGHT", Tool::RIGHT).export_values();

    bp::class_<ToolbarDefinition, bp::bases<ComponentDefinition>>("Toolbar", bp::init<>());

    // The names _inventoryChanged, _handleGrabbedChange and bagChanged are looked up by string
    // when listeners are attached, so renaming one here breaks create or bagChanged at run time.
    // The two forms of `get` are told apart by their number of arguments.
    bp::class_<ToolbarComponent, bp::bases<Component>, boost::shared_ptr<ToolbarComponent>, boost::noncopyable>(
        "ToolbarComponent", bp::no_init)
        .add_property("tools", bp::make_function(&toolsOf, bp::return_internal_reference<>()),
                      "(ToolbarItemList) The entries themselves: changes through it fire nothing and count nothing.")
        .add_property("onChange", bp::make_function(&onChangeOf, bp::return_internal_reference<>()),
                      "(GameEvent) (index, slot, entry, previous tool item, new tool item).")
        .add_property("onSelectedChange", bp::make_function(&onSelectedChangeOf, bp::return_internal_reference<>()),
                      "(GameEvent) (new selected index).")
        .add_property("selected", &ToolbarComponent::selected, &setSelectedOf,
                      "(int) The selected entry; local to this peer.")
        .def("size", &ToolbarComponent::size, "The number of entries.")
        .def("set", &scriptSet, (arg("self"), arg("index"), arg("slot"), arg("toolItem")),
             "Puts the tool item into a side; an item takes the inventory's count of its content.")
        .def("get", &scriptGetEntry, (arg("self"), arg("index")), "A copy of the entry.")
        .def("get", &scriptGet, (arg("self"), arg("index"), arg("slot")), "A copy of one side.")
        .def("isEmpty", &scriptIsEmpty, (arg("self"), arg("index"), arg("slot")),
             "Whether the side holds neither an item nor a skill.")
        .def("_inventoryChanged", &ToolbarComponent::_inventoryChanged,
             (arg("self"), arg("bagIndex"), arg("index"), arg("previous"), arg("item")),
             "Refreshes the counts of the sides of either item's content.")
        .def("_handleGrabbedChange", &ToolbarComponent::_handleGrabbedChange,
             (arg("self"), arg("player"), arg("previous"), arg("current")),
             "Refreshes the counts of the contents that left or came onto the cursor.")
        .def("bagChanged", &ToolbarComponent::bagChanged, (arg("self"), arg("bagIndex"), arg("bag")),
             "Follows the changes of a bag that came into the inventory.");
}

}  // namespace vd
