#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <boost/python/object.hpp>

#include "util/Map.h"
#include "util/Timer.h"
#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/Property.h"
#include "vd/foundation/Vec2.h"

namespace vd {

struct Cooldown;

enum class CombatTeam : int {
    NONE = 0,
    ALPHA = 1,
    DELTA = 2,
    GAMMA = 3,
    OMEGA = 4,
    ZETA = 5,
};

enum class CombatStatus : int {
    Idle = 0,
    Attacking = 1,
    Casting = 2,
    Dead = 3,
};

// What a combat component starts from; scripts fill it in content files.
class CombatDefinition : public ComponentDefinition {
public:
    explicit CombatDefinition(CombatTeam team = CombatTeam::ALPHA, const Vector& numberOffset = Vector());

    std::string getType() const override { return "combat"; }

    CombatTeam team;
    float knockbackModifier = 1.0f;
    Vector numberOffset;
    std::uint32_t experienceYield = 0;
    // Experience needed per level; shared with the components made from it.
    boost::python::object levels;
    boost::python::object onLevelUp;
    boost::python::object onDeath;
    std::string onDamageSound;
    std::string onDeathSound;
};

// An entity's side and standing in fights: flags, status, level and experience, named
// cooldowns and the entities each running attack has hit. Damage is the scripts' work.
class CombatComponent : public Component {
public:
    static constexpr std::uint16_t CID = 10;

    using CooldownMap = util::Map<std::string, util::Timer>;
    using AttackMap = util::Map<std::uint32_t, EntitySet>;

    explicit CombatComponent(CombatTeam team = CombatTeam::ALPHA);
    explicit CombatComponent(const CombatDefinition& definition);

    std::string getType() const override { return "combat"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void update(std::uint32_t frameTime) override;
    void pack(DataStream& stream) override;
    void unpack(DataStream& stream) override;
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;

    CombatTeam team() const { return m_team; }
    // A different team marks the component dirty; no event.
    void setTeam(CombatTeam team);
    CombatStatus status() const { return m_status; }
    // A different status marks dirty and raises onStatusChange(old, new).
    void setStatus(CombatStatus status);

    bool isAlive() const { return m_alive.get(); }
    bool isTargetable() const { return m_targetable.get(); }
    PropertyBool& getAlive() { return m_alive; }
    PropertyBool& getInvincible() { return m_invincible; }
    PropertyBool& getTargetable() { return m_targetable; }
    PropertyBool& getHitStunned() { return m_hitStunned; }
    PropertyInt& getLevel() { return m_level; }
    PropertyInt& getExperience() { return m_experience; }

    // Each marks dirty and raises the property's event with (entity, old, new), equal
    // values included.
    void setAlive(bool alive);
    void setInvincible(bool invincible);
    void setTargetable(bool targetable);
    void setLevel(std::uint32_t level);

    // May raise several levels; never lowers one. A bad levels table raises its script error.
    void adjustExperience(std::int32_t amount);
    std::int32_t getExperienceToLevel() const;
    std::int32_t getLevelCap() const;
    bool isMaxLevel() const;

    bool clearCooldown(const std::string& key);
    bool hasCooldown(const Cooldown& cooldown) const;
    void setCooldown(const Cooldown& cooldown);
    CooldownMap& getCooldowns() { return m_cooldowns; }
    const std::set<std::string>& getChangedCooldowns() const { return m_changedCooldowns; }

    std::uint32_t startAttack() const;
    void finishAttack(std::uint32_t attackId);
    void hit(std::uint32_t attackId, const boost::shared_ptr<Entity>& entity);
    bool hasAlreadyHit(std::uint32_t attackId, const boost::shared_ptr<Entity>& entity) const;

    const boost::python::object& getLevels() const { return m_levels; }

    Event onStatusChange;
    Event onHit;
    Event onSetCooldown;
    Event onExpiredCooldown;

    util::Timer knockback;
    float knockbackModifier = 1.0f;
    std::uint32_t timeSinceCombat = 0;
    Vector numberOffset;
    std::uint32_t experienceYield = 0;
    std::string onDamageSound;
    std::string onDeathSound;

private:
    // The argument list property changes carry: the owning entity, or None without one.
    boost::python::list entityArgs() const;
    void startCooldown(const std::string& key, std::uint32_t duration);

    PropertyBool m_alive{true};
    PropertyBool m_invincible{false};
    PropertyBool m_targetable{true};
    PropertyBool m_hitStunned{false};
    CombatTeam m_team;
    CombatStatus m_status = CombatStatus::Idle;
    PropertyInt m_level{1};
    PropertyInt m_experience{0};
    boost::python::object m_levels;
    AttackMap m_attacks;
    CooldownMap m_cooldowns;
    std::set<std::string> m_changedCooldowns;
};

// Registers CombatTeam, CombatStatus, Combat, CooldownMap and CombatComponent into the current scope.
void exportCombatComponent();

}  // namespace vd
