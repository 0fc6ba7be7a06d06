#include "vd/render/AnimationSystem.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

void AnimationSystem::create(boost::shared_ptr<Entity>, const std::string&, bp::object) {}

void AnimationSystem::add(boost::shared_ptr<Entity>) {}

void AnimationSystem::remove(boost::shared_ptr<Entity>) {}

void AnimationSystem::update(std::uint32_t) {}

void AnimationSystem::clear() {}

void exportAnimationSystem()
{
    bp::class_<AnimationSystem, boost::shared_ptr<AnimationSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "AnimationSystem", bp::no_init);
}

}  // namespace vd
