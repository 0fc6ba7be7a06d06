#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/terrain/LayerType.h"

namespace vd {

// How a placed entity attaches: the direction in which its support is searched.
enum class PlacementAxisType : std::int32_t {
    AXIS_NONE = 0,
    AXIS_CEILING = 1,
    AXIS_FLOOR = 2,
    AXIS_LEFT = 3,
    AXIS_RIGHT = 4,
    AXIS_BACKWALL = 5,
    AXIS_WALL = 6,
};

// The side of a placed entity on which others may rest.
enum class PlacementSupportType : std::int32_t {
    SUPPORT_TOP = 0,
    SUPPORT_BOTTOM = 1,
    SUPPORT_LEFT = 2,
    SUPPORT_RIGHT = 3,
};

// A stretch of one side that carries other placed entities. The range runs along the side
// in pixels from its left or top edge; (0,0) stands for the whole side.
struct PlacementSupport {
    PlacementSupport() = default;
    PlacementSupport(PlacementSupportType support, PixelVector range) : support(support), range(range) {}

    bool operator==(const PlacementSupport& other) const
    {
        return support == other.support && range == other.range;
    }

    PlacementSupportType support = PlacementSupportType::SUPPORT_TOP;
    PixelVector range;
};

using PlacementSupportList = std::vector<PlacementSupport>;

// One way of attaching. An empty area stands for the whole sprite, an empty range for the
// whole resting side, an empty animation name for the axis type's own animation.
struct PlacementAxis {
    PlacementAxis() = default;
    PlacementAxis(PlacementAxisType axis, PixelRect area, LayerType layer) : axis(axis), layer(layer), area(area) {}

    bool operator==(const PlacementAxis& other) const;

    PlacementAxisType axis = PlacementAxisType::AXIS_NONE;
    LayerType layer = LayerType::None;
    PixelRect area;
    PixelVector range;
    PlacementSupportList supports;
    std::string animation;
};

using PlacementAxisList = std::vector<PlacementAxis>;

// The ways a content may be placed (script class "Placement"), in declaration order.
class PlacementDefinition : public ComponentDefinition {
public:
    PlacementDefinition() = default;
    // An axis of type AXIS_NONE is not kept.
    PlacementDefinition(const PlacementAxis& axis, bool allowCollection, bool allowSupportRemoval);
    PlacementDefinition(const PlacementDefinition&) = default;
    PlacementDefinition& operator=(const PlacementDefinition&) = default;

    std::string getType() const override { return "placement"; }

    void addAxis(const PlacementAxis& axis) { axes.push_back(axis); }

    std::string dropped;
    PlacementAxisList axes;
    // Only scripts read it.
    bool allowCollection = true;
    // When false the layer manager refuses to change a tile that carries the entity.
    bool allowSupportRemoval = false;
};

// Registers AxisType, SupportType, PlacementSupport, PlacementAxis, PlacementAxes and
// Placement into the current scope.
void exportPlacementDefinition();

}  // namespace vd
