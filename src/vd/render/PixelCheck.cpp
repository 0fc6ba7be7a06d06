#include "vd/render/PixelCheck.h"

#include "vd/render/RenderComponent.h"

namespace vd {

bool PixelCheck::contains(const boost::shared_ptr<RenderComponent>& render, const Rect& rect, int loopWidth)
{
    if (!render) {
        return false;
    }
    const Vector& position = render->getPosition();
    auto inside = [&](float left) {
        return position.x >= left && position.x < left + rect.width && position.y >= rect.top &&
               position.y < rect.top + rect.height;
    };
    if (inside(rect.left)) {
        return true;
    }
    return loopWidth > 0 && (inside(rect.left - loopWidth) || inside(rect.left + loopWidth));
}

}  // namespace vd
