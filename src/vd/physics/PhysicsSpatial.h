#pragma once

#include <boost/shared_ptr.hpp>

#include "vd/terrain/EntitySpatial.h"

namespace vd {

// The entity spatial index with bodies filed by their physics body. Later moves refile
// them by their render rectangle, as the base's move handler does; the candidate sets
// only grow by it.
class PhysicsSpatial : public EntitySpatial {
public:
    explicit PhysicsSpatial(const RealmSize* realmSize) : EntitySpatial(realmSize) {}

    // An entity without a physics component, or with an empty body, is ignored.
    void add(const boost::shared_ptr<Entity>& entity) override;
    // Needs no physics component.
    void remove(const boost::shared_ptr<Entity>& entity) override { EntitySpatial::remove(entity); }
    EntitySet getInRect(const Rect& area) const override { return EntitySpatial::getInRect(area); }
    // getInRect of the entity's body; throws vd::BasicException without a physics component.
    EntitySet getNearby(const boost::shared_ptr<Entity>& entity) const override;
};

}  // namespace vd
