#pragma once

#include <cstdint>

#include <SFML/Graphics/Color.hpp>

#include "vd/foundation/Vec2.h"

namespace vd {

class DataStream;

// Two bounds with the value between them at t; no unit of its own, and min need not be
// below max. Defined for int, unsigned, float, Vector, TileVector and sf::Color.
template <class T>
struct Range {
    T min{};
    T max{};

    Range() = default;
    Range(T min, T max) : min(min), max(max) {}

    // The value at t; t is not clamped, so values outside [0, 1] extrapolate.
    T get(float t) const;
    // The value at a t drawn from the engine-wide generator.
    T getRandom() const;

    // min then max; only int, float, Vector and sf::Color ranges have a stream form.
    void write(DataStream& stream) const;
    void read(DataStream& stream);
};

template <> int Range<int>::get(float t) const;
template <> std::uint32_t Range<std::uint32_t>::get(float t) const;
template <> float Range<float>::get(float t) const;
template <> Vector Range<Vector>::get(float t) const;
template <> TileVector Range<TileVector>::get(float t) const;
template <> sf::Color Range<sf::Color>::get(float t) const;

template <> int Range<int>::getRandom() const;
template <> std::uint32_t Range<std::uint32_t>::getRandom() const;
template <> float Range<float>::getRandom() const;
template <> Vector Range<Vector>::getRandom() const;
template <> TileVector Range<TileVector>::getRandom() const;
template <> sf::Color Range<sf::Color>::getRandom() const;

template <> void Range<int>::write(DataStream& stream) const;
template <> void Range<float>::write(DataStream& stream) const;
template <> void Range<Vector>::write(DataStream& stream) const;
template <> void Range<sf::Color>::write(DataStream& stream) const;

template <> void Range<int>::read(DataStream& stream);
template <> void Range<float>::read(DataStream& stream);
template <> void Range<Vector>::read(DataStream& stream);
template <> void Range<sf::Color>::read(DataStream& stream);

// Registers Range, RangeInt, RangeUint, RangeFloat, RangeColor, RangeTileVector and
// RangeVector, in that order, into the current scope.
void exportRanges();

}  // namespace vd
