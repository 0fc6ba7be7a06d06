// Saving and loading every region of a realm of 8 regions (each a full-height column;
// 8192 segments per tile layer, every tile set to one of 23 registered kinds), against its raw parts: LZ4 of the same
// payloads, one plain write (with fsync) and read of every byte the save's files hold,
// and LZ4's decompression of them; and, as the save's durable work, the same 32 files
// each written, synced and renamed, then read back. Reading tiles by position, against
// a plain array of the same ids.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include <lz4.h>

#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/File.h"
#include "vd/foundation/FileManager.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/terrain/TileSystem.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmLoader.h"
#include "vd/world/World.h"

extern "C" PyObject* PyInit_vardo();

namespace fs = boost::filesystem;

namespace {

constexpr std::uint32_t REGIONS = 8;
constexpr std::uint32_t KINDS = 23;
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
        // Tiles of a game have kinds, found by id through the tile system.
        auto tileSystem = boost::make_shared<vd::TileSystem>();
        for (std::uint32_t id = 1; id <= KINDS; ++id) {
            auto content = boost::make_shared<vd::Content>(id, "bench", fs::path("mods/bench/kind.ce"));
            auto kind = boost::make_shared<vd::Entity>("kind", 0, content);
            kind->addRender(boost::make_shared<vd::RenderComponent>());
            tileSystem->create(kind, "tile", boost::python::object(vd::TileDefinition()));
            kinds.push_back(kind);
        }
        for (vd::LayerType type : TILE_LAYERS) {
            boost::shared_ptr<vd::TileLayer> layer = realm->getLayers()->getTileLayer(type);
            layer->tileSystem = tileSystem;
            for (std::uint32_t region = 0; region < REGIONS; ++region) {
                for (std::int32_t segment : loader->getSegments(region)) {
                    vd::TileSegment& tiles = layer->tiles[static_cast<std::uint32_t>(segment)];
                    tiles = vd::TileSegment();
                    for (int x = 0; x < 16; ++x) {
                        for (int y = 0; y < 16; ++y) {
                            tiles[x][y].id = static_cast<std::uint32_t>((segment * 7 + x * 3 + y / 4) % KINDS + 1);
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

    ~Scene()
    {
        boost::system::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    boost::shared_ptr<vd::GameManager> game;
    std::vector<boost::shared_ptr<vd::Entity>> kinds;
    boost::shared_ptr<vd::World> world;
    boost::shared_ptr<vd::Realm> realm;
    boost::shared_ptr<vd::RealmLoader> loader;
};

Scene& scene()
{
    static Scene made;
    return made;
}

const std::vector<vd::DataStream>& savedFiles();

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
    state.counters["bytes_written"] = static_cast<double>(total(savedFiles()));
}
BENCHMARK(BM_SaveRealm)->Arg(0)->Arg(1)->ArgName("asynchronous")->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: the regions come back into the blocks they left, whose tiles have the same
// kinds. Arg 1: in the opposite order, so each region fills blocks another one left.
void BM_LoadRealm(benchmark::State& state)
{
    Scene& s = scene();
    const bool otherBlocks = state.range(0) != 0;
    s.markChanged();
    s.loader->saveRegions(false);
    for (auto _ : state) {
        state.PauseTiming();
        s.loader->loadedRegions.clear();
        for (vd::LayerType type : TILE_LAYERS) {
            s.realm->getLayers()->getTileLayer(type)->tiles.clear();
        }
        state.ResumeTiming();
        for (std::uint32_t index = 0; index < REGIONS; ++index) {
            s.loader->updateRegion(otherBlocks ? REGIONS - 1 - index : index, vd::RealmLoader::Handler());
        }
        s.game->getFileManager()->flush();
        s.game->getFileManager()->update();
    }
    const boost::shared_ptr<vd::TileLayer> ground = s.realm->getLayers()->getTileLayer(vd::LayerType::Ground);
    if (s.loader->loadedRegions.size() != REGIONS || ground->tiles.size() != REGIONS * s.loader->getSegments(0).size()) {
        state.SkipWithError("not every region loaded");
    } else if (ground->kindAt(ground->tiles.at(0), 0, 0) == nullptr) {
        state.SkipWithError("tiles loaded without their kinds");
    }
}
BENCHMARK(BM_LoadRealm)->Arg(0)->Arg(1)->ArgName("other_blocks")->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Every file a save of all regions writes (tiles, entities, automata), as it lies on disk.
const std::vector<vd::DataStream>& savedFiles()
{
    static const std::vector<vd::DataStream> files = [] {
        Scene& s = scene();
        s.markChanged();
        s.loader->saveRegions(false);
        std::vector<vd::DataStream> all;
        for (std::uint32_t region = 0; region < REGIONS; ++region) {
            for (const char* kind : {"w", "g", "e", "a"}) {
                vd::DataStream file;
                vd::File::read(s.loader->getRegionPath(region, kind), file);
                all.push_back(std::move(file));
            }
        }
        return all;
    }();
    return files;
}

// The payloads of those files as the save made them before compression.
std::vector<vd::DataStream> savedPayloads(bool compressed)
{
    std::vector<vd::DataStream> all;
    for (const vd::DataStream& file : savedFiles()) {
        vd::DataStream payload;
        payload.append(file.data() + vd::FileHeader::SIZE, file.size() - vd::FileHeader::SIZE);
        if (!compressed) {
            payload.decompress();
            vd::DataStream plain;
            plain.append(payload.data() + payload.readPosition(), payload.size() - payload.readPosition());
            payload = std::move(plain);
        }
        all.push_back(std::move(payload));
    }
    return all;
}

// What a save spends on compression alone: LZ4 of every file's payload.
void BM_CompressRealm(benchmark::State& state)
{
    const std::vector<vd::DataStream> plain = savedPayloads(false);
    std::vector<char> out(LZ4_compressBound(static_cast<int>(total(plain))));
    for (auto _ : state) {
        for (const vd::DataStream& stream : plain) {
            int packed = LZ4_compress_default(stream.data(), out.data(), static_cast<int>(stream.size()),
                                              static_cast<int>(out.size()));
            benchmark::DoNotOptimize(packed);
        }
    }
    state.counters["bytes"] = static_cast<double>(total(plain));
}
BENCHMARK(BM_CompressRealm)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a load spends on decompression alone.
void BM_DecompressRealm(benchmark::State& state)
{
    const std::vector<vd::DataStream> packed = savedPayloads(true);
    const std::vector<vd::DataStream> plain = savedPayloads(false);
    std::vector<char> out(total(plain));
    for (auto _ : state) {
        for (std::size_t i = 0; i < packed.size(); ++i) {
            // Past the stream's 5-byte form header: flag and length.
            int made = packed[i].data()[0] == 0
                           ? static_cast<int>(plain[i].size())
                           : LZ4_decompress_safe(packed[i].data() + 5, out.data(), static_cast<int>(packed[i].size() - 5),
                                                 static_cast<int>(out.size()));
            benchmark::DoNotOptimize(made);
        }
    }
}
BENCHMARK(BM_DecompressRealm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every byte of the save's files in one file, written with one write (and made durable
// with fsync when asked), then read back with one read.
fs::path plainFile()
{
    return scene().folder / "plain";
}

void BM_PlainWrite(benchmark::State& state)
{
    std::string bytes;
    for (const vd::DataStream& file : savedFiles()) {
        bytes.append(file.data(), file.size());
    }
    const fs::path target = plainFile();
    for (auto _ : state) {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            state.SkipWithError("short write");
        }
        if (state.range(0) != 0) {
            ::fsync(fd);
        }
        ::close(fd);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PlainWrite)->Arg(0)->Arg(1)->ArgName("fsync")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainRead(benchmark::State& state)
{
    const fs::path target = plainFile();
    const std::uint64_t size = total(savedFiles());
    if (!fs::exists(target) || fs::file_size(target) != size) {
        state.SkipWithError("run after BM_PlainWrite");
        return;
    }
    std::string bytes(size, '\0');
    for (auto _ : state) {
        int fd = ::open(target.c_str(), O_RDONLY);
        if (::read(fd, bytes.data(), size) != static_cast<ssize_t>(size)) {
            state.SkipWithError("short read");
        }
        ::close(fd);
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The save's files as they are, each made durable as a save makes it: written to a
// temporary beside it, synced, renamed over it, one file after another; then their
// folder is synced. Read back one file after another.
fs::path plainFolder()
{
    return scene().folder / "plain-files";
}

void BM_PlainWriteFiles(benchmark::State& state)
{
    const std::vector<vd::DataStream>& files = savedFiles();
    const fs::path folder = plainFolder();
    fs::create_directories(folder);
    std::vector<std::string> targets;
    for (std::size_t index = 0; index < files.size(); ++index) {
        targets.push_back((folder / (std::to_string(index) + ".region")).string());
    }
    for (auto _ : state) {
        for (std::size_t index = 0; index < files.size(); ++index) {
            const std::string temporary = targets[index] + ".tmp";
            int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (::write(fd, files[index].data(), files[index].size()) != static_cast<ssize_t>(files[index].size()) ||
                ::fdatasync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), targets[index].c_str()) != 0) {
                state.SkipWithError("write failed");
            }
        }
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(fd);
        ::close(fd);
    }
    state.counters["bytes"] = static_cast<double>(total(files));
}
BENCHMARK(BM_PlainWriteFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainReadFiles(benchmark::State& state)
{
    const std::vector<vd::DataStream>& files = savedFiles();
    const fs::path folder = plainFolder();
    std::string bytes(total(files), '\0');
    for (auto _ : state) {
        char* at = bytes.data();
        for (std::size_t index = 0; index < files.size(); ++index) {
            int fd = ::open((folder / (std::to_string(index) + ".region")).c_str(), O_RDONLY);
            if (fd < 0 || ::read(fd, at, files[index].size()) != static_cast<ssize_t>(files[index].size())) {
                state.SkipWithError("run after BM_PlainWriteFiles");
            }
            ::close(fd);
            at += files[index].size();
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PlainReadFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
