#pragma once

#include <cstdint>
#include <string>

#include "vd/core/Component.h"
#include "vd/entity/Entity.h"
#include "vd/entity/Placement.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// Makes an entity a body. It has no position of its own: the render component's is the
// body's; it keeps where the body was at the start of the current step.
class PhysicsComponent : public Component, public StepStartHolder {
public:
    static constexpr std::uint16_t CID = 4;

    PhysicsComponent() = default;

    std::string getType() const override { return "physics"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    virtual Vector getPreviousPosition() const { return m_previousPosition; }
    // The centre of the body in pixels; until bodies have a shape, the entity's position.
    virtual Vector getCenter() const;

    // Marks the component dirty, then sets the body's velocity.
    void setVelocity(const Vector& velocity)
    {
        dirty();
        m_velocity = velocity;
    }
    const Vector& getVelocity() const { return m_velocity; }
    void setPreviousPosition(const Vector& position) override { m_previousPosition = position; }

    // An inactive body takes no part in the physics step.
    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }

private:
    Vector m_previousPosition;
    Vector m_velocity;
    bool m_active = true;
};

inline Vector PhysicsComponent::getCenter() const
{
    boost::shared_ptr<Entity> parent = getParent();
    return parent ? parent->getPosition() : Vector();
}

}  // namespace vd
