/*
 * Holds the registry from which effects components make their script effects, and passes the frame
 * time on to the components it keeps by entity. create makes a component and puts it on the
 * entity, while add picks up one the entity already has. An effect must be registered before a
 * component asks get for it.
 */
#include "vd/characters/EffectsSystem.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/characters/EffectsComponent.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

void EffectsSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    // The result is unused, as the definition holds no settings; a wrong type raises a script
    // error here, before the entity changes.
    bp::extract<const EffectsDefinition&>{definition}();
    auto component = boost::make_shared<EffectsComponent>();
    entity->add(component);
    m_components[entity] = component;
}

void EffectsSystem::add(boost::shared_ptr<Entity> entity)
{
    if (entity->has(std::string("effects"))) {
        if (auto component = boost::dynamic_pointer_cast<EffectsComponent>(entity->get(std::string("effects")))) {
            m_components[entity] = component;
        }
    }
}

void EffectsSystem::remove(boost::shared_ptr<Entity> entity) { m_components.erase(entity); }

void EffectsSystem::update(std::uint32_t frameTime)
{
    // Effects may add or remove entities while they run.
    ComponentMap components = m_components;
    // The copy shares ownership, so a component removed during the pass stays alive and is still
    // updated this once.
    for (auto& [entity, component] : components) {
        component->update(frameTime);
    }
}

void EffectsSystem::clear()
{
    m_components.clear();
    m_effects.clear();
}

// Running effects keep the objects they were made with; only later calls of get see a replacement.
void EffectsSystem::registerEffect(const std::string& name, const bp::object& effect) { m_effects[name] = effect; }

bp::object EffectsSystem::get(const std::string& name) const
{
    auto found = m_effects.find(name);
    if (found == m_effects.end()) {
        raiseScriptError(PyExc_KeyError, bp::object(name));
    }
    return found->second;
}

namespace {

// The registry itself, not a copy: changes made to it show in get.
EffectsSystem::EffectMap& allOf(EffectsSystem& system) { return system.getAll(); }

}  // namespace

void exportEffectsSystem()
{
    using bp::arg;
    bp::class_<EffectsSystem, boost::shared_ptr<EffectsSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "EffectsSystem", bp::no_init)
        .def("register", &EffectsSystem::registerEffect, (arg("self"), arg("name"), arg("effect")),
             "Registers the effect under the name, replacing an earlier one.")
        .def("get", &EffectsSystem::get, (arg("self"), arg("effect")),
             "The effect registered under the name; KeyError when none is.")
        .def("getAll", &allOf, bp::return_internal_reference<>(), (arg("self")), "Every registered effect.");
}

}  // namespace vd
