/*
 * Gives entities the craft component of their content, and finds the inventories and services near
 * a player. create() makes a component from the first recipe seen for a content, fills in the
 * entities its results stand for, and hands the same component to later entities of that content.
 * m_components owns these components by content id, while m_made watches them weakly, so that the
 * destructor can still reach them after a clear(). The two queries share one walk over the layers
 * and differ in what they take from each entity found.
 */
#include "vd/world/CraftSystem.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

#include "util/SetIndexingSuite.h"
#include "util/UnorderedSet.h"
#include "vd/characters/StatsComponent.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/CraftComponent.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/SurfaceComponent.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/LayerType.h"

namespace bp = boost::python;

namespace vd {

CraftSystem::CraftSystem()
{
    VD_INFO("Initializing CraftSystem");
}

CraftSystem::~CraftSystem()
{
    // A recipe names the prototype entities of its materials and results, its own entity
    // among them when it makes its own content, which then keeps itself alive. With the
    // registration that made them gone, nothing crafts from them any more.
    for (const boost::weak_ptr<CraftComponent>& made : m_made) {
        // The members outlive this body, so components still in m_components can be locked here.
        // One that nothing owns any more gives null and needs no work.
        if (boost::shared_ptr<CraftComponent> component = made.lock()) {
            for (Item& material : component->materials) {
                material.entity.reset();
            }
            for (CraftResult& result : component->results) {
                for (Item& item : result.items) {
                    item.entity.reset();
                }
            }
        }
    }
}

// Attaches the content's shared component to the entity, making it first if there is none. After a
// clear() the next entity of a content gets a new component, while entities made earlier keep the
// one they hold.
void CraftSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    if (!entity || !entity->getContent()) {
        raiseScriptError(PyExc_ValueError, "A craft component needs an entity of a content");
    }
    const std::uint32_t id = entity->getContent()->getId();
    auto found = m_components.find(id);
    if (found != m_components.end()) {
        entity->add(found->second);
        return;
    }
    // This is a copy, so the results and entities filled in below do not reach the script's own
    // definition. A definition of another type raises here, before anything has been added or
    // recorded.
    CraftDefinition recipe = bp::extract<const CraftDefinition&>(definition);
    boost::shared_ptr<EntityManager> entities = GameManager::get()->getEntityManager();
    // A recipe that names no result makes the entity's own content: one result with a single item.
    if (recipe.results.empty()) {
        CraftResult itself;
        itself.items.emplace_back(entities->getContentEntity(entity->getContent()), entity->getContent(), 1);
        recipe.results.push_back(itself);
    } else {
        for (CraftResult& result : recipe.results) {
            for (Item& item : result.items) {
                // An item with a content refers to that content's entity from the manager. One
                // without stands for the entity being created, which then holds the component that
                // refers back to it: the cycle the destructor cuts.
                if (item.content) {
                    item.entity = entities->getContentEntity(item.content);
                } else {
                    item.entity = entity;
                    item.content = entity->getContent();
                }
            }
        }
    }
    auto component = boost::make_shared<CraftComponent>(recipe);
    // Added to the entity before it is recorded, so if add() throws, the map holds no component
    // for this content and the next entity tries again.
    entity->add(component);
    m_components[id] = component;
    m_made.push_back(component);
}

namespace {

// Scripts pass the layer enumeration or its plain number.
LayerType layerOf(const bp::object& element)
{
    // The enumeration is tried first, then an integer; an element that is neither raises a script
    // error from the second extraction. The number's range is not checked here: the caller finds
    // out when it asks for the layer.
    bp::extract<LayerType> layer(element);
    if (layer.check()) {
        return layer();
    }
    return static_cast<LayerType>(bp::extract<int>(element)());
}

// A player without stats and one whose stats lack the entry raise the same KeyError. The
// dereference below relies on raiseScriptError() leaving by an exception.
float reachOf(const boost::shared_ptr<Entity>& player)
{
    boost::shared_ptr<StatsComponent> stats = player->getComponent<StatsComponent>();
    // find, not get: a query inserts no empty stat into the player's stats.
    boost::shared_ptr<Stat> reach = stats ? stats->find("reach") : nullptr;
    if (!reach) {
        raiseScriptError(PyExc_KeyError, bp::object("reach"));
    }
    return reach->get();
}

}  // namespace

// Calls `visit` for each entity found near the player, layer by layer in the order given. An error
// at a later layer ends the walk by an exception, so the queries then return nothing of what they
// had gathered.
template <class Visit>
void CraftSystem::forEachWithinReach(const boost::shared_ptr<LayerManager>& layerManager, const bp::object& layers,
                                     const boost::shared_ptr<Entity>& playerEntity, Visit visit) const
{
    if (!layerManager) {
        raiseScriptError(PyExc_ValueError, "layerManager is None");
    }
    if (!playerEntity) {
        raiseScriptError(PyExc_ValueError, "playerEntity is None");
    }
    // The list may change under the visits; its length is read before each step.
    for (bp::ssize_t index = 0; index < bp::len(layers); ++index) {
        const LayerType type = layerOf(layers[index]);
        boost::shared_ptr<EntityLayer> layer = layerManager->getEntityLayer(type);
        if (!layer) {
            // A tile or background layer of that number.
            raiseScriptError(PyExc_ValueError, "Layer " + std::to_string(static_cast<int>(type)) +
                                                   " is no entity layer");
        }
        // Asked anew for each layer, so a reach changed in between counts from the next layer on.
        // With an empty list of layers it is never asked, and a player without the stat then
        // raises nothing.
        const float reach = reachOf(playerEntity);
        for (const boost::shared_ptr<Entity>& candidate : layer->getNearby(playerEntity->getPosition(), reach)) {
            visit(candidate);
        }
    }
}

// Entities without an inventory are passed over. A layer listed twice puts its inventories into
// the list twice, as nothing here removes duplicates.
bp::list CraftSystem::getAvailableInventories(const boost::shared_ptr<LayerManager>& layerManager,
                                              const bp::object& layers,
                                              const boost::shared_ptr<Entity>& playerEntity) const
{
    bp::list inventories;
    forEachWithinReach(layerManager, layers, playerEntity, [&](const boost::shared_ptr<Entity>& candidate) {
        if (candidate->has(std::string("inventory"))) {
            inventories.append(candidate->get(std::string("inventory")));
        }
    });
    return inventories;
}

util::Set<std::string> CraftSystem::getAvailableServices(const boost::shared_ptr<LayerManager>& layerManager,
                                                         const bp::object& layers,
                                                         const boost::shared_ptr<Entity>& playerEntity) const
{
    util::Set<std::string> services;
    forEachWithinReach(layerManager, layers, playerEntity, [&](const boost::shared_ptr<Entity>& candidate) {
        // Null for an entity that is no surface. Two surfaces offering the same service add it
        // once, because the set drops the second.
        if (boost::shared_ptr<SurfaceComponent> surface = candidate->getComponent<SurfaceComponent>()) {
            services.insert(surface->getServices().begin(), surface->getServices().end());
        }
    });
    return services;
}

namespace {

// A copy: scripts change the shared components, not the system's map.
CraftSystem::ComponentMap componentsOf(const CraftSystem& system) { return system.getComponents(); }

}  // namespace

void exportCraftSystem()
{
    using bp::arg;
    // The `true` turns off the suite's element proxies: the values are shared pointers already, so
    // a script gets the component itself.
    bp::class_<CraftSystem::ComponentMap>("CraftComponentMap")
        .def(bp::map_indexing_suite<CraftSystem::ComponentMap, true>());

    using InventorySet = util::UnorderedSet<boost::shared_ptr<InventoryComponent>>;
    bp::class_<InventorySet>("InventorySet").def(util::SetIndexingSuite<InventorySet>());

    // Boost.Python needs Subsystem registered before this class names it as a base. With no_init
    // scripts cannot construct a system, they can only be handed one.
    bp::class_<CraftSystem, boost::shared_ptr<CraftSystem>, bp::bases<Subsystem>, boost::noncopyable>("CraftSystem",
                                                                                                     bp::no_init)
        .def("getComponents", &componentsOf, (arg("self")), "A copy of the map from content id to craft component.")
        .def("getAvailableInventories", &CraftSystem::getAvailableInventories,
             (arg("self"), arg("layerManager"), arg("layers"), arg("playerEntity")),
             "The inventory components on the layers within the player's reach, in layer order.")
        .def("getAvailableServices", &CraftSystem::getAvailableServices,
             (arg("self"), arg("layerManager"), arg("layers"), arg("playerEntity")),
             "The services of the surfaces on the layers within the player's reach, each once.");
}

}  // namespace vd
