#pragma once

#include <string>

#include <boost/python/list.hpp>
#include <boost/python/object.hpp>

#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Vec2.h"
#include "vd/physics/PlacementDefinition.h"

namespace vd {

// A plant's content description (script class "Organic"): its footprint, the tile kinds it
// grows on, the side it grows from and the factory of its script object.
class OrganicDefinition : public ComponentDefinition {
public:
    // An empty habitables list gets "soil" appended: the caller's list itself.
    OrganicDefinition(const boost::python::object& onCreate, const PixelVector& size,
                      const boost::python::list& habitables);

    std::string getType() const override { return "organic"; }

    // Called with (entity, component); returns the component's script object.
    boost::python::object onCreate;
    // Width and height in pixels.
    PixelVector size;
    // Shared with every copy, as scripts expect.
    boost::python::list habitables;
    // AXIS_FLOOR stands on the floor; anything else hangs from a ceiling.
    PlacementAxisType axis = PlacementAxisType::AXIS_FLOOR;
};

// Registers Organic into the current scope.
void exportOrganicDefinition();

}  // namespace vd
