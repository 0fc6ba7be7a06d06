#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include <SFML/System/Vector2.hpp>

#include "vd/foundation/Sizes.h"

namespace vd {

// A two-component value in units of S pixels. x wraps around in a realm; y never does.
template <class T, int S>
struct Vec2 {
    using value_type = T;
    static constexpr int scale = S;

    T x{};
    T y{};

    constexpr Vec2() = default;
    constexpr Vec2(T x, T y) : x(x), y(y) {}

    // Change of unit: each component times S2 / S, truncated toward zero for integers.
    template <class U, int S2>
    explicit Vec2(const Vec2<U, S2>& other)
        : x(detail::convertElement<T>(other.x, detail::scaleFactor<S2, S>)),
          y(detail::convertElement<T>(other.y, detail::scaleFactor<S2, S>))
    {
    }

    // The library's vector has no unit: the values are taken as they are.
    explicit constexpr Vec2(const sf::Vector2<T>& other) : x(other.x), y(other.y) {}

    sf::Vector2<T> toSfml() const { return sf::Vector2<T>(x, y); }

    Vec2<float, Sizes::PIXEL> asVector() const { return Vec2<float, Sizes::PIXEL>(*this); }
    Vec2<T, Sizes::PIXEL> asPixel() const { return Vec2<T, Sizes::PIXEL>(*this); }
    Vec2<T, Sizes::SUBTILE> asSubtile() const { return Vec2<T, Sizes::SUBTILE>(*this); }
    Vec2<T, Sizes::TILE> asTile() const { return Vec2<T, Sizes::TILE>(*this); }
    Vec2<T, Sizes::SEGMENT> asSegment() const { return Vec2<T, Sizes::SEGMENT>(*this); }
    Vec2<T, Sizes::CHUNK> asChunk() const { return Vec2<T, Sizes::CHUNK>(*this); }
    Vec2<T, Sizes::REGION> asRegion() const { return Vec2<T, Sizes::REGION>(*this); }

    Vec2 operator+(const Vec2& o) const { return Vec2(detail::wrapAdd(x, o.x), detail::wrapAdd(y, o.y)); }
    Vec2 operator-(const Vec2& o) const { return Vec2(detail::wrapSub(x, o.x), detail::wrapSub(y, o.y)); }

    Vec2& operator+=(const Vec2& o) { return *this = *this + o; }
    Vec2& operator-=(const Vec2& o) { return *this = *this - o; }

    Vec2& operator*=(const Vec2& o)
    {
        x = detail::wrapMul(x, o.x);
        y = detail::wrapMul(y, o.y);
        return *this;
    }

    // Integer components must not be divided by 0.
    Vec2& operator/=(const Vec2& o)
    {
        x = detail::wrapDiv(x, o.x);
        y = detail::wrapDiv(y, o.y);
        return *this;
    }

    // Scales both components; integer products are truncated toward zero.
    Vec2 operator*(float factor) const
    {
        if constexpr (std::is_integral_v<T>) {
            return Vec2(detail::truncateTo<T>(static_cast<double>(x) * factor),
                        detail::truncateTo<T>(static_cast<double>(y) * factor));
        } else {
            return Vec2(x * factor, y * factor);
        }
    }

    bool operator==(const Vec2& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Vec2& o) const { return !(*this == o); }

    // -1, 0 or 1: by x first, then by y. Values that do not compare (NaN) fall to y.
    int compare(const Vec2& o) const
    {
        if (x == o.x && y == o.y) {
            return 0;
        }
        if (x < o.x) {
            return -1;
        }
        if (o.x < x) {
            return 1;
        }
        return y < o.y ? -1 : 1;
    }

    bool operator<(const Vec2& o) const { return compare(o) < 0; }

    // Distance to position, the short way round a realm loopWidth units wide.
    float getDistance(const Vec2& position, T loopWidth = 0) const
    {
        float dx = differenceX(position.x, loopWidth);
        float dy = differenceY(position.y);
        return std::sqrt(dx * dx + dy * dy);
    }

    // Direction to position, the short way round, in (-180, 180] or (-pi, pi].
    float getAngle(const Vec2& position, T loopWidth = 0, bool asDegrees = true) const
    {
        float angle = std::atan2(differenceY(position.y), differenceX(position.x, loopWidth));
        return asDegrees ? angle * degreesPerRadian : angle;
    }

    // Direction of the vector itself.
    float getAngle(bool asDegrees = true) const
    {
        float angle = std::atan2(static_cast<float>(y), static_cast<float>(x));
        return asDegrees ? angle * degreesPerRadian : angle;
    }

    // -1 or 1: which way to go along x to reach x, the short way round.
    int getDirectionX(T toX, T loopWidth = 0) const
    {
        int direction = toX < x ? -1 : 1;
        if (loopWidth > 0) {
            if constexpr (std::is_integral_v<T>) {
                std::int64_t d = static_cast<std::int64_t>(toX) - static_cast<std::int64_t>(x);
                if ((d < 0 ? -d : d) > static_cast<std::int64_t>(loopWidth / 2)) {
                    direction = -direction;
                }
            } else if (std::fabs(toX - x) > loopWidth / 2) {
                direction = -direction;
            }
        }
        return direction;
    }

    // y never wraps.
    int getDirectionY(T toY) const { return toY < y ? -1 : 1; }

    Vec2<int, Sizes::PIXEL> getDirection(const Vec2& position, T loopWidth = 0) const
    {
        return Vec2<int, Sizes::PIXEL>(getDirectionX(position.x, loopWidth), getDirectionY(position.y));
    }

    // Whether x lies outside [0, loopWidth). Nothing wraps without a positive loop
    // width, so a caller looping until this is false always ends.
    bool shouldLoop(T loopWidth) const
    {
        if (!(loopWidth > 0)) {
            return false;
        }
        return isNegative(x) || x >= loopWidth;
    }

    // Wraps x by one loop width towards the realm; nothing changes without a positive width.
    void loop(T loopWidth)
    {
        if (!(loopWidth > 0)) {
            return;
        }
        if (isNegative(x)) {
            x = detail::wrapAdd(x, loopWidth);
        } else if (x >= loopWidth) {
            x = detail::wrapSub(x, loopWidth);
        }
    }

    void move(T dx, T dy)
    {
        x = detail::wrapAdd(x, dx);
        y = detail::wrapAdd(y, dy);
    }

private:
    // The single-precision constant, not the exact 180 / pi.
    static constexpr float degreesPerRadian = 57.29578f;

    static bool isNegative(T value)
    {
        if constexpr (std::is_signed_v<T>) {
            return value < 0;
        } else {
            return false;
        }
    }

    float differenceX(T toX, T loopWidth) const
    {
        if constexpr (std::is_integral_v<T>) {
            std::int64_t d = static_cast<std::int64_t>(toX) - static_cast<std::int64_t>(x);
            // Integer halving gives the same test because d is whole; exactly half is not wrapped.
            if (loopWidth > 0 && (d < 0 ? -d : d) > static_cast<std::int64_t>(loopWidth / 2)) {
                d = d > 0 ? d - static_cast<std::int64_t>(loopWidth) : d + static_cast<std::int64_t>(loopWidth);
            }
            return static_cast<float>(d);
        } else {
            float d = toX - x;
            if (loopWidth > 0 && std::fabs(d) > loopWidth / 2) {
                d = d > 0 ? d - loopWidth : d + loopWidth;
            }
            return d;
        }
    }

    float differenceY(T toY) const
    {
        if constexpr (std::is_integral_v<T>) {
            return static_cast<float>(static_cast<std::int64_t>(toY) - static_cast<std::int64_t>(y));
        } else {
            return toY - y;
        }
    }
};

using Vector = Vec2<float, Sizes::PIXEL>;
using PixelVector = Vec2<int, Sizes::PIXEL>;
using SubtileVector = Vec2<int, Sizes::SUBTILE>;
using TileVector = Vec2<int, Sizes::TILE>;
using SegmentVector = Vec2<int, Sizes::SEGMENT>;
using ChunkVector = Vec2<int, Sizes::CHUNK>;
using RegionVector = Vec2<int, Sizes::REGION>;

// Registers the script classes Vector, PixelVector, SubtileVector, TileVector,
// SegmentVector, ChunkVector and RegionVector, in that order, into the current scope.
void exportVectors();

}  // namespace vd
