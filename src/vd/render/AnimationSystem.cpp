#include "vd/render/AnimationSystem.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

void exportAnimationSystem()
{
    bp::class_<AnimationSystem, boost::shared_ptr<AnimationSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "AnimationSystem", bp::no_init);
}

}  // namespace vd
