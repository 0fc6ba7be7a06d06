#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/RenderStates.hpp>

#include "vd/foundation/Vec2.h"
#include "vd/foundation/Vec3.h"

namespace vd {

// One entry of a modular key: a part placed with position, rotation and scale, or a
// reference to a timeline of the animation.
struct ModularSprite {
    static constexpr std::int8_t PART = -1;

    // A script field; the engine neither sets nor reads it.
    std::int32_t id = 0;
    // The part key whose image the entry shows.
    std::int32_t spriteId = 0;
    // PART, or the index of the timeline referred to.
    std::int8_t timeline = PART;
    bool isVisible = true;
    Vector position;
    Vector scale{1.0f, 1.0f};
    // Handed to the HSV shader.
    Vector3 hsv{360.0f, 1.0f, 1.0f};
    float rotation = 0.0f;
    sf::RenderStates states;
    bool flipX = false;
};

using ModularSpriteList = std::vector<boost::shared_ptr<ModularSprite>>;

// One key of a mainline or timeline.
struct ModularKey {
    std::int32_t id = 0;
    // Milliseconds from the animation's start.
    std::int32_t time = 0;
    std::int8_t spin = 1;
    // The part entries only.
    ModularSpriteList sprites;
    // Timeline references and parts in file order; the parts are those of sprites.
    ModularSpriteList entries;
};

struct ModularAnimation {
    std::string name;
    std::int32_t length = 0;
    std::vector<ModularKey> mainline;
    // Each in file order, which keeps them sorted by time.
    std::vector<std::vector<ModularKey>> timelines;
};

}  // namespace vd
