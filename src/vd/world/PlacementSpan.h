#pragma once

#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// The span fields of the placement handler's calculation record: the free span around
// a point along one axis, narrowed by obstacles, and the candidate moved against it.
struct PlacementSpan {
    Vector position;
    // 0 along x, anything else along y.
    int axis = 0;
    Rect rect;
    // The outcomes of the previous resolve.
    bool foundBefore = false;
    // Far edge of the nearest obstacle before the position.
    Vector beforeLimit;
    bool foundAfter = false;
    // Near edge of the nearest obstacle after the position.
    Vector afterLimit;

    // Narrows the span by one obstacle; false once the span is closed on both sides.
    static bool addObstacle(PlacementSpan& span, const Rect& obstacle, bool& foundAfter, bool& foundBefore);
    // Moves rect against the before limit when one was found, else against the after
    // limit, and keeps the two outcomes.
    static void resolve(PlacementSpan& span, bool foundAfter, bool foundBefore);
};

}  // namespace vd
