#pragma once

#include <cstdint>
#include <set>

#include <boost/shared_ptr.hpp>

#include "util/AddressLess.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/RealmSize.h"

namespace vd {

class Entity;
class TileLayer;

// The physics bodies of one realm against its ground.
class PhysicsHandler {
public:
    PhysicsHandler(boost::shared_ptr<TileLayer> ground, const RealmSize& realmSize);
    ~PhysicsHandler();

    void add(const boost::shared_ptr<Entity>& entity);
    void remove(const boost::shared_ptr<Entity>& entity);
    bool has(const boost::shared_ptr<Entity>& entity) const { return m_entities.count(entity) > 0; }

    // One step of the given bodies: raises the named event "perform_physics" with
    // (entities, time) and starts each body's step at its current position.
    void timestep(const EntitySet& entities, std::uint32_t time);
    // One step of every body of the realm.
    void update(std::uint32_t time);
    // One step of the bodies within 2000 pixels of the entity, across the wrap.
    void updateAround(const boost::shared_ptr<Entity>& entity, std::uint32_t time);

    boost::shared_ptr<TileLayer> getGround() const { return m_ground; }

private:
    boost::shared_ptr<TileLayer> m_ground;
    RealmSize m_realmSize;
    std::set<boost::shared_ptr<Entity>, util::AddressLess> m_entities;
};

// Registers PhysicsHandler into the current scope.
void exportPhysicsHandler();

}  // namespace vd
