#pragma once

#include "vd/core/Subsystem.h"

namespace vd {

// Advances every animation component; updated once per input step, not per frame.
class AnimationSystem : public Subsystem {
public:
    AnimationSystem() = default;

    void create(boost::shared_ptr<Entity> entity, const std::string& key,
                boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    void update(std::uint32_t frameTime) override;
    void clear() override;
};

// Registers AnimationSystem into the current scope.
void exportAnimationSystem();

}  // namespace vd
