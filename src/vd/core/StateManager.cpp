#include "vd/core/StateManager.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

std::uint32_t StateManager::s_current = 0;

void exportStateManager()
{
    // The engine's one instance is the game object's state property.
    bp::class_<StateManager, boost::noncopyable>("StateManager", bp::no_init)
        .def("getCurrent", &StateManager::getCurrent)
        .staticmethod("getCurrent")
        .setattr("TIMESTEP_TIME", StateManager::TIMESTEP_TIME);
}

}  // namespace vd
