/*
 * Tests the arithmetic that fits a candidate between obstacles along one axis, 0 for x and 1 for
 * y. addObstacle pulls in the limit on the obstacle's side, sets the after or before flag and
 * answers whether the span is still open. resolve then moves the candidate's rectangle to a limit
 * and stores the flags in the span, where later obstacles meet them.
 */
#include <gtest/gtest.h>

#include "vd/world/PlacementSpan.h"

using vd::PlacementSpan;
using vd::Rect;

namespace {

// A candidate around x = 100 with the limits the placement handler starts from.
PlacementSpan span(int axis = 0)
{
    // The limits match the rectangle's edges, 40 and 200, on both axes, so a changed value can
    // only come from the call under test.
    PlacementSpan s;
    s.position = vd::Vector(100, 100);
    s.axis = axis;
    s.rect = Rect(40, 40, 160, 160);
    s.beforeLimit = vd::Vector(40, 40);
    s.afterLimit = vd::Vector(200, 200);
    return s;
}

}  // namespace

TEST(PlacementSpan, ObstaclesNarrowTheSpanFromTheirSide)
{
    struct Case {
        int axis;
        Rect obstacle;
        bool open, after, before;
        float beforeLimit, afterLimit;
    };
    // An obstacle counts only between a limit and the position at 100. One at 20..70 ends inside
    // and lifts the before limit to 70, while one at 20..30 ends short of 40 and changes nothing.
    // The last case lies to the right in x, but on axis 1 only its 20..80 in y matters.
    const Case cases[] = {
        {0, Rect(150, 0, 10, 10), true, true, false, 40, 150},
        {0, Rect(220, 0, 10, 10), true, false, false, 40, 200},
        {0, Rect(20, 0, 50, 10), true, false, true, 70, 200},
        {0, Rect(20, 0, 10, 10), true, false, false, 40, 200},
        {0, Rect(100, 0, 10, 10), true, false, false, 40, 200},  // starts at p: neither side
        {1, Rect(0, 150, 10, 10), true, true, false, 40, 150},
        {1, Rect(150, 20, 10, 60), true, false, true, 80, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.axis << ": " << c.obstacle.left << "," << c.obstacle.top);
        PlacementSpan s = span(c.axis);
        bool after = false, before = false;
        EXPECT_EQ(PlacementSpan::addObstacle(s, c.obstacle, after, before), c.open);
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(c.axis == 0 ? s.beforeLimit.x : s.beforeLimit.y, c.beforeLimit);
        EXPECT_EQ(c.axis == 0 ? s.afterLimit.x : s.afterLimit.y, c.afterLimit);
    }
}

TEST(PlacementSpan, ASecondObstacleFurtherAwayChangesNothing)
{
    // The flags and limits carry over between calls. The nearer obstacle at 150 wins over the one
    // at 180, and two obstacles on the same side leave the span open.
    PlacementSpan s = span();
    bool after = false, before = false;
    PlacementSpan::addObstacle(s, Rect(150, 0, 10, 10), after, before);
    EXPECT_TRUE(PlacementSpan::addObstacle(s, Rect(180, 0, 10, 10), after, before));
    EXPECT_EQ(s.afterLimit.x, 150);
}

TEST(PlacementSpan, TheSpanClosesWithObstaclesOnBothSides)
{
    PlacementSpan s = span();
    bool after = false, before = false;
    EXPECT_TRUE(PlacementSpan::addObstacle(s, Rect(150, 0, 10, 10), after, before));
    // The after flag is still set from the first call, so finding the before side closes the span.
    EXPECT_FALSE(PlacementSpan::addObstacle(s, Rect(20, 0, 50, 10), after, before));
}

TEST(PlacementSpan, AnEarlierResolveKeepsItsSideClosed)
{
    // The local flags start out false, so the closed answer can only come from the before side
    // that resolve stored in the span.
    PlacementSpan s = span();
    PlacementSpan::resolve(s, false, true);
    bool after = false, before = false;
    EXPECT_FALSE(PlacementSpan::addObstacle(s, Rect(150, 0, 10, 10), after, before));
}

TEST(PlacementSpan, ResolveMovesTheCandidateAgainstTheNearerLimit)
{
    struct Case {
        int axis;
        bool after, before;
        float edge;
    };
    // Both found: the before limit wins.
    const Case cases[] = {{0, true, true, 70}, {0, true, false, 150}, {0, false, false, 40}, {1, false, true, 70}};
    for (const Case& c : cases) {
        PlacementSpan s = span(c.axis);
        // Limits of 70 and 150 differ from the rectangle's starting edge of 40, so a move is
        // visible. It is the left or top edge that lands on the limit, even for the after side;
        // with no flag set it stays at 40.
        s.beforeLimit = vd::Vector(70, 70);
        s.afterLimit = vd::Vector(150, 150);
        PlacementSpan::resolve(s, c.after, c.before);
        EXPECT_EQ(c.axis == 0 ? s.rect.left : s.rect.top, c.edge);
        EXPECT_EQ(c.axis == 0 ? s.rect.top : s.rect.left, 40);
        EXPECT_EQ(s.foundAfter, c.after);
        EXPECT_EQ(s.foundBefore, c.before);
    }
}
