#pragma once

#include <cstdint>
#include <vector>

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

// The physics component: where the body was when the current step began, and its centre.
class StepStartHolder {
public:
    // The physics component's type id; Entity::getComponent finds it by this.
    static constexpr std::uint16_t CID = 4;

    virtual ~StepStartHolder() = default;
    virtual void setPreviousPosition(const Vector& position) = 0;
    virtual Vector getCenter() const = 0;
};

// The placement component: the tiles a placed entity occupies and those that hold it up.
class PlacementHolder {
public:
    // The placement component's type id; Entity::getComponent finds it by this.
    static constexpr std::uint16_t CID = 22;

    virtual ~PlacementHolder() = default;
    // The rectangle of the axis it was placed on: the part of the picture it occupies,
    // relative to the picture's top-left corner, in pixels; empty until it is placed.
    virtual const PixelRect& getRect() const = 0;
    // The top-left corners of the tiles it stands on, in pixels.
    virtual const std::vector<PixelVector>& getSupportTiles() const = 0;
    virtual bool getAllowSupportRemoval() const = 0;
};


}  // namespace vd
