#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/Entity.h"

namespace vd {

class GameManager;
class MonsterComponent;

// Keeps the live monsters and drives their cores on the host, indexes monster contents
// by the biomes they may appear in, and tells every core when night falls and day breaks.
class MonsterSystem : public Subsystem {
public:
    using MonsterMap = util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<MonsterComponent>>;
    // By pointer: content entities all have id 0, so EntitySet would take them for one.
    using ContentSet = util::UnorderedSet<boost::shared_ptr<Entity>>;
    using BiomeMap = util::Map<std::string, ContentSet>;
    // Whether the world's clock says night; empty without a world.
    using NightCheck = std::function<std::optional<bool>()>;

    explicit MonsterSystem(const boost::shared_ptr<GameManager>& game);

    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    // Host only.
    void update(std::uint32_t frameTime) override;
    // The biome index and the day flag stay.
    void clear() override;

    std::uint32_t getCount() const { return static_cast<std::uint32_t>(m_monsters.size()); }
    // Reads the clock, not the arguments. A core that lacks the handler or fails is
    // logged; the others are still told.
    void handleHourChange(std::int32_t previousHour, std::int32_t currentHour);
    ContentSet getMonstersForBiome(const std::string& biomeName) const;
    bool isDay() const { return m_isDay; }

    // The world tells the system how to read its clock.
    void setNightCheck(NightCheck check) { m_isNight = std::move(check); }

private:
    void tell(const char* handler);

    boost::weak_ptr<GameManager> m_game;
    MonsterMap m_monsters;
    bool m_isDay = true;
    BiomeMap m_biomeMonsters;
    NightCheck m_isNight;
};

template <>
struct SubsystemKey<MonsterSystem> {
    static constexpr const char* value = "monster";
};

// Registers MonsterSystem into the current scope.
void exportMonsterSystem();

}  // namespace vd
