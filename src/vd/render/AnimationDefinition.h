#pragma once

#include <string>
#include <vector>

#include "util/Map.h"
#include "vd/core/ComponentDefinition.h"

namespace vd {

// What an animation component is made of (script class Animation): the animation it
// starts with, which animations loop, and which animations named groups play along
// with the default group's.
class AnimationDefinition : public ComponentDefinition {
public:
    using NameLists = util::Map<std::string, std::vector<std::string>>;
    using LoopingMap = util::Map<std::string, bool>;

    AnimationDefinition() = default;
    explicit AnimationDefinition(std::string start) : start(std::move(start)) {}

    std::string getType() const override { return "animation"; }

    // Named groups that list base among their bound animations play it with the default group.
    void base(const std::string& animation);
    // The group key plays animation; with a base, whenever the default group plays base.
    void bind(const std::string& key, const std::string& animation, const std::string& base = std::string());
    void setLooping(const std::string& animation, bool looping) { this->looping[animation] = looping; }

    // Played in the default group when the component is made; empty: none.
    std::string start;
    // Group name to the animations it may play along with the default group.
    NameLists groupBindings;
    // Default-group animation to the animations named groups play along with it.
    NameLists baseBindings;
    // Overrides the sprite data's looped flags.
    LoopingMap looping;
};

// Registers Animation and LoopingMap into the current scope.
void exportAnimationDefinition();

}  // namespace vd
