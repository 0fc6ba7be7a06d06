// A realm's physics step against its raw part: PhysicsHandler::update over bodies that
// fall, rest on flat ground, rest on slopes or sleep, against the same bodies on the same
// ground in plain arrays: integration (gravity, friction, fall cap), the strip each body
// swept tested against a grid of solid tiles, separation (onto the slope's surface on a
// slope) and rest counting, sleeping bodies skipped. Arguments: body count, scene. The
// allocations of a step are counted. The played scene is a realm as a game has it: a
// player's body with its collision mask pacing on the ground, half the bodies resting
// and asleep, the other half lifted now and then and falling back to rest.
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/Interpreter.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/BlockPool.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/terrain/TileSystem.h"

#include "AllocationCount.h"

extern "C" PyObject* PyInit_vardo();

namespace {

enum Scene {
    FALLING = 0,
    FLAT = 1,
    SLOPES = 2,
    ASLEEP = 3,
    PLAYED = 4
};

// 40960 tile columns, room for 5000 bodies side by side, 8 tiles apart: a body never
// meets another, so more bodies mean only more of the same work (the anchor's bodies
// do not collide with each other either). 2048 rows, about a real realm's height;
// falling bodies are lifted back before they reach the bottom.
const vd::RealmSize REALM(vd::PixelVector(655360, 1 << 15));
constexpr float FALL_FROM = 1000.0f;
// Steps between two lifts: at most 6 pixels a step, they fall 3000 pixels at most.
constexpr std::int64_t LIFT_EVERY = 500;
// In the played scene: about 100 steps to land, 21 to fall asleep, then asleep a while.
constexpr std::int64_t PLAYED_LIFT_EVERY = 200;
// Steps the player walks one way before it turns.
constexpr std::int64_t PACE = 50;
constexpr float WALK = 2.0f;
constexpr int GROUND = 100;
constexpr std::uint32_t DIRT = 1;

// Where a body starts: every 8 tiles one, 8 pixels above where it comes to rest. On
// slopes its right edge lies half-way along the raised tile beside the slope tile.
vd::Vector startOf(int index, Scene scene)
{
    const float x = static_cast<float>(index * 128 + (scene == SLOPES ? 72 : 16));
    const int top = scene == SLOPES ? GROUND - 1 : GROUND;
    return vd::Vector(x, scene == FALLING ? FALL_FROM : static_cast<float>(top * 16 - 24));
}

// In the played scene the odd bodies are the ones lifted.
bool isLifted(std::size_t index, Scene scene)
{
    return scene == FALLING || (scene == PLAYED && index % 2 == 1);
}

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
            // From the pool, as the entity manager and the systems make them.
            auto entity = vd::makePooled<vd::Entity>("body", static_cast<std::uint32_t>(index + 1), nullptr);
            entity->addRender(vd::makePooled<vd::RenderComponent>());
            entity->add(vd::makePooled<vd::PhysicsComponent>(definition, entity->getRender()));
            entity->setInitialPosition(startOf(index, scene));
            handler->add(entity);
            bodies.push_back(entity->getComponent<vd::PhysicsComponent>());
            entities.push_back(entity);
        }
        if (scene == PLAYED) {
            // Beyond the last body: it paces without meeting one.
            vd::PhysicsDefinition solid = definition;
            solid.collision = vd::collision::ALL;
            player = vd::makePooled<vd::Entity>("player", static_cast<std::uint32_t>(count + 1), nullptr);
            player->addRender(vd::makePooled<vd::RenderComponent>());
            player->add(vd::makePooled<vd::PhysicsComponent>(solid, player->getRender()));
            player->setInitialPosition(startOf(count, FLAT));
            handler->add(player);
        }
        if (scene != FALLING) {
            // Settled, and asleep.
            for (int step = 0; step < 60; ++step) {
                handler->update(15);
            }
        }
    }

    // Back at the height they fell from, at rest.
    void lift(Scene scene)
    {
        for (std::size_t index = 0; index < entities.size(); ++index) {
            if (!isLifted(index, scene)) {
                continue;
            }
            entities[index]->setPosition(vd::Vector(entities[index]->getPosition().x, FALL_FROM));
            bodies[index]->setVelocity(vd::Vector());
            bodies[index]->wake();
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
    boost::shared_ptr<vd::Entity> player;
};

// The player walks one way, then the other.
float walkAt(std::int64_t step)
{
    return (step / PACE) % 2 == 0 ? WALK : -WALK;
}

std::int64_t liftEvery(Scene scene)
{
    return scene == PLAYED ? PLAYED_LIFT_EVERY : LIFT_EVERY;
}

bool restsAsAnchor(const World& world, int count, Scene scene);

void BM_PhysicsUpdate(benchmark::State& state)
{
    kinds();
    const auto scene = static_cast<Scene>(state.range(1));
    World world(static_cast<int>(state.range(0)), scene);
    // A body that sank into the ground would fall through it, and the scene would time falls.
    if (!restsAsAnchor(world, static_cast<int>(state.range(0)), scene)) {
        state.SkipWithError("the bodies do not rest where the anchor's do");
        return;
    }
    std::uint64_t lifted = 0;
    std::int64_t steps = 0;
    const std::uint64_t before = bench::allocations();
    // From the first lift on: by then the falls have met every cell of the index they reach.
    std::uint64_t warm = 0;
    std::uint64_t liftedWarm = 0;
    for (auto _ : state) {
        if ((scene == FALLING || scene == PLAYED) && ++steps % liftEvery(scene) == 0) {
            state.PauseTiming();
            const std::uint64_t start = bench::allocations();
            if (steps == liftEvery(scene)) {
                warm = start;
                liftedWarm = lifted;
            }
            world.lift(scene);
            lifted += bench::allocations() - start;
            state.ResumeTiming();
        }
        // Resting bodies kept awake: each is stepped and collided every time.
        if (scene == FLAT || scene == SLOPES) {
            for (const auto& body : world.bodies) {
                body->wake();
            }
        }
        if (world.player) {
            world.player->getComponent<vd::PhysicsComponent>()->setVelocity(vd::Vector(walkAt(steps), 0.0f));
        }
        world.handler->update(15);
    }
    state.counters["allocations/step"] =
        benchmark::Counter(static_cast<double>(bench::allocations() - before - lifted), benchmark::Counter::kAvgIterations);
    if (steps > liftEvery(scene)) {
        const double warmSteps = static_cast<double>(steps - liftEvery(scene) + 1);
        state.counters["warm allocations/step"] =
            static_cast<double>(bench::allocations() - warm - (lifted - liftedWarm)) / warmSteps;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The anchor: the same bodies and ground in plain arrays.
struct Body {
    float x, y, vx, vy;
    int rest;
    bool asleep;
};

enum Slope : std::uint8_t { FLAT_TOP = 0, LEFT = 1, RIGHT = 2 };

class PlainWorld {
public:
    static constexpr int ROWS = GROUND + 1;
    static constexpr float SIDE = 16.0f;

    PlainWorld(int count, Scene scene)
        : m_columns(REALM.tileWidth)
        , m_solid(static_cast<std::size_t>(m_columns) * ROWS)
        , m_slope(m_solid.size())
    {
        if (scene != FALLING) {
            for (int x = 0; x < m_columns; ++x) {
                solid(x, GROUND) = 1;
                if (scene == SLOPES && x % 8 >= 4) {
                    solid(x, GROUND - 1) = 1;
                }
            }
            // As the handler reads them: open above, the step beside it empty.
            for (int x = 0; x < m_columns; ++x) {
                for (int y = 1; y < ROWS; ++y) {
                    if (solid(x, y) && !solid(x, y - 1)) {
                        std::uint8_t bits = FLAT_TOP;
                        if (!solid(x + 1, y) && !solid(x + 2, y) && !solid(x + 1, y - 1) && solid(x + 1, y + 1)) {
                            bits |= RIGHT;
                        }
                        if (!solid(x - 1, y) && !solid(x - 2, y) && !solid(x - 1, y - 1) && solid(x - 1, y + 1)) {
                            bits |= LEFT;
                        }
                        m_slope[index(x, y)] = bits;
                    }
                }
            }
        }
        for (int i = 0; i < count; ++i) {
            const vd::Vector start = startOf(i, scene);
            m_bodies.push_back(Body{start.x, start.y, 0.0f, 0.0f, 0, false});
        }
        if (scene == PLAYED) {
            const vd::Vector start = startOf(count, FLAT);
            m_bodies.push_back(Body{start.x, start.y, 0.0f, 0.0f, 0, false});
        }
        if (scene != FALLING) {
            for (int step = 0; step < 60; ++step) {
                this->step();
            }
        }
    }

    void lift(Scene scene)
    {
        for (std::size_t index = 0; index < m_bodies.size(); ++index) {
            if (!isLifted(index, scene) || (scene == PLAYED && index + 1 == m_bodies.size())) {
                continue;
            }
            Body& body = m_bodies[index];
            body.y = FALL_FROM;
            body.vx = 0.0f;
            body.vy = 0.0f;
            body.rest = 0;
            body.asleep = false;
        }
    }

    // The player walks: awake, and its speed set.
    void walk(float speed)
    {
        m_bodies.back().asleep = false;
        m_bodies.back().vx = speed;
    }

    void wakeAll()
    {
        for (Body& body : m_bodies) {
            body.asleep = false;
        }
    }

    void step()
    {
        for (Body& body : m_bodies) {
            if (body.asleep) {
                continue;
            }
            const float fromY = body.y;
            body.vy = std::min(body.vy + 0.5f, 6.0f);
            if (body.vx != 0.0f) {
                const float slowed = body.vx > 0.0f ? body.vx - 0.1f : body.vx + 0.1f;
                body.vx = (slowed > 0.0f) != (body.vx > 0.0f) ? 0.0f : slowed;
            }
            body.x += body.vx;
            body.y += body.vy;
            // Down only here: the strip from the old bottom to the new one.
            const int left = static_cast<int>(body.x / SIDE);
            const int right = static_cast<int>((body.x + SIDE - 1.0f) / SIDE);
            const int first = static_cast<int>((fromY + SIDE) / SIDE);
            const int last = static_cast<int>((body.y + SIDE) / SIDE);
            bool moved = body.y != fromY;
            for (int row = first; row <= last && row < ROWS; ++row) {
                bool hit = false;
                for (int column = left; column <= right; ++column) {
                    if (!solid(column, row)) {
                        continue;
                    }
                    const float top = static_cast<float>(row) * SIDE;
                    const float tileLeft = static_cast<float>(column) * SIDE;
                    float surface = top;
                    const std::uint8_t bits = m_slope[index(column, row)];
                    if (bits == LEFT) {
                        surface = top + std::max(0.0f, tileLeft - (body.x + SIDE) + SIDE);
                    } else if (bits == RIGHT) {
                        surface = top + std::max(0.0f, body.x - tileLeft);
                    }
                    if (surface < body.y + SIDE) {
                        body.y = surface - SIDE;
                        body.vy = 0.0f;
                        hit = true;
                    }
                }
                if (hit) {
                    break;
                }
            }
            moved = body.y != fromY;
            body.rest = moved ? 0 : body.rest + 1;
            body.asleep = body.rest > 20;
        }
    }

    const std::vector<Body>& bodies() const { return m_bodies; }

private:
    std::size_t index(int x, int y) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_columns) + static_cast<std::size_t>(x);
    }
    std::uint8_t& solid(int x, int y)
    {
        static std::uint8_t outside = 0;
        outside = 0;
        x = (x % m_columns + m_columns) % m_columns;
        return y >= 0 && y < ROWS ? m_solid[index(x, y)] : outside;
    }

    int m_columns;
    std::vector<std::uint8_t> m_solid;
    std::vector<std::uint8_t> m_slope;
    std::vector<Body> m_bodies;
};

bool restsAsAnchor(const World& world, int count, Scene scene)
{
    if (scene == FALLING || scene == PLAYED) {
        return true;
    }
    const PlainWorld plain(count, scene);
    for (std::size_t index = 0; index < world.entities.size(); ++index) {
        if (world.entities[index]->getPosition().y != plain.bodies()[index].y) {
            return false;
        }
    }
    return true;
}

void BM_PlainBodies(benchmark::State& state)
{
    const auto scene = static_cast<Scene>(state.range(1));
    PlainWorld world(static_cast<int>(state.range(0)), scene);
    std::int64_t steps = 0;
    for (auto _ : state) {
        if ((scene == FALLING || scene == PLAYED) && ++steps % liftEvery(scene) == 0) {
            state.PauseTiming();
            world.lift(scene);
            state.ResumeTiming();
        }
        if (scene == FLAT || scene == SLOPES) {
            world.wakeAll();
        }
        if (scene == PLAYED) {
            world.walk(walkAt(steps));
        }
        world.step();
        benchmark::DoNotOptimize(world.bodies().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_PhysicsUpdate)
    ->ArgsProduct({{100, 1000, 5000}, {FALLING, FLAT, SLOPES, ASLEEP, PLAYED}})
    ->ArgNames({"bodies", "scene"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainBodies)
    ->ArgsProduct({{100, 1000, 5000}, {FALLING, FLAT, SLOPES, ASLEEP, PLAYED}})
    ->ArgNames({"bodies", "scene"})
    ->Unit(benchmark::kMicrosecond);
