#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/python/list.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "util/UnorderedSet.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/RealmSize.h"
#include "vd/world/Biome.h"

namespace vd {

class BackLayer;
class DataStream;
class Entity;
class GameManager;
class LayerManager;
class WorldTime;

using BiomeDataSet = util::UnorderedSet<boost::shared_ptr<BiomeData>>;
using BiomeMap = util::Map<std::string, boost::shared_ptr<Biome>>;

// The biomes of one realm: the kinds by name, the placed records by uid with an index by
// region column, the underground threshold, and the switch of backgrounds and sky as the
// local player walks.
class BiomeTracker {
public:
    // Asks the scripts for the realm's biome kinds through the named event "load_biomes".
    // time may be empty (no sky to change).
    BiomeTracker(boost::shared_ptr<GameManager> game, const boost::shared_ptr<LayerManager>& layers,
                 boost::shared_ptr<WorldTime> time, const RealmSize& realmSize, std::uint32_t groundLevel);
    ~BiomeTracker();

    // A record whose uid is taken gets a fresh one (on the caller's object too). A record
    // without a biome is refused: false and an ERROR record.
    bool add(const boost::shared_ptr<BiomeData>& biome);
    void remove(const boost::shared_ptr<BiomeData>& biome);
    bool hasBiome(std::uint32_t uid) const { return data.count(uid) > 0; }
    // Lookups never insert: unknown names, uids and positions give empty results.
    boost::shared_ptr<BiomeData> getBiome(const Vector& position) const;
    BiomeDataSet getBiomes(const Rect& area) const;
    boost::shared_ptr<Biome> getBiomeInfo(const std::string& name) const;
    boost::shared_ptr<BiomeData> getBiomeData(std::uint32_t uid) const;
    // The lowest free uid from the last one handed out, wrapping before 2^32 - 1.
    std::uint32_t getUid();
    // The region columns under which a tile area is indexed, wrapped into the realm: from
    // the column of its left edge to one past the column of its last tile.
    std::vector<std::uint32_t> getRegionColumns(const TileRect& area) const;

    // Rebuilds thresholdWrg and undergroundVolume from undergroundThreshold. A list of the
    // wrong length or with a row below the realm raises a script error and keeps both.
    void initializeUndergroundThreshold();
    // A tile underground, every underground tile equally likely to lend its column; the
    // depths are fractions from the threshold row (0) to the bottom row (1).
    TileVector getRandomUndergroundPosition(float depthStart, float depthEnd) const;

    // Counts the biome re-check down.
    void update(std::uint32_t frameTime);
    // When the countdown has run out: switches the backgrounds and the sky to the biome
    // at the entity's body centre when it is of another kind, and restarts the countdown.
    void updateCurrentBiome(const boost::shared_ptr<Entity>& entity);
    // The same check at a pixel position.
    void updateCurrentBiome(const Vector& position);

    // Placed biomes by ascending uid, then the underground threshold.
    void save(DataStream& stream) const;
    // Appends what save wrote; a record of a kind not registered keeps a stand-in kind of
    // its name, so that the next save writes the name back.
    void load(DataStream& stream);

    const RealmSize& getRealmSize() const { return m_realmSize; }
    boost::shared_ptr<WorldTime> getWorldTime() const { return m_worldTime; }
    std::uint32_t getGroundLevel() const { return m_groundLevel; }
    std::int32_t getBiomeCheckCountdown() const { return m_biomeCheckCountdown; }
    const boost::shared_ptr<BiomeData>& getCurrentBiome() const { return m_currentBiome; }

    static constexpr std::int32_t CHECK_INTERVAL = 2000;
    static constexpr std::uint32_t TRANSITION_TIME = 2000;

    BiomeMap biomes;
    util::Map<std::uint32_t, boost::shared_ptr<BiomeData>> data;
    util::Map<std::uint32_t, BiomeDataSet> regionIndex;
    // Uids added or removed since the replication last took them.
    util::UnorderedSet<std::uint32_t> changedUids;
    // The tile row where the underground begins, per tile column.
    boost::python::list undergroundThreshold;
    WeightedRandomGenerator thresholdWrg;
    std::uint32_t undergroundVolume = 0;

private:
    void transitionBackgrounds(const BiomeData& found, const Vector& position, std::uint32_t time);

    boost::shared_ptr<GameManager> m_game;
    // A copy: scripts may keep the tracker after its realm is gone.
    RealmSize m_realmSize;
    boost::shared_ptr<WorldTime> m_worldTime;
    // In pixels.
    std::uint32_t m_groundLevel;
    boost::shared_ptr<BackLayer> m_back1;
    boost::shared_ptr<BackLayer> m_back2;
    boost::shared_ptr<BackLayer> m_back3;
    std::uint32_t m_nextUid = 0;
    boost::shared_ptr<BiomeData> m_currentBiome;
    std::int32_t m_biomeCheckCountdown = 0;
    // Kinds of loaded records whose names are not registered, one per name.
    std::map<std::string, boost::shared_ptr<Biome>> m_standIns;
};

// Registers BiomeTracker, BiomeData, BiomeDataSet and BiomeMap into the current scope.
void exportBiomeTracker();

}  // namespace vd
