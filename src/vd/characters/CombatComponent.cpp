#include "vd/characters/CombatComponent.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

CombatComponent::CombatComponent(CombatTeam team)
    : m_team(team)
{
}

void exportCombatComponent()
{
    bp::enum_<CombatTeam>("CombatTeam")
        .value("NONE", CombatTeam::NONE)
        .value("ALPHA", CombatTeam::ALPHA)
        .value("DELTA", CombatTeam::DELTA)
        .value("GAMMA", CombatTeam::GAMMA)
        .value("OMEGA", CombatTeam::OMEGA)
        .value("ZETA", CombatTeam::ZETA);
}

}  // namespace vd
