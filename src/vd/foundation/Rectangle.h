/*
 * Models a half-open rectangle whose element type and unit are part of its type, so changing unit
 * takes an explicit conversion. Only the origin and extent are stored; right and bottom are
 * derived on demand, and the point and overlap tests build on them. Tests that take a loopWidth
 * treat the world as a horizontal loop by trying a copy shifted by one loop width. Vertical
 * coordinates never wrap. Both families of intersects end in the private overlap, which also fills
 * the optional result.
 */
#pragma once

#include <algorithm>
#include <type_traits>

#include <SFML/Graphics/Rect.hpp>

#include "vd/foundation/Sizes.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// An axis-aligned area [left, left + width) x [top, top + height) in units of S pixels.
// Nothing is normalised: a rectangle without positive extent holds no point.
template <class T, int S>
struct Rectangle {
    using value_type = T;
    using Vector = Vec2<T, S>;
    // Lets generic code, such as the script conversions, read the unit back from the type.
    static constexpr int scale = S;

    T left{};
    T top{};
    T width{};
    T height{};

    constexpr Rectangle() = default;
    constexpr Rectangle(T left, T top, T width, T height) : left(left), top(top), width(width), height(height) {}
    constexpr Rectangle(const Vector& position, const Vector& size)
        : left(position.x), top(position.y), width(size.x), height(size.y)
    {
    }

    // Change of unit field by field, so edges are not recomputed from pixel edges.
    template <class U, int S2>
    explicit Rectangle(const Rectangle<U, S2>& other)
        : left(detail::convertElement<T>(other.left, detail::scaleFactor<S2, S>)),
          top(detail::convertElement<T>(other.top, detail::scaleFactor<S2, S>)),
          width(detail::convertElement<T>(other.width, detail::scaleFactor<S2, S>)),
          height(detail::convertElement<T>(other.height, detail::scaleFactor<S2, S>))
    {
    }

    explicit constexpr Rectangle(const sf::Rect<T>& other)
        : left(other.left), top(other.top), width(other.width), height(other.height)
    {
    }

    sf::Rect<T> toSfml() const { return sf::Rect<T>(left, top, width, height); }

    // Changes the element type to float as well as the unit; the conversions below keep T.
    Rectangle<float, Sizes::PIXEL> asRect() const { return Rectangle<float, Sizes::PIXEL>(*this); }
    Rectangle<T, Sizes::PIXEL> asPixel() const { return Rectangle<T, Sizes::PIXEL>(*this); }
    Rectangle<T, Sizes::SUBTILE> asSubtile() const { return Rectangle<T, Sizes::SUBTILE>(*this); }
    Rectangle<T, Sizes::TILE> asTile() const { return Rectangle<T, Sizes::TILE>(*this); }
    Rectangle<T, Sizes::SEGMENT> asSegment() const { return Rectangle<T, Sizes::SEGMENT>(*this); }
    Rectangle<T, Sizes::CHUNK> asChunk() const { return Rectangle<T, Sizes::CHUNK>(*this); }
    Rectangle<T, Sizes::REGION> asRegion() const { return Rectangle<T, Sizes::REGION>(*this); }

    // Derived from left at each call, so moving the rectangle carries this edge along without a
    // second update.
    T right() const { return detail::wrapAdd(left, width); }
    T bottom() const { return detail::wrapAdd(top, height); }

    Vector position() const { return Vector(left, top); }
    Vector size() const { return Vector(width, height); }
    Vector topLeft() const { return position(); }
    Vector topRight() const { return Vector(right(), top); }
    Vector bottomLeft() const { return Vector(left, bottom()); }
    Vector bottomRight() const { return Vector(right(), bottom()); }

    void move(T x, T y)
    {
        left = detail::wrapAdd(left, x);
        top = detail::wrapAdd(top, y);
    }
    void move(const Vector& offset) { move(offset.x, offset.y); }

    // Adds to the extent and may take it below zero: width 10 resized by -12 is -2, which puts
    // right() left of left, and no point is contained.
    void resize(T dw, T dh)
    {
        width = detail::wrapAdd(width, dw);
        height = detail::wrapAdd(height, dh);
    }

    // Moves the origin and grows the extent in one call. adjust(-1, -1, 2, 2) pads one unit on
    // each side: left 5, width 10 becomes left 4, width 12, so the right edge goes from 15 to 16.
    void adjust(T x, T y, T dw, T dh)
    {
        move(x, y);
        resize(dw, dh);
    }

    // The right and bottom edges are excluded, so neighbours sharing an edge never both claim a
    // point: left 0, width 16 holds 0 to 15 but not 16.
    bool contains(T x, T y) const { return left <= x && x < right() && top <= y && y < bottom(); }

    // Only the rectangle is shifted across the seam, never the point.
    bool contains(T x, T y, T loopWidth) const
    {
        if (loopWidth > 0) {
            Rectangle shifted = *this;
            // With loopWidth 100, left 95 and width 10 the copy spans -5 to 5, so x = 3 counts as
            // inside. A rectangle ending exactly at 100 also takes this branch, where its copy can
            // match only negative x.
            if (right() >= loopWidth) {
                shifted.left = detail::wrapSub(left, loopWidth);
                if (shifted.contains(x, y)) {
                    return true;
                }
            } else if (isNegative(left)) {
                // The mirror case: left -5 and width 10 become 95 to 105, so x = 97 is inside.
                shifted.left = detail::wrapAdd(left, loopWidth);
                if (shifted.contains(x, y)) {
                    return true;
                }
            }
        }
        // The unshifted position still counts; it is tested last when a shifted copy missed, and
        // alone when looping is off.
        return contains(x, y);
    }

    // The default of 0 skips the seam handling and leaves the plain test.
    bool contains(const Vector& point, T loopWidth = 0) const { return contains(point.x, point.y, loopWidth); }

    // Strict overlap: rectangles that only touch do not intersect.
    bool intersects(const Rectangle& other) const { return overlap(other, nullptr); }

    // Writes the overlap, or all zeros when there is none.
    bool intersects(const Rectangle& other, Rectangle& intersection) const { return overlap(other, &intersection); }

    bool intersects(const Rectangle& other, T loopWidth) const { return overlapAcrossSeam(other, nullptr, loopWidth); }

    // On a wrapped overlap the result lies in the other rectangle's coordinates.
    bool intersects(const Rectangle& other, Rectangle& intersection, T loopWidth) const
    {
        return overlapAcrossSeam(other, &intersection, loopWidth);
    }

    // Compares fields exactly, floats included, without tolerance. Two empty rectangles with
    // different fields are therefore unequal.
    bool operator==(const Rectangle& o) const
    {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
    bool operator!=(const Rectangle& o) const { return !(*this == o); }

private:
    // For an unsigned T this is constantly false, so branches that depend on a negative edge are
    // not taken.
    static bool isNegative(T value)
    {
        if constexpr (std::is_signed_v<T>) {
            return value < 0;
        } else {
            return false;
        }
    }

    // A null intersection asks only for the yes or no answer. For spans 0 to 10 and 5 to 15, l is
    // 5 and r is 10, giving width 5; for 0 to 10 and 10 to 20 both are 10 and the strict test
    // fails.
    bool overlap(const Rectangle& other, Rectangle* intersection) const
    {
        T l = std::max(left, other.left);
        T t = std::max(top, other.top);
        T r = std::min(right(), other.right());
        T b = std::min(bottom(), other.bottom());
        if (l < r && t < b) {
            if (intersection) {
                *intersection = Rectangle(l, t, detail::wrapSub(r, l), detail::wrapSub(b, t));
            }
            return true;
        }
        if (intersection) {
            *intersection = Rectangle();
        }
        return false;
    }

    // One retry with this rectangle shifted by one loop width; the other never moves.
    bool overlapAcrossSeam(const Rectangle& other, Rectangle* intersection, T loopWidth) const
    {
        // The direct position wins: if it overlaps, the shifted one is not tried, even if it would
        // overlap too.
        if (overlap(other, intersection)) {
            return true;
        }
        // The negated comparison also stops on a NaN loopWidth. The failed overlap above has
        // already zeroed the result, so the early returns leave it at zeros.
        if (!(loopWidth > 0)) {
            return false;
        }
        Rectangle shifted = *this;
        // With loopWidth 100, this at -5 to 5 moves to 95 to 105 and meets another at 90 to 98,
        // giving left 95, width 3. The second condition covers the other rectangle reaching the
        // seam: 2 to 8 moves to 102 to 108 to meet 95 to 105.
        if (isNegative(left) || other.right() >= loopWidth) {
            shifted.left = detail::wrapAdd(left, loopWidth);
        } else if (isNegative(other.left) || right() >= loopWidth) {
            // The opposite direction: this at 95 to 105 moves to -5 to 5 and meets another at 2 to
            // 8, giving left 2, width 3.
            shifted.left = detail::wrapSub(left, loopWidth);
        } else {
            return false;
        }
        return shifted.overlap(other, intersection);
    }
};

using Rect = Rectangle<float, Sizes::PIXEL>;
using PixelRect = Rectangle<int, Sizes::PIXEL>;
using SubtileRect = Rectangle<int, Sizes::SUBTILE>;
using TileRect = Rectangle<int, Sizes::TILE>;
using SegmentRect = Rectangle<int, Sizes::SEGMENT>;
using ChunkRect = Rectangle<int, Sizes::CHUNK>;
using RegionRect = Rectangle<int, Sizes::REGION>;

// Registers the script classes Rect, PixelRect, SubtileRect, TileRect, SegmentRect,
// ChunkRect and RegionRect, in that order, into the current scope.
void exportRectangles();

}  // namespace vd
