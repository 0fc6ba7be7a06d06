#pragma once

#include <cstdint>
#include <string>

#include <boost/python/list.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "util/UnorderedSet.h"
#include "vd/foundation/Random.h"
#include "vd/generation/Biome.h"

namespace vd {

class BackLayer;
class DataStream;
class GameManager;
class LayerManager;
class WorldTime;
struct RealmSize;

// The biomes of one realm (kinds by name, placed records by uid) and its underground
// threshold.
class BiomeTracker {
public:
    // Asks the scripts for the realm's biome kinds through the named event "load_biomes".
    BiomeTracker(boost::shared_ptr<GameManager> game, const boost::shared_ptr<LayerManager>& layers,
                 boost::shared_ptr<WorldTime> time, const RealmSize& realmSize, std::uint32_t groundLevel);
    ~BiomeTracker();

    // A record whose uid is taken gets a fresh one.
    void add(const boost::shared_ptr<BiomeData>& biome);
    // Nothing happens for a uid that is not placed.
    void remove(std::uint32_t uid);
    bool hasBiome(std::uint32_t uid) const { return data.count(uid) > 0; }
    std::uint32_t getUid();

    // Counts the biome re-check down.
    void update(std::uint32_t frameTime);

    // Placed biomes, then the underground threshold.
    void save(DataStream& stream) const;
    void load(DataStream& stream);

    const RealmSize& getRealmSize() const { return *m_realmSize; }
    boost::shared_ptr<WorldTime> getWorldTime() const { return m_worldTime; }
    std::uint32_t getGroundLevel() const { return m_groundLevel; }
    std::int32_t getBiomeCheckCountdown() const { return m_biomeCheckCountdown; }

    util::Map<std::string, boost::shared_ptr<Biome>> biomes;
    util::Map<std::uint32_t, boost::shared_ptr<BiomeData>> data;
    // Uids placed or removed since the replication last took the set.
    util::UnorderedSet<std::uint32_t> changed;
    // The tile row where the underground begins, per tile column.
    boost::python::list undergroundThreshold;
    WeightedRandomGenerator thresholdWrg;
    std::uint32_t undergroundVolume = 0;

private:
    boost::shared_ptr<GameManager> m_game;
    const RealmSize* m_realmSize;
    boost::shared_ptr<WorldTime> m_worldTime;
    // In pixels.
    std::uint32_t m_groundLevel;
    boost::shared_ptr<BackLayer> m_back1;
    boost::shared_ptr<BackLayer> m_back2;
    boost::shared_ptr<BackLayer> m_back3;
    std::uint32_t m_nextUid = 0;
    std::int32_t m_biomeCheckCountdown = 0;
};

// Registers BiomeTracker into the current scope.
void exportBiomeTracker();

}  // namespace vd
