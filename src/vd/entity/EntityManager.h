#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"

namespace vd {

class ContentStash;
class NetworkManager;
class Subsystem;

// Owner of all entities; knows which subsystem makes and removes each component key.
class EntityManager {
public:
    EntityManager(boost::shared_ptr<ContentStash> content, std::shared_ptr<NetworkManager> network);

    // Components of the key are made and removed by the subsystem from now on.
    void registerComponentSystem(const std::string& key, boost::shared_ptr<Subsystem> system);
    // Forgets every key that maps to the subsystem.
    void unregisterComponentSystem(const boost::shared_ptr<Subsystem>& system);
    // The subsystem of a component key, or an empty pointer.
    boost::shared_ptr<Subsystem> getComponentSystem(const std::string& key) const;

    // Clears every component system and drops every entity.
    void reset();
    void update(std::uint32_t frameTime);

private:
    boost::shared_ptr<ContentStash> m_content;
    std::shared_ptr<NetworkManager> m_network;
    util::Map<std::string, boost::shared_ptr<Subsystem>> m_componentSystems;
};

// Registers EntityManager into the current scope.
void exportEntityManager();

}  // namespace vd
