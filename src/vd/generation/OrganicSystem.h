#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/AddressLess.h"
#include "util/Map.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Vec2.h"
#include "vd/terrain/LayerType.h"
#include "vd/world/RealmArea.h"

namespace vd {

class Content;
class GameManager;
class OrganicComponent;
class Realm;

// Makes the organic components of plants and plants them for world generation: one at a
// point when the ground below holds it and its footprint is free, or many scattered over
// a realm area. Growth is the scripts' affair: update does nothing.
class OrganicSystem : public Subsystem {
public:
    using Components = util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<OrganicComponent>, util::AddressLess>;

    explicit OrganicSystem(const boost::shared_ptr<GameManager>& game);

    // A failing onCreate is logged at WARN: the component is made without a script object.
    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    void clear() override { m_components.clear(); }

    // A new plant of the content standing (or hanging) at the pixel position, in the
    // realm's entity layer; empty when the support or the footprint does not allow it.
    // Host only.
    boost::shared_ptr<Entity> plant(const boost::shared_ptr<Content>& content, const boost::shared_ptr<Realm>& realm,
                                    LayerType layer, const Vector& position);
    // Up to count plants on tiles the area picks at random.
    EntitySet plantMany(const boost::shared_ptr<Content>& content, const boost::shared_ptr<Realm>& realm,
                        const RealmArea& area, LayerType layer, std::uint32_t count);

    const Components& getComponents() const { return m_components; }

private:
    // The content's prototype entity, which carries the plant's organic component; refuses
    // with a script error off the host and for contents that are no plants.
    boost::shared_ptr<Entity> prototypeOf(const boost::shared_ptr<Content>& content,
                                          const boost::shared_ptr<Realm>& realm) const;
    boost::shared_ptr<Entity> plantAt(const Entity& contentEntity, float x, float y, Realm& realm, LayerType layer);
    DistributeResult tryPlant(EntitySet& planted, const Entity& contentEntity, Realm& realm, LayerType layer,
                              int column, int row);

    // Weak: the game manager holds its systems.
    boost::weak_ptr<GameManager> m_game;
    Components m_components;
};

template <>
struct SubsystemKey<OrganicSystem> {
    static constexpr const char* value = "organic";
};

// Registers OrganicSystem into the current scope.
void exportOrganicSystem();

}  // namespace vd
