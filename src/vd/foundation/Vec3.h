/*
 * Holds three components whose unit is part of the type, so vectors of different scales cannot be
 * added, compared or assigned without an explicit conversion. The as... methods all go through the
 * converting constructor, which rescales every component, z included. Arithmetic is done per
 * component by the shared detail helpers, and the compound sums reuse the plain ones. Unlike the
 * two-component type, it has no notion of a realm's width, so no component is looped.
 */
#pragma once

#include <SFML/System/Vector3.hpp>

#include "vd/foundation/Sizes.h"

namespace vd {

// A three-component value in units of S pixels; the engine uses it with floats at pixel scale.
template <class T, int S>
struct Vec3 {
    using value_type = T;
    static constexpr int scale = S;

    T x{};
    T y{};
    T z{};

    constexpr Vec3() = default;
    constexpr Vec3(T x, T y, T z) : x(x), y(y), z(z) {}

    // Multiplies by S2 / S: going from scale 16 to scale 1, a 3 becomes 48, and going back an
    // integer 47 becomes 2, since the fraction is cut off.
    template <class U, int S2>
    explicit Vec3(const Vec3<U, S2>& other)
        : x(detail::convertElement<T>(other.x, detail::scaleFactor<S2, S>)),
          y(detail::convertElement<T>(other.y, detail::scaleFactor<S2, S>)),
          z(detail::convertElement<T>(other.z, detail::scaleFactor<S2, S>))
    {
    }

    // Explicit because the library's vector carries no unit: the caller vouches that the values
    // are already in units of S.
    explicit constexpr Vec3(const sf::Vector3<T>& other) : x(other.x), y(other.y), z(other.z) {}

    sf::Vector3<T> toSfml() const { return sf::Vector3<T>(x, y, z); }

    Vec3<T, Sizes::PIXEL> asVector() const { return Vec3<T, Sizes::PIXEL>(*this); }
    Vec3<T, Sizes::PIXEL> asPixel() const { return Vec3<T, Sizes::PIXEL>(*this); }
    Vec3<T, Sizes::SUBTILE> asSubtile() const { return Vec3<T, Sizes::SUBTILE>(*this); }
    Vec3<T, Sizes::TILE> asTile() const { return Vec3<T, Sizes::TILE>(*this); }
    Vec3<T, Sizes::SEGMENT> asSegment() const { return Vec3<T, Sizes::SEGMENT>(*this); }
    Vec3<T, Sizes::CHUNK> asChunk() const { return Vec3<T, Sizes::CHUNK>(*this); }
    Vec3<T, Sizes::REGION> asRegion() const { return Vec3<T, Sizes::REGION>(*this); }

    Vec3 operator+(const Vec3& o) const
    {
        return Vec3(detail::wrapAdd(x, o.x), detail::wrapAdd(y, o.y), detail::wrapAdd(z, o.z));
    }
    Vec3 operator-(const Vec3& o) const
    {
        return Vec3(detail::wrapSub(x, o.x), detail::wrapSub(y, o.y), detail::wrapSub(z, o.z));
    }
    // The sum is complete before it is assigned, so adding a vector to itself works.
    Vec3& operator+=(const Vec3& o) { return *this = *this + o; }
    Vec3& operator-=(const Vec3& o) { return *this = *this - o; }

    // Multiplies component by component, neither a dot nor a cross product: (1, 2, 3) times (4, 5,
    // 6) gives (4, 10, 18).
    Vec3& operator*=(const Vec3& o)
    {
        x = detail::wrapMul(x, o.x);
        y = detail::wrapMul(y, o.y);
        z = detail::wrapMul(z, o.z);
        return *this;
    }

    // Integer components must not be divided by 0.
    Vec3& operator/=(const Vec3& o)
    {
        x = detail::wrapDiv(x, o.x);
        y = detail::wrapDiv(y, o.y);
        z = detail::wrapDiv(z, o.z);
        return *this;
    }

    // Exact comparison without tolerance; with floats, a NaN component makes a vector unequal even
    // to itself.
    bool operator==(const Vec3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vec3& o) const { return !(*this == o); }

    // The deltas are in this vector's own unit, not in pixels.
    void move(T dx, T dy, T dz)
    {
        x = detail::wrapAdd(x, dx);
        y = detail::wrapAdd(y, dy);
        z = detail::wrapAdd(z, dz);
    }
};

using Vector3 = Vec3<float, Sizes::PIXEL>;

// Registers the script class Vector3 into the current scope.
void exportVec3();

}  // namespace vd
