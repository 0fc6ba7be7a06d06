// Liquid steps against their anchors: a settled lake of a million cells against an empty
// tree, a 64 by 64 dam break against a plain array sweep of the same cells, and the
// allocations a step makes (counted, 0 expected when settled).
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/network/NetworkManager.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/world/Realm.h"

#include "AllocationCount.h"

extern "C" PyObject* PyInit_vardo();

namespace {

struct Scene {
    Scene()
    {
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        game = vd::GameManager::get();
        game->registerCoreSubsystems();
        network.setupPassthrough();
    }

    // 1024 by 1024 cells.
    boost::shared_ptr<vd::Realm> realm(std::uint32_t uid)
    {
        return vd::Realm::create(game, uid, "Bench" + std::to_string(uid), vd::RealmSize(vd::PixelVector(8192, 8192)),
                                 nullptr, 10);
    }

    boost::shared_ptr<vd::GameManager> game;
    vd::NetworkManager network;
};

Scene& scene()
{
    static Scene made;
    return made;
}

// Sleeping full cells, put straight into their slots.
void fillAsleep(vd::AutomataManager& automata, std::uint32_t width, std::uint32_t height, std::uint32_t top)
{
    for (std::uint32_t y = top; y < top + height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t localX = x;
            std::uint32_t localY = y;
            automata.getRoot()->getBottomNode(localX, localY)->slot(localX, localY) =
                boost::make_shared<vd::WaterCell>(8);
        }
    }
}

void BM_SettledLakeOfAMillionCells(benchmark::State& state)
{
    static boost::shared_ptr<vd::Realm> lake = [] {
        auto made = scene().realm(101);
        fillAsleep(*made->getAutomata(), 1024, 977, 47);
        return made;
    }();
    boost::shared_ptr<vd::AutomataManager> automata = lake->getAutomata();
    const std::uint64_t before = bench::allocations();
    for (auto _ : state) {
        automata->simulate();
    }
    state.counters["allocations/step"] =
        benchmark::Counter(static_cast<double>(bench::allocations() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SettledLakeOfAMillionCells);

void BM_EmptyTreeAnchor(benchmark::State& state)
{
    static boost::shared_ptr<vd::Realm> empty = scene().realm(102);
    boost::shared_ptr<vd::AutomataManager> automata = empty->getAutomata();
    for (auto _ : state) {
        automata->simulate();
    }
}
BENCHMARK(BM_EmptyTreeAnchor);

// A 64 by 64 block of water let go in mid-air: 30 steps of its fall and spread per run.
void BM_DamBreak64(benchmark::State& state)
{
    std::uint32_t uid = 200;
    std::uint64_t allocations = 0;
    std::uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto realm = scene().realm(uid++);
        boost::shared_ptr<vd::AutomataManager> automata = realm->getAutomata();
        for (std::uint32_t y = 400; y < 464; ++y) {
            for (std::uint32_t x = 400; x < 464; ++x) {
                automata->setCell(x, y, boost::make_shared<vd::WaterCell>(8));
            }
        }
        const std::uint64_t before = bench::allocations();
        state.ResumeTiming();
        for (int step = 0; step < 30; ++step) {
            automata->simulate();
        }
        state.PauseTiming();
        allocations += bench::allocations() - before;
        steps += 30;
        realm.reset();
        state.ResumeTiming();
    }
    state.counters["allocations/step"] = static_cast<double>(allocations) / static_cast<double>(steps ? steps : 1);
}
BENCHMARK(BM_DamBreak64)->Unit(benchmark::kMicrosecond);

// The anchor: the same 4096 cells in a plain array, each step moving units down and
// evening them sideways, bottom row first.
void BM_DamBreak64PlainArrayAnchor(benchmark::State& state)
{
    constexpr int SIDE = 1024;
    std::vector<std::uint8_t> grid(SIDE * SIDE);
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(grid.begin(), grid.end(), 0);
        for (int y = 400; y < 464; ++y) {
            for (int x = 400; x < 464; ++x) {
                grid[y * SIDE + x] = 8;
            }
        }
        state.ResumeTiming();
        for (int step = 0; step < 30; ++step) {
            // Only the rows the liquid can have reached, as the tree skips the rest.
            for (int y = 464 + step; y >= 400; --y) {
                for (int x = 400 - step - 1; x < 464 + step + 1; ++x) {
                    std::uint8_t& cell = grid[y * SIDE + x];
                    if (cell == 0) {
                        continue;
                    }
                    std::uint8_t& below = grid[(y + 1) * SIDE + x];
                    const int fall = std::min<int>(cell, 8 - below);
                    below = static_cast<std::uint8_t>(below + fall);
                    cell = static_cast<std::uint8_t>(cell - fall);
                    std::uint8_t& right = grid[y * SIDE + x + 1];
                    const int sum = cell + right;
                    cell = static_cast<std::uint8_t>(sum / 2);
                    right = static_cast<std::uint8_t>(sum - sum / 2);
                }
            }
        }
        benchmark::DoNotOptimize(grid.data());
    }
}
BENCHMARK(BM_DamBreak64PlainArrayAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
