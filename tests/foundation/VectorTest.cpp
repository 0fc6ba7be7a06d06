/*
 * Checks vectors and rectangles that carry their unit in the type: conversion between pixels,
 * tiles, subtiles and regions, clamping at the int limits, scaling and ordering. The calls that
 * take a loop width are tried on unsigned vectors, where a plain subtraction would wrap.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/foundation/Vec3.h"

using vd::PixelVector;
using vd::TileVector;
using vd::Vec2;
using vd::Vector;

TEST(Vec2, EngineConversionsNeverLeaveTheIntegerRange)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // NaN becomes 0, and -0.9 loses its fraction toward zero instead of being floored to -1.
    EXPECT_EQ(PixelVector(Vector(nan, -0.9f)), PixelVector(0, 0));
    EXPECT_EQ(PixelVector(Vector(inf, -inf)), PixelVector(INT32_MAX, INT32_MIN));
    // A region spans 4096 pixels, so 600000 of them make 2457600000, past the largest int of
    // 2147483647.
    EXPECT_EQ(PixelVector(vd::RegionVector(600000, -600000)), PixelVector(INT32_MAX, INT32_MIN));
}

TEST(Vec2, FloatResultsAtCoarserScales)
{
    // The target type is float, so -24 pixels at 16 to a tile keep their fraction: -1.5.
    Vec2<float, vd::Sizes::TILE> tile = Vector(-24, 8).asTile();
    EXPECT_EQ(tile.x, -1.5f);
    EXPECT_EQ(tile.y, 0.5f);
    vd::Vec3<float, vd::Sizes::REGION> region = vd::Vector3(4096, 2048, -1024).asRegion();
    EXPECT_EQ(region.x, 1.0f);
    EXPECT_EQ(region.y, 0.5f);
    EXPECT_EQ(region.z, -0.25f);
    vd::Rectangle<float, vd::Sizes::SUBTILE> rect = vd::Rect(4, 8, 12, 16).asSubtile();
    EXPECT_EQ(rect, (vd::Rectangle<float, vd::Sizes::SUBTILE>(0.5f, 1, 1.5f, 2)));
}

TEST(Vec2, ScalingByAFloatTruncatesEachProduct)
{
    EXPECT_EQ(TileVector(3, -3) * 0.5f, TileVector(1, -1));
    // The products are -1.75 and -2.5; flooring would give -2 and -3 instead.
    EXPECT_EQ(TileVector(7, 10) * -0.25f, TileVector(-1, -2));
    EXPECT_EQ(Vector(3, -3) * 0.5f, Vector(1.5f, -1.5f));
}

TEST(Vec2, OrderingForStandardContainers)
{
    EXPECT_LT(PixelVector(1, 5), PixelVector(2, 0));
    EXPECT_LT(PixelVector(1, 5), PixelVector(1, 6));
    EXPECT_FALSE(PixelVector(1, 6) < PixelVector(1, 6));
    // x decides before y: 2 beats 1 although 0 is less than 9.
    EXPECT_EQ(PixelVector(2, 0).compare(PixelVector(1, 9)), 1);
}

TEST(Vec2, UnsignedRealmSize)
{
    // The realm's pixel size is an unsigned vector; its wrap-aware calls must behave too.
    Vec2<unsigned, vd::Sizes::PIXEL> size(1000, 500);
    EXPECT_FALSE(size.shouldLoop(2000));
    EXPECT_TRUE(size.shouldLoop(1000));
    size.loop(600);
    EXPECT_EQ(size.x, 400u);
    Vec2<unsigned, vd::Sizes::PIXEL> far(100, 0);
    // Going straight from 100 to 900 takes 800 pixels, but across the seam of a 1000 pixel realm
    // only 200, which is why the direction is -1, to the left.
    EXPECT_FLOAT_EQ(far.getDistance(Vec2<unsigned, vd::Sizes::PIXEL>(900, 0), 1000), 200.0f);
    EXPECT_EQ(far.getDirectionX(900, 1000), -1);
}

TEST(Rectangle, EngineOverlapWithoutLoopWidth)
{
    vd::PixelRect a(0, 0, 10, 10);
    vd::PixelRect out(1, 1, 1, 1);
    EXPECT_TRUE(a.intersects(vd::PixelRect(5, 5, 10, 10), out));
    EXPECT_EQ(out, vd::PixelRect(5, 5, 5, 5));
    // This rectangle ends at x = 0, where the other begins; a shared edge is no overlap.
    EXPECT_FALSE(a.intersects(vd::PixelRect(-10, 0, 10, 10)));
    EXPECT_TRUE(a.contains(0, 9, 0));
    EXPECT_EQ(vd::PixelRect(sf::IntRect(1, 2, 3, 4)).toSfml(), sf::IntRect(1, 2, 3, 4));
}
