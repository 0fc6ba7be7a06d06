/*
 * Moves a shared view after an entity's physics body. follow supplies the body and the view and
 * centres at once; until it has both, update returns early. Each update starts from the view's
 * current centre, works out one movement, limits it vertically and applies it, keeping the amount
 * for getMovement.
 */
#include "vd/frontend/Camera.h"

#include <SFML/Graphics/View.hpp>

#include "vd/entity/Entity.h"
#include "vd/physics/PhysicsComponent.h"

namespace vd {

Camera::Camera() = default;

Camera::~Camera() = default;

void Camera::render(boost::shared_ptr<sf::RenderTarget>)
{
}

void Camera::follow(const boost::shared_ptr<Entity>& target, const boost::shared_ptr<sf::View>& view,
                    const Vector& margin, const RealmSize& realm)
{
    m_target = target;
    m_body = target ? target->getComponent<PhysicsComponent>() : boost::shared_ptr<PhysicsComponent>();
    m_view = view;
    m_margin = margin;
    // The members are already replaced here, so following an empty target ends the previous
    // pursuit.
    if (!m_body || !m_view) {
        return;
    }
    m_position = m_body->getCenter();
    float half = m_view->getSize().y * 0.5f;
    // The upper edge is tested first, so it wins when the view is taller than the realm.
    if (half > m_position.y) {
        m_position.y = half;
    } else if (static_cast<float>(realm.height) < half + m_position.y) {
        m_position.y = static_cast<float>(realm.height) - half;
    }
    m_view->setCenter(m_position.x, m_position.y);
}

void Camera::update(std::uint32_t, const RealmSize& realm)
{
    if (!m_body || !m_view) {
        return;
    }
    Vector target = m_body->getCenter();
    sf::Vector2f centre = m_view->getCenter();
    auto halfWidth = static_cast<float>(realm.halfWidth);
    auto width = static_cast<float>(realm.width);
    auto height = static_cast<float>(realm.height);

    // Seen from the view's side of the seam, so a target that crossed it is not a realm away.
    float shift = 0.0f;
    // In a realm 1000 wide with the view at 950, a target at 20 gets a shift of 1000 and is
    // treated as 1020.
    if (target.x + halfWidth < centre.x) {
        shift = width;
    } else if (target.x > centre.x + halfWidth) {
        shift = -width;
    }
    target.x += shift;

    Rect body = m_body->getBody();
    // Returns how far the point lies outside the zone, signed, or 0 inside. With centre 100,
    // offset -10 and margin 56 the zone runs from 34 to 166, so a point at 170 gives 4.
    auto deadZone = [](float point, float centre, float offset, float margin) {
        float low = centre + offset - margin;
        float high = centre - offset + margin;
        if (point < low) {
            return point - low;
        }
        if (point > high) {
            return point - high;
        }
        return 0.0f;
    };
    Vector movement(deadZone(target.x, centre.x, body.left, m_margin.x),
                    deadZone(target.y, centre.y, body.top, m_margin.y));

    float half = m_view->getSize().y * 0.5f;
    float next = centre.y + movement.y;
    if (next - half < 0.0f) {
        // Cancels just the overshoot, leaving the view's edge on the realm's edge.
        movement.y -= next - half;
    } else if (height < next + half) {
        movement.y -= next + half - height;
    }

    // Records the shifted target, not the view's centre, so x may lie outside the realm.
    m_position = target;
    // Taking the shift back out carries the view over the seam to the target's side: a movement of
    // 4 with a shift of 1000 becomes -996.
    movement.x -= shift;
    m_movement = movement;
    m_view->move(movement.x, movement.y);
}

}  // namespace vd
