/*
 * Gives scripts the layer numbers as the Python enumeration Layer, so that content names a layer
 * by the same value the C++ side stores.
 */
#include "vd/terrain/LayerType.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

void exportLayerType()
{
    // The names are not exported into the scope: scripts write Layer.Ground, not Ground.
    bp::enum_<LayerType>("Layer")
        .value("None", LayerType::None)
        .value("BG1", LayerType::BG1)
        .value("BG2", LayerType::BG2)
        .value("BG3", LayerType::BG3)
        .value("Wall", LayerType::Wall)
        .value("Back", LayerType::Back)
        .value("Item", LayerType::Item)
        .value("Active", LayerType::Active)
        .value("Ground", LayerType::Ground)
        .value("Dropped", LayerType::Dropped)
        .value("Fore", LayerType::Fore)
        .value("WallAndGround", LayerType::WallAndGround);
}

}  // namespace vd
