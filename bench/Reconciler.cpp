// The host's judging of a guest's reports against its anchor, one step of the same body
// through the same physics (PhysicsHandler::advance from a placed state). The judged
// reports are an honest guest's, walking both ways and jumping on flat ground: one a step
// (its keys heard every step, the common case), one every four steps with the middle
// frames lost and their keys changed (the search over unheard keys), and 255 guests
// reporting every step (the host's judging per step of its clock; a step is 15 ms).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TileSystem.h"
#include "vd/world/PositionReconciler.h"
#include "vd/world/Realm.h"

extern "C" PyObject* PyInit_vardo();

namespace bp = boost::python;
using vd::BodyState;
using vd::PositionReconciler;
using vd::Vector;

namespace {

constexpr std::uint32_t DIRT = 1;
constexpr int GROUND = 40;
constexpr int LEFT = 1;
constexpr int RIGHT = 2;
constexpr int JUMP = 4;
constexpr std::size_t GUESTS = 255;

// The sample's walk: the keys set the speed, a jump only from the ground.
void walk(vd::Entity& body, const PositionReconciler::Keys& keys)
{
    const int flags = bp::extract<int>(keys);
    auto physics = body.getComponent<vd::PhysicsComponent>();
    Vector velocity = physics->getVelocity();
    velocity.x = ((flags & RIGHT) ? 2.0f : 0.0f) - ((flags & LEFT) ? 2.0f : 0.0f);
    if ((flags & JUMP) && physics->isTouching(vd::collision::BOTTOM)) {
        velocity.y = -7.0f;
    }
    physics->setVelocity(velocity);
}

// The keys of an honest guest's step: a walk each way with jumps.
int keysAt(std::uint32_t step)
{
    const std::uint32_t phase = step % 240;
    const int along = phase < 120 ? RIGHT : LEFT;
    return along | (phase % 40 < 3 ? JUMP : 0);
}

struct Scene {
    Scene()
    {
        vd::startInterpreter(&PyInit_vardo);
        bp::import("vardo");
        game = vd::GameManager::get();
        game->registerCoreSubsystems();
        game->getNetworkManager()->setupPassthrough();
        game->registerSubsystem(tiles, "tile", "tile");
        auto kind = boost::make_shared<vd::Entity>("dirt", 0,
                                                   boost::make_shared<vd::Content>(DIRT, "bench", "mods/bench/dirt.ce"));
        kind->addRender(boost::make_shared<vd::RenderComponent>());
        vd::TileDefinition solid;
        solid.standard = false;
        solid.solid = true;
        tiles->create(kind, "tile", bp::object(solid));
        kinds.push_back(kind);
        realm = vd::Realm::create(game, 1, "bench", vd::RealmSize(vd::PixelVector(8192, 2048)), nullptr, 100);
        ground = realm->getLayers()->getTileLayer(vd::LayerType::Ground);
        for (int x = 0; x < 512; ++x) {
            for (int y = GROUND - 8; y <= GROUND; ++y) {
                vd::TilePosition position(x, y, realm->getRealmSize());
                ground->tiles[position.segment][position.x][position.y].id = y == GROUND ? DIRT : 0;
            }
        }
        for (int flags : {0, LEFT, RIGHT, JUMP, LEFT | JUMP, RIGHT | JUMP}) {
            choices.push_back(bp::object(flags));
        }
        for (int i = 0; i < 8; ++i) {
            keys.push_back(bp::object(i));
        }
        // Each guest's body on the host, and one body the guests' own steps are made with.
        for (std::size_t i = 0; i <= GUESTS; ++i) {
            vd::PhysicsDefinition adventurer;
            adventurer.body = vd::Rect(2.0f, 2.0f, 12.0f, 30.0f);
            auto made = boost::make_shared<vd::Entity>("guest", static_cast<std::uint32_t>(1000 + i), nullptr);
            made->addRender(boost::make_shared<vd::RenderComponent>());
            made->add(boost::make_shared<vd::PhysicsComponent>(adventurer, made->getRender()));
            const Vector at(static_cast<float>(64 + (i % 100) * 80), GROUND * 16.0f - 32.0f);
            made->setInitialPosition(at);
            realm->add(made);
            vd::body::place(*made, BodyState{at, Vector(), vd::collision::BOTTOM});
            bodies.push_back(made);
        }
    }

    PositionReconciler::Steering steeringOf(vd::Entity& body) const
    {
        vd::Entity* steered = &body;
        // The speeds the sample's input system tells, as the game's host steers its trials.
        return PositionReconciler::Steering{[steered](const PositionReconciler::Keys& k) { walk(*steered, k); },
                                            choices, [](const PositionReconciler::Keys& k) {
                                                const int flags = bp::extract<int>(k);
                                                return std::optional(PositionReconciler::Drive{
                                                    ((flags & RIGHT) ? 2.0f : 0.0f) - ((flags & LEFT) ? 2.0f : 0.0f),
                                                    (flags & JUMP) ? 7.0f : 0.0f});
                                            }};
    }

    // An honest guest's reports from the body's place, one every `every` steps over `steps`;
    // with `lost`, the steps between two reports held other keys than the report's.
    std::vector<PositionReconciler::Report> reports(vd::Entity& host, std::uint32_t steps, std::uint32_t every,
                                                    bool lost)
    {
        vd::Entity& own = *bodies.back();
        vd::body::place(own, vd::body::stateOf(host));
        const auto steer = steeringOf(own).steer;
        std::vector<PositionReconciler::Report> out;
        for (std::uint32_t step = 0; step < steps; ++step) {
            const int held = keysAt(step);
            if (step % every == 0) {
                out.push_back(PositionReconciler::Report{step, own.getPosition(), keys[static_cast<std::size_t>(held)]});
            }
            const int ran = lost && step % every == every / 2 ? (held ^ (LEFT | RIGHT)) : held;
            vd::body::advance(own, steer, keys[static_cast<std::size_t>(ran)]);
        }
        return out;
    }

    boost::shared_ptr<vd::GameManager> game;
    boost::shared_ptr<vd::TileSystem> tiles = boost::make_shared<vd::TileSystem>();
    std::vector<boost::shared_ptr<vd::Entity>> kinds;
    boost::shared_ptr<vd::Realm> realm;
    boost::shared_ptr<vd::TileLayer> ground;
    std::vector<PositionReconciler::Keys> choices;
    std::vector<PositionReconciler::Keys> keys;
    std::vector<boost::shared_ptr<vd::Entity>> bodies;
};

Scene& scene()
{
    static Scene made;
    return made;
}

// The anchor: one step of the body from a placed state, the keys' steering included.
void BM_PhysicsStepAnchor(benchmark::State& state)
{
    Scene& s = scene();
    vd::Entity& body = *s.bodies.front();
    const auto steer = s.steeringOf(body).steer;
    const BodyState from = vd::body::stateOf(body);
    std::uint32_t step = 0;
    for (auto _ : state) {
        vd::body::place(body, from);
        vd::body::advance(body, steer, s.keys[static_cast<std::size_t>(keysAt(step++))]);
        benchmark::DoNotOptimize(vd::body::stateOf(body));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhysicsStepAnchor);

// Judging one guest's reports, one every `every` steps; items are reports.
void judgeReports(benchmark::State& state, std::uint32_t every, bool lost)
{
    Scene& s = scene();
    vd::Entity& body = *s.bodies.front();
    const BodyState start = vd::body::stateOf(body);
    const auto sent = s.reports(body, 2400, every, lost);
    const PositionReconciler::Steering steering = s.steeringOf(body);
    PositionReconciler host;
    const vd::NetworkId id{7};
    std::size_t next = 0;
    std::size_t taken = 0;
    BodyState correction;
    for (auto _ : state) {
        if (next == sent.size()) {
            state.PauseTiming();
            host.forget(id);
            vd::body::place(body, start);
            body.setPosition(start.position);
            next = 0;
            state.ResumeTiming();
        }
        const PositionReconciler::Report& report = sent[next++];
        taken += host.judge(id, body, report, PositionReconciler::Arrival{report.step}, steering, correction) ==
                 PositionReconciler::Verdict::Taken;
    }
    state.counters["taken"] = benchmark::Counter(static_cast<double>(taken) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
    vd::body::place(body, start);
    body.setPosition(start.position);
}

void BM_JudgeEveryStep(benchmark::State& state) { judgeReports(state, 1, false); }
BENCHMARK(BM_JudgeEveryStep);

void BM_JudgeLostFrames(benchmark::State& state) { judgeReports(state, 4, true); }
BENCHMARK(BM_JudgeLostFrames);

// A host with 255 guests each reporting every step: one iteration is a host step's judging.
void BM_Judge255GuestsAStep(benchmark::State& state)
{
    Scene& s = scene();
    std::vector<std::vector<PositionReconciler::Report>> sent;
    std::vector<BodyState> starts;
    for (std::size_t i = 0; i < GUESTS; ++i) {
        starts.push_back(vd::body::stateOf(*s.bodies[i]));
        sent.push_back(s.reports(*s.bodies[i], 600, 1, false));
    }
    PositionReconciler host;
    std::uint32_t step = 0;
    BodyState correction;
    for (auto _ : state) {
        if (step == 600) {
            state.PauseTiming();
            host.reset();
            for (std::size_t i = 0; i < GUESTS; ++i) {
                vd::body::place(*s.bodies[i], starts[i]);
                s.bodies[i]->setPosition(starts[i].position);
            }
            step = 0;
            state.ResumeTiming();
        }
        for (std::size_t i = 0; i < GUESTS; ++i) {
            const PositionReconciler::Report& report = sent[i][step];
            host.judge(vd::NetworkId(static_cast<std::uint64_t>(i + 1)), *s.bodies[i], report,
                       PositionReconciler::Arrival{report.step}, s.steeringOf(*s.bodies[i]), correction);
        }
        ++step;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(GUESTS));
}
BENCHMARK(BM_Judge255GuestsAStep)->Unit(benchmark::kMillisecond);

}  // namespace
