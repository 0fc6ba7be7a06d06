#pragma once

#include <cstdint>

#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// What an entity asks of the components that hold its place. Their classes lie on higher
// floors and implement these.

// The render component: the entity's position is its position.
class PositionHolder {
public:
    virtual ~PositionHolder() = default;
    virtual const Vector& getPosition() const = 0;
    // With a wrap width, x below 0 or at the width and beyond is moved by the width once.
    virtual void setPosition(float x, float y, std::uint32_t wrapWidth) = 0;
};

// The physics component: where the body was when the current step began.
class StepStartHolder {
public:
    virtual ~StepStartHolder() = default;
    virtual void setPreviousPosition(const Vector& position) = 0;
};

// The placement component (key "placement"): the part of the picture that the placed
// entity occupies, relative to the picture's top-left corner; empty until it is placed.
class PlacementRectHolder {
public:
    virtual ~PlacementRectHolder() = default;
    virtual const PixelRect& getRect() const = 0;
};

}  // namespace vd
