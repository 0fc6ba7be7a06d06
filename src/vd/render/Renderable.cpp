#include "vd/render/Renderable.h"

#include <cmath>

namespace vd {

namespace {

float snapAxis(float center, float size)
{
    float half = std::floor(size / 2.0f);
    float d = center - half;
    d = d > 0 ? std::floor(d + 0.5f) : std::ceil(d - 0.5f);
    return half + d;
}

}  // namespace

Renderable::Renderable() = default;

Renderable::~Renderable() = default;

void Renderable::updateView(const Vector& offset, float zoom)
{
    viewCenter.x += scroll.x * offset.x;
    viewCenter.y += scroll.y * offset.y;
    sf::Vector2f center(viewCenter.x, viewCenter.y);
    if (pixelSnap) {
        // The top-left corner lands on a whole pixel.
        center.x = snapAxis(viewCenter.x, m_view.getSize().x);
        center.y = snapAxis(viewCenter.y, m_view.getSize().y);
    }
    m_view.setCenter(center);
    if (zoom != 0.0f) {
        m_view.zoom(zoom);
    }
}

Rect Renderable::getViewport() const
{
    const sf::Vector2f& center = m_view.getCenter();
    const sf::Vector2f& size = m_view.getSize();
    return Rect(center.x - size.x / 2, center.y - size.y / 2, size.x, size.y);
}

void Renderable::setViewCenter(const Vector& point)
{
    viewCenter = Vector(scroll.x * point.x, scroll.y * point.y);
    m_view.setCenter(viewCenter.x, viewCenter.y);
}

}  // namespace vd
