#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "vd/foundation/RealmSize.h"

namespace vd {

class Entity;
class EntitySpatial;
class ItemUser;

// What dropped items need of their realm, which lies on a higher floor and implements it.
class DroppedRealm {
public:
    virtual ~DroppedRealm() = default;

    // A copy of the realm's players, in their order.
    virtual std::vector<boost::shared_ptr<ItemUser>> getPlayers() const = 0;
    virtual const RealmSize& getRealmSize() const = 0;
    // Files the entity by its layer and with the realm's handlers.
    virtual void add(const boost::shared_ptr<Entity>& entity) = 0;
    // Takes the entity off the layer of dropped items.
    virtual void removeDropped(const boost::shared_ptr<Entity>& entity) = 0;
    // The index of the layer of dropped items, null without one.
    virtual const EntitySpatial* getDroppedIndex() const = 0;
};

}  // namespace vd
