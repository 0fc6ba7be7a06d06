#pragma once

#include <cstdint>

#include <SFML/Graphics/Color.hpp>

#include "util/Map.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/foundation/Vec3.h"
#include "vd/physics/LightTileSegment.h"

namespace vd {

struct RealmSize;

// One light of a realm: a square of seed quarters at a pixel position and the light field
// the light handler spreads from them. Changing what shapes the field throws it away;
// brightness and colour only tint it, so they keep it.
class LightSource {
public:
    using Segments = util::Map<std::uint32_t, LightTileSegment>;

    // The colour stays untinted, (0, 0, 0), until it is set or updateLightColor runs.
    LightSource() = default;
    // Everything a light definition gives; the colour is normalised at once.
    LightSource(bool enabled, std::uint8_t intensity, std::uint8_t brightness, std::uint8_t falloff,
                std::uint32_t size, const sf::Color& color);

    const Vector& getPosition() const { return m_position; }
    void setPosition(const Vector& position);
    std::uint8_t getIntensity() const { return m_intensity; }
    void setIntensity(std::uint8_t intensity);
    std::uint8_t getBrightness() const { return m_brightness; }
    void setBrightness(std::uint8_t brightness) { m_brightness = brightness; }
    std::uint8_t getFalloff() const { return m_falloff; }
    void setFalloff(std::uint8_t falloff);
    std::uint32_t getSize() const { return m_size; }
    void setSize(std::uint32_t size);
    const sf::Color& getColor() const { return m_color; }
    void setColor(const sf::Color& color);
    const Vector3& getNormalizedColor() const { return m_normalizedColor; }
    // The colour divided by the mean of its three channels; black stays (0, 0, 0).
    void updateLightColor();

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    bool isValid() const { return m_isValid; }
    void setValid(bool valid) { m_isValid = valid; }
    // Drops the field; the bounds and the filing stay until the handler recomputes it.
    void invalidate();

    const Rect& getBounds() const { return m_bounds; }
    void setBounds(const Rect& bounds) { m_bounds = bounds; }
    // Sets the bounds from the tiles of the field that carry quarters: from the top-left
    // pixel of the leftmost and topmost to that of the rightmost and bottommost. A field
    // without any gets (0, 0, 0, 0).
    void updateBounds(const RealmSize& realmSize);

    Segments& getSegments() { return m_segments; }
    const Segments& getSegments() const { return m_segments; }

private:
    Vector m_position;
    bool m_enabled = true;
    bool m_isValid = false;
    Rect m_bounds;
    std::uint8_t m_intensity = 0;
    std::uint8_t m_brightness = 100;
    std::uint8_t m_falloff = 0;
    std::uint32_t m_size = 1;
    sf::Color m_color = sf::Color(0, 0, 0, 255);
    Vector3 m_normalizedColor;
    Segments m_segments;
};

// Registers LightSource into the current scope.
void exportLightSource();

}  // namespace vd
