// Lighting against its anchors: a cold rebuild of the visible range at 1920 x 1080 against
// one plain pass over every subtile of those segments; light source fields of sizes 1 to
// 4 and 1,000 lava cells in view against the same plain pass over the segments each one
// covers; and the
// composition of 40 visible of 240 cached segments, with five sources, against copying
// the 40 visible records.
#include <benchmark/benchmark.h>

#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/LightHandler.h"
#include "vd/physics/LightSource.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TileSystem.h"
#include "vd/world/Realm.h"

extern "C" PyObject* PyInit_vardo();

namespace {

constexpr std::uint32_t DIRT = 7;
constexpr std::uint32_t ROWS = 16;

// A realm of 8192 x 4096 pixels, every segment loaded: open sky down to tile row 40, then
// ground with a cave of empty tiles in every other band of eight rows.
struct Scene {
    Scene()
    {
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        game = vd::GameManager::get();
        game->registerCoreSubsystems();
        network.setupPassthrough();
        auto kinds = boost::make_shared<vd::TileSystem>();
        game->registerSubsystem(kinds, "tile", "tile");
        realm = vd::Realm::create(game, 77, "Lit", vd::RealmSize(vd::PixelVector(8192, 4096)), nullptr, 40);
        ground = realm->getLayers()->getTileLayer(vd::LayerType::Ground);
        auto content = boost::make_shared<vd::Content>(DIRT, "bench", "mods/bench/dirt.ce");
        dirtEntity = boost::make_shared<vd::Entity>("dirt", 0, content);
        dirtEntity->addRender(boost::make_shared<vd::RenderComponent>());
        kinds->create(dirtEntity, "tile", boost::python::object(vd::TileDefinition()));
        dirt = kinds->getTile(DIRT);
        for (std::uint32_t index = 0; index < 512; ++index) {
            vd::TileSegment& tiles = ground->tiles[index];
            for (int x = 0; x < 16; ++x) {
                for (int y = 0; y < 16; ++y) {
                    const int row = static_cast<int>(index % ROWS) * 16 + y;
                    const bool solid = row >= 40 && (row / 8) % 2 == 0;
                    tiles[x][y].id = solid ? DIRT : 0;
                }
            }
        }
        light = realm->getLighting();
    }

    void view(float x, float y, float width, float height)
    {
        light->getView().setSize(width, height);
        light->getView().setCenter(x, y);
    }

    boost::shared_ptr<vd::GameManager> game;
    vd::NetworkManager network;
    boost::shared_ptr<vd::Realm> realm;
    boost::shared_ptr<vd::TileLayer> ground;
    boost::shared_ptr<vd::Entity> dirtEntity;
    boost::shared_ptr<vd::TileComponent> dirt;
    boost::shared_ptr<vd::LightHandler> light;
};

Scene& scene()
{
    static Scene made;
    return made;
}

// Drops the ambient records, so the next update rebuilds every visible segment.
void forget(vd::LightHandler& light)
{
    light.setAmbient(1, sf::Color());
    light.setAmbient(0, sf::Color());
}

void BM_ColdRebuildOfTheVisibleRange1920x1080(benchmark::State& state)
{
    Scene& s = scene();
    s.view(4000, 900, 1920, 1080);
    for (auto _ : state) {
        forget(*s.light);
        s.light->updateSegments();
    }
    state.counters["segments"] = static_cast<double>(s.light->getVisibleSegments().size());
}
BENCHMARK(BM_ColdRebuildOfTheVisibleRange1920x1080)->Unit(benchmark::kMicrosecond);

// The anchor: one plain pass over every subtile of the same segments, reading the tile's
// opacity and writing a level.
void plainPass(const vd::TileLayer& ground, const std::vector<std::uint32_t>& segments,
               std::vector<vd::LightTileSegment>& records)
{
    records.resize(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const vd::TileSegment* tiles = ground.tiles.find(segments[i]);
        vd::LightTileSegment& record = records[i];
        for (int x = 0; x < 16; ++x) {
            for (int y = 0; y < 16; ++y) {
                const vd::TileComponent* kind = ground.kindAt(*tiles, x, y);
                const std::uint8_t opacity = kind ? kind->getOpacity(8) : 4;
                vd::LightTile& light = record.getTile(x, y);
                for (int q = 0; q < 4; ++q) {
                    light.getSubtile(q % 2, q / 2).level = opacity;
                }
            }
        }
    }
    benchmark::DoNotOptimize(records.data());
}

void BM_PlainPassOverTheVisibleSubtilesAnchor(benchmark::State& state)
{
    Scene& s = scene();
    s.view(4000, 900, 1920, 1080);
    s.light->updateSegments();
    const std::vector<std::uint32_t> segments = s.light->getVisibleSegments();
    std::vector<vd::LightTileSegment> records;
    for (auto _ : state) {
        plainPass(*s.ground, segments, records);
    }
}
BENCHMARK(BM_PlainPassOverTheVisibleSubtilesAnchor)->Unit(benchmark::kMicrosecond);

// A source of intensity 0 in a cave, recomputed from nothing.
void BM_ComputeSource(benchmark::State& state)
{
    Scene& s = scene();
    s.view(4000, 900, 1920, 1080);
    s.light->updateSegments();
    auto source = boost::make_shared<vd::LightSource>();
    source->setPosition(vd::Vector(4000, 8 * 16 * 8 + 64));
    source->setSize(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        source->invalidate();
        s.light->computeSource(source);
    }
    state.counters["segments"] = static_cast<double>(source->getSegments().size());
}
BENCHMARK(BM_ComputeSource)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

// The keys of the segments a source's field covers.
std::vector<std::uint32_t> keysOf(const vd::LightSource::Segments& covered)
{
    std::vector<std::uint32_t> keys;
    for (const auto& [key, record] : covered) {
        keys.push_back(key);
    }
    return keys;
}

// The anchor of a source: the plain pass over the segments its field covers.
void BM_PlainPassOverTheSourceSegmentsAnchor(benchmark::State& state)
{
    Scene& s = scene();
    s.view(4000, 900, 1920, 1080);
    s.light->updateSegments();
    auto source = boost::make_shared<vd::LightSource>();
    source->setPosition(vd::Vector(4000, 8 * 16 * 8 + 64));
    source->setSize(static_cast<std::uint32_t>(state.range(0)));
    s.light->computeSource(source);
    const std::vector<std::uint32_t> segments = keysOf(source->getSegments());
    std::vector<vd::LightTileSegment> records;
    for (auto _ : state) {
        plainPass(*s.ground, segments, records);
    }
    state.counters["segments"] = static_cast<double>(segments.size());
}
BENCHMARK(BM_PlainPassOverTheSourceSegmentsAnchor)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

// 1,000 lava cells: every other cell of rows four apart, from cell 400 to 640 across.
void placeLava(vd::AutomataManager& automata)
{
    int placed = 0;
    for (std::uint32_t y = 60; placed < 1000; y += 4) {
        for (std::uint32_t x = 400; x < 640 && placed < 1000; x += 2) {
            automata.setCell(x, y, boost::make_shared<vd::LavaCell>(static_cast<std::uint8_t>(1 + placed % 8)));
            ++placed;
        }
    }
}

// The view's segments up to date and the lava in it; returns the automaton to clear.
boost::shared_ptr<vd::AutomataManager> lavaInView(Scene& s)
{
    s.view(4000, 900, 1920, 1080);
    s.light->updateSegments();
    auto automata = s.realm->getAutomata();
    automata->getRoot()->clear();
    placeLava(*automata);
    return automata;
}

// 1,000 lava cells spread over the caves of the view, lit every frame.
void BM_ThousandLavaCellsInView(benchmark::State& state)
{
    Scene& s = scene();
    auto automata = lavaInView(s);
    for (auto _ : state) {
        s.light->updateCellLight(vd::Cell::LAVA);
    }
    state.counters["segments"] =
        static_cast<double>(s.light->getCellSource(vd::Cell::LAVA)->getSegments().size());
    automata->getRoot()->clear();
}
BENCHMARK(BM_ThousandLavaCellsInView)->Unit(benchmark::kMicrosecond);

// The anchor of the lava: the plain pass over the segments the lava's light covers.
void BM_PlainPassOverTheLavaSegmentsAnchor(benchmark::State& state)
{
    Scene& s = scene();
    auto automata = lavaInView(s);
    s.light->updateCellLight(vd::Cell::LAVA);
    const std::vector<std::uint32_t> segments = keysOf(s.light->getCellSource(vd::Cell::LAVA)->getSegments());
    automata->getRoot()->clear();
    std::vector<vd::LightTileSegment> records;
    for (auto _ : state) {
        plainPass(*s.ground, segments, records);
    }
    state.counters["segments"] = static_cast<double>(segments.size());
}
BENCHMARK(BM_PlainPassOverTheLavaSegmentsAnchor)->Unit(benchmark::kMicrosecond);

// Six views of 40 segments each, none overlapping: 240 cached records, the last view's
// 40 visible.
void cacheSixViews(Scene& s)
{
    forget(*s.light);
    for (float y : {300.0f, 1836.0f}) {
        for (float x : {640.0f, 2688.0f, 4736.0f}) {
            s.view(x, y, 1280, 600);
            s.light->updateSegments();
        }
    }
}

// 40 segments in view out of 240 cached, with five sources in view.
void BM_ComposeLight40Of240(benchmark::State& state)
{
    Scene& s = scene();
    cacheSixViews(s);
    std::vector<boost::shared_ptr<vd::LightSource>> sources;
    for (int i = 0; i < 5; ++i) {
        auto source = boost::make_shared<vd::LightSource>();
        source->setPosition(vd::Vector(4400.0f + 160.0f * static_cast<float>(i), 1984));
        source->setColor(sf::Color(255, 200, 100));
        s.light->add(source);
        sources.push_back(source);
    }
    s.light->updateSources();
    for (auto _ : state) {
        s.light->composeLight();
    }
    state.counters["visible"] = static_cast<double>(s.light->getVisibleSegments().size());
    state.counters["cached"] = static_cast<double>(s.light->getAmbientSegments().size());
    state.counters["sources"] = static_cast<double>(s.light->getVisibleSources().size());
    for (const auto& source : sources) {
        s.light->remove(source);
    }
}
BENCHMARK(BM_ComposeLight40Of240)->Unit(benchmark::kMicrosecond);

void BM_CopyTheVisibleRecordsAnchor(benchmark::State& state)
{
    Scene& s = scene();
    cacheSixViews(s);
    vd::LightHandler::Segments copies;
    for (auto _ : state) {
        for (std::uint32_t index : s.light->getVisibleSegments()) {
            copies[index] = s.light->getAmbientSegments().at(index);
        }
        benchmark::DoNotOptimize(copies);
    }
}
BENCHMARK(BM_CopyTheVisibleRecordsAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
