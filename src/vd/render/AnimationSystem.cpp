/*
 * Builds animation components for entities and steps the playing ones. A component enters the map
 * through add, either at the end of create or by a direct call, and update then works from a
 * snapshot of that map. The map holds shared pointers to both entity and component, so they stay
 * alive until remove or clear drops them.
 */
#include "vd/render/AnimationSystem.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/Exception.h"
#include "vd/render/AnimationComponent.h"
#include "vd/render/AnimationDefinition.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;

namespace vd {

void AnimationSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    if (!entity) {
        VD_REFUSE(BasicException(), "AnimationSystem::create needs an entity");
    }
    // The component gets its own copy, so later script changes to the definition object don't
    // reach it.
    const AnimationDefinition copy = bp::extract<const AnimationDefinition&>(definition);
    boost::shared_ptr<RenderComponent> render = entity->getRender();
    if (!render) {
        VD_REFUSE(ComponentOrderError(),
                  "The animation component of " + entity->getName() + " needs its render component first");
    }
    auto component = boost::make_shared<AnimationComponent>(copy, render);
    if (!copy.start.empty()) {
        component->play(copy.start);
    }
    // Attaching comes first because add looks the component up through the entity. For a content
    // entity create still attaches the component, but update never advances it.
    entity->add(component);
    add(entity);
}

void AnimationSystem::add(boost::shared_ptr<Entity> entity)
{
    if (!entity || entity->isContentEntity()) {
        return;
    }
    // An entity without an animation component is passed over silently; adding an entity again
    // just overwrites its entry.
    if (boost::shared_ptr<AnimationComponent> component = entity->getComponent<AnimationComponent>()) {
        m_components[entity] = component;
    }
}

void AnimationSystem::remove(boost::shared_ptr<Entity> entity)
{
    m_components.erase(entity);
}

void AnimationSystem::update(std::uint32_t elapsed)
{
    // The snapshot keeps the loop valid when an update changes the map. A component removed
    // meanwhile still gets its turn in this pass, and one added waits for the next.
    m_updating.clear();
    for (const auto& [entity, component] : m_components) {
        m_updating.push_back(component);
    }
    for (const boost::shared_ptr<AnimationComponent>& component : m_updating) {
        // Asked at the component's turn, so one stopped by an earlier update in this pass is
        // skipped.
        if (component->isAnyGroupPlaying()) {
            component->update(elapsed);
        }
    }
    // Releases the extra references, so removed components aren't kept alive until the next
    // update.
    m_updating.clear();
}

void AnimationSystem::clear()
{
    m_components.clear();
}

void exportAnimationSystem()
{
    using bp::arg;
    bp::class_<AnimationSystem, boost::shared_ptr<AnimationSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "AnimationSystem", "Makes the animation components and advances those that play.", bp::no_init)
        .def("create", &AnimationSystem::create, (arg("self"), arg("entity"), arg("key"), arg("definition")),
             "Builds the entity's animation component from its definition.")
        .def("add", &AnimationSystem::add, (arg("self"), arg("entity")), "Updates the entity's animation component.")
        .def("remove", &AnimationSystem::remove, (arg("self"), arg("entity")))
        .def("update", &AnimationSystem::update, (arg("self"), arg("elapsed")),
             "Advances every component with a playing group by elapsed milliseconds.")
        .def("clear", &AnimationSystem::clear, "Forgets every component.");
}

}  // namespace vd
