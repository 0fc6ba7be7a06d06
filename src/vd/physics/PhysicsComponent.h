#pragma once

#include <cstdint>
#include <string>

#include "vd/core/Component.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// Makes an entity a body. It has no position of its own: the render component's is the
// body's; it keeps where the body was at the start of the current step.
class PhysicsComponent : public Component {
public:
    static constexpr std::uint16_t CID = 4;

    PhysicsComponent() = default;

    std::string getType() const override { return "physics"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    virtual Vector getPreviousPosition() const { return m_previousPosition; }
    void setPreviousPosition(const Vector& position) { m_previousPosition = position; }
    // The centre of the body in pixels.
    virtual Vector getCenter() const;

    // An inactive body takes no part in the physics step.
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }

private:
    Vector m_previousPosition;
    bool m_active = true;
};

}  // namespace vd
