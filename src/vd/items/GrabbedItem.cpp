/*
 * Saves and restores the record of what is held on the cursor, and exposes that record to Python.
 * The write and read methods mirror each other: location, elapsed and the held item come first,
 * then, where carriesEntity agrees, an entity id and the fields of that location. Nothing in the
 * stream marks the fields, so a change to the order or to a case in one method needs the same
 * change in the other.
 */
#include "vd/items/GrabbedItem.h"

#include <boost/python.hpp>

#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/ItemUser.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Decides for both directions whether an entity id follows the item. It names the exceptions, so a
// location byte outside the enumeration, such as 9, counts as carrying an entity: read then takes
// an id and no further fields.
bool carriesEntity(GrabbedItem::Location location)
{
    return location != GrabbedItem::NONE && location != GrabbedItem::HAND && location != GrabbedItem::SKILL;
}

}  // namespace

void GrabbedItem::write(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash) const
{
    stream.writeUint8(static_cast<std::uint8_t>(location));
    stream.writeUint32(elapsed);
    item.pack(stream, contentStash);
    if (!carriesEntity(location)) {
        return;
    }
    // Zero stands for no entity; read looks nothing up for it.
    stream.writeUint32(entity ? entity->getId() : 0);
    switch (location) {
    case BAG:
        // Signed, so that the default of -1 survives the round trip.
        stream.writeInt32(bagIndex);
        stream.writeInt32(index);
        break;
    case GEAR:
        stream.writeString(slot);
        break;
    case RESERVE:
        stream.writeString(reserve);
        break;
    // BAGSLOT and TOOLBAR end with the entity id: bagIndex and index do not travel for them.
    default:
        break;
    }
}

void GrabbedItem::read(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
                       const boost::shared_ptr<EntityManager>& entityManager, const boost::shared_ptr<ItemUser>& player)
{
    location = static_cast<Location>(stream.readUint8());
    elapsed = stream.readUint32();
    item.unpack(stream, contentStash, entityManager, player);
    if (!carriesEntity(location)) {
        return;
    }
    if (std::uint32_t id = stream.readUint32()) {
        entity = entityManager->get(id);
    }
    switch (location) {
    case BAG:
        bagIndex = stream.readInt32();
        index = stream.readInt32();
        break;
    case GEAR:
        stream.readString(slot);
        break;
    case RESERVE:
        stream.readString(reserve);
        break;
    default:
        break;
    }
}

namespace {

// The conversion operator is explicit, hence the cast. Truth follows the item alone: a record with
// location BAG and an invalid item is false in Python.
bool isHeld(const GrabbedItem& grabbed) { return static_cast<bool>(grabbed); }

}  // namespace

void exportGrabbedItem()
{
    // The item getter returns a reference into the record and keeps the record alive, so a script
    // that alters grabbed.item alters what is held.
    bp::class_<GrabbedItem>("GrabbedItem", bp::init<>())
        .def_readwrite("location", &GrabbedItem::location)
        .add_property("item", bp::make_getter(&GrabbedItem::item, bp::return_internal_reference<>()),
                      bp::make_setter(&GrabbedItem::item), "(ToolItem) The held item or skill.")
        .def_readwrite("entity", &GrabbedItem::entity)
        .def_readwrite("bagIndex", &GrabbedItem::bagIndex)
        .def_readwrite("index", &GrabbedItem::index)
        .def_readwrite("slot", &GrabbedItem::slot)
        .def_readwrite("reserve", &GrabbedItem::reserve)
        .def_readwrite("elapsed", &GrabbedItem::elapsed)
        .def("write", &GrabbedItem::write, (bp::arg("self"), bp::arg("stream"), bp::arg("contentStash")))
        .def("read", &GrabbedItem::read,
             (bp::arg("self"), bp::arg("stream"), bp::arg("contentStash"), bp::arg("entityManager"),
              bp::arg("player")))
        .def("__eq__", +[](const GrabbedItem& a, const GrabbedItem& b) { return a == b; })
        .def("__ne__", +[](const GrabbedItem& a, const GrabbedItem& b) { return a != b; })
        .def("__bool__", &isHeld)
        .def("__setattr__", &strictSetattr)
        // A mutable record compared by its item: not to be hashed.
        .setattr("__hash__", bp::object());

    bp::enum_<GrabbedItem::Location>("GrabbedItemLocation")
        .value("NONE", GrabbedItem::NONE)
        .value("BAG", GrabbedItem::BAG)
        .value("BAGSLOT", GrabbedItem::BAGSLOT)
        .value("GEAR", GrabbedItem::GEAR)
        .value("HAND", GrabbedItem::HAND)
        .value("SKILL", GrabbedItem::SKILL)
        .value("TOOLBAR", GrabbedItem::TOOLBAR)
        .value("RESERVE", GrabbedItem::RESERVE);
}

}  // namespace vd
