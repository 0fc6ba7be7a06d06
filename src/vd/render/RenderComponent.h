#pragma once

#include <cstdint>
#include <string>

#include "vd/core/Component.h"
#include "vd/entity/Placement.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// Gives an entity its place in the world: the entity's position is this component's.
class RenderComponent : public Component, public PositionHolder {
public:
    static constexpr std::uint16_t CID = 5;

    RenderComponent() = default;

    std::string getType() const override { return "render"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    const Vector& getPosition() const override { return m_position; }
    const Vector& getPreviousPosition() const { return m_previousPosition; }

    // Keeps the old position as the previous one and sets the changed flag. With a wrap
    // width, x below 0 or at the width and beyond is moved by the width once.
    void setPosition(float x, float y, std::uint32_t wrapWidth) override;
    // The same wrap, without the previous position or the changed flag.
    virtual void setVolatilePosition(float x, float y, std::uint32_t wrapWidth);

    // Mirrors the sprite horizontally and sets the changed flag; nothing when already so.
    virtual void flipX(bool flip);
    bool isFlippedX() const { return m_flippedX; }

    bool hasMoved() const { return m_position != m_previousPosition; }
    void resetPreviousPosition() { m_previousPosition = m_position; }
    bool hasChanged() const { return m_changed; }
    void clearChanged() { m_changed = false; }

private:
    Vector m_position{-1.0f, -1.0f};
    Vector m_previousPosition{-1.0f, -1.0f};
    bool m_changed = false;
    bool m_flippedX = false;
};

// Registers RenderComponent into the current scope.
void exportRenderComponent();

}  // namespace vd
