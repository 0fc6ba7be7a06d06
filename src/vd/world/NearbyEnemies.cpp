/*
 * Gathers the entities near an area that fight for another team than the given one, and registers
 * that search for Python scripts.
 */
#include "vd/world/NearbyEnemies.h"

#include <boost/python.hpp>

#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"

namespace bp = boost::python;

namespace vd {

EntitySet getNearbyEnemies(CombatTeam team, const boost::shared_ptr<LayerManager>& layers, const Rect& area,
                           bool onlyAlive, bool onlyTargetable)
{
    EntitySet enemies;
    for (LayerType type : {LayerType::Active, LayerType::Item}) {
        for (const boost::shared_ptr<Entity>& candidate : layers->getEntityLayer(type)->getNearby(area)) {
            if (!candidate->has(std::string("combat"))) {
                continue;
            }
            // The cast gives null when what is stored under the name is no CombatComponent; such
            // an entity is skipped like one without any.
            auto combat = boost::dynamic_pointer_cast<CombatComponent>(candidate->get(std::string("combat")));
            if (!combat || combat->team() == team) {
                continue;
            }
            // Each flag only narrows the result: with both false, dead and untargetable enemies
            // are included.
            if ((onlyAlive && !combat->isAlive()) || (onlyTargetable && !combat->isTargetable())) {
                continue;
            }
            enemies.insert(candidate);
        }
    }
    return enemies;
}

void exportNearbyEnemies()
{
    bp::def("getNearbyEnemies", &getNearbyEnemies,
            (bp::arg("entity"), bp::arg("area"), bp::arg("onlyAlive") = false, bp::arg("onlyTargetable") = false));
}

}  // namespace vd
