/*
 * Holds the process-wide step counter, which starts at 0 and returns to 0 on reset, and gives
 * scripts read access to it.
 */
#include "vd/core/StateManager.h"

#include <boost/python.hpp>

#include "vd/core/GameManager.h"

namespace bp = boost::python;

namespace vd {

std::uint32_t StateManager::s_current = 0;

// Both pointers are taken once, here, so a manager the game gets later is not seen.
StateManager::StateManager(const boost::shared_ptr<GameManager>& game)
    : m_entities(game->getEntityManager()), m_network(game->getNetworkManager())
{
}

void StateManager::update(const boost::shared_ptr<GameManager>&) {}

void StateManager::reset(const boost::shared_ptr<GameManager>&)
{
    // The counter is static, so this changes what every caller of getCurrent reads.
    s_current = 0;
}

void exportStateManager()
{
    // The engine's one instance is the game object's state property.
    bp::class_<StateManager, boost::shared_ptr<StateManager>, boost::noncopyable>("StateManager", bp::no_init)
        .def("getCurrent", &StateManager::getCurrent)
        .staticmethod("getCurrent")
        .setattr("TIMESTEP_TIME", StateManager::TIMESTEP_TIME);
}

}  // namespace vd
