#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "util/Timer.h"
#include "vd/StateList.h"
#include "vd/core/Component.h"
#include "vd/entity/Placement.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/physics/PhysicsDefinition.h"
#include "vd/terrain/TilePosition.h"

namespace vd {

class PhysicsComponent;
class RenderComponent;

using PhysicsComponentList = std::vector<boost::shared_ptr<PhysicsComponent>>;

// What steps a body and lets it lie while it sleeps: told when the body may need a step
// again (woken, made active, moved quietly, or a listener added to its onTimeStep).
class BodyWatcher {
public:
    virtual void schedule(PhysicsComponent& body) = 0;

protected:
    ~BodyWatcher() = default;
};

// The tile of the last slope contact on one axis and the tile's slope bits; the bits mean
// nothing while the position is invalid.
struct SlopeContact {
    TilePosition position;
    std::uint8_t slope = slopeBits(SlopeType::NONE);
};

// One input step of a body's history.
struct PhysicsState {
    PhysicsComponentList passingThrough;
    bool active = true;
    bool sleeping = false;
    std::uint16_t restCounter = 0;
    Vector previousPosition;
    Vector velocity;
    Vector friction;
    std::uint32_t touching = 0;
};

// Makes an entity a body. It has no position of its own: the render component's is the
// body's. The realm's physics handler steps and collides bodies; the component integrates
// one step and answers geometric questions. Positions change quietly here: the handler
// announces each body's net move once per step.
class PhysicsComponent : public Component, public StepStartHolder {
public:
    static constexpr std::uint16_t CID = StepStartHolder::CID;
    static constexpr std::uint8_t HISTORY = 16;

    // The default definition, and the entity's render component found when needed.
    PhysicsComponent();
    PhysicsComponent(PhysicsDefinition definition, boost::shared_ptr<RenderComponent> render);
    ~PhysicsComponent() override;

    // ---- slots of Component ----
    std::string getType() const override { return "physics"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    // The handler steps bodies, not the frame.
    void update(std::uint32_t frameTime) override;
    // Both forms are the one flag `active`: positions travel with the render component.
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;
    void save(std::uint32_t step) override;
    // An older step than every entry empties the history and raises, changing nothing.
    void restore(std::uint32_t step) override;

    // ---- own slots ----
    // One integration step: gravity, friction (with ground friction after a ground
    // contact), fall cap, then the move.
    virtual void step();
    virtual Vector getRenderPosition() const;
    // Quietly, x wrapped by the realm's width.
    virtual void setRenderPosition(const Vector& position);
    virtual void bounceX();
    virtual void bounceY();
    virtual Vector getPreviousPosition() const { return m_previousPosition; }
    // Relative to the position: the definition's body, or the render rectangle's size.
    virtual Rect getBody() const;
    virtual Rect getWorldBody() const;
    Vector getCenter() const override;
    // Flips the picture; the body stays where it is.
    virtual void flipX(bool flip);
    // Places the body's top-left, quietly and without wrapping.
    virtual void setBodyPosition(float x, float y);
    virtual Vector getOrigin() const;
    // The height a jump at the speed reaches; the largest float when gravity never
    // brings an upward speed to an end.
    virtual float calculateJumpHeight(float speed, float height) const;

    // ---- the rest ----
    // Back to what a body fresh from its definition has: active as defined, awake, no speed,
    // no contact, the definition's forces, no jump or slope under way. The position and the
    // step history stay.
    void restart();
    // Marks dirty; a non-zero velocity wakes the body.
    void setVelocity(const Vector& velocity);
    Vector getVelocity() const { return m_velocity; }
    void setFriction(const Vector& friction);
    Vector getFriction() const { return m_friction; }
    void setGroundFriction(const Vector& friction);
    Vector getGroundFriction() const { return m_groundFriction; }
    void setRestitution(const Vector& restitution);
    Vector getRestitution() const { return m_restitution; }
    void setGravity(const Vector& gravity);
    Vector getGravity() const { return m_gravity; }

    void addTouching(std::uint32_t direction) { m_touching |= direction; }
    void setTouching(std::uint32_t directions) { m_touching = directions; }
    bool isTouching(std::uint32_t direction) const { return (m_touching & direction) != 0; }
    std::uint32_t getTouching() const { return m_touching; }
    std::uint8_t getCollision() const { return m_definition.collision; }
    std::uint8_t getPassthrough() const { return m_definition.passthrough; }

    // No duplicate check.
    void addPassingThrough(const boost::shared_ptr<PhysicsComponent>& physics) { m_passingThrough.push_back(physics); }
    void clearPassingThrough() { m_passingThrough.clear(); }
    PhysicsComponentList getPassingThrough() const { return m_passingThrough; }
    PhysicsComponentList& passingThrough() { return m_passingThrough; }
    // Tile bodies count as the same body when they stand for the same tile.
    bool isPassingThrough(const PhysicsComponent& physics) const;

    bool isActive() const { return m_active; }
    void setActive(bool active)
    {
        m_active = active;
        requestStep();
    }
    bool isSleeping() const { return m_sleeping; }
    void setSleeping(bool sleeping)
    {
        m_sleeping = sleeping;
        requestStep();
    }
    void wake()
    {
        m_sleeping = false;
        requestStep();
    }
    bool hasGroundCollision() const { return m_hasGroundCollision; }
    void setGroundCollision(bool collides) { m_hasGroundCollision = collides; }
    std::uint16_t getRestCounter() const { return m_restCounter; }
    void setRestCounter(std::uint16_t counter) { m_restCounter = counter; }
    void setPreviousPosition(const Vector& position) override { m_previousPosition = position; }
    // The x the vertical test takes over from the horizontal resolution.
    void setPreviousX(float x) { m_previousPosition.x = x; }

    const PhysicsDefinition& getDefinition() const { return m_definition; }
    PhysicsDefinition& definition() { return m_definition; }
    // The one given at construction, else the entity's.
    boost::shared_ptr<RenderComponent> getRender() const;
    // A listener added here asks for a step: a sleeping body's listeners are called too.
    Event& getOnTimeStep() { return m_onTimeStep; }
    // The watcher that steps the body, null for none, and the watcher's own mark for it.
    static constexpr std::uint32_t UNSCHEDULED = 0xFFFFFFFF;
    void setWatcher(BodyWatcher* watcher) { m_watcher = watcher; }
    BodyWatcher* getWatcher() const { return m_watcher; }
    std::uint32_t getScheduleSlot() const { return m_scheduleSlot; }
    void setScheduleSlot(std::uint32_t slot) { m_scheduleSlot = slot; }
    // Asks the watcher for a step unless the body already waits for one.
    void requestStep()
    {
        if (m_watcher != nullptr && m_scheduleSlot == UNSCHEDULED) {
            m_watcher->schedule(*this);
        }
    }
    util::Timer& jumpTimer() { return m_jumpTimer; }
    SlopeContact& slopeContactX() { return m_slopeContactX; }
    SlopeContact& slopeContactY() { return m_slopeContactY; }
    const StateList<PhysicsState>& getHistory() const { return m_states; }

protected:
    // The render component the geometry reads, or null.
    RenderComponent* render() const;
    // The realm's width of the entity, 0 without one.
    std::uint32_t wrapWidth() const;

    Event m_onTimeStep;
    PhysicsDefinition m_definition;
    boost::shared_ptr<RenderComponent> m_render;
    PhysicsComponentList m_passingThrough;
    bool m_active = true;
    bool m_sleeping = false;
    bool m_hasGroundCollision = true;
    std::uint16_t m_restCounter = 0;
    // Beside the flags: waking a body reads both.
    BodyWatcher* m_watcher = nullptr;
    std::uint32_t m_scheduleSlot = UNSCHEDULED;
    Vector m_previousPosition;
    Vector m_velocity;
    Vector m_gravity;
    Vector m_friction;
    Vector m_groundFriction;
    Vector m_restitution;
    std::uint32_t m_touching = 0;
    util::Timer m_jumpTimer;
    SlopeContact m_slopeContactX;
    SlopeContact m_slopeContactY;
    StateList<PhysicsState> m_states{HISTORY};
};

// Registers PhysicsComponent into the current scope.
void exportPhysicsComponent();

}  // namespace vd
