/*
 * Attaches equipment components to entities while content is being set up, and makes single
 * equipment items of a given quality. The two create methods split the work of onCreate: the first
 * runs it for a stackable prototype as the component is attached, the second runs it for the
 * entity it has just made. The attribute types filed by registerAttribute are what
 * EquipmentComponent::read later looks up by name to rebuild saved attributes.
 */
#include "vd/items/EquipmentSystem.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/EquipmentComponent.h"
#include "vd/items/ItemComponent.h"

namespace bp = boost::python;

namespace vd {

EquipmentSystem::EquipmentSystem(const boost::shared_ptr<GameManager>& game) : m_game(game) {}

void EquipmentSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    // A copy, so the hook below may change the script's definition without affecting this run.
    const EquipmentDefinition equipment = bp::extract<const EquipmentDefinition&>(definition);
    boost::shared_ptr<ItemComponent> item = entity->getComponent<ItemComponent>();
    // Unique equipment runs onCreate per instance, through the script-facing create.
    const bool stackablePrototype = entity->isContentEntity() && item && !item->isUnique();
    if (stackablePrototype && !equipment.potentials.empty()) {
        // Content is outside input: this content's equipment is refused, the others load.
        const std::string reason = "Equipment item (" + entity->getName() + ") has potential attributes but is NOT unique.";
        VD_REFUSE(BasicException() << tag_content_info(reason), reason);
    }
    // The component keeps the system weakly. shared_from_this requires that the system is itself
    // owned by a shared_ptr.
    auto component = boost::make_shared<EquipmentComponent>(
        equipment, boost::static_pointer_cast<EquipmentSystem>(shared_from_this()));
    // Added before the hook runs, so the script finds the component on its entity. An error in the
    // hook passes to the caller.
    entity->add(component);
    if (stackablePrototype && isHookSet(equipment.onCreate)) {
        equipment.onCreate(entity, component);
    }
}

boost::shared_ptr<Entity> EquipmentSystem::create(const boost::shared_ptr<Content>& content, std::uint32_t quality)
{
    boost::shared_ptr<GameManager> game = m_game.lock();
    if (!game) {
        VD_REFUSE(BasicException(), std::string("Cannot create equipment without a game"));
    }
    boost::shared_ptr<Entity> entity = game->getEntityManager()->createEntity(content);
    try {
        if (boost::shared_ptr<EquipmentComponent> equipment = entity->getComponent<EquipmentComponent>()) {
            // Set before onCreate, so the hook can choose by quality. An entity without equipment
            // is returned as it was made.
            equipment->quality = quality;
            if (isHookSet(equipment->definition.onCreate)) {
                equipment->definition.onCreate(entity, equipment);
            }
        }
    } catch (const bp::error_already_set&) {
        VD_WARN("Error creating equipment :" << getPythonError());
    }
    return entity;
}

// read calls the filed object without arguments, so it must allow that, and its name must be the
// one its attributes are saved under.
void EquipmentSystem::registerAttribute(const bp::object& attribute)
{
    m_attributeTypes[bp::extract<std::string>(bp::str(attribute.attr("name")))()] = attribute;
}

namespace {

// Picks the overload that is not const; the bare name of an overloaded method would be ambiguous
// in the export.
EquipmentSystem::AttributeMap& attributesOf(EquipmentSystem& system) { return system.getAttributes(); }

}  // namespace

void exportEquipmentSystem()
{
    using bp::arg;
    // The registry's map class is the one every name-to-object map of the engine shares.
    const bp::converter::registration* map =
        bp::converter::registry::query(bp::type_id<EquipmentSystem::AttributeMap>());
    // The class object exists only once the map has been exported; before that, the name
    // EquipmentAttributes is not set.
    if (map && map->get_class_object()) {
        // The registry keeps its own reference to the class. borrowed takes another for the
        // handle, which gives it back when it goes.
        bp::scope().attr("EquipmentAttributes") =
            bp::object(bp::handle<>(bp::borrowed(reinterpret_cast<PyObject*>(map->get_class_object()))));
    }

    // The typed pointer selects the create that takes a content and a quality.
    boost::shared_ptr<Entity> (EquipmentSystem::*createItem)(const boost::shared_ptr<Content>&, std::uint32_t) =
        &EquipmentSystem::create;
    bp::class_<EquipmentSystem, boost::shared_ptr<EquipmentSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "EquipmentSystem", bp::no_init)
        .def("create", createItem, (arg("self"), arg("content"), arg("quality")),
             "A new equipment item of the content with that quality.")
        .def("registerAttribute", &EquipmentSystem::registerAttribute, (arg("self"), arg("attribute")),
             "Files the attribute type under its name, replacing an earlier one.")
        .def("getAttributes", &attributesOf, bp::return_internal_reference<>(), (arg("self")),
             "The attribute types by name.");
}

}  // namespace vd
