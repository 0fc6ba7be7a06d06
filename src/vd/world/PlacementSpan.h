#pragma once

#include <boost/shared_ptr.hpp>

#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/physics/PlacementDefinition.h"

namespace vd {

class Entity;
class PlacementComponent;

// One way of attaching that the position calculation tries: an axis, the direction in
// which its support lies and the support found there.
struct PlacementCandidate {
    // A WALL axis yields one copy typed AXIS_LEFT and one typed AXIS_RIGHT.
    PlacementAxis axis;
    // Pixels from the point to the support; twice the search limit when none was found.
    float distance = 0.0f;
    // (0,0) for the back wall.
    TileVector direction;
    // World tile coordinates of the anchor tile, unwrapped: in the point's own lap.
    TileVector tile;
    // The supporting entity's offer, when an entity supports.
    PlacementSupport support;
    boost::shared_ptr<Entity> supportEntity;
};

// The working record of one candidate's validation: the free span around a point along
// the walk axis, narrowed by gaps and obstacles, and the candidate moved against it.
struct PlacementSpan {
    PlacementComponent* component = nullptr;
    Vector position;
    PlacementCandidate candidate;
    // The candidate's area size.
    Vector size;
    // Validation may start over once after the obstacle check moved the rectangle.
    bool retry = true;
    // The walk axis: 0 along x, anything else along y.
    int axis = 0;
    Rect rect;
    // The outcomes of the previous resolve: moved forward (toward larger coordinates)...
    bool foundBefore = false;
    // Far edge of the nearest obstacle before the position.
    Vector beforeLimit;
    // ...and moved back.
    bool foundAfter = false;
    // Near edge of the nearest obstacle after the position.
    Vector afterLimit;

    // Narrows the span by one obstacle; false once the span is closed on both sides.
    static bool addObstacle(PlacementSpan& span, const Rect& obstacle, bool& foundAfter, bool& foundBefore);
    // Moves rect against the before limit when one was found, else against the after
    // limit, and keeps the two outcomes.
    static void resolve(PlacementSpan& span, bool foundAfter, bool foundBefore);

    // The rectangle's start and size, and the point, along the walk axis.
    float& start() { return axis == 0 ? rect.left : rect.top; }
    float length() const { return axis == 0 ? rect.width : rect.height; }
    float point() const { return axis == 0 ? position.x : position.y; }
};

}  // namespace vd
