#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Subsystem.h"

namespace vd {

class AnimationComponent;
class Entity;

// Makes the animation components and advances those with a playing group. The input
// steps drive it, not the frame.
class AnimationSystem : public Subsystem {
public:
    using ComponentMap = util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<AnimationComponent>>;

    AnimationSystem() = default;

    // Builds the component from an Animation definition (TypeError for another class)
    // and the entity's render component (ComponentOrderError without one), plays the
    // definition's start animation, attaches the component and adds the entity.
    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    // A content entity's component is not added.
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    // Updates each component with a playing group.
    void update(std::uint32_t elapsed) override;
    void clear() override;
    const ComponentMap& getComponents() const { return m_components; }

private:
    ComponentMap m_components;
    // Reused by update, which must survive components leaving meanwhile.
    std::vector<boost::shared_ptr<AnimationComponent>> m_updating;
};

template <>
struct SubsystemKey<AnimationSystem> {
    static constexpr const char* value = "animation";
};

// Registers AnimationSystem into the current scope.
void exportAnimationSystem();

}  // namespace vd
