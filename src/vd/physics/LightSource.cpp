/*
 * Holds the settings of a light together with the field spread from them, and keeps the two
 * consistent. Setters for values that shape the field compare first and, on a real change, go
 * through invalidate, so writing the same value again costs no recomputation. Colour takes a
 * separate path that only refreshes the tint. The bounds are derived from the stored segments, so
 * updateBounds has to run after the field is filled and before it is dropped again. The Python
 * properties use the same setters, so scripts trigger the same invalidation.
 */
#include "vd/physics/LightSource.h"

#include <algorithm>
#include <climits>

#include <boost/python.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/foundation/RealmSize.h"
#include "vd/terrain/TilePosition.h"

namespace bp = boost::python;

namespace vd {

LightSource::LightSource(bool enabled, std::uint8_t intensity, std::uint8_t brightness, std::uint8_t falloff,
                         std::uint32_t size, const sf::Color& color)
    : m_enabled(enabled)
    , m_intensity(intensity)
    , m_brightness(brightness)
    , m_falloff(falloff)
    , m_size(size)
    , m_color(color)
{
    // The initialiser list bypasses setColor, so the tint has to be derived here.
    updateLightColor();
}

void LightSource::setPosition(const Vector& position)
{
    if (position.x == m_position.x && position.y == m_position.y) {
        return;
    }
    invalidate();
    m_position = position;
}

void LightSource::setIntensity(std::uint8_t intensity)
{
    if (intensity == m_intensity) {
        return;
    }
    invalidate();
    m_intensity = intensity;
}

void LightSource::setFalloff(std::uint8_t falloff)
{
    if (falloff == m_falloff) {
        return;
    }
    invalidate();
    m_falloff = falloff;
}

void LightSource::setSize(std::uint32_t size)
{
    if (size == m_size) {
        return;
    }
    invalidate();
    m_size = size;
}

void LightSource::setColor(const sf::Color& color)
{
    m_color = color;
    updateLightColor();
}

void LightSource::updateLightColor()
{
    // Dividing by the mean keeps the hue but drops the strength: (200, 100, 0) has mean 100 and
    // gives (2, 1, 0), while (100, 50, 0) gives the same tint.
    const float mean = static_cast<float>((static_cast<double>(m_color.r) + m_color.g + m_color.b) / 3.0);
    // Black has no mean to divide by: it tints nothing.
    if (mean == 0) {
        m_normalizedColor = Vector3(0, 0, 0);
        return;
    }
    m_normalizedColor = Vector3(m_color.r / mean, m_color.g / mean, m_color.b / mean);
}

void LightSource::invalidate()
{
    // Flag and segments go together, so a source marked invalid here holds no stale quarters.
    m_isValid = false;
    m_segments.clear();
}

void LightSource::updateBounds(const RealmSize& realmSize)
{
    // The extremes start inverted so that the first tile found replaces all four; found tells an
    // empty field apart from a real result.
    std::int64_t minX = INT_MAX;
    std::int64_t minY = INT_MAX;
    std::int64_t maxX = INT_MIN;
    std::int64_t maxY = INT_MIN;
    bool found = false;
    for (const auto& [index, segment] : m_segments) {
        for (int x = 0; x < LightTileSegment::SIZE; ++x) {
            for (int y = 0; y < LightTileSegment::SIZE; ++y) {
                if (!segment.getTile(x, y).hasSubtiles()) {
                    continue;
                }
                const TileVector world =
                    TilePosition(index, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), realmSize)
                        .getWorld();
                minX = std::min<std::int64_t>(minX, world.x);
                minY = std::min<std::int64_t>(minY, world.y);
                maxX = std::max<std::int64_t>(maxX, world.x);
                maxY = std::max<std::int64_t>(maxY, world.y);
                found = true;
            }
        }
    }
    if (!found) {
        m_bounds = Rect(0, 0, 0, 0);
        return;
    }
    // Tile coordinates become pixels at 16 a tile: lit columns 10 to 14 give a left edge of 160
    // and a width of 64.
    m_bounds = Rect(static_cast<float>(minX * 16), static_cast<float>(minY * 16),
                    static_cast<float>((maxX - minX) * 16), static_cast<float>((maxY - minY) * 16));
}

namespace {

// Returns a copy, so a script that alters the returned vector leaves the light as it was; only
// assigning the property reaches setPosition and its invalidation.
Vector getPosition(const LightSource& source)
{
    return source.getPosition();
}

sf::Color getColor(const LightSource& source)
{
    return source.getColor();
}

}  // namespace

void exportLightSource()
{
    using L = LightSource;
    // Held by shared_ptr and not copyable, so Python and C++ refer to the same light. The isValid
    // property has no setter, which leaves scripts invalidate as the way to force a recomputation.
    bp::class_<L, boost::shared_ptr<L>, boost::noncopyable>(
        "LightSource", "One light of a realm; register it with the realm's lighting.", bp::init<>())
        .add_property("position", &getPosition, &L::setPosition)
        .add_property("intensity", &L::getIntensity, &L::setIntensity)
        .add_property("brightness", &L::getBrightness, &L::setBrightness)
        .add_property("falloff", &L::getFalloff, &L::setFalloff)
        .add_property("size", &L::getSize, &L::setSize)
        .add_property("color", &getColor, &L::setColor)
        .add_property("isValid", &L::isValid)
        .add_property("enabled", &L::isEnabled, &L::setEnabled)
        .def("invalidate", &L::invalidate, "Drops the light's field; it is computed again when next drawn.")
        .def("updateLightColor", &L::updateLightColor, "Recomputes the tint from the stored colour.");
}

}  // namespace vd
