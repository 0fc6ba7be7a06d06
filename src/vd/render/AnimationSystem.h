#pragma once

#include "vd/core/Subsystem.h"

namespace vd {

// Advances every animation component; updated once per input step, not per frame.
class AnimationSystem : public Subsystem {
public:
    AnimationSystem() = default;
};

template <>
struct SubsystemKey<AnimationSystem> {
    static constexpr const char* value = "animation";
};

// Registers AnimationSystem into the current scope.
void exportAnimationSystem();

}  // namespace vd
