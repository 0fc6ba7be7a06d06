/*
 * Describes the sprite value types to Boost.Python so that scripts can build and edit them. The
 * element types come first, then the vectors and the map holding them, then the structs that own
 * those containers, so a script can walk from a SpriteData down to one field of one frame.
 */
#include "vd/render/SpriteData.h"

#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

namespace bp = boost::python;

namespace vd {

void exportSpriteData()
{
    using bp::arg;
    bp::class_<Frame>("SpriteFrame", "One rectangle of an image and the origin shown with it.", bp::init<>())
        .def(bp::init<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, bp::optional<Vector>>(
            (arg("x"), arg("y"), arg("width"), arg("height"), arg("origin"))))
        .def_readwrite("x", &Frame::x)
        .def_readwrite("y", &Frame::y)
        .def_readwrite("width", &Frame::width)
        .def_readwrite("height", &Frame::height)
        .def_readwrite("origin", &Frame::origin)
        .def(bp::self == bp::self);

    // The step's name is not exposed, yet operator== compares it, so two steps with equal index
    // and delay can still be unequal.
    bp::class_<AnimationFrame>("Frame", "One step of an animation: a rectangle's index and its delay.", bp::init<>())
        .def(bp::init<std::uint32_t, std::uint32_t>((arg("index"), arg("delay"))))
        .def_readwrite("index", &AnimationFrame::index)
        .def_readwrite("delay", &AnimationFrame::delay)
        .def(bp::self == bp::self);

    // The vector suite answers Python's "in" by comparing elements, so the element type needs its
    // operator==.
    bp::class_<SpriteData::FrameVector>("FrameVector").def(bp::vector_indexing_suite<SpriteData::FrameVector>());
    bp::class_<std::vector<AnimationFrame>>("AnimationFrameVector")
        .def(bp::vector_indexing_suite<std::vector<AnimationFrame>>());

    // The total delay is read-only here: a script can see it but not set it.
    bp::class_<Animation>("SpriteAnimation", "A named sequence of frames.", bp::init<>())
        .def_readwrite("name", &Animation::name)
        .def_readwrite("frames", &Animation::frames)
        .def_readwrite("looped", &Animation::looped)
        .def_readonly("delay", &Animation::delay)
        .def(bp::self == bp::self);

    bp::class_<SpriteData::AnimationMap>("AnimationMap").def(bp::map_indexing_suite<SpriteData::AnimationMap>());

    // addAnimation keeps the map key equal to the animation's name; assigning into animations
    // directly does not tie the two together.
    bp::class_<SpriteData>("SpriteData", "Frame rectangles and named animations of an image.", bp::init<>())
        .def_readwrite("frames", &SpriteData::frames)
        .def_readwrite("animations", &SpriteData::animations)
        .def("addAnimation", &SpriteData::addAnimation, (arg("self"), arg("animation")),
             "Stores a copy of the animation under its name, replacing one of that name.");
}

}  // namespace vd
