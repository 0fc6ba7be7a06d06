#include "vd/entity/EntityManager.h"

#include <set>

#include <boost/python.hpp>

#include "vd/core/Subsystem.h"
#include "vd/entity/ContentStash.h"
#include "vd/network/NetworkManager.h"

namespace bp = boost::python;

namespace vd {

EntityManager::EntityManager(boost::shared_ptr<ContentStash> content, std::shared_ptr<NetworkManager> network)
    : m_content(std::move(content)), m_network(std::move(network))
{
}

void EntityManager::registerComponentSystem(const std::string& key, boost::shared_ptr<Subsystem> system)
{
    m_componentSystems[key] = std::move(system);
}

void EntityManager::unregisterComponentSystem(const boost::shared_ptr<Subsystem>& system)
{
    for (auto entry = m_componentSystems.begin(); entry != m_componentSystems.end();) {
        entry = entry->second == system ? m_componentSystems.erase(entry) : std::next(entry);
    }
}

boost::shared_ptr<Subsystem> EntityManager::getComponentSystem(const std::string& key) const
{
    auto found = m_componentSystems.find(key);
    return found == m_componentSystems.end() ? boost::shared_ptr<Subsystem>() : found->second;
}

void EntityManager::reset()
{
    // One system may serve several keys: clear each once.
    std::set<Subsystem*> cleared;
    for (const auto& [key, system] : m_componentSystems) {
        if (system && cleared.insert(system.get()).second) {
            system->clear();
        }
    }
}

void EntityManager::update(std::uint32_t) {}

void exportEntityManager()
{
    bp::class_<EntityManager, boost::shared_ptr<EntityManager>, boost::noncopyable>("EntityManager", bp::no_init);
}

}  // namespace vd
