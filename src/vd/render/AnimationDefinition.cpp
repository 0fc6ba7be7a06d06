/*
 * Records which animations go together and exposes that record to scripts. Both methods only
 * append to name lists, so names stay in call order and a repeated call lists the name again.
 */
#include "vd/render/AnimationDefinition.h"

#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

namespace bp = boost::python;

namespace vd {

void AnimationDefinition::base(const std::string& animation)
{
    // The animation is listed under its own name: base("run") adds run to the list of run.
    baseBindings[animation].push_back(animation);
}

void AnimationDefinition::bind(const std::string& key, const std::string& animation, const std::string& base)
{
    groupBindings[key].push_back(animation);
    // With key arm, animation arm_run and base run, arm_run is listed under both arm and run.
    // Without a base only the group's list grows, and no entry appears under the empty name.
    if (!base.empty()) {
        baseBindings[base].push_back(animation);
    }
}

void exportAnimationDefinition()
{
    using bp::arg;
    // bool values are returned as copies: a proxy of a bool is no use to scripts.
    bp::class_<AnimationDefinition::LoopingMap>("LoopingMap")
        .def(bp::map_indexing_suite<AnimationDefinition::LoopingMap, true>());

    // Boost.Python needs ComponentDefinition registered before this class, otherwise making the
    // class raises an error.
    bp::class_<AnimationDefinition, bp::bases<ComponentDefinition>>(
        "Animation", "What an animation component is made of: its first animation, looping flags and group bindings.",
        bp::init<bp::optional<std::string>>((arg("start"))))
        .def_readwrite("start", &AnimationDefinition::start, "Played in the default group when the component is made.")
        .def_readwrite("looping", &AnimationDefinition::looping, "Animation names to their looping flag.")
        .def("base", &AnimationDefinition::base, (arg("self"), arg("base")),
             "Named groups bound to this animation play it along with the default group.")
        .def("bind", &AnimationDefinition::bind,
             (arg("self"), arg("key"), arg("animation"), arg("base") = std::string()),
             "The group key may play animation; with base, whenever the default group plays base.")
        .def("setLooping", &AnimationDefinition::setLooping, (arg("self"), arg("animation"), arg("looping")),
             "Overrides the sprite data's looping flag of the animation.");
}

}  // namespace vd
