/*
 * Holds an entity's fighting state, which scripts change through the Python bindings at the end
 * and which travels through data streams. The property setters mark the component dirty and pass
 * the owning entity to their change events; cooldowns are timers by key that update() counts down,
 * removes and announces. write() and read() carry the basic state in one fixed field order, while
 * pack() and unpack() wrap them and add recently started cooldowns and the status. The two halves
 * of each pair must change together, as the streams carry no field names.
 */
#include "vd/characters/CombatComponent.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Random.h"
#include "vd/items/Cooldown.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Upper bounds for the team and status bytes taken from a stream. An enumerator added after ZETA
// or Dead must be named here too, or read() and unpack() refuse it.
constexpr std::uint8_t LAST_TEAM = static_cast<std::uint8_t>(CombatTeam::ZETA);
constexpr std::uint8_t LAST_STATUS = static_cast<std::uint8_t>(CombatStatus::Dead);

// A duration beyond the signed range would run backwards in a timer; such a cooldown
// expires at the next update instead.
std::int32_t timerTime(std::uint32_t duration)
{
    // 2147483647 passes unchanged, while 2147483648 would turn negative as a signed value and so
    // becomes 0.
    return duration <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
               ? static_cast<std::int32_t>(duration)
               : 0;
}

}  // namespace

// A new empty list, not None, lets a component take its length at once; the two handlers stay None
// until a script sets them.
CombatDefinition::CombatDefinition(CombatTeam team, const Vector& numberOffset)
    : team(team), numberOffset(numberOffset), levels(bp::list())
{
}

CombatComponent::CombatComponent(CombatTeam team) : m_team(team), m_levels(bp::list()) {}

// m_levels refers to the definition's own Python list, so an entry appended there also moves the
// cap of components already made.
CombatComponent::CombatComponent(const CombatDefinition& definition)
    : knockbackModifier(definition.knockbackModifier),
      numberOffset(definition.numberOffset),
      experienceYield(definition.experienceYield),
      onDamageSound(definition.onDamageSound),
      onDeathSound(definition.onDeathSound),
      m_team(definition.team),
      m_levels(definition.levels)
{
    // None means no handler. Because these listen to the properties, onLevelUp also runs for a
    // direct setLevel(), and onDeath also runs when setAlive(true) revives the entity.
    if (!definition.onLevelUp.is_none()) {
        m_level.onChange.listen(definition.onLevelUp);
    }
    if (!definition.onDeath.is_none()) {
        m_alive.onChange.listen(definition.onDeath);
    }
}

bp::list CombatComponent::entityArgs() const
{
    bp::list args;
    boost::shared_ptr<Entity> parent = getParent();
    // An explicit None keeps the argument position, so handlers can count on three arguments even
    // without a parent.
    args.append(parent ? bp::object(parent) : bp::object());
    return args;
}

void CombatComponent::setTeam(CombatTeam team)
{
    if (team != m_team) {
        dirty();
        m_team = team;
    }
}

void CombatComponent::setStatus(CombatStatus status)
{
    if (status != m_status) {
        dirty();
        // The old value is saved before the overwrite and the event comes last, so a handler that
        // reads the status sees the new one.
        CombatStatus old = m_status;
        m_status = status;
        onStatusChange.invoke(old, status);
    }
}

void CombatComponent::setAlive(bool alive)
{
    dirty();
    bp::list args = entityArgs();
    m_alive.set(alive, args);
}

void CombatComponent::setInvincible(bool invincible)
{
    dirty();
    bp::list args = entityArgs();
    m_invincible.set(invincible, args);
}

void CombatComponent::setTargetable(bool targetable)
{
    dirty();
    bp::list args = entityArgs();
    m_targetable.set(targetable, args);
}

// Stores the level as given, without comparing it to the cap or touching the experience;
// adjustExperience() is the path that keeps the two in step.
void CombatComponent::setLevel(std::uint32_t level)
{
    dirty();
    bp::list args = entityArgs();
    m_level.set(static_cast<std::int32_t>(level), args);
}

std::int32_t CombatComponent::getLevelCap() const { return static_cast<std::int32_t>(bp::len(m_levels)); }

bool CombatComponent::isMaxLevel() const { return m_level.get() == getLevelCap(); }

std::int32_t CombatComponent::getExperienceToLevel() const
{
    // Levels count from 1 and list entries from 0, so level 1 reads entry 0. A missing entry, or
    // one that can't be converted to an integer, surfaces as boost::python::error_already_set.
    return bp::extract<std::int32_t>(bp::object(m_levels[m_level.get() - 1]));
}

// Spends experience level by level. With levels [100, 200, 300], level 1 and 50 experience,
// gaining 300 gives 350: 100 buys level 2 and leaves 250, then 200 buys level 3 and leaves 50.
// Level 3 is the cap, so the 50 is replaced by 300, the last entry. Gaining 100 instead would stop
// at level 2 with 50.
void CombatComponent::adjustExperience(std::int32_t amount)
{
    const std::int32_t cap = getLevelCap();
    // At the cap the call changes nothing: no dirty mark, no event, and a negative amount is
    // ignored too.
    if (m_level.get() == cap) {
        return;
    }
    dirty();
    // The sum is taken in 64 bits because two 32-bit values could overflow. It stays local until
    // the loop ends, so level handlers still see the experience from before the gain.
    std::int64_t total = static_cast<std::int64_t>(amount) + m_experience.get();
    while (m_level.get() != cap) {
        const std::int32_t need = getExperienceToLevel();
        if (total < need) {
            break;
        }
        setLevel(static_cast<std::uint32_t>(m_level.get() + 1));
        total -= need;
    }
    // At the cap any surplus is dropped and the experience is pinned to what
    // getExperienceToLevel() returns there.
    if (m_level.get() == cap) {
        total = bp::extract<std::int32_t>(bp::object(m_levels[cap - 1]));
    }
    bp::list args = entityArgs();
    m_experience.set(static_cast<std::int32_t>(total), args);
}

void CombatComponent::update(std::uint32_t frameTime)
{
    timeSinceCombat += frameTime;
    // Keys are only gathered in this loop, since erasing from the map while walking it could
    // invalidate the iterator in use.
    std::vector<std::string> expired;
    for (auto& [key, timer] : m_cooldowns) {
        // No remaining time exceeds the signed range, so the capped step still ends it.
        timer.update(static_cast<std::int32_t>(
            std::min<std::uint32_t>(frameTime, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))));
        if (timer.expired()) {
            expired.push_back(key);
        }
    }
    if (expired.empty()) {
        return;
    }
    dirty();
    // All expired keys leave the map before the first event. A handler then finds the cooldown
    // gone and may start it again; if erasing and events were mixed, restarting a key further down
    // the list would be undone.
    for (const std::string& key : expired) {
        m_cooldowns.erase(key);
    }
    for (const std::string& key : expired) {
        onExpiredCooldown.invoke(key);
    }
}

// Replaces a timer already running under the key. setCooldown() and unpack() both come through
// here, so both raise the event and put the key in the set that the next pack() sends.
void CombatComponent::startCooldown(const std::string& key, std::uint32_t duration)
{
    dirty();
    m_cooldowns[key] = util::Timer(timerTime(duration));
    // Handlers get the requested duration, not the converted one: 3000000000 is reported as such
    // although its timer was set to 0.
    onSetCooldown.invoke(key, duration);
    m_changedCooldowns.insert(key);
}

void CombatComponent::setCooldown(const Cooldown& cooldown)
{
    // Duration 0 stands for no cooldown: the call is ignored and a timer already running under
    // that key goes on.
    if (cooldown.duration != 0) {
        startCooldown(cooldown.key, cooldown.duration);
    }
}

bool CombatComponent::hasCooldown(const Cooldown& cooldown) const
{
    // Presence in the map is what counts, so a timer that has reached zero still counts as running
    // until update() removes it.
    return cooldown.duration != 0 && m_cooldowns.count(cooldown.key) > 0;
}

bool CombatComponent::clearCooldown(const std::string& key)
{
    // The key is removed before the event, so a handler may start the same cooldown again. When
    // nothing ran under the key, there is no event.
    if (m_cooldowns.erase(key) == 0) {
        return false;
    }
    onExpiredCooldown.invoke(key);
    return true;
}

// Draws until the id isn't among the recorded attacks. The id isn't reserved: its entry appears
// with the first hit(), so an attack that has hit nothing is unknown here.
std::uint32_t CombatComponent::startAttack() const
{
    std::uint32_t id = 0;
    do {
        id = static_cast<std::uint32_t>(Random::get(0, std::numeric_limits<std::int32_t>::max()));
    } while (m_attacks.count(id) > 0);
    return id;
}

// Nothing else removes an attack's entry, so a script must call this when its attack ends or the
// hits stay recorded as long as the component lives.
void CombatComponent::finishAttack(std::uint32_t attackId) { m_attacks.erase(attackId); }

void CombatComponent::hit(std::uint32_t attackId, const boost::shared_ptr<Entity>& entity)
{
    m_attacks[attackId].insert(entity);
}

bool CombatComponent::hasAlreadyHit(std::uint32_t attackId, const boost::shared_ptr<Entity>& entity) const
{
    // find() keeps a mere question from creating an entry, which startAttack() would then take for
    // a used id.
    auto found = m_attacks.find(attackId);
    return found != m_attacks.end() && found->second.count(entity) > 0;
}

// Field order and widths must match read(). The status and the hit-stun flag aren't written here;
// pack() adds the status.
void CombatComponent::write(DataStream& stream)
{
    stream.writeUint8(static_cast<std::uint8_t>(m_team));
    stream.writeInt32(m_level.get());
    stream.writeInt32(m_experience.get());
    stream.writeBool(m_alive.get());
    stream.writeBool(m_invincible.get());
    stream.writeBool(m_targetable.get());
    stream.writeUint16(static_cast<std::uint16_t>(m_cooldowns.size()));
    for (const auto& [key, timer] : m_cooldowns) {
        stream.writeString(key);
        stream.writeUint32(static_cast<std::uint32_t>(timer.remaining()));
    }
}

// Cooldowns are merged in: a key from the stream replaces the timer of that name, and other keys
// stay. Unlike startCooldown(), this raises no cooldown event and records no key as changed. The
// version argument isn't used.
void CombatComponent::read(DataStream& stream, std::uint16_t)
{
    const std::uint8_t team = stream.readUint8();
    if (!stream.good()) {
        return;
    }
    if (team <= LAST_TEAM) {
        m_team = static_cast<CombatTeam>(team);
    } else {
        // Only the team is refused: its byte has been consumed, so the fields after it still line
        // up and are read.
        VD_ERROR("Refused an unknown combat team: " << static_cast<int>(team));
    }
    m_level.read(stream, entityArgs());
    m_experience.read(stream, entityArgs());
    m_alive.read(stream, entityArgs());
    m_invincible.read(stream, entityArgs());
    m_targetable.read(stream, entityArgs());
    const std::uint16_t count = stream.readUint16();
    // The stream check ends a large count on a short stream at the first failed read instead of
    // running through all of it.
    for (std::uint16_t index = 0; index < count && stream.good(); ++index) {
        const std::string key = stream.readString();
        const std::uint32_t remaining = stream.readUint32();
        if (!stream.good()) {
            break;
        }
        m_cooldowns[key] = util::Timer(timerTime(remaining));
    }
}

// Writes the full state, then the cooldowns started since the last pack, then the status. For
// changed keys a and b, where only b still runs with 1500 left, the middle part is 2, false, true,
// b, 1500.
void CombatComponent::pack(DataStream& stream)
{
    write(stream);
    stream.writeUint16(static_cast<std::uint16_t>(m_changedCooldowns.size()));
    for (const std::string& key : m_changedCooldowns) {
        auto running = m_cooldowns.find(key);
        // A key that has ended since its start sends just false, because the count written before
        // includes it.
        stream.writeBool(running != m_cooldowns.end());
        if (running != m_cooldowns.end()) {
            stream.writeString(key);
            stream.writeUint32(static_cast<std::uint32_t>(running->second.remaining()));
        }
    }
    // Each start goes out once; a second pack right after this one carries no changed cooldowns.
    m_changedCooldowns.clear();
    stream.writeUint8(static_cast<std::uint8_t>(m_status));
}

void CombatComponent::unpack(DataStream& stream)
{
    read(stream, 1);
    const std::uint16_t count = stream.readUint16();
    for (std::uint16_t index = 0; index < count && stream.good(); ++index) {
        // False has no key or time behind it, so the next entry starts right here.
        if (!stream.readBool()) {
            continue;
        }
        const std::string key = stream.readString();
        const std::uint32_t duration = stream.readUint32();
        if (stream.good() && duration != 0) {
            // read() may already have set this timer silently; starting it again raises
            // onSetCooldown for listeners on this side. A time of 0 is left out, so a cooldown at
            // its end isn't announced as new.
            startCooldown(key, duration);
        }
    }
    const std::uint8_t status = stream.readUint8();
    if (!stream.good()) {
        return;
    }
    if (status > LAST_STATUS) {
        VD_ERROR("Refused an unknown combat status: " << static_cast<int>(status));
        return;
    }
    // Going through the setter raises onStatusChange on this side too, and only if the status
    // differs.
    setStatus(static_cast<CombatStatus>(status));
}

namespace {

// The factory scripts register for the key hands the definition over by keyword.
boost::shared_ptr<CombatComponent> makeComponent(const CombatDefinition& definition)
{
    return boost::make_shared<CombatComponent>(definition);
}

// These hand out references to the component's own members, so a script that listens or changes a
// value acts on the live object. levelsOf() returns its handle by value, but to the same Python
// list.
PropertyBool& aliveOf(CombatComponent& c) { return c.getAlive(); }
PropertyBool& invincibleOf(CombatComponent& c) { return c.getInvincible(); }
PropertyBool& targetableOf(CombatComponent& c) { return c.getTargetable(); }
PropertyBool& hitStunnedOf(CombatComponent& c) { return c.getHitStunned(); }
PropertyInt& levelOf(CombatComponent& c) { return c.getLevel(); }
PropertyInt& experienceOf(CombatComponent& c) { return c.getExperience(); }
CombatComponent::CooldownMap& cooldownsOf(CombatComponent& c) { return c.getCooldowns(); }
bp::object levelsOf(const CombatComponent& c) { return c.getLevels(); }
Event& statusChangeOf(CombatComponent& c) { return c.onStatusChange; }
Event& hitOf(CombatComponent& c) { return c.onHit; }
Event& setCooldownOf(CombatComponent& c) { return c.onSetCooldown; }
Event& expiredCooldownOf(CombatComponent& c) { return c.onExpiredCooldown; }

}  // namespace

void exportCombatComponent()
{
    using bp::arg;
    // The enums come first because the default team below is converted to a Python object while
    // its class is being defined, which needs a registered converter. Vector must be registered
    // before this function runs for the same reason.
    bp::enum_<CombatTeam>("CombatTeam")
        .value("NONE", CombatTeam::NONE)
        .value("ALPHA", CombatTeam::ALPHA)
        .value("DELTA", CombatTeam::DELTA)
        .value("GAMMA", CombatTeam::GAMMA)
        .value("OMEGA", CombatTeam::OMEGA)
        .value("ZETA", CombatTeam::ZETA);

    bp::enum_<CombatStatus>("CombatStatus")
        .value("Idle", CombatStatus::Idle)
        .value("Attacking", CombatStatus::Attacking)
        .value("Casting", CombatStatus::Casting)
        .value("Dead", CombatStatus::Dead);

    bp::class_<CombatDefinition, bp::bases<ComponentDefinition>>(
        "Combat", bp::init<bp::optional<CombatTeam, const Vector&>>(
                      (arg("team") = CombatTeam::ALPHA, arg("numberOffset") = Vector())))
        .def_readwrite("team", &CombatDefinition::team, "(CombatTeam) The side to start on.")
        .def_readwrite("knockbackModifier", &CombatDefinition::knockbackModifier, "(float) Copied to the component.")
        .add_property("numberOffset",
                      bp::make_getter(&CombatDefinition::numberOffset, bp::return_internal_reference<>()),
                      bp::make_setter(&CombatDefinition::numberOffset), "(Vector) Where combat numbers show.")
        .def_readwrite("levels", &CombatDefinition::levels, "(list) Experience needed per level.")
        .def_readwrite("experienceYield", &CombatDefinition::experienceYield, "(int) Experience the entity yields.")
        .def_readwrite("onLevelUp", &CombatDefinition::onLevelUp, "Called with (entity, old, new) on level changes.")
        .def_readwrite("onDeath", &CombatDefinition::onDeath, "Called with (entity, old, new) on alive changes.")
        .def_readwrite("onDamageSound", &CombatDefinition::onDamageSound, "(str) Copied to the component.")
        .def_readwrite("onDeathSound", &CombatDefinition::onDeathSound, "(str) Copied to the component.");

    // Scripts can also assign and delete entries through this map. Such changes bypass
    // startCooldown() and clearCooldown(), so they raise no event and mark nothing as changed.
    bp::class_<CombatComponent::CooldownMap>("CooldownMap")
        .def(bp::map_indexing_suite<CombatComponent::CooldownMap>());

    // Keeps the component alive while a script still holds a reference to one of its members.
    auto internal = bp::return_internal_reference<>();
    // no_init leaves out the usual constructor and the __init__ below takes its place, so scripts
    // build a component only from a definition.
    bp::class_<CombatComponent, bp::bases<Component>, boost::shared_ptr<CombatComponent>, boost::noncopyable>(
        "CombatComponent", bp::no_init)
        .def("__init__", bp::make_constructor(&makeComponent, bp::default_call_policies(), (arg("definition"))))
        .add_property("isAlive", bp::make_function(&aliveOf, internal), "(PropertyBool) Alive flag.")
        .add_property("isInvincible", bp::make_function(&invincibleOf, internal), "(PropertyBool)")
        .add_property("isTargetable", bp::make_function(&targetableOf, internal), "(PropertyBool)")
        .add_property("isHitStunned", bp::make_function(&hitStunnedOf, internal), "(PropertyBool)")
        .add_property("team", &CombatComponent::team, &CombatComponent::setTeam, "(CombatTeam) The side.")
        .add_property("status", &CombatComponent::status, &CombatComponent::setStatus,
                      "(CombatStatus) What the entity is doing.")
        .def_readwrite("timeSinceCombat", &CombatComponent::timeSinceCombat, "(int) Milliseconds.")
        .def_readwrite("onDamageSound", &CombatComponent::onDamageSound, "(str)")
        .def_readwrite("onDeathSound", &CombatComponent::onDeathSound, "(str)")
        .add_property("knockback", bp::make_getter(&CombatComponent::knockback, internal),
                      bp::make_setter(&CombatComponent::knockback), "(Timer) Knock-back countdown.")
        .def_readwrite("knockbackModifier", &CombatComponent::knockbackModifier, "(float)")
        .add_property("numberOffset", bp::make_getter(&CombatComponent::numberOffset, internal),
                      bp::make_setter(&CombatComponent::numberOffset), "(Vector) Where combat numbers show.")
        .add_property("onHit", bp::make_function(&hitOf, internal), "(GameEvent) Raised by scripts.")
        .add_property("level", bp::make_function(&levelOf, internal), "(PropertyInt) Current level.")
        .add_property("experience", bp::make_function(&experienceOf, internal),
                      "(PropertyInt) Experience towards the next level.")
        .add_property("levels", &levelsOf, "(list) Experience needed per level.")
        .add_property("cooldowns", bp::make_function(&cooldownsOf, internal), "(CooldownMap) Running cooldowns.")
        .add_property("onSetCooldown", bp::make_function(&setCooldownOf, internal), "(GameEvent) (key, duration).")
        .add_property("onExpiredCooldown", bp::make_function(&expiredCooldownOf, internal), "(GameEvent) (key).")
        .add_property("onStatusChange", bp::make_function(&statusChangeOf, internal), "(GameEvent) (old, new).")
        .def_readwrite("experienceYield", &CombatComponent::experienceYield, "(int)")
        .def("update", &CombatComponent::update, (arg("self"), arg("frameTime")), "Counts the cooldowns down.")
        .def("setAlive", &CombatComponent::setAlive, (arg("self"), arg("alive")), "Sets the alive flag.")
        .def("setInvincible", &CombatComponent::setInvincible, (arg("self"), arg("invincible")),
             "Sets the invincible flag.")
        .def("setTargetable", &CombatComponent::setTargetable, (arg("self"), arg("targetable")),
             "Sets the targetable flag.")
        .def("adjustExperience", &CombatComponent::adjustExperience, (arg("self"), arg("amount")),
             "Adds experience, raising levels up to the cap.")
        .def("getExperienceToLevel", &CombatComponent::getExperienceToLevel, (arg("self")),
             "Experience the current level needs.")
        .def("getLevelCap", &CombatComponent::getLevelCap, (arg("self")), "The number of levels.")
        .def("isMaxLevel", &CombatComponent::isMaxLevel, (arg("self")), "Whether the level is the cap.")
        .def("setLevel", &CombatComponent::setLevel, (arg("self"), arg("level")), "Sets the level.")
        .def("clearCooldown", &CombatComponent::clearCooldown, (arg("self"), arg("cooldown")),
             "Ends a running cooldown; whether one ran.")
        .def("hasCooldown", &CombatComponent::hasCooldown, (arg("self"), arg("cooldown")),
             "Whether the cooldown's key runs; never for duration 0.")
        .def("setCooldown", &CombatComponent::setCooldown, (arg("self"), arg("cooldown")),
             "Starts or restarts the cooldown.")
        .def("startAttack", &CombatComponent::startAttack, (arg("self")), "A free attack id.")
        .def("finishAttack", &CombatComponent::finishAttack, (arg("self"), arg("attackId")),
             "Forgets the attack's hits.")
        .def("hit", &CombatComponent::hit, (arg("self"), arg("attackId"), arg("entity")),
             "Records that the attack hit the entity.")
        .def("hasAlreadyHit", &CombatComponent::hasAlreadyHit, (arg("self"), arg("attackId"), arg("entity")),
             "Whether the attack hit the entity already.");
}

}  // namespace vd
