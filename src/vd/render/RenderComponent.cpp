#include "vd/render/RenderComponent.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

namespace {

// One step only: positions are at most one world width away.
float wrapped(float x, std::uint32_t wrapWidth)
{
    if (wrapWidth != 0) {
        const float width = static_cast<float>(wrapWidth);
        if (x < 0.0f) {
            x += width;
        } else if (x >= width) {
            x -= width;
        }
    }
    return x;
}

}  // namespace

void RenderComponent::setPosition(float x, float y, std::uint32_t wrapWidth)
{
    m_previousPosition = m_position;
    m_changed = true;
    m_position = Vector(wrapped(x, wrapWidth), y);
}

void RenderComponent::setVolatilePosition(float x, float y, std::uint32_t wrapWidth)
{
    m_position = Vector(wrapped(x, wrapWidth), y);
}

void RenderComponent::flipX(bool flip)
{
    if (flip == m_flippedX) {
        return;
    }
    m_flippedX = flip;
    m_changed = true;
}

void exportRenderComponent()
{
    using bp::arg;
    bp::class_<RenderComponent, bp::bases<Component>, boost::shared_ptr<RenderComponent>, boost::noncopyable>(
        "RenderComponent", bp::no_init)
        .def("getPreviousPosition", &RenderComponent::getPreviousPosition,
             bp::return_value_policy<bp::copy_const_reference>())
        .def("setVolatilePosition", &RenderComponent::setVolatilePosition,
             (arg("self"), arg("x"), arg("y"), arg("wrapWidth") = 0u))
        .def("hasMoved", &RenderComponent::hasMoved);
}

}  // namespace vd
