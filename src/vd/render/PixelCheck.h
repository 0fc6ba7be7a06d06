#pragma once

#include <boost/shared_ptr.hpp>

#include "vd/foundation/Rectangle.h"

namespace vd {

class RenderComponent;

// Pixel-exact tests of what an entity's sprite covers.
struct PixelCheck {
    // Whether the sprite covers the rectangle, x wrapped by loopWidth. A component
    // without a sprite covers only its own position.
    static bool contains(const boost::shared_ptr<RenderComponent>& render, const Rect& rect, int loopWidth);
};

}  // namespace vd
