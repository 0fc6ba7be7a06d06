// Saving and loading every region of a realm 8 regions wide and 4 regions high (8192
// segments per tile layer, every tile set), against one plain write and read of the
// same bytes, and the compression alone; reading tiles by position, against a plain
// array of the same ids.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/FileManager.h"
#include "vd/network/NetworkManager.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmLoader.h"
#include "vd/world/World.h"

extern "C" PyObject* PyInit_vardo();

namespace fs = boost::filesystem;

namespace {

constexpr std::uint32_t REGIONS = 8;
const vd::LayerType TILE_LAYERS[] = {vd::LayerType::Wall, vd::LayerType::Ground};

// One hosting world in a scratch working folder, made once for every benchmark.
struct Scene {
    Scene()
        : folder(fs::temp_directory_path() / fs::unique_path("vorn-bench-%%%%-%%%%"))
    {
        fs::create_directories(folder);
        fs::current_path(folder);
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        game = vd::GameManager::get();
        game->getNetworkManager()->setupPassthrough();
        world = vd::World::create(game, "bench", vd::TileVector(REGIONS * 256, 4 * 256));
        realm = world->realm;
        loader = realm->getLoader();
        for (vd::LayerType type : TILE_LAYERS) {
            boost::shared_ptr<vd::TileLayer> layer = realm->getLayers()->getTileLayer(type);
            for (std::uint32_t region = 0; region < REGIONS; ++region) {
                for (std::int32_t segment : loader->getSegments(region)) {
                    vd::TileSegment& tiles = layer->tiles[static_cast<std::uint32_t>(segment)];
                    tiles = vd::TileSegment();
                    for (int x = 0; x < 16; ++x) {
                        for (int y = 0; y < 16; ++y) {
                            tiles[x][y].id = static_cast<std::uint32_t>((segment * 7 + x * 3 + y / 4) % 23 + 1);
                        }
                    }
                }
            }
        }
    }

    void markChanged()
    {
        for (vd::LayerType type : TILE_LAYERS) {
            for (std::uint32_t region = 0; region < REGIONS; ++region) {
                realm->getLayers()->getTileLayer(type)->markRegionDirty(region);
            }
        }
    }

    // The region files' payloads as a save makes them.
    std::vector<vd::DataStream> payloads(bool compressed)
    {
        std::vector<vd::DataStream> all;
        for (std::uint32_t region = 0; region < REGIONS; ++region) {
            for (vd::LayerType type : TILE_LAYERS) {
                vd::DataStream stream;
                realm->getLayers()->getTileLayer(type)->save(stream, region, loader->getSegments(region));
                if (compressed) {
                    stream.compress();
                }
                all.push_back(std::move(stream));
            }
        }
        return all;
    }

    ~Scene()
    {
        boost::system::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    boost::shared_ptr<vd::GameManager> game;
    boost::shared_ptr<vd::World> world;
    boost::shared_ptr<vd::Realm> realm;
    boost::shared_ptr<vd::RealmLoader> loader;
};

Scene& scene()
{
    static Scene made;
    return made;
}

std::uint64_t total(const std::vector<vd::DataStream>& streams)
{
    std::uint64_t bytes = 0;
    for (const vd::DataStream& stream : streams) {
        bytes += stream.size();
    }
    return bytes;
}

void BM_SaveRealm(benchmark::State& state)
{
    Scene& s = scene();
    const bool asynchronous = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        s.markChanged();
        state.ResumeTiming();
        s.loader->saveRegions(asynchronous);
        s.game->getFileManager()->flush();
    }
    s.game->getFileManager()->update();
    state.counters["bytes_written"] = static_cast<double>(total(s.payloads(true)));
}
BENCHMARK(BM_SaveRealm)->Arg(0)->Arg(1)->ArgName("asynchronous")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadRealm(benchmark::State& state)
{
    Scene& s = scene();
    s.markChanged();
    s.loader->saveRegions(false);
    for (auto _ : state) {
        state.PauseTiming();
        s.loader->loadedRegions.clear();
        for (vd::LayerType type : TILE_LAYERS) {
            s.realm->getLayers()->getTileLayer(type)->tiles.clear();
        }
        state.ResumeTiming();
        for (std::uint32_t region = 0; region < REGIONS; ++region) {
            s.loader->updateRegion(region, vd::RealmLoader::Handler());
        }
        s.game->getFileManager()->flush();
        s.game->getFileManager()->update();
    }
    const std::size_t segments = s.realm->getLayers()->getTileLayer(vd::LayerType::Ground)->tiles.size();
    if (s.loader->loadedRegions.size() != REGIONS || segments != REGIONS * s.loader->getSegments(0).size()) {
        state.SkipWithError("not every region loaded");
    }
}
BENCHMARK(BM_LoadRealm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Tiles read at scattered positions of the loaded ground: what collision, light and
// drawing ask for many times a frame.
constexpr std::size_t LOOKUPS = 1 << 16;

std::vector<vd::TilePosition> scatteredPositions()
{
    Scene& s = scene();
    const vd::RealmSize& size = s.realm->getRealmSize();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> column(0, size.tileWidth - 1);
    std::uniform_int_distribution<int> row(0, size.tileHeight - 1);
    std::vector<vd::TilePosition> positions;
    positions.reserve(LOOKUPS);
    for (std::size_t index = 0; index < LOOKUPS; ++index) {
        positions.emplace_back(column(random), row(random), size);
    }
    return positions;
}

void BM_GetTile(benchmark::State& state)
{
    const std::vector<vd::TilePosition> positions = scatteredPositions();
    const boost::shared_ptr<vd::TileLayer> ground = scene().realm->getLayers()->getTileLayer(vd::LayerType::Ground);
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (const vd::TilePosition& position : positions) {
            sum += ground->getTile(position);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * LOOKUPS));
}
BENCHMARK(BM_GetTile);

// The anchor: the same ids in one flat array, 256 per segment.
void BM_GetTileFlatArray(benchmark::State& state)
{
    const std::vector<vd::TilePosition> positions = scatteredPositions();
    const boost::shared_ptr<vd::TileLayer> ground = scene().realm->getLayers()->getTileLayer(vd::LayerType::Ground);
    const std::uint32_t segments = static_cast<std::uint32_t>(scene().realm->getRealmSize().segmentCount);
    std::vector<std::uint32_t> ids(static_cast<std::size_t>(segments) * 256);
    for (const vd::TilePosition& position : positions) {
        ids[position.segment * 256 + position.x * 16 + position.y] = ground->getTile(position);
    }
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (const vd::TilePosition& position : positions) {
            sum += ids[position.segment * 256 + position.x * 16 + position.y];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * LOOKUPS));
}
BENCHMARK(BM_GetTileFlatArray);

// What a save spends on compression alone.
void BM_CompressRealm(benchmark::State& state)
{
    std::vector<vd::DataStream> plain = scene().payloads(false);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<vd::DataStream> work = plain;
        state.ResumeTiming();
        for (vd::DataStream& stream : work) {
            stream.compress();
        }
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_CompressRealm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bytes of the tile files in one file, compressed as the region files hold them or
// not, written with one write (and made durable with fsync, as every engine file is,
// when asked), then read back with one read.
std::string plainBytes(bool compressed)
{
    std::string bytes;
    for (const vd::DataStream& stream : scene().payloads(compressed)) {
        bytes.append(stream.data(), stream.size());
    }
    return bytes;
}

fs::path plainFile(bool compressed)
{
    return scene().folder / (compressed ? "plain-compressed" : "plain");
}

void BM_PlainWrite(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    const std::string bytes = plainBytes(compressed);
    const fs::path target = plainFile(compressed);
    for (auto _ : state) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            state.SkipWithError("short write");
        }
        if (state.range(1) != 0) {
            ::fsync(fd);
        }
        ::close(fd);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PlainWrite)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"compressed", "fsync"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlainRead(benchmark::State& state)
{
    const fs::path target = plainFile(state.range(0) != 0);
    const std::uint64_t size = fs::file_size(target);
    std::string bytes(size, '\0');
    for (auto _ : state) {
        int fd = ::open(target.c_str(), O_RDONLY);
        if (::read(fd, bytes.data(), size) != static_cast<ssize_t>(size)) {
            state.SkipWithError("short read");
        }
        ::close(fd);
    }
}
BENCHMARK(BM_PlainRead)->Arg(0)->Arg(1)->ArgName("compressed")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
