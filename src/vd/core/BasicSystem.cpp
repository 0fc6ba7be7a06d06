/*
 * Makes components through factories registered by key and updates them entity by entity. create
 * runs a factory and records its result, while add records components the entity already carries;
 * both fill the one map that update walks. remove, removeComponent and clear drop records without
 * calling a component's destroy.
 */
#include "vd/core/BasicSystem.h"

#include <algorithm>

#include "vd/entity/Entity.h"

namespace vd {

void BasicSystem::registerComponent(const std::string& key, const ComponentFactory& factory)
{
    m_factories[key] = factory;
}

bool BasicSystem::hasFactory(const std::string& key) const
{
    // create leaves an empty entry behind for an unknown key, so finding the key is not enough.
    auto found = m_factories.find(key);
    return found != m_factories.end() && !found->second.empty();
}

void BasicSystem::removeComponent(const boost::shared_ptr<Entity>& entity, const boost::shared_ptr<Component>& component)
{
    auto entry = m_components.find(entity);
    if (entry == m_components.end()) {
        return;
    }
    ComponentList& list = entry->second;
    auto found = std::find(list.begin(), list.end(), component);
    if (found != list.end()) {
        list.erase(found);
    }
}

void BasicSystem::create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition)
{
    // The copy keeps the running factory alive if the call itself replaces this key's
    // registration.
    ComponentFactory factory = m_factories[key];
    boost::shared_ptr<Component> component = factory(entity, key, definition);
    // Content entities are prototypes: their components are made but never updated.
    if (component && entity && !entity->isContentEntity()) {
        m_components[entity].push_back(component);
    }
}

void BasicSystem::add(boost::shared_ptr<Entity> entity)
{
    if (!entity) {
        return;
    }
    // Nothing here looks for earlier records: an entity added twice has its components listed, and
    // updated, twice.
    for (const auto& entry : m_factories) {
        if (entity->has(entry.first)) {
            m_components[entity].push_back(entity->get(entry.first));
        }
    }
}

void BasicSystem::remove(boost::shared_ptr<Entity> entity) { m_components.erase(entity); }

void BasicSystem::update(std::uint32_t frameTime)
{
    // Components may remove themselves, other components or whole entries while the pass
    // runs: walk a snapshot of the entities and of each one's list.
    std::vector<boost::shared_ptr<Entity>> entities;
    entities.reserve(m_components.size());
    for (const auto& entry : m_components) {
        entities.push_back(entry.first);
    }
    for (const boost::shared_ptr<Entity>& entity : entities) {
        // An earlier component's update may have dropped this entity, so it is looked up afresh.
        auto entry = m_components.find(entity);
        if (entry == m_components.end()) {
            continue;
        }
        // A component removed while this loop runs still gets its update, because the copy holds
        // it.
        ComponentList components = entry->second;
        for (const boost::shared_ptr<Component>& component : components) {
            component->update(frameTime);
        }
    }
}

void BasicSystem::clear() { m_components.clear(); }

}  // namespace vd
