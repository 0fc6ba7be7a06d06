#pragma once

#include <boost/shared_ptr.hpp>

#include "vd/characters/CombatComponent.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Rectangle.h"

namespace vd {

class LayerManager;

// The entities of the Active and Item layers within the area whose combat team differs
// from team, optionally only those alive and those targetable.
EntitySet getNearbyEnemies(CombatTeam team, const boost::shared_ptr<LayerManager>& layers, const Rect& area,
                           bool onlyAlive, bool onlyTargetable);

// Registers the function getNearbyEnemies into the current scope.
void exportNearbyEnemies();

}  // namespace vd
