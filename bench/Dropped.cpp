// One pick-up update of 1,000 and 10,000 ready dropped items with 8 and 32 players, each
// with an inventory of 3 bags of 40 slots. The items lie in a row beyond every player's
// reach, 150 or 500 pixels below the players: the realm's index of dropped items holds
// them in the cells near a player, and each one found searches all players.
// Anchor: the same item and player centres in a plain grid of the same cells, the same
// cells looked up around each player, and each item found, once, tested against every player.
// Waiting items are measured too, against the same delay test over plain pairs: they
// cost only that test.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/BlockPool.h"
#include "vd/items/DroppedComponent.h"
#include "vd/items/DroppedHandler.h"
#include "vd/items/DroppedRealm.h"
#include "vd/items/Item.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/EntitySpatial.h"
#include "vd/world/World.h"

extern "C" PyObject* PyInit_vardo();

namespace fs = boost::filesystem;

namespace {

constexpr float WIDTH = 32768.f;

// A picture of 16 pixels, which the index files, made as the render system makes its own.
class ShapeSystem : public vd::Subsystem {
public:
    void create(boost::shared_ptr<vd::Entity> entity, const std::string&, boost::python::object) override
    {
        auto render = vd::makePooled<vd::RenderComponent>();
        render->getSprite().setTextureRect(sf::IntRect(0, 0, 16, 16));
        entity->addRender(render);
    }
};

// The realm as the handler sees it, without the layers and handlers a realm files into.
class BenchRealm : public vd::DroppedRealm {
public:
    std::vector<boost::shared_ptr<vd::ItemUser>> getPlayers() const override { return {players.begin(), players.end()}; }
    const vd::RealmSize& getRealmSize() const override { return size; }
    void add(const boost::shared_ptr<vd::Entity>& entity) override { index.add(entity); }
    void removeDropped(const boost::shared_ptr<vd::Entity>& entity) override { index.remove(entity); }
    const vd::EntitySpatial* getDroppedIndex() const override { return &index; }

    std::vector<boost::shared_ptr<vd::Player>> players;
    vd::RealmSize size{vd::PixelVector(static_cast<int>(WIDTH), 4096)};
    vd::EntitySpatial index{&size};
};

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.string().c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

std::string content(const std::string& name, const std::string& components)
{
    return "import vardo\nclass _Content:\n    name = '" + name + "'\n    components = " + components +
           "\n    _onCreate = None\n    _onDestroy = None\nvardo.game.entity.associate(_Content())\n";
}

struct Scene {
    Scene() : folder(fs::temp_directory_path() / fs::unique_path("vorn-bench-%%%%-%%%%"))
    {
        fs::create_directories(folder);
        fs::current_path(folder);
        const std::string shape =
            "(type('Shape', (vardo.component.ComponentDefinition,), {'getType': lambda self: 'shape'})())";
        write("mods/stones/__init__.py", "title = 'T'\nauthor = 'A'\ndescription = 'D'\nversion = 1\npriority = 1\n");
        write("mods/stones/things/apple.ce", content("apple", "[vardo.component.Item(stack=10), " + shape + "]"));
        write("mods/stones/things/pouch.ce", content("pouch", "[vardo.component.Item(), vardo.component.Bag(capacity=40)]"));
        write("mods/stones/things/hero.ce",
              content("hero", "[" + shape + ", vardo.component.Physics(), "
                              "vardo.component.Inventory(bags=['pouch', 'pouch', 'pouch'])]"));
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("sys").attr("path").attr("insert")(0, (folder / "mods").string());
        boost::python::import("vardo");
        game = vd::GameManager::get();
        game->getNetworkManager()->setupPassthrough();
        world = vd::World::create(game, "bench", vd::TileVector(512, 256));
        game->registerSubsystem(boost::make_shared<ShapeSystem>(), "shape", "shape");
    }

    ~Scene()
    {
        boost::system::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(folder, ignored);
    }

    // A handler of the given items and players, the items that many pixels below the players.
    boost::shared_ptr<vd::DroppedHandler> make(int items, int players, std::uint32_t delay, float below = 500.f)
    try {
        realm = boost::make_shared<BenchRealm>();
        auto handler = boost::make_shared<vd::DroppedHandler>(game, boost::weak_ptr<vd::DroppedRealm>(realm));
        boost::shared_ptr<vd::Content> hero = game->getContentStash()->get("hero");
        for (int index = 0; index < players; ++index) {
            auto player = boost::make_shared<vd::Player>();
            player->entity = game->getEntityManager()->createEntity(hero);
            player->entity->setInitialPosition(vd::Vector(WIDTH * index / players, 100.f));
            realm->players.push_back(player);
        }
        const vd::Item apple(game->getContentStash()->get("apple"), 1);
        for (int index = 0; index < items; ++index) {
            handler->create(apple, vd::Vector(WIDTH * index / items, 100.f + below), vd::Vector(), delay);
        }
        return handler;
    } catch (const boost::exception& error) {
        std::fprintf(stderr, "%s\n", boost::diagnostic_information(error).c_str());
        throw;
    }

    fs::path folder;
    boost::shared_ptr<vd::GameManager> game;
    boost::shared_ptr<vd::World> world;
    boost::shared_ptr<BenchRealm> realm;
};

Scene& scene()
{
    try {
        static Scene made;
        return made;
    } catch (const boost::exception& error) {
        std::fprintf(stderr, "%s\n", boost::diagnostic_information(error).c_str());
        throw;
    }
}

void BM_DroppedUpdate(benchmark::State& state)
{
    boost::shared_ptr<vd::DroppedHandler> handler = scene().make(
        static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 0, static_cast<float>(state.range(2)));
    for (auto _ : state) {
        handler->update(16);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DroppedUpdate)->ArgsProduct({{1000, 10000}, {8, 32}, {150, 500}})->ArgNames({"items", "players", "below"});

// The anchor: the same cells and distances over plain vectors of centres.
void BM_PlainNearest(benchmark::State& state)
{
    boost::shared_ptr<vd::DroppedHandler> handler = scene().make(
        static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 0, static_cast<float>(state.range(2)));
    // The index's cells; like the index, one more column and row than the span needs.
    constexpr float CELL = 1024.f;
    constexpr float SPAN = vd::DroppedHandler::REACH;
    constexpr int COLUMNS = static_cast<int>(WIDTH / CELL);
    constexpr int ROWS = 4096 / static_cast<int>(CELL);
    std::vector<vd::Vector> items;
    std::vector<std::vector<std::uint32_t>> cells(COLUMNS * ROWS);
    for (const auto& [entity, component] : handler->getDropped()) {
        const vd::Vector center = entity->getRender()->getCenter();
        cells[static_cast<int>(center.y / CELL) * COLUMNS + static_cast<int>(center.x / CELL)].push_back(
            static_cast<std::uint32_t>(items.size()));
        items.push_back(center);
    }
    std::vector<vd::Vector> players;
    for (const auto& player : scene().realm->players) {
        players.push_back(player->entity->getComponent<vd::PhysicsComponent>()->getCenter());
    }
    std::vector<std::uint64_t> marks;
    std::vector<std::uint32_t> near;
    for (auto _ : state) {
        marks.assign((items.size() + 63) / 64, 0);
        for (const vd::Vector& player : players) {
            for (int row = static_cast<int>(std::floor((player.y - SPAN) / CELL));
                 row <= static_cast<int>(std::floor((player.y + SPAN) / CELL)) + 1; ++row) {
                for (int column = static_cast<int>(std::floor((player.x - SPAN) / CELL));
                     column <= static_cast<int>(std::floor((player.x + SPAN) / CELL)) + 1; ++column) {
                    if (row >= 0 && row < ROWS) {
                        for (const std::uint32_t index : cells[row * COLUMNS + (column + COLUMNS) % COLUMNS]) {
                            marks[index / 64] |= std::uint64_t{1} << (index % 64);
                        }
                    }
                }
            }
        }
        near.clear();
        for (std::size_t word = 0; word < marks.size(); ++word) {
            for (std::uint64_t bits = marks[word]; bits != 0; bits &= bits - 1) {
                near.push_back(static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits)));
            }
        }
        int found = 0;
        for (const std::uint32_t index : near) {
            float best = std::numeric_limits<float>::max();
            for (const vd::Vector& player : players) {
                const float distance = items[index].getDistance(player, WIDTH);
                if (distance <= 88.f && distance < best) {
                    best = distance;
                }
            }
            found += best < 88.f;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainNearest)->ArgsProduct({{1000, 10000}, {8, 32}, {150, 500}})->ArgNames({"items", "players", "below"});

void BM_DroppedWaiting(benchmark::State& state)
{
    boost::shared_ptr<vd::DroppedHandler> handler = scene().make(static_cast<int>(state.range(0)), 32, 100000000);
    for (auto _ : state) {
        handler->update(16);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DroppedWaiting)->Arg(1000)->Arg(10000)->ArgName("items");

// The anchor of the waiting items: the same delay test over plain (start, delay) pairs,
// the clock read once.
void BM_PlainWaiting(benchmark::State& state)
{
    struct Waiting {
        std::uint64_t start;
        std::uint32_t delay;
    };
    std::vector<Waiting> items(static_cast<std::size_t>(state.range(0)), Waiting{vd::DroppedComponent::now(), 100000000});
    for (auto _ : state) {
        const std::uint64_t now = vd::DroppedComponent::now();
        int ready = 0;
        for (const Waiting& item : items) {
            ready += static_cast<std::uint32_t>(now - item.start) >= item.delay;
        }
        benchmark::DoNotOptimize(ready);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainWaiting)->Arg(1000)->Arg(10000)->ArgName("items");

}  // namespace
