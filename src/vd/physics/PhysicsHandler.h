#pragma once

#include <set>

#include <boost/shared_ptr.hpp>

#include "vd/world/RealmSize.h"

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

    boost::shared_ptr<TileLayer> getGround() const { return m_ground; }

private:
    boost::shared_ptr<TileLayer> m_ground;
    RealmSize m_realmSize;
    std::set<boost::shared_ptr<Entity>> m_entities;
};

// Registers PhysicsHandler into the current scope.
void exportPhysicsHandler();

}  // namespace vd
