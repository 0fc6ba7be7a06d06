#include "vd/core/BasicSystem.h"

namespace vd {

void BasicSystem::registerComponent(const std::string& key, const ComponentFactory& factory)
{
    m_factories[key] = factory;
}

bool BasicSystem::hasFactory(const std::string& key) const
{
    auto found = m_factories.find(key);
    return found != m_factories.end() && !found->second.empty();
}

void BasicSystem::create(boost::shared_ptr<Entity> entity, const std::string& key,
                         boost::python::object definition)
{
    // An unregistered key fails with the function library's empty-call error.
    m_factories[key](entity, key, definition);
}

void BasicSystem::add(boost::shared_ptr<Entity>) {}

void BasicSystem::remove(boost::shared_ptr<Entity>) {}

void BasicSystem::update(std::uint32_t) {}

void BasicSystem::clear() {}

}  // namespace vd
