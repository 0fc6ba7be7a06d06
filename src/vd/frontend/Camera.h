#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "vd/foundation/RealmSize.h"
#include "vd/foundation/Vec2.h"
#include "vd/render/Renderable.h"

namespace sf {
class View;
}

namespace vd {

class Entity;
class PhysicsComponent;

// Keeps the game view on an entity: the view moves only when the entity's body leaves a
// dead zone around the view's centre, follows it across the realm's horizontal wrap and
// never leaves the realm vertically. Draws nothing.
class Camera : public Renderable {
public:
    Camera();
    ~Camera() override;

    void render(boost::shared_ptr<sf::RenderTarget> target) override;

    // Centres the view on the entity's body, clamped inside the realm vertically.
    virtual void follow(const boost::shared_ptr<Entity>& target, const boost::shared_ptr<sf::View>& view,
                        const Vector& margin, const RealmSize& realm);
    virtual void setPosition(const Vector& position) { m_position = position; }
    virtual Vector getPosition() const { return m_position; }
    // How far the last update moved the view; valid until the next update.
    virtual Vector getMovement() const { return m_movement; }
    // Moves the view after the target; nothing happens without a body to follow.
    virtual void update(std::uint32_t frameTime, const RealmSize& realm);

private:
    boost::shared_ptr<Entity> m_target;
    Vector m_margin{64.0f, 64.0f};
    boost::shared_ptr<PhysicsComponent> m_body;
    boost::shared_ptr<sf::View> m_view;
    Vector m_position;
    Vector m_movement;
};

}  // namespace vd
