// Tile changes and region loading of a tile layer against their raw parts: setTile over a
// loaded realm against writing the id into the segment directly, and load of one region's
// tile payload (64 segments of three kinds) against copying its bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/Interpreter.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/terrain/TileSystem.h"

// Two operations of TileLayer are each timed next to a bare memory operation that serves as their
// yardstick. The four benchmarks share one Scene, built on first use: a 64-segment layer with
// three registered tile kinds, 4,096 scattered positions and a payload ready for load. Because the
// layer is shared, a benchmark starts from the tiles the one before it left.
extern "C" PyObject* PyInit_vardo();

namespace {

// 256 by 64 tiles: one region of 64 segments.
const vd::RealmSize REALM(vd::PixelVector(4096, 1024));

struct Scene {
    Scene()
    {
        // The interpreter has to run before the first boost::python::object is made, which happens
        // below when a TileDefinition is passed to create.
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        for (std::uint32_t id = 1; id <= 3; ++id) {
            auto content = boost::make_shared<vd::Content>(id, "bench", "mods/bench/kind.ce");
            auto entity = boost::make_shared<vd::Entity>("kind", 0, content);
            entity->addRender(boost::make_shared<vd::RenderComponent>());
            system->create(entity, "tile", boost::python::object(vd::TileDefinition()));
            kinds.push_back(entity);
        }
        layer = boost::make_shared<vd::TileLayer>(vd::LayerType::Ground, REALM, system);
        std::mt19937 random(7);
        // Indexing brings each segment into being, so that the direct write can dereference the
        // result of find without a test.
        for (std::uint32_t segment = 0; segment < 64; ++segment) {
            layer->tiles[segment];
        }
        // The fixed seed repeats the same positions from run to run, and the remainders keep them
        // within the 256 by 64 tiles; a position may occur twice.
        for (int index = 0; index < 4096; ++index) {
            positions.emplace_back(static_cast<int>(random() % 256), static_cast<int>(random() % 64), REALM);
        }
        // The layout is a count, then for each segment its index and 256 ids: 1 + 64 * 257 =
        // 16,449 values.
        payload.writeUint32(64);
        for (std::uint32_t segment = 0; segment < 64; ++segment) {
            payload.writeUint32(segment);
            // In segment 1, tiles 0 to 39 get id 1, 40 to 79 id 2, 80 to 119 id 3 and 120 to 159
            // id 0, the gap.
            for (int tile = 0; tile < 256; ++tile) {
                // Runs of one kind with gaps, as terrain has.
                payload.writeUint32(static_cast<std::uint32_t>((tile / 40 + segment) % 4));
            }
        }
    }

    // Has its own initialiser, so it exists when the constructor body registers the kinds and
    // builds the layer on it.
    boost::shared_ptr<vd::TileSystem> system = boost::make_shared<vd::TileSystem>();
    std::vector<boost::shared_ptr<vd::Entity>> kinds;
    boost::shared_ptr<vd::TileLayer> layer;
    std::vector<vd::TilePosition> positions;
    vd::DataStream payload;
};

Scene& scene()
{
    static Scene made;
    return made;
}

void BM_SetTile(benchmark::State& state)
{
    Scene& s = scene();
    std::uint32_t id = 0;
    for (auto _ : state) {
        for (const vd::TilePosition& position : s.positions) {
            s.layer->setTile(position, id = (id + 1) % 4);
        }
        // Emptied after each pass, inside the measured time, so that records of changes cannot
        // pile up over the iterations.
        s.layer->clearChanges();
        s.layer->dirtyRegions.clear();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.positions.size()));
}
BENCHMARK(BM_SetTile);

// Anchor: the id alone written into the segment.
void BM_SetTileAnchorDirectWrite(benchmark::State& state)
{
    Scene& s = scene();
    std::uint32_t id = 0;
    for (auto _ : state) {
        for (const vd::TilePosition& position : s.positions) {
            (*s.layer->tiles.find(position.segment))[position.x][position.y].id = id = (id + 1) % 4;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.positions.size()));
}
BENCHMARK(BM_SetTileAnchorDirectWrite);

void BM_LoadRegion(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        // Loading reads the stream onwards from its position, so each iteration has to go back to
        // the start.
        s.payload.rewind();
        s.layer->load(s.payload);
    }
    state.SetBytesProcessed(state.iterations() * s.payload.size());
}
BENCHMARK(BM_LoadRegion);

// Anchor: the payload's bytes copied once.
void BM_LoadRegionAnchorCopy(benchmark::State& state)
{
    Scene& s = scene();
    std::vector<char> target(s.payload.size());
    for (auto _ : state) {
        std::memcpy(target.data(), s.payload.data(), s.payload.size());
        // With the pointer escaped and memory clobbered, the compiler must treat the copied bytes
        // as read and cannot drop the memcpy.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * s.payload.size());
}
BENCHMARK(BM_LoadRegionAnchorCopy);

}  // namespace
