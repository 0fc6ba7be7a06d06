#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/list.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/Map.h"
#include "util/Set.h"
#include "vd/core/Subsystem.h"

namespace vd {

class CraftComponent;
class Entity;
class EntityLayer;
class LayerManager;

// Keeps one craft component per content, shared by all of its entities, and tells a
// crafting screen what lies within a player's reach. Crafting itself is the scripts'.
class CraftSystem : public Subsystem {
public:
    using ComponentMap = util::Map<std::uint32_t, boost::shared_ptr<CraftComponent>>;

    CraftSystem();
    ~CraftSystem() override;

    // The first definition seen for a content decides its component; later ones are not read.
    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    void clear() override { m_components.clear(); }

    const ComponentMap& getComponents() const { return m_components; }

    // Both walk the layers in order (a layer listed twice is walked twice) and look at the
    // entities whose centre lies within the player's "reach" of its position. A player
    // without that stat raises a script KeyError("reach").
    // The inventory components found, in layer order.
    boost::python::list getAvailableInventories(const boost::shared_ptr<LayerManager>& layerManager,
                                                const boost::python::object& layers,
                                                const boost::shared_ptr<Entity>& playerEntity) const;
    // The services of the surfaces found, each once, sorted.
    util::Set<std::string> getAvailableServices(const boost::shared_ptr<LayerManager>& layerManager,
                                                const boost::python::object& layers,
                                                const boost::shared_ptr<Entity>& playerEntity) const;

private:
    template <class Visit>
    void forEachWithinReach(const boost::shared_ptr<LayerManager>& layerManager, const boost::python::object& layers,
                            const boost::shared_ptr<Entity>& playerEntity, Visit visit) const;

    ComponentMap m_components;
    // Every component made, also after a clear: the system lets go of them when it goes.
    std::vector<boost::weak_ptr<CraftComponent>> m_made;
};

template <>
struct SubsystemKey<CraftSystem> {
    static constexpr const char* value = "craft";
};

// Registers CraftSystem, CraftComponentMap and InventorySet into the current scope.
void exportCraftSystem();

}  // namespace vd
