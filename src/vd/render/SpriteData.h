#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/Map.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// One rectangle of an image, and the sprite origin to use while it is shown; an origin
// of (0, 0) keeps the sprite's current one.
struct Frame {
    Frame() = default;
    Frame(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, Vector origin = Vector())
        : x(x), y(y), width(width), height(height), origin(origin)
    {
    }

    bool operator==(const Frame& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height &&
               origin == other.origin;
    }

    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Vector origin;
};

// One step of an animation: a frame rectangle by index, shown for delay milliseconds.
struct AnimationFrame {
    AnimationFrame() = default;
    AnimationFrame(std::uint32_t index, std::uint32_t delay) : index(index), delay(delay) {}
    AnimationFrame(std::string name, std::uint32_t index, std::uint32_t delay)
        : name(std::move(name)), index(index), delay(delay)
    {
    }

    bool operator==(const AnimationFrame& other) const
    {
        return name == other.name && index == other.index && delay == other.delay;
    }

    std::string name;
    std::uint32_t index = 0;
    std::uint32_t delay = 0;
};

// A named sequence of frames; delay is the total length in milliseconds.
struct Animation {
    bool operator==(const Animation& other) const
    {
        return name == other.name && frames == other.frames && delay == other.delay && looped == other.looped;
    }

    std::string name;
    std::vector<AnimationFrame> frames;
    std::int32_t delay = 0;
    bool looped = false;
};

// How an image is cut into frame rectangles and sequenced into named animations. A plain
// value: copies share nothing.
struct SpriteData {
    using FrameVector = std::vector<Frame>;
    using AnimationMap = util::Map<std::string, Animation>;

    // Stores a copy under the animation's own name, replacing one of that name.
    void addAnimation(const Animation& animation) { animations[animation.name] = animation; }

    FrameVector frames;
    AnimationMap animations;
};

// Registers SpriteFrame, Frame, SpriteAnimation, SpriteData and their containers into the
// current scope.
void exportSpriteData();

}  // namespace vd
