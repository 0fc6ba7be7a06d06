#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/python/list.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/Map.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/SegmentList.h"
#include "vd/foundation/Vec2.h"

namespace vd {

class AutomataManager;
class DataStream;
class GameManager;
class LayerManager;
class Realm;
class SaveProgress;
class TileLayer;
struct RealmSize;

// A stopwatch in milliseconds on the region loader's clock, started when it is made.
class RegionClock {
public:
    RegionClock();
    void restart();
    std::uint64_t getElapsedMilliseconds() const;

private:
    std::uint64_t m_start;
};

// Streams a realm's regions (columns of 16 segment columns) between memory and their
// region files around the players, unloads regions no player has been near for two
// minutes, and has the world save itself every two minutes and after every unload.
// Exists on the host only.
class RealmLoader : public boost::enable_shared_from_this<RealmLoader> {
public:
    // Milliseconds of a monotonic clock; tests replace it.
    using Clock = std::function<std::uint64_t()>;
    // Called with the path and stream of a region's last file once it is loaded.
    using Handler = boost::function<void(const boost::filesystem::path&, DataStream&)>;

    static constexpr std::int32_t SAVE_INTERVAL = 120000;
    static constexpr std::uint64_t UNLOAD_TIMEOUT = 120000;
    // A region whose files have not all arrived by then is requested again.
    static constexpr std::uint64_t LOADING_TIMEOUT = 30000;
    static constexpr std::uint32_t REGION_FILES = 4;
    // The four files of a region: its wall and ground tiles, its entities, its automata.
    enum class RegionFile { Wall, Ground, Entities, Automata };

    RealmLoader(boost::shared_ptr<GameManager> game, const boost::shared_ptr<Realm>& realm);
    ~RealmLoader();

    // An empty function brings back the real clock.
    static void setClock(Clock clock);
    static std::uint64_t now();

    // "<realm folder>/<region><kind>.region".
    boost::filesystem::path getRegionPath(std::uint32_t region, const std::string& kind) const;
    // The region's segment indices, column by column, each column top to bottom.
    SegmentList getSegments(std::uint32_t region) const;
    // The region under the position and its two neighbours. A position outside the
    // realm's rows gives no region and an ERROR record.
    std::set<std::uint32_t> getNearbyRegions(const Vector& position, const boost::shared_ptr<TileLayer>& layer) const;
    // False as well for a position outside the realm's rows.
    bool areNearbyRegionsLoaded(const Vector& position) const;

    // Keeps a loaded region loaded, or starts reading its four files.
    void updateRegion(std::uint32_t region, const Handler& handler);
    // One region file has been read (main thread, from the file manager's update).
    // prepared: what the file manager's threads made of the file; null when nothing.
    struct PreparedFile;
    void handleRegionFile(const Handler& handler, std::uint32_t region, std::uint64_t request, RegionFile kind,
                          const boost::filesystem::path& filePath, DataStream& stream,
                          PreparedFile* prepared = nullptr);
    // Writes the region with release, forgets it and has the world save. A region that is
    // not loaded is refused: writing it would replace its files with empty data.
    void unloadRegion(std::uint32_t region);
    // Writes the region's files (tile files only for changed tile layers). Refused, like
    // unloadRegion, for a region that is not loaded.
    void saveRegion(std::uint32_t region, bool shouldUnload, bool asynchronous);
    // The same as part of a larger save: files written at once wait for its commit.
    void saveRegion(std::uint32_t region, bool shouldUnload, bool asynchronous,
                    const boost::shared_ptr<SaveProgress>& progress);
    // Every loaded region, in ascending order, without release.
    void saveRegions(bool asynchronous);
    void saveRegions(bool asynchronous, const boost::shared_ptr<SaveProgress>& progress);

    // The loaded region numbers, ascending.
    boost::python::list getLoadedRegions() const;
    bool isLoaded(std::uint32_t region) const { return loadedRegions.count(region) > 0; }
    bool isLoading(std::uint32_t region) const { return loadingCounts.count(region) > 0; }

    // The host's periodic step.
    void update(std::int32_t elapsed);

    const boost::filesystem::path& getPath() const { return m_path; }

    // Raised with (region, segments, milliseconds since its last unload) once loaded.
    Event onRegionLoad;
    // Raised with (region, segments) before a region is unloaded.
    Event onRegionUnload;

    // A region is loaded exactly when it is a key here; the clock restarts while a
    // player is near it.
    util::Map<std::uint32_t, RegionClock> loadedRegions;
    // When each region was last unloaded.
    util::Map<std::uint32_t, RegionClock> unloadedSince;
    // Files handled so far of each region being loaded.
    util::Map<std::uint32_t, std::uint32_t> loadingCounts;
    std::int32_t saveCountdown = SAVE_INTERVAL;

private:
    struct Loading {
        std::uint64_t request = 0;
        RegionClock clock;
    };

    struct PackedTiles;

    bool isRegion(std::uint32_t region, const char* action) const;
    // The files of the regions' changed tile layers, region by region (wall before ground).
    std::vector<PackedTiles> packTiles(const std::vector<std::uint32_t>& regions);
    // Saves the regions, which are valid and loaded, in order, their tile files packed first.
    void saveRegionsPacked(const std::vector<std::uint32_t>& regions, bool shouldUnload, bool asynchronous,
                           const boost::shared_ptr<SaveProgress>& progress);
    // One region's files, its packed tile files among them.
    void writeRegion(std::uint32_t region, bool shouldUnload, bool asynchronous,
                     const boost::shared_ptr<SaveProgress>& progress, std::vector<PackedTiles>::iterator tiles,
                     std::vector<PackedTiles>::iterator tilesEnd);
    void finishLoading(const Handler& handler, std::uint32_t region, const boost::filesystem::path& filePath,
                       DataStream& stream);
    // Asks the current world, if any, to save with asynchronous writes.
    static void saveWorld();

    boost::shared_ptr<GameManager> m_game;
    boost::filesystem::path m_path;
    boost::weak_ptr<Realm> m_realm;
    const RealmSize* m_size;
    boost::shared_ptr<LayerManager> m_layers;
    boost::shared_ptr<AutomataManager> m_automata;
    // The request each region being loaded belongs to; files of older requests are dropped.
    util::Map<std::uint32_t, Loading> m_loading;
    std::uint64_t m_lastRequest = 0;
    struct TileBuffers;
    std::unique_ptr<TileBuffers> m_tileBuffers;
    struct ExpandBuffers;
    std::shared_ptr<ExpandBuffers> m_expandBuffers;
};

// Registers RealmLoader into the current scope.
void exportRealmLoader();

}  // namespace vd
