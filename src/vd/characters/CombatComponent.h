#pragma once

#include <cstdint>
#include <string>

#include "vd/core/Component.h"
#include "vd/foundation/Property.h"

namespace vd {

enum class CombatTeam : int {
    NONE = 0,
    ALPHA = 1,
    DELTA = 2,
    GAMMA = 3,
    OMEGA = 4,
    ZETA = 5,
};

// An entity's side and standing in fights.
class CombatComponent : public Component {
public:
    static constexpr std::uint16_t CID = 10;

    explicit CombatComponent(CombatTeam team = CombatTeam::ALPHA);

    std::string getType() const override { return "combat"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    CombatTeam team() const { return m_team; }
    void setTeam(CombatTeam team) { m_team = team; }
    bool isAlive() const { return m_alive.get(); }
    bool isTargetable() const { return m_targetable.get(); }
    PropertyBool& getAlive() { return m_alive; }
    PropertyBool& getTargetable() { return m_targetable; }

private:
    CombatTeam m_team;
    PropertyBool m_alive{true};
    PropertyBool m_targetable{true};
};

// Registers the enumeration CombatTeam into the current scope.
void exportCombatComponent();

}  // namespace vd
