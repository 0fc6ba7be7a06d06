// getBiome among 10,000 placed biomes of 24 x 24 tiles spread over a realm 64 region
// columns wide, against its anchor: a linear scan of the same records with the same
// wrapped containment test. Every query point lies in a placed record.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/network/NetworkManager.h"
#include "vd/world/BiomeTracker.h"
#include "vd/world/Realm.h"

// The module's init function, declared by hand so that Scene can pass its address to
// startInterpreter() before it imports vardo.
extern "C" PyObject* PyInit_vardo();

namespace {

// Both sizes are in pixels. At 16 pixels a tile the realm is 16384 tiles wide and 512 tiles high.
constexpr int WIDTH = 64 * 4096;
constexpr int HEIGHT = 8192;

struct Scene {
    Scene()
    {
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        game = vd::GameManager::get();
        game->registerCoreSubsystems();
        network.setupPassthrough();
        realm = vd::Realm::create(game, 1, "Bench", vd::RealmSize(vd::PixelVector(WIDTH, HEIGHT)), nullptr, 10);
        tracker = realm->getBiomeTracker();
        auto kind = boost::make_shared<vd::Biome>();
        kind->name = "forest";
        // The fixed seed and the plain modulo give the same places and points in every run, so
        // timings can be compared.
        std::mt19937 random(7);
        for (int index = 0; index < 10000; ++index) {
            auto record = boost::make_shared<vd::BiomeData>(kind);
            record->uid = static_cast<std::uint32_t>(index);
            // The left edge may be any column, so an area starting in the last 23 columns runs
            // past the right edge and needs the wrapped test. The top is at most 479, so an area
            // ends by row 503 of 512 and never leaves the realm vertically. Areas may overlap.
            record->area = vd::TileRect(static_cast<int>(random() % (WIDTH / 16)), static_cast<int>(random() % 480),
                                        24, 24);
            tracker->add(record);
            records.push_back(record);
        }
        for (int index = 0; index < 4096; ++index) {
            const vd::TileRect& area = records[random() % records.size()]->area;
            // 100 pixels is 6 tiles and 4 pixels, well inside the 384 pixels of an area's side.
            points.emplace_back(static_cast<float>(area.left * 16 + 100), static_cast<float>(area.top * 16 + 100));
        }
    }

    boost::shared_ptr<vd::GameManager> game;
    vd::NetworkManager network;
    boost::shared_ptr<vd::Realm> realm;
    boost::shared_ptr<vd::BiomeTracker> tracker;
    std::vector<boost::shared_ptr<vd::BiomeData>> records;
    std::vector<vd::Vector> points;
};

// Built on the first call, which both benchmarks make before their timed loop, so the setup is not
// measured and both use the same records and points.
Scene& scene()
{
    static Scene made;
    return made;
}

void BM_GetBiome(benchmark::State& state)
{
    Scene& s = scene();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.tracker->getBiome(s.points[next]));
        next = (next + 1) % s.points.size();
    }
}
BENCHMARK(BM_GetBiome);

void BM_GetBiomeAnchorLinearScan(benchmark::State& state)
{
    Scene& s = scene();
    std::size_t next = 0;
    for (auto _ : state) {
        const vd::Vector& point = s.points[next];
        const vd::BiomeData* found = nullptr;
        // Takes the first match in the order of insertion, so the cost of a query depends on how
        // early its record was added.
        for (const auto& record : s.records) {
            const vd::TileRect& area = record->area;
            const vd::Rect pixels(static_cast<float>(area.left) * 16.0f, static_cast<float>(area.top) * 16.0f,
                                  static_cast<float>(area.width) * 16.0f, static_cast<float>(area.height) * 16.0f);
            if (pixels.contains(point.x, point.y, static_cast<float>(WIDTH))) {
                found = record.get();
                break;
            }
        }
        benchmark::DoNotOptimize(found);
        next = (next + 1) % s.points.size();
    }
}
BENCHMARK(BM_GetBiomeAnchorLinearScan);

}  // namespace
