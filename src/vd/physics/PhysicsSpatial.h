#pragma once

#include <boost/shared_ptr.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/RealmSize.h"
#include "vd/foundation/Rectangle.h"

namespace vd {

// The bodies of a realm. Interim form until the entity spatial index lands: a query scans
// every body.
class PhysicsSpatial {
public:
    explicit PhysicsSpatial(const RealmSize* realmSize) : m_realmSize(realmSize) {}

    void add(const boost::shared_ptr<Entity>& entity);
    void remove(const boost::shared_ptr<Entity>& entity) { m_entities.erase(entity); }
    bool has(const boost::shared_ptr<Entity>& entity) const { return m_entities.count(entity) > 0; }
    EntitySet getInRect(const Rect& area) const;
    const EntitySet& getEntities() const { return m_entities; }

private:
    const RealmSize* m_realmSize;
    EntitySet m_entities;
};

}  // namespace vd
