/*
 * Builds light and hull components from script definitions and keeps one map per kind from entity
 * to component. Creation attaches the component, then takes the same path as adding an entity: the
 * maps are filled and the realm's light handler is told. Removal goes through the handler first,
 * then the maps. The handler is looked up anew on each call through a function given at
 * construction, so none is stored here.
 */
#include "vd/physics/LightSystem.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/physics/HullComponent.h"
#include "vd/physics/HullDefinition.h"
#include "vd/physics/LightComponent.h"
#include "vd/physics/LightDefinition.h"
#include "vd/physics/LightHandler.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;

namespace vd {

LightSystem::LightSystem(HandlerOf handlerOf) : m_handlerOf(std::move(handlerOf)) {}

boost::shared_ptr<LightHandler> LightSystem::handlerOf(const Entity& entity) const
{
    // Calling an empty std::function throws, so it is tested first; that case and an entity
    // without a realm both give null, which callers skip.
    return m_handlerOf && entity.hasRealm() ? m_handlerOf(entity) : boost::shared_ptr<LightHandler>();
}

void LightSystem::create(boost::shared_ptr<Entity> entity, const std::string& key, bp::object definition)
{
    if (!entity) {
        return;
    }
    const bool hull = boost::algorithm::iequals(key, "hull");
    if (!hull && !boost::algorithm::iequals(key, "light")) {
        return;
    }
    // Both follow the render component's moves, as bodies do.
    if (!entity->getRender()) {
        VD_WARN((hull ? "HullComponent" : "LightComponent")
                << " requires entity to have RenderComponent added first.");
        BOOST_THROW_EXCEPTION(ComponentOrderError());
    }
    boost::shared_ptr<Component> component;
    if (hull) {
        // Extraction comes before the attach, so a definition of the wrong class leaves the entity
        // unchanged.
        const HullDefinition copy = bp::extract<const HullDefinition&>(definition);
        component = boost::make_shared<HullComponent>(copy, entity);
    } else {
        const LightDefinition copy = bp::extract<const LightDefinition&>(definition);
        component = boost::make_shared<LightComponent>(copy, entity->getRender());
    }
    entity->add(component);
    add(entity);
}

void LightSystem::add(boost::shared_ptr<Entity> entity)
{
    if (!entity || entity->isContentEntity()) {
        return;
    }
    // Assigning by key lets a second call for the same entity refresh its entry, as when a hull
    // follows a light.
    if (auto hull = entity->getComponent<HullComponent>()) {
        m_hulls[entity] = hull;
    }
    if (auto light = entity->getComponent<LightComponent>()) {
        m_lights[entity] = light;
    }
    if (boost::shared_ptr<LightHandler> handler = handlerOf(*entity)) {
        handler->add(entity);
    }
}

void LightSystem::remove(boost::shared_ptr<Entity> entity)
{
    if (!entity) {
        return;
    }
    // The handler is found through the entity's realm; without one only the maps are cleaned.
    if (boost::shared_ptr<LightHandler> handler = handlerOf(*entity)) {
        handler->remove(entity);
    }
    m_hulls.erase(entity);
    m_lights.erase(entity);
}

void LightSystem::clear()
{
    m_hulls.clear();
    m_lights.clear();
}

void exportLightSystem()
{
    bp::class_<LightSystem, boost::shared_ptr<LightSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "LightSystem", "Makes light and hull components and files their entities with their realm's lighting.",
        bp::no_init);
}

}  // namespace vd
