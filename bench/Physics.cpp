// A realm's physics step against its raw part: PhysicsHandler::update over bodies that
// fall, rest on flat ground, rest on slopes or sleep, against a plain array loop that
// integrates as many bodies (gravity, friction, fall cap). Arguments: body count, scene.
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/Interpreter.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/terrain/TileSystem.h"

extern "C" PyObject* PyInit_vardo();

namespace {

enum Scene {
    FALLING = 0,
    FLAT = 1,
    SLOPES = 2,
    ASLEEP = 3
};

// 8192 tile columns; tall enough that falling bodies never reach the bottom.
const vd::RealmSize REALM(vd::PixelVector(131072, 1 << 20));
constexpr int GROUND = 100;
constexpr std::uint32_t DIRT = 1;

struct Kinds {
    Kinds()
    {
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        auto content = boost::make_shared<vd::Content>(DIRT, "bench", "mods/bench/dirt.ce");
        kind = boost::make_shared<vd::Entity>("dirt", 0, content);
        kind->addRender(boost::make_shared<vd::RenderComponent>());
        system->create(kind, "tile", boost::python::object(vd::TileDefinition()));
    }

    boost::shared_ptr<vd::TileSystem> system = boost::make_shared<vd::TileSystem>();
    boost::shared_ptr<vd::Entity> kind;
};

Kinds& kinds()
{
    static Kinds made;
    return made;
}

struct World {
    World(int count, Scene scene)
    {
        layer = boost::make_shared<vd::TileLayer>(vd::LayerType::Ground, REALM, kinds().system);
        handler = boost::make_shared<vd::PhysicsHandler>(layer, REALM);
        if (scene != FALLING) {
            for (int x = 0; x < REALM.tileWidth; ++x) {
                put(x, GROUND);
                // Steps of one tile up and down: a LEFT slope at x % 8 == 4, a RIGHT one at 7.
                if (scene == SLOPES && x % 8 >= 4) {
                    put(x, GROUND - 1);
                }
            }
        }
        vd::PhysicsDefinition definition;
        definition.body = vd::Rect(0.0f, 0.0f, 16.0f, 16.0f);
        definition.friction = vd::Vector(0.1f, 0.0f);
        for (int index = 0; index < count; ++index) {
            auto entity = boost::make_shared<vd::Entity>("body", static_cast<std::uint32_t>(index + 1), nullptr);
            entity->addRender(boost::make_shared<vd::RenderComponent>());
            entity->add(boost::make_shared<vd::PhysicsComponent>(definition, entity->getRender()));
            // Every 8 tiles one body; on slopes its right edge lies half-way up the slope tile.
            const float x = static_cast<float>((index % 1000) * 128 + (scene == SLOPES ? 72 : 16));
            const float y = scene == FALLING ? 1000.0f + static_cast<float>(index / 1000) * 32.0f
                                             : static_cast<float>(GROUND * 16 - 24 - (index / 1000) * 40);
            entity->setInitialPosition(vd::Vector(x, y));
            handler->add(entity);
            bodies.push_back(entity->getComponent<vd::PhysicsComponent>());
            entities.push_back(entity);
        }
        if (scene != FALLING) {
            // Settled, and asleep.
            for (int step = 0; step < 60; ++step) {
                handler->update(15);
            }
        }
    }

    void put(int x, int y)
    {
        vd::TilePosition position(x, y, REALM);
        layer->tiles[position.segment][position.x][position.y].id = DIRT;
    }

    boost::shared_ptr<vd::TileLayer> layer;
    boost::shared_ptr<vd::PhysicsHandler> handler;
    std::vector<boost::shared_ptr<vd::Entity>> entities;
    std::vector<boost::shared_ptr<vd::PhysicsComponent>> bodies;
};

void BM_PhysicsUpdate(benchmark::State& state)
{
    kinds();
    const auto scene = static_cast<Scene>(state.range(1));
    World world(static_cast<int>(state.range(0)), scene);
    for (auto _ : state) {
        // Resting bodies kept awake: each is stepped and collided every time.
        if (scene == FLAT || scene == SLOPES) {
            for (const auto& body : world.bodies) {
                body->wake();
            }
        }
        world.handler->update(15);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The anchor: the same count of bodies integrated in a plain array.
struct Body {
    float x, y, vx, vy;
};

void BM_PlainIntegration(benchmark::State& state)
{
    std::vector<Body> bodies(static_cast<std::size_t>(state.range(0)), Body{0.0f, 0.0f, 1.0f, 0.0f});
    const float gravity = 0.5f;
    const float friction = 0.1f;
    const float fallCap = 6.0f;
    for (auto _ : state) {
        for (Body& body : bodies) {
            body.vy += gravity;
            if (body.vx != 0.0f) {
                const float slowed = body.vx > 0.0f ? body.vx - friction : body.vx + friction;
                body.vx = (slowed > 0.0f) != (body.vx > 0.0f) ? 0.0f : slowed;
            }
            body.vy = std::min(body.vy, fallCap);
            body.x += body.vx;
            body.y += body.vy;
        }
        benchmark::DoNotOptimize(bodies.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_PhysicsUpdate)
    ->ArgsProduct({{100, 1000, 5000}, {FALLING, FLAT, SLOPES, ASLEEP}})
    ->ArgNames({"bodies", "scene"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainIntegration)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
