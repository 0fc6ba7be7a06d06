/*
 * Narrows the free interval around a point on one axis, obstacle by obstacle, then sets the
 * rectangle's start to a limit found. The found flags collect over one pass; resolving stores them
 * in the span for the next pass.
 */
#include "vd/world/PlacementSpan.h"

namespace vd {

bool PlacementSpan::addObstacle(PlacementSpan& span, const Rect& obstacle, bool& foundAfter, bool& foundBefore)
{
    bool alongX = span.axis == 0;
    float p = alongX ? span.position.x : span.position.y;
    float start = alongX ? obstacle.left : obstacle.top;
    float length = alongX ? obstacle.width : obstacle.height;
    float& before = alongX ? span.beforeLimit.x : span.beforeLimit.y;
    float& after = alongX ? span.afterLimit.x : span.afterLimit.y;

    // An obstacle starting exactly at the point changes neither limit.
    if (p < start && start < after) {
        after = start;
        foundAfter = true;
    } else if (start < p) {
        // With the point at 10, an obstacle from 2 of length 5 raises a before limit of 0 to 7.
        float end = start + length;
        if (end > before) {
            before = end;
            foundBefore = true;
        }
    }
    // Opposite sides met in successive passes also close the span, or the rectangle could be
    // pushed back and forth.
    bool closed = (foundBefore && foundAfter) || (span.foundBefore && foundAfter) || (foundBefore && span.foundAfter);
    return !closed;
}

void PlacementSpan::resolve(PlacementSpan& span, bool foundAfter, bool foundBefore)
{
    bool alongX = span.axis == 0;
    float& edge = alongX ? span.rect.left : span.rect.top;
    if (foundBefore) {
        edge = alongX ? span.beforeLimit.x : span.beforeLimit.y;
    } else if (foundAfter) {
        edge = alongX ? span.afterLimit.x : span.afterLimit.y;
    }
    span.foundAfter = foundAfter;
    span.foundBefore = foundBefore;
}

}  // namespace vd
