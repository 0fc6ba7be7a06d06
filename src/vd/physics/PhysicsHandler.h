#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/RealmSize.h"
#include "vd/foundation/Rectangle.h"
#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsSpatial.h"
#include "vd/terrain/LayerManager.h"

namespace vd {

class RenderComponent;
class TileLayer;
class TilePhysicsComponent;
struct TilePosition;

// What a collision test hit. No component: nothing was hit. shouldCollide false with a
// slope: the body climbs the slope.
struct PhysicsCollision {
    boost::shared_ptr<PhysicsComponent> component;
    std::uint8_t slope = slopeBits(SlopeType::NONE);
    bool shouldCollide = false;
};

// The physics of one realm: steps its bodies (integration of all, then collision of all),
// collides them with the ground tiles and with each other, lets still bodies sleep and
// wakes them again.
class PhysicsHandler : public BodyWaker, public BodyWatcher {
public:
    // Consecutive still steps a body stays awake for; the next one puts it to sleep.
    static constexpr std::uint16_t REST_STEPS = 20;
    // Half the side of the box a client extrapolates around its player.
    static constexpr float AROUND = 2000.0f;
    // Pixels a body may lie in ground (under a slope's surface too) and still be out of it:
    // what the float sums of a step leave of a separation. A power of two: exact in a float.
    static constexpr float INSIDE_TOLERANCE = 1.0f / 128.0f;
    // How far, on either axis, a body buried in ground is looked for a free place: two tiles.
    static constexpr float OUT_REACH = 32.0f;

    PhysicsHandler(boost::shared_ptr<TileLayer> ground, const RealmSize& realmSize);
    ~PhysicsHandler();
    PhysicsHandler(const PhysicsHandler&) = delete;
    PhysicsHandler& operator=(const PhysicsHandler&) = delete;

    // Files an entity with a physics component (not a content entity); a collider also
    // among the obstacles. Anything else is left out.
    void add(const boost::shared_ptr<Entity>& entity);
    void remove(const boost::shared_ptr<Entity>& entity);
    bool has(const boost::shared_ptr<Entity>& entity) const { return m_bodies.has(entity); }

    // One step of the given bodies: "perform_physics", then each body's onTimeStep and
    // integration, then each body's collisions and the announcement of its move.
    // Entities without a physics component are skipped.
    void timestep(const EntitySet& entities, std::uint32_t time);
    // One step of every body of the realm. Bodies that sleep or are inactive, have no
    // onTimeStep listener and were not moved cost nothing: only the bodies on the step
    // list are visited, and "perform_physics" still gets the realm's whole set.
    void update(std::uint32_t time);
    // One step of the bodies filed within 2000 pixels of the entity, not the entity's own.
    void updateAround(const boost::shared_ptr<Entity>& entity, std::uint32_t time);
    // One step of the entity's body alone, the step a body takes in the realm's own step,
    // but told to no listener, not announced, and pushing no other body: how the host runs a
    // guest's body from a state of its own.
    void advance(Entity& entity);

    // Wakes the sleeping bodies whose world body meets the area.
    void wakeNearby(const Rect& area) override;
    // Puts a filed body on the step list of update.
    void schedule(PhysicsComponent& body) override;
    // How many bodies update visits next.
    std::size_t getScheduledCount() const { return m_scheduled.size(); }
    // Whether the strip under the entity's body lies on a slope; false without a body.
    bool isOnSlope(const boost::shared_ptr<Entity>& entity);
    // Active bodies and ground tiles (fresh tile bodies) one pixel beyond the side.
    PhysicsComponentList getTouching(const PhysicsComponent& body, std::uint32_t direction);
    // Lifts bodies resting on a slope tile that is no longer one onto the tile; wakes those a
    // tile now fills, so that their next step moves them out.
    void onTileChanged(const TilePosition& position, std::uint32_t previous, std::uint32_t id);
    // How deep the box lies in the ground tiles that block the body on every side, a slope
    // tile counting below its surface only; 0 when it is out of them.
    float groundDepth(const PhysicsComponent& body, const Rect& box) const;
    // Where a step moves a box found in ground: straight up onto it (a slope's surface or a
    // tile's top), else the nearest free place, down last, within OUT_REACH; the box itself
    // when it is free or buried deeper.
    Rect outOfGround(const PhysicsComponent& body, const Rect& box) const;

    // The slope bits of a ground tile, read from its neighbours.
    std::uint8_t getSlope(const TilePosition& position) const;
    // The tests of the collision pass: the strip the body's leading edge swept this step.
    PhysicsCollision getCollisionX(std::uint32_t id, PhysicsComponent& body);
    PhysicsCollision getCollisionY(std::uint32_t id, PhysicsComponent& body);
    // The general tests of a strip; direction is the side of the obstacle that is hit.
    PhysicsCollision getCollisionX(std::uint32_t id, PhysicsComponent& body, const Rect& area, std::uint8_t direction,
                                   float bodyWidth);
    PhysicsCollision getCollisionY(std::uint32_t id, PhysicsComponent& body, const Rect& area, std::uint8_t direction,
                                   float bodyWidth);
    // Pushes two bodies apart, undoing at most the overlap this step's motion made; true
    // when a position changed.
    bool separateX(PhysicsComponent& first, PhysicsComponent& second);
    bool separateY(PhysicsComponent& first, PhysicsComponent& second);
    // Lifts the body onto the slope surface of the collision's obstacle.
    void separateSlope(PhysicsComponent& body, const PhysicsCollision& collision);

    boost::shared_ptr<TileLayer> getGround() const { return m_ground; }
    const RealmSize& getRealmSize() const { return m_realmSize; }
    const PhysicsSpatial& getBodies() const { return m_bodies; }
    const PhysicsSpatial& getColliders() const { return m_colliders; }

private:
    // A PhysicsCollision without a reference to the obstacle, for the handler's own tests:
    // nothing can drop the obstacle while the test's caller uses it.
    struct Hit {
        PhysicsComponent* component = nullptr;
        std::uint8_t slope = slopeBits(SlopeType::NONE);
        bool shouldCollide = false;
    };
    static PhysicsCollision toCollision(const Hit& hit);
    Hit sweepX(std::uint32_t id, PhysicsComponent& body);
    Hit sweepY(std::uint32_t id, PhysicsComponent& body);
    Hit getCollision(bool horizontal, std::uint32_t id, PhysicsComponent& body, const Rect& area,
                     std::uint8_t direction, float bodyWidth);
    void collideTiles(bool horizontal, PhysicsComponent& body, const Rect& area, std::uint8_t direction,
                      float bodyWidth, Hit& result);
    void collideBodies(bool horizontal, std::uint32_t id, PhysicsComponent& body, const Rect& area,
                       std::uint8_t direction, float bodyWidth, Hit& result);
    // id is the body's entity's.
    void slopeUp(std::uint32_t id, PhysicsComponent& body, const Hit& found);
    bool separate(bool horizontal, PhysicsComponent& first, PhysicsComponent& second);
    // The second pass of a step for one body; render is the entity's render component.
    void collide(std::uint32_t id, PhysicsComponent& body, RenderComponent* render);
    // The sweeps and separations of one body's step: what collide and advance share.
    void resolve(std::uint32_t id, PhysicsComponent& body);
    // After the sweeps: a body the step took into ground goes back on the axis that took it
    // there; one a tile came over goes out as outOfGround has it, out of a slope only once it
    // stands on the ground.
    void keepOutOfGround(PhysicsComponent& body, const Rect& start);
    bool isFree(const PhysicsComponent& body, const Rect& box) const
    {
        return groundDepth(body, box) <= INSIDE_TOLERANCE;
    }
    // groundDepth, or without slope tiles.
    float depthIn(const PhysicsComponent& body, const Rect& box, bool slopes) const;
    // The box with its corner within the realm's width, where its tiles are found.
    Rect looped(const Rect& area) const;
    // The first pass of a step for one body: its onTimeStep, then, when it is awake and
    // active, its integration. The render component is asked for after the listeners.
    template <class RenderOf>
    void integrate(PhysicsComponent& body, std::uint32_t time, const RenderOf& renderOf);
    // Asks the cache for the entries some turns after this one of the step list.
    void prefetchScheduled(std::size_t index) const;
    // Asks the cache for the ground tiles under a body a few turns ahead in the collision pass.
    void prefetchGround(std::size_t index) const;
    void raisePerformPhysics(const EntitySet& entities, std::uint32_t time);
    // Keeps on the step list the bodies that need the next step too.
    void keepScheduled(std::size_t visited);
    void unschedule(PhysicsComponent& body);
    void checkSlopeContact(PhysicsComponent& body, SlopeContact& contact);
    // Points the tile body at the ground tile.
    void setTileBody(TilePhysicsComponent& body, const TilePosition& position) const;
    float difference(float a, float b) const;
    void applyPending();

    boost::shared_ptr<TileLayer> m_ground;
    RealmSize m_realmSize;
    PhysicsSpatial m_bodies;
    PhysicsSpatial m_colliders;
    boost::shared_ptr<TilePhysicsComponent> m_tileBodyX;
    boost::shared_ptr<TilePhysicsComponent> m_tileBodyY;
    // The tile body of the ground tests after the sweeps, which may still hold the others.
    boost::shared_ptr<TilePhysicsComponent> m_tileBodyIn;
    boost::signals2::scoped_connection m_tileChanged;
    // A stepped entity, kept alive by the stepped set, and its body.
    struct Stepped {
        Entity* entity;
        boost::shared_ptr<PhysicsComponent> body;
    };
    std::vector<Stepped> m_stepped;
    // The bodies update visits: awake and active ones, those with onTimeStep listeners and
    // those whose quiet move waits to be announced. Each body knows its slot here.
    struct Scheduled {
        boost::shared_ptr<Entity> entity;
        boost::shared_ptr<PhysicsComponent> body;
        // The position announced at the body's turn; a later quiet move keeps it listed.
        Vector announced;
        // The entity's render component as last seen; renderOf checks it is still the one.
        boost::shared_ptr<RenderComponent> render;
        // The entity's id, which never changes: the collision pass need not read the entity.
        std::uint32_t id = 0;
        // Whether the body had a rectangle of its own at its last turn: without one its
        // picture's frame is read too, and asked for ahead.
        bool explicitBody = true;
        // Whether it moved at its last turn: a move's announcement reads more of its render
        // component, asked for ahead.
        bool moved = false;
        // Neither stepped nor awake nor listened to at its turn: the end of the step sees
        // whether it may leave. One stepped in the step it fell asleep stays one more, so
        // a body woken again right away is not taken off and put back every step.
        bool leaving = false;
    };
    std::vector<Scheduled> m_scheduled;
    // The entity's render component, without a new reference while it is the entry's.
    RenderComponent* renderOf(Scheduled& entry) const;
    // A listed body's turn of the collision pass, which also decides whether it may leave.
    void collideScheduled(std::size_t index);
    // Bodies added (true) or removed while a step runs over the index's own set.
    bool m_stepping = false;
    // Inside advance: a separation moves only the body being advanced.
    bool m_alone = false;
    std::vector<std::pair<boost::shared_ptr<Entity>, bool>> m_pending;
};

// Registers PhysicsHandler, PhysicsCollision and PhysicsComponentList into the current scope.
void exportPhysicsHandler();

}  // namespace vd
