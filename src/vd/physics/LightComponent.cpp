/*
 * Ties a light source to a render component. The constructor builds the source from the definition
 * and subscribes to moves; each change of the rectangle then places the source at the render
 * position plus the center.
 */
#include "vd/physics/LightComponent.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/physics/LightDefinition.h"
#include "vd/physics/LightSource.h"

namespace bp = boost::python;

namespace vd {

LightComponent::LightComponent(const LightDefinition& definition, boost::shared_ptr<RenderComponent> renderComponent)
    : render(std::move(renderComponent))
    , source(boost::make_shared<LightSource>(definition.enabled, definition.intensity, definition.brightness,
                                             definition.falloff, definition.size, definition.color))
    , center(definition.center)
{
    if (render) {
        m_moves = render->addMoveListener(&LightComponent::handleMove, this);
    }
}

LightComponent::~LightComponent() = default;

void LightComponent::handleMove(void* context, RenderComponent& render, const Rect& before, const Rect& after)
{
    // An unchanged rectangle leaves the source as it is, so an edited center stays pending.
    if (before == after) {
        return;
    }
    // Position (10, 20) with center (3, 4) puts the source at (13, 24).
    auto* self = static_cast<LightComponent*>(context);
    // A real move invalidates the source, which the handler recomputes when next drawn.
    self->source->setPosition(render.getPosition() + self->center);
}

void exportLightComponent()
{
    using C = LightComponent;
    // The center getter returns a reference into the component, so a script's in-place edit
    // reaches it; the policy keeps the component alive while that reference exists.
    bp::class_<C, boost::shared_ptr<C>, bp::bases<Component>, boost::noncopyable>(
        "LightComponent", "An entity's light, following its render component.", bp::no_init)
        .add_property("center",
                      bp::make_function([](C& component) -> Vector& { return component.center; },
                                        bp::return_internal_reference<>(), boost::mpl::vector<Vector&, C&>()),
                      +[](C& component, const Vector& value) { component.center = value; })
        .def_readwrite("source", &C::source);
}

}  // namespace vd
