#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/View.hpp>

#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"

namespace sf {
class RenderTarget;
}

namespace vd {

// Anything the render system draws: carries its own camera, a drawing priority and
// parallax scroll factors.
class Renderable {
public:
    Renderable();
    virtual ~Renderable();

    // The target's view is already this renderable's view.
    virtual void render(boost::shared_ptr<sf::RenderTarget> target) = 0;
    // Moves the camera by offset times the scroll factors; a zoom other than 0
    // multiplies the view's size.
    virtual void updateView(const Vector& offset, float zoom);
    // Asked after render: true when it left every pixel of the target opaque, so that
    // what lies under the target is not drawn.
    virtual bool coversTarget() const { return false; }

    sf::View& getView() { return m_view; }
    const sf::View& getView() const { return m_view; }
    Rect getViewport() const;
    void setViewCenter(const Vector& point);

    std::uint32_t priority = 0;
    Vector scroll{1.0f, 1.0f};
    // Unsnapped, so sub-pixel camera moves still add up.
    Vector viewCenter;
    bool pixelSnap = false;

protected:
    sf::View m_view;
};

// Registers Renderable (scripts may subclass it), sfView and sfRenderTarget into the
// current scope.
void exportRenderable();

}  // namespace vd
