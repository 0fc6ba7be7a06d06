#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vd {

// An animation given as timed keys, as a sprite data file holds it: each key shows a
// frame from its time until the next key's, the last one until the animation's length.
struct KeyedAnimation {
    struct Key {
        std::uint32_t index = 0;
        std::uint32_t time = 0;
    };

    std::string name;
    std::uint32_t length = 0;
    std::vector<Key> keys;
};

// A render component whose animations come from keys rather than from its sprite data
// (the modular one). The animation component asks for them once, when it is made.
class AnimationSource {
public:
    virtual ~AnimationSource() = default;
    virtual std::vector<KeyedAnimation> getKeyedAnimations() const = 0;
};

// What a modular picture asks of the component that plays its animations: how long each
// group's animation has played. The animation component implements it.
class ModularAnimationClock {
public:
    virtual ~ModularAnimationClock() = default;
    // Milliseconds since the group's animation started.
    virtual std::uint32_t groupPlayTime(const std::string& group) = 0;
};

}  // namespace vd
