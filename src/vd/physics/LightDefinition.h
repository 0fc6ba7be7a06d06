#pragma once

#include <cstdint>
#include <string>

#include <SFML/Graphics/Color.hpp>

#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// What an entity's light is (script class "Light"). Its stream form leaves out the
// brightness: reading one keeps the brightness it had.
class LightDefinition : public ComponentDefinition {
public:
    LightDefinition() = default;
    LightDefinition(const LightDefinition&) = default;
    LightDefinition& operator=(const LightDefinition&) = default;

    std::string getType() const override { return "light"; }
    // A stream that ends early changes nothing.
    void read(DataStream& stream) override;
    void write(DataStream& stream) const override;

    bool enabled = true;
    // The light's offset from the entity's position.
    Vector center;
    std::uint8_t intensity = 0;
    std::uint8_t brightness = 50;
    std::uint32_t size = 1;
    std::uint8_t falloff = 0;
    sf::Color color{255, 255, 255, 255};
};

// Registers Light into the current scope.
void exportLightDefinition();

}  // namespace vd
