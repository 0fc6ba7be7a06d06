#include "vd/world/RealmLoader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/FileManager.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Parallel.h"
#include "vd/foundation/ScriptError.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"
#include "vd/world/SaveProgress.h"
#include "vd/world/World.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

RealmLoader::Clock& clockSource()
{
    static RealmLoader::Clock clock;
    return clock;
}

struct RegionFileName {
    RealmLoader::RegionFile kind;
    const char* suffix;
};
const RegionFileName REGION_FILE_NAMES[RealmLoader::REGION_FILES] = {{RealmLoader::RegionFile::Wall, "w"},
                                                                     {RealmLoader::RegionFile::Ground, "g"},
                                                                     {RealmLoader::RegionFile::Entities, "e"},
                                                                     {RealmLoader::RegionFile::Automata, "a"}};
const LayerType ENTITY_LAYERS[] = {LayerType::Back, LayerType::Item, LayerType::Fore};

// Expands a region file in place. False when there is nothing to expand or its
// compressed data is damaged: handing it on would have the layers read noise.
bool expand(DataStream& stream)
{
    if (stream.size() == 0) {
        // A file that could not be read, or one shorter than its header, arrives empty.
        return false;
    }
    const bool compressed = stream.readPosition() < stream.size() && stream.data()[stream.readPosition()] == 1;
    const char* before = stream.data();
    stream.decompress();
    // A successful expansion always moves the bytes to a new buffer.
    return stream.good() && !(compressed && stream.data() == before);
}

// Moves a damaged region file aside, so that the region's next save cannot replace
// what is left of it without a trace.
void keepDamaged(const fs::path& filePath)
{
    fs::path kept = filePath;
    kept += ".damaged";
    boost::system::error_code error;
    fs::rename(filePath, kept, error);
    if (error) {
        VD_ERROR("Region file is damaged: " << printable(filePath.string()) << "; it could not be moved aside: "
                                            << error.message());
        return;
    }
    VD_ERROR("Region file is damaged: " << printable(filePath.string()) << "; kept as " << printable(kept.string()));
}

// Files each entity a layer read into the realm; one that cannot be filed is logged
// like one that cannot be read, and the next one follows.
void addLoaded(Realm& realm, const std::vector<boost::shared_ptr<Entity>>& entities)
{
    for (const boost::shared_ptr<Entity>& entity : entities) {
        try {
            realm.add(entity);
        } catch (const bp::error_already_set&) {
            logPythonError("Failed to load an entity of a region");
        } catch (const std::exception& error) {
            VD_ERROR("Failed to load an entity of a region: " << error.what());
        }
    }
}

}  // namespace

// ---- RegionClock ----

RegionClock::RegionClock()
    : m_start(RealmLoader::now())
{
}

void RegionClock::restart()
{
    m_start = RealmLoader::now();
}

std::uint64_t RegionClock::getElapsedMilliseconds() const
{
    std::uint64_t current = RealmLoader::now();
    return current > m_start ? current - m_start : 0;
}

// ---- RealmLoader ----

// Tile files before compression, one for each thread packing them, kept from save to
// save: a megabyte or more each, which fresh memory would have the system map in page by
// page every time.
struct RealmLoader::TileBuffers {
    std::vector<DataStream> buffers;
};

// A region file as the file manager's threads left it: expanded, its tiles decoded.
struct RealmLoader::PreparedFile {
    bool expanded = false;
    // For tiles: decoded from an expanded copy; the file's stream stays as it was read.
    bool decoded = false;
    // Whether the copy was read to its end without running short.
    bool good = false;
    DecodedTiles tiles;
};

// Where tile files are expanded on the file manager's threads: buffers kept between loads,
// one for each processor the program may run on, two at least and four at most (a large
// realm's tile file expands to megabytes); as many tile files are expanded at once.
struct RealmLoader::ExpandBuffers {
    ExpandBuffers()
    {
        for (std::size_t index = std::clamp<std::size_t>(parallelThreads(), 2, 4); index > 0; --index) {
            free.push_back(std::make_unique<DataStream>());
        }
    }

    // A buffer held until it goes out of scope; waits for one when all are taken.
    struct Borrowed {
        explicit Borrowed(ExpandBuffers& buffers) : buffers(buffers)
        {
            std::unique_lock<std::mutex> lock(buffers.mutex);
            buffers.returned.wait(lock, [&buffers] { return !buffers.free.empty(); });
            stream = std::move(buffers.free.back());
            buffers.free.pop_back();
        }
        ~Borrowed()
        {
            {
                std::lock_guard<std::mutex> lock(buffers.mutex);
                buffers.free.push_back(std::move(stream));
            }
            buffers.returned.notify_one();
        }
        Borrowed(const Borrowed&) = delete;
        Borrowed& operator=(const Borrowed&) = delete;

        ExpandBuffers& buffers;
        std::unique_ptr<DataStream> stream;
    };

    std::mutex mutex;
    std::condition_variable returned;
    std::vector<std::unique_ptr<DataStream>> free;
};

// The file of a changed tile layer of one region, compressed; handed is set once it is
// passed to the save.
struct RealmLoader::PackedTiles {
    std::uint32_t region = 0;
    boost::shared_ptr<TileLayer> layer;
    const char* kind = "";
    DataStream stream;
    bool handed = false;
};

RealmLoader::RealmLoader(boost::shared_ptr<GameManager> game, const boost::shared_ptr<Realm>& realm)
    : m_game(std::move(game))
    , m_path(realm->getPath())
    , m_realm(realm)
    , m_size(&realm->getRealmSize())
    , m_layers(realm->getLayers())
    , m_automata(realm->getAutomata())
    , m_tileBuffers(std::make_unique<TileBuffers>())
    , m_expandBuffers(std::make_shared<ExpandBuffers>())
{
    for (int region = 0; region < m_size->regionWidth; ++region) {
        unloadedSince[static_cast<std::uint32_t>(region)] = RegionClock();
    }
}

RealmLoader::~RealmLoader() = default;

void RealmLoader::setClock(Clock clock)
{
    clockSource() = std::move(clock);
}

std::uint64_t RealmLoader::now()
{
    if (const Clock& clock = clockSource()) {
        return clock();
    }
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

fs::path RealmLoader::getRegionPath(std::uint32_t region, const std::string& kind) const
{
    return m_path / (std::to_string(region) + kind + ".region");
}

SegmentList RealmLoader::getSegments(std::uint32_t region) const
{
    SegmentList segments;
    const std::int64_t height = m_size->segmentHeight;
    const std::int64_t first = static_cast<std::int64_t>(region) * Sizes::REGION_SEGMENT;
    const std::int64_t last = std::min<std::int64_t>(first + Sizes::REGION_SEGMENT, m_size->segmentWidth);
    if (first < last && height > 0) {
        segments.reserve(static_cast<std::size_t>((last - first) * height));
    }
    for (std::int64_t column = first; column < last; ++column) {
        for (std::int64_t row = 0; row < height; ++row) {
            segments.push_back(static_cast<std::int32_t>(column * height + row));
        }
    }
    return segments;
}

std::set<std::uint32_t> RealmLoader::getNearbyRegions(const Vector& position,
                                                      const boost::shared_ptr<TileLayer>& layer) const
{
    std::set<std::uint32_t> regions;
    TilePosition tile = layer->getTilePosition(position);
    const std::uint32_t width = static_cast<std::uint32_t>(std::max(m_size->regionWidth, 0));
    // Player positions come from peers too: an outside one must not end the host.
    if (!tile.isValid || m_size->segmentHeight <= 0 || width == 0) {
        VD_ERROR("Invalid position resulting in no nearby regions: (" << position.x << ", " << position.y << ")");
        return regions;
    }
    const std::uint32_t own = tile.segment / static_cast<std::uint32_t>(m_size->segmentHeight) /
                              static_cast<std::uint32_t>(Sizes::REGION_SEGMENT);
    const std::uint32_t left = own == 0 ? width - 1 : own - 1;
    const std::uint32_t right = own + 1 >= width ? own + 1 - width : own + 1;
    regions.insert(own);
    regions.insert(left);
    regions.insert(right);
    return regions;
}

bool RealmLoader::areNearbyRegionsLoaded(const Vector& position) const
{
    std::set<std::uint32_t> regions = getNearbyRegions(position, m_layers->getTileLayer(LayerType::Ground));
    if (regions.empty()) {
        return false;
    }
    for (std::uint32_t region : regions) {
        if (!loadedRegions.count(region)) {
            return false;
        }
    }
    return true;
}

bool RealmLoader::isRegion(std::uint32_t region, const char* action) const
{
    if (region >= static_cast<std::uint32_t>(std::max(m_size->regionWidth, 0))) {
        VD_ERROR("Cannot " << action << " region " << region << ": the realm has " << m_size->regionWidth
                           << " regions");
        return false;
    }
    return true;
}

void RealmLoader::updateRegion(std::uint32_t region, const Handler& handler)
{
    if (!isRegion(region, "load")) {
        return;
    }
    auto loaded = loadedRegions.find(region);
    if (loaded != loadedRegions.end()) {
        loaded->second.restart();
        return;
    }
    if (loadingCounts.count(region)) {
        return;
    }
    VD_INFO("Loading region: " << region);
    loadingCounts[region] = 0;
    Loading& loading = m_loading[region];
    loading.request = ++m_lastRequest;
    loading.clock.restart();

    // A completion that arrives after the loader is gone, or after this request was given
    // up, is dropped.
    boost::weak_ptr<RealmLoader> self = shared_from_this();
    const std::uint64_t request = loading.request;
    std::shared_ptr<FileManager> files = m_game->getFileManager();
    for (const RegionFileName& file : REGION_FILE_NAMES) {
        const RegionFile kind = file.kind;
        // Tile files are written only once a region's tiles change: one may never have been.
        const bool tiles = kind == RegionFile::Wall || kind == RegionFile::Ground;
        // Expanded, and tiles read into blocks of their own, on the file manager's
        // threads: only putting them in place is left to the main thread.
        auto prepared = boost::make_shared<PreparedFile>();
        std::shared_ptr<SpareSegments> spare;
        std::size_t limit = 0;
        if (tiles) {
            const TileSegments& map =
                m_layers->getTileLayer(kind == RegionFile::Wall ? LayerType::Wall : LayerType::Ground)->tiles;
            spare = map.spare();
            limit = map.limit();
        }
        FileManager::Prepare prepare = [prepared, spare, limit, buffers = m_expandBuffers](DataStream& stream) {
            if (!spare) {
                prepared->expanded = expand(stream);
                return;
            }
            // Tile files are expanded into one of a few buffers kept for good, and the file's
            // stream stays as it was read: the expanded files of a load held until their
            // callbacks went back to the system when freed, and each page cost a fault on
            // the next load; buffers freed on other threads stayed with them for good.
            if (stream.size() == 0) {
                return;
            }
            ExpandBuffers::Borrowed buffer(*buffers);
            prepared->expanded = stream.decompressTo(*buffer.stream);
            stream.rewind();
            if (prepared->expanded) {
                prepared->tiles = TileLayer::decode(*buffer.stream, limit, spare);
                prepared->decoded = true;
                prepared->good = buffer.stream->good();
            }
        };
        FileManager::Callback completion = [self, handler, region, request, kind, prepared](const fs::path& path,
                                                                                            DataStream& stream) {
            if (boost::shared_ptr<RealmLoader> loader = self.lock()) {
                loader->handleRegionFile(handler, region, request, kind, path, stream, prepared.get());
            }
        };
        files->asyncRead(getRegionPath(region, file.suffix), completion, true, tiles, prepare);
    }
}

void RealmLoader::handleRegionFile(const Handler& handler, std::uint32_t region, std::uint64_t request,
                                   RegionFile kind, const fs::path& filePath, DataStream& stream,
                                   PreparedFile* prepared)
{
    boost::shared_ptr<Realm> realm = m_realm.lock();
    auto loading = m_loading.find(region);
    if (!realm || loading == m_loading.end() || loading->second.request != request) {
        return;
    }
    std::uint32_t& count = loadingCounts[region];
    count += 1;

    // A file that is there yet gives nothing usable is damaged; a missing one is not.
    bool damaged = false;
    if (prepared != nullptr ? prepared->expanded : expand(stream)) {
        try {
            switch (kind) {
            case RegionFile::Wall:
            case RegionFile::Ground: {
                boost::shared_ptr<TileLayer> layer =
                    m_layers->getTileLayer(kind == RegionFile::Wall ? LayerType::Wall : LayerType::Ground);
                if (prepared != nullptr && prepared->decoded) {
                    layer->place(prepared->tiles);
                } else {
                    layer->load(stream);
                }
                break;
            }
            case RegionFile::Entities:
                for (LayerType type : ENTITY_LAYERS) {
                    addLoaded(*realm, m_layers->getEntityLayer(type)->load(
                                          stream, [&realm](const boost::shared_ptr<Entity>& entity) {
                                              entity->setRealm(realm);
                                          }));
                }
                break;
            case RegionFile::Automata:
                m_automata->load(stream);
                break;
            }
            // Whatever its size, a file that ends before its reader is done is cut short.
            if (prepared != nullptr && prepared->decoded ? !prepared->good : !stream.good()) {
                VD_ERROR("Failed to load region file " << printable(filePath.string()) << ": it ends early");
                damaged = true;
            }
        } catch (const bp::error_already_set&) {
            logPythonError("Failed to load region file " + filePath.string());
            damaged = true;
        } catch (const BasicException& error) {
            const std::string* reason = boost::get_error_info<tag_content_info>(error);
            VD_ERROR("Failed to load region file " << printable(filePath.string()) << ": "
                                                   << (reason ? *reason : std::string(error.what())));
            damaged = true;
        } catch (const std::exception& error) {
            VD_ERROR("Failed to load region file " << printable(filePath.string()) << ": " << error.what());
            damaged = true;
        }
    } else {
        boost::system::error_code error;
        damaged = fs::is_regular_file(fs::status(filePath, error));
    }
    if (damaged) {
        keepDamaged(filePath);
    }

    if (count >= REGION_FILES) {
        finishLoading(handler, region, filePath, stream);
    }
}

void RealmLoader::finishLoading(const Handler& handler, std::uint32_t region, const fs::path& filePath,
                                DataStream& stream)
{
    VD_INFO("Finished loading region: " << region);
    auto since = unloadedSince.find(region);
    const std::uint64_t milliseconds = since == unloadedSince.end() ? 0 : since->second.getElapsedMilliseconds();
    onRegionLoad.invoke(region, getSegments(region), milliseconds);
    loadedRegions[region] = RegionClock();
    unloadedSince.erase(region);
    loadingCounts.erase(region);
    m_loading.erase(region);
    if (handler) {
        handler(filePath, stream);
    }
}

void RealmLoader::unloadRegion(std::uint32_t region)
{
    if (!isRegion(region, "unload")) {
        return;
    }
    if (!loadedRegions.count(region)) {
        VD_WARN("Cannot unload region " << region << ": it is not loaded");
        return;
    }
    onRegionUnload.invoke(region, getSegments(region));
    VD_INFO("Unloading region: " << region);
    saveRegion(region, true, true);
    loadedRegions.erase(region);
    unloadedSince[region] = RegionClock();
    saveWorld();
    saveCountdown = SAVE_INTERVAL;
}

void RealmLoader::saveRegion(std::uint32_t region, bool shouldUnload, bool asynchronous)
{
    auto progress = boost::make_shared<SaveProgress>();
    saveRegion(region, shouldUnload, asynchronous, progress);
    progress->seal();
}

void RealmLoader::saveRegion(std::uint32_t region, bool shouldUnload, bool asynchronous,
                             const boost::shared_ptr<SaveProgress>& progress)
{
    if (!isRegion(region, "save")) {
        return;
    }
    if (!loadedRegions.count(region)) {
        VD_WARN("Cannot save region " << region << ": it is not loaded");
        return;
    }
    saveRegionsPacked({region}, shouldUnload, asynchronous, progress);
}

void RealmLoader::saveRegions(bool asynchronous)
{
    auto progress = boost::make_shared<SaveProgress>();
    saveRegions(asynchronous, progress);
    progress->seal();
}

void RealmLoader::saveRegions(bool asynchronous, const boost::shared_ptr<SaveProgress>& progress)
{
    std::vector<std::uint32_t> regions;
    for (const auto& entry : loadedRegions) {
        if (isRegion(entry.first, "save")) {
            regions.push_back(entry.first);
        }
    }
    saveRegionsPacked(regions, false, asynchronous, progress);
}

std::vector<RealmLoader::PackedTiles> RealmLoader::packTiles(const std::vector<std::uint32_t>& regions)
{
    std::vector<PackedTiles> files;
    for (std::uint32_t region : regions) {
        for (LayerType type : {LayerType::Wall, LayerType::Ground}) {
            boost::shared_ptr<TileLayer> layer = m_layers->getTileLayer(type);
            // A tile layer without changes in the region keeps its older file.
            if (layer->isRegionDirty(region)) {
                PackedTiles file;
                file.region = region;
                file.layer = layer;
                file.kind = type == LayerType::Wall ? "w" : "g";
                files.push_back(std::move(file));
            }
        }
    }
    // Tiles are plain data that nothing else touches meanwhile: the files are packed on
    // several threads, each with its own buffer.
    std::vector<DataStream>& buffers = m_tileBuffers->buffers;
    const std::size_t threads = std::min(files.size(), parallelThreads());
    if (buffers.size() < threads) {
        buffers.resize(threads);
    }
    // Made here rather than on the threads, so that the memory of those let go below
    // goes back where the calling thread's allocations come from.
    if (!files.empty()) {
        const std::uint32_t largest = 4 + static_cast<std::uint32_t>(getSegments(files.front().region).size()) *
                                              (4 + TileLayer::SEGMENT_BYTES);
        for (DataStream& buffer : buffers) {
            buffer.reserve(largest);
        }
    }
    std::atomic<std::size_t> next{0};
    runParallel(threads, [&](std::size_t thread) {
        DataStream& buffer = buffers[thread];
        for (std::size_t index = next++; index < files.size(); index = next++) {
            PackedTiles& file = files[index];
            buffer.clear();
            file.layer->save(buffer, file.region, getSegments(file.region));
            buffer.compress();
            file.stream.append(buffer);
        }
    });
    // Two are kept, as many as a region's own save uses: a large realm's save would
    // otherwise hold one per thread for good.
    if (buffers.size() > 2) {
        buffers.resize(2);
    }
    return files;
}

void RealmLoader::saveRegionsPacked(const std::vector<std::uint32_t>& regions, bool shouldUnload, bool asynchronous,
                                    const boost::shared_ptr<SaveProgress>& progress)
{
    std::vector<PackedTiles> tiles = packTiles(regions);
    try {
        auto file = tiles.begin();
        for (std::uint32_t region : regions) {
            auto end = std::find_if(file, tiles.end(), [region](const PackedTiles& each) { return each.region != region; });
            writeRegion(region, shouldUnload, asynchronous, progress, file, end);
            file = end;
        }
    } catch (...) {
        // Tiles whose file was never handed over stay changed, so the next save writes them.
        for (PackedTiles& file : tiles) {
            if (!file.handed) {
                file.layer->markRegionDirty(file.region);
            }
        }
        throw;
    }
}

void RealmLoader::writeRegion(std::uint32_t region, bool shouldUnload, bool asynchronous,
                              const boost::shared_ptr<SaveProgress>& progress,
                              std::vector<PackedTiles>::iterator tiles, std::vector<PackedTiles>::iterator tilesEnd)
{
    VD_INFO("Saving region: " << region);
    const SegmentList segments = getSegments(region);
    if (shouldUnload) {
        for (auto file = tiles; file != tilesEnd; ++file) {
            file->layer->release(segments);
        }
    }
    DataStream e;
    DataStream a;
    for (LayerType type : ENTITY_LAYERS) {
        boost::shared_ptr<EntityLayer> layer = m_layers->getEntityLayer(type);
        if (shouldUnload) {
            layer->saveAndRelease(e, region, segments);
        } else {
            layer->save(e, region, segments);
        }
    }
    m_automata->save(a, region);
    if (shouldUnload) {
        m_automata->release(region);
    }

    FileManager& files = *m_game->getFileManager();
    for (auto file = tiles; file != tilesEnd; ++file) {
        file->layer->clearDirtyRegion(region);
        file->handed = true;
        // A failed write leaves the region changed, so the next save tries again.
        boost::weak_ptr<TileLayer> weakLayer = file->layer;
        progress->write(files, getRegionPath(region, file->kind), file->stream, asynchronous,
                        [weakLayer, region](const fs::path&, bool written) {
                            boost::shared_ptr<TileLayer> target = weakLayer.lock();
                            if (!written && target) {
                                target->markRegionDirty(region);
                            }
                        });
    }
    e.compress();
    a.compress();
    progress->write(files, getRegionPath(region, "e"), e, asynchronous);
    progress->write(files, getRegionPath(region, "a"), a, asynchronous);
}

bp::list RealmLoader::getLoadedRegions() const
{
    bp::list regions;
    for (const auto& entry : loadedRegions) {
        regions.append(entry.first);
    }
    return regions;
}

void RealmLoader::saveWorld()
{
    if (boost::shared_ptr<World> world = World::get()) {
        world->save(true);
    }
}

void RealmLoader::update(std::int32_t elapsed)
{
    std::set<std::uint32_t> near;
    const boost::shared_ptr<TileLayer> ground = m_layers->getTileLayer(LayerType::Ground);
    if (boost::shared_ptr<World> world = World::get()) {
        // Positions only are compared: players of every realm count.
        for (const boost::shared_ptr<Player>& player : world->players) {
            if (!player || !player->entity) {
                continue;
            }
            boost::shared_ptr<PhysicsComponent> physics = player->entity->getComponent<PhysicsComponent>();
            if (!physics) {
                continue;
            }
            std::set<std::uint32_t> regions = getNearbyRegions(physics->getCenter(), ground);
            near.insert(regions.begin(), regions.end());
        }
    }
    for (std::uint32_t region : near) {
        updateRegion(region, Handler());
    }

    // Files that never arrive must not keep a region from loading for good.
    std::vector<std::uint32_t> stalled;
    for (const auto& [region, loading] : m_loading) {
        if (loading.clock.getElapsedMilliseconds() >= LOADING_TIMEOUT) {
            stalled.push_back(region);
        }
    }
    for (std::uint32_t region : stalled) {
        VD_WARN("Region files did not all arrive, requesting them again: " << region);
        m_loading.erase(region);
        loadingCounts.erase(region);
    }

    // A copy: unloading erases entries.
    const util::Map<std::uint32_t, RegionClock> loaded = loadedRegions;
    for (const auto& [region, clock] : loaded) {
        if (clock.getElapsedMilliseconds() >= UNLOAD_TIMEOUT) {
            VD_INFO("Unloading timed out region: " << region);
            unloadRegion(region);
        }
    }

    saveCountdown = std::max(saveCountdown - elapsed, 0);
    if (saveCountdown == 0) {
        saveWorld();
        saveCountdown = SAVE_INTERVAL;
    }
}

// ---- script face ----

namespace {

class ScriptHandler {
public:
    explicit ScriptHandler(bp::object callable) : m_callable(std::move(callable)) {}

    void operator()(const fs::path& filePath, DataStream& stream) const
    {
        try {
            // The script gets a stream of its own, which it may keep.
            bp::object streamObject{DataStream()};
            DataStream& target = bp::extract<DataStream&>(streamObject);
            target = std::move(stream);
            m_callable(filePath.string(), streamObject);
        } catch (const bp::error_already_set&) {
            logPythonError("Error in region load handler");
        }
    }

private:
    bp::object m_callable;
};

void scriptUpdateRegion(RealmLoader& loader, std::uint32_t region, const bp::object& handler)
{
    RealmLoader::Handler callback;
    if (!handler.is_none()) {
        if (!PyCallable_Check(handler.ptr())) {
            raiseScriptError(PyExc_TypeError, "handler must be callable or None");
        }
        callback = ScriptHandler(handler);
    }
    loader.updateRegion(region, callback);
}

void scriptSaveRegion(RealmLoader& loader, std::uint32_t region, bool shouldUnload, bool asynchronous)
{
    loader.saveRegion(region, shouldUnload, asynchronous);
}

void scriptSaveRegions(RealmLoader& loader, bool asynchronous)
{
    loader.saveRegions(asynchronous);
}

}  // namespace

void exportRealmLoader()
{
    using bp::arg;
    bp::class_<RealmLoader, boost::shared_ptr<RealmLoader>, boost::noncopyable>("RealmLoader", bp::no_init)
        .def("saveRegion", &scriptSaveRegion,
             (arg("self"), arg("region"), arg("shouldUnload") = false, arg("asynchronous")))
        .def("saveRegions", &scriptSaveRegions, (arg("self"), arg("asynchronous")))
        .def("unloadRegion", &RealmLoader::unloadRegion, (arg("self"), arg("region")))
        .def("updateRegion", &scriptUpdateRegion, (arg("self"), arg("region"), arg("handler")))
        .def("getLoadedRegions", &RealmLoader::getLoadedRegions)
        .def("getSegments", &RealmLoader::getSegments)
        .add_property("onRegionLoad", bp::make_getter(&RealmLoader::onRegionLoad, bp::return_internal_reference<>()),
                      bp::make_setter(&RealmLoader::onRegionLoad))
        .add_property("onRegionUnload",
                      bp::make_getter(&RealmLoader::onRegionUnload, bp::return_internal_reference<>()),
                      bp::make_setter(&RealmLoader::onRegionUnload))
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
