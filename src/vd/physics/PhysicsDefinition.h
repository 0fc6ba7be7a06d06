#pragma once

#include <cstdint>
#include <string>

#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/physics/Collision.h"

namespace vd {

// What a body is made of (script class "Physics"). Velocities are pixels per physics step,
// gravity and friction pixels per step per step; every component keeps its own copy.
class PhysicsDefinition : public ComponentDefinition {
public:
    PhysicsDefinition() = default;
    PhysicsDefinition(const PhysicsDefinition&) = default;
    PhysicsDefinition& operator=(const PhysicsDefinition&) = default;

    std::string getType() const override { return "physics"; }

    // A body without an explicit body rectangle uses its render rectangle.
    bool hasExplicitBody() const { return body.width != 0.0f && body.height != 0.0f; }

    bool active = true;
    // Sides on which this body blocks others; a non-zero mask makes it a collider.
    std::uint8_t collision = collision::NONE;
    // Only reported to scripts: the collision code never reads it.
    std::uint8_t passthrough = collision::NONE;
    bool hasGroundCollision = true;
    // Never integrated, never the moving body, never pushed by a separation.
    bool immovable = false;
    Vector gravity{0.0f, 0.5f};
    Vector friction;
    // Added to the friction while the body touched ground in the previous step.
    Vector groundFriction;
    Vector restitution;
    // Only y is used: the greatest downward velocity.
    Vector fallCap{0.0f, 6.0f};
    // Offset from the render position and size.
    Rect body;
    // Makes this body a slope for bodies that hit it.
    std::uint8_t slope = slopeBits(SlopeType::NONE);
};

// Registers Physics, Direction and Slope into the current scope.
void exportPhysicsDefinition();

}  // namespace vd
