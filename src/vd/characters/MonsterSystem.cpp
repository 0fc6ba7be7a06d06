/*
 * Sorts monsters into two stores: content entities go into an index by biome, for spawning scripts
 * to query, and the others into the map of live monsters. On the host, update calls each live
 * monster's core and destroys an entity that has none. handleHourChange compares the clock with
 * the remembered day flag and, on a change, has tell call the matching handler on the cores.
 * Errors from a core's handlers are logged, so one failing monster does not stop the rest.
 */
#include "vd/characters/MonsterSystem.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/characters/MonsterComponent.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/network/NetworkManager.h"

namespace bp = boost::python;

namespace vd {

MonsterSystem::MonsterSystem(const boost::shared_ptr<GameManager>& game) : m_game(game) {}

void MonsterSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    const MonsterDefinition& monster = bp::extract<const MonsterDefinition&>(definition);
    auto component = boost::make_shared<MonsterComponent>(monster);
    entity->add(component);
    // Content entities stay out of m_monsters, so they are neither updated nor counted. For the
    // others no core is made here: the component's create must run before the next host update,
    // which destroys an entity without a core.
    if (entity->isContentEntity()) {
        for (const std::string& biome : component->getBiomes()) {
            m_biomeMonsters[biome].insert(entity);
        }
    } else {
        m_monsters[entity] = component;
    }
}

void MonsterSystem::add(boost::shared_ptr<Entity> entity)
{
    if (entity->has(std::string("monster"))) {
        if (auto component = boost::dynamic_pointer_cast<MonsterComponent>(entity->get(MonsterComponent::CID))) {
            m_monsters[entity] = component;
        }
    }
}

void MonsterSystem::remove(boost::shared_ptr<Entity> entity) { m_monsters.erase(entity); }

void MonsterSystem::update(std::uint32_t frameTime)
{
    if (!NetworkManager::isHost()) {
        return;
    }
    // Cores may make or destroy monsters while they run; new ones wait for the next pass.
    const MonsterMap monsters = m_monsters;
    for (const auto& [entity, monster] : monsters) {
        // A core that ran earlier in this pass may have destroyed this entity, which the copied
        // map still lists.
        if (entity->isDestroyed()) {
            continue;
        }
        if (monster->getCore().is_none()) {
            entity->destroy(false);
            continue;
        }
        try {
            monster->getCore().attr("update")(frameTime);
        } catch (const bp::error_already_set&) {
            VD_WARN("Error while updating monster: " << getPythonError());
        }
    }
}

void MonsterSystem::clear() { m_monsters.clear(); }

void MonsterSystem::tell(const char* handler)
{
    // Copied because a handler may add or remove monsters during the loop.
    const MonsterMap monsters = m_monsters;
    for (const auto& [entity, monster] : monsters) {
        // Holding the core here keeps it alive if its handler destroys the monster.
        bp::object core = monster->getCore();
        if (core.is_none()) {
            continue;
        }
        try {
            core.attr(handler)();
        } catch (const bp::error_already_set&) {
            VD_WARN("Error while telling a monster " << handler << ": " << getPythonError());
        }
    }
}

void MonsterSystem::handleHourChange(std::int32_t, std::int32_t)
{
    // With no check installed the result is empty, the same as without a world, and the day flag
    // stays as it is.
    const std::optional<bool> night = m_isNight ? m_isNight() : std::nullopt;
    if (!night) {
        return;
    }
    // Acts only on a change: with m_isDay true, the first night hour clears it and calls
    // handleNight, and further night hours do nothing. The flag changes before tell, so a handler
    // that leads back here does not set off a second round.
    if (*night && m_isDay) {
        m_isDay = false;
        tell("handleNight");
    } else if (!*night && !m_isDay) {
        m_isDay = true;
        tell("handleDay");
    }
}

MonsterSystem::ContentSet MonsterSystem::getMonstersForBiome(const std::string& biomeName) const
{
    // An unknown biome gives an empty set. The result is a copy, so callers can loop over it while
    // the index changes.
    auto found = m_biomeMonsters.find(biomeName);
    return found == m_biomeMonsters.end() ? ContentSet() : found->second;
}

namespace {

// Scripts get a list: their entities compare by id, which every content entity shares.
bp::list monstersForBiome(const MonsterSystem& system, const std::string& biomeName)
{
    bp::list result;
    for (const boost::shared_ptr<Entity>& entity : system.getMonstersForBiome(biomeName)) {
        result.append(entity);
    }
    return result;
}

}  // namespace

void exportMonsterSystem()
{
    using bp::arg;
    using M = MonsterSystem;
    bp::class_<M, boost::shared_ptr<M>, bp::bases<Subsystem>, boost::noncopyable>("MonsterSystem", bp::no_init)
        .def("getCount", &M::getCount, (arg("self")), "The number of live monsters.")
        .def("_handleHourChange", &M::handleHourChange, (arg("self"), arg("previousHour"), arg("currentHour")),
             "Tells the cores when night falls or day breaks.")
        .def("getMonstersForBiome", &monstersForBiome, (arg("self"), arg("biomeName")),
             "The monster contents that may appear in the biome.");
}

}  // namespace vd
