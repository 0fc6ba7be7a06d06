// The placement handler's position calculation and free-space search against their raw
// parts. calculatePosition of a 32 x 16 table on flat ground (probe, support walk,
// obstacle check) against one TileLayer::overlaps of the same rectangle, the cheapest
// question about it the tile layer can answer; findSpace of a 16 x 16 vase over a 256 x 64
// tile area of hills against the same random walk whose test only reads two tiles.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/Random.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TileSystem.h"
#include "vd/world/PlacementHandler.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmArea.h"

// Builds one small world, a realm with stepped ground and two placeable prototypes, and times four
// loops against it. The world is made on the first call of scene() and shared by the benchmarks
// here, so its setup falls outside the timed loops. Its constructor writes Python content files
// into a temporary folder, starts the interpreter, registers subsystems, then lays the ground and
// asks for the prototypes, and later steps rely on the earlier ones. The cursor points repeat the
// ground's height formula, so the two must change together.
extern "C" PyObject* PyInit_vardo();

namespace fs = boost::filesystem;

namespace {

// Serves both as the content id of the tile's entity and as the id written into the ground tiles,
// which ties the two together.
constexpr std::uint32_t DIRT = 1;
// Counted in tiles of 16 pixels, like ROWS.
constexpr int COLUMNS = 256;
constexpr int ROWS = 64;

// A picture of the definition's size (attributes w and h).
class ShapeSystem : public vd::Subsystem {
public:
    // Reads the size from the Python definition and sets it as the sprite's texture rectangle, so
    // the entity has pixel dimensions without an image being loaded.
    void create(boost::shared_ptr<vd::Entity> entity, const std::string&, boost::python::object definition) override
    {
        namespace bp = boost::python;
        auto render = boost::make_shared<vd::RenderComponent>();
        render->getSprite().setTextureRect(
            sf::IntRect(0, 0, bp::extract<int>(definition.attr("w")), bp::extract<int>(definition.attr("h"))));
        entity->addRender(render);
    }
};

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.string().c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// Returns the Python source of a content file. The name goes between single quotes unescaped, so
// it must not hold a quote or backslash. The type 'shape' has to match the name ShapeSystem is
// registered under, and the placement rectangle repeats the picture's size, so both agree.
std::string content(const std::string& name, int width, int height)
{
    return "import vardo\n"
           "from vardo.component import AxisType, ComponentDefinition, Placement, PlacementAxis\n"
           "from vardo.util import PixelRect\n"
           "from vardo.world.realm import Layer\n"
           "class Shape(ComponentDefinition):\n"
           "    def __init__(self, w, h):\n"
           "        super().__init__()\n"
           "        self.w, self.h = w, h\n"
           "    def getType(self):\n"
           "        return 'shape'\n"
           "class _Content:\n"
           "    name = '" + name + "'\n"
           "    components = [Shape(" + std::to_string(width) + ", " + std::to_string(height) + "),\n"
           "        Placement(PlacementAxis(AxisType.AXIS_FLOOR, PixelRect(0, 0, " + std::to_string(width) + ", " +
           std::to_string(height) + "), Layer.Item))]\n"
           "    _onCreate = None\n"
           "    _onDestroy = None\n"
           "vardo.game.entity.associate(_Content())\n";
}

struct Scene {
    Scene() : folder(fs::temp_directory_path() / fs::unique_path("vorn-bench-%%%%-%%%%"))
    {
        fs::create_directories(folder);
        // The mods/... paths used below are relative and resolve against this folder.
        fs::current_path(folder);
        write("mods/stones/things/table.ce", content("table", 32, 16));
        write("mods/stones/things/vase.ce", content("vase", 16, 16));
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        game = vd::GameManager::get();
        game->registerCoreSubsystems();
        game->getNetworkManager()->setupPassthrough();
        game->registerSubsystem(boost::make_shared<ShapeSystem>(), "shape", "shape");
        game->registerSubsystem(tiles, "tile", "tile");
        // The dirt tile is put together by hand; no file is written at this path, unlike for the
        // table and the vase.
        auto kind = boost::make_shared<vd::Entity>(
            "dirt", 0, boost::make_shared<vd::Content>(DIRT, "stones", "mods/stones/things/dirt.ce"));
        kind->addRender(boost::make_shared<vd::RenderComponent>());
        // Wrapping the definition in a Python object needs the interpreter running and the type
        // known to Boost.Python, so this stays after the import.
        tiles->create(kind, "tile", boost::python::object(vd::TileDefinition()));
        kinds.push_back(kind);

        // At 16 pixels a tile this is 512 x 128 tiles; the hills fill only the first 256 columns
        // and stop at row 63.
        realm = vd::Realm::create(game, 1, "bench", vd::RealmSize(vd::PixelVector(8192, 2048)), nullptr, 100);
        ground = realm->getLayers()->getTileLayer(vd::LayerType::Ground);
        handler = realm->getPlacement();
        // Hills: a surface rising and falling by steps, ground below it.
        for (int x = 0; x < COLUMNS; ++x) {
            // Gives rows 38 to 44. Column 20, for example: 40 + 3 - 1 = 42, so rows 42 to 63
            // become dirt.
            const int surface = 40 + ((x / 6) % 5) - ((x / 17) % 3);
            for (int y = surface; y < ROWS; ++y) {
                put(x, y);
            }
        }
        table = prototype(100, "table");
        vase = prototype(101, "vase");
    }

    ~Scene()
    {
        // The error code overloads keep the destructor from throwing, and the working directory is
        // moved out of the folder before it is deleted.
        boost::system::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(folder, ignored);
    }

    // Writes the id straight into the layer's tile array, at the segment and inner place that
    // TilePosition works out. Needs realm and ground to be set already.
    void put(int x, int y)
    {
        vd::TilePosition position(x, y, realm->getRealmSize());
        ground->tiles[position.segment][position.x][position.y].id = DIRT;
    }

    // Enters the content in the stash under its id before asking for its entity. The name must be
    // one whose file the constructor wrote, and the id must be unused, since an existing entry
    // would be replaced.
    boost::shared_ptr<vd::Entity> prototype(std::uint32_t id, const std::string& name)
    {
        auto made = boost::make_shared<vd::Content>(id, "stones", "mods/stones/things/" + name + ".ce");
        game->getContentStash()->getContents()[id] = made;
        return game->getEntityManager()->getContentEntity(made);
    }

    fs::path folder;
    // Members are destroyed in reverse order, so the realm and the entities below let go of their
    // references before the game does.
    boost::shared_ptr<vd::GameManager> game;
    boost::shared_ptr<vd::TileSystem> tiles = boost::make_shared<vd::TileSystem>();
    std::vector<boost::shared_ptr<vd::Entity>> kinds;
    boost::shared_ptr<vd::Realm> realm;
    boost::shared_ptr<vd::TileLayer> ground;
    boost::shared_ptr<vd::PlacementHandler> handler;
    boost::shared_ptr<vd::Entity> table;
    boost::shared_ptr<vd::Entity> vase;
};

Scene& scene()
{
    static Scene made;
    return made;
}

// A point 4 pixels above the surface of one of 240 columns in turn; where the table
// would straddle a step it moves or finds no place, as a player's cursor would.
vd::Vector pointAt(int step)
{
    // Columns 8 to 247 keep the 32 pixel table clear of the hills' two ends.
    const int x = 8 + (step % 240);
    const int surface = 40 + ((x / 6) % 5) - ((x / 17) % 3);
    // Step 0 gives column 8 with surface 41, so the point is (136, 652), 4 pixels above the
    // ground's edge at 656.
    return vd::Vector(16.0f * static_cast<float>(x) + 8.0f, 16.0f * static_cast<float>(surface) - 4.0f);
}

void BM_CalculatePosition(benchmark::State& state)
{
    Scene& s = scene();
    int step = 0;
    std::int64_t placed = 0;
    for (auto _ : state) {
        const vd::Vector at = s.handler->calculatePosition(pointAt(step++), s.table);
        // An x of exactly 0 is counted as no place found; the points asked for start at x 136.
        placed += at.x != 0.0f ? 1 : 0;
        benchmark::DoNotOptimize(at);
    }
    state.counters["placed"] = benchmark::Counter(static_cast<double>(placed) / static_cast<double>(step));
}
BENCHMARK(BM_CalculatePosition);

// Anchor: the tile layer's answer for the rectangle the table would take.
void BM_OverlapsAnchor(benchmark::State& state)
{
    Scene& s = scene();
    int step = 0;
    for (auto _ : state) {
        const vd::Vector point = pointAt(step++);
        // Centred on the point, with its bottom edge on the surface: for step 0 it spans x 120 to
        // 152 and y 640 to 656.
        auto found = s.ground->overlaps(vd::Rect(point.x - 16.0f, point.y - 12.0f, 32.0f, 16.0f), true, false);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_OverlapsAnchor);

const vd::RealmArea& area()
{
    static const vd::RealmArea made(vd::Rect(0, 0, COLUMNS * 16, ROWS * 16));
    return made;
}

void BM_FindSpace(benchmark::State& state)
{
    Scene& s = scene();
    // Reseeded on every run with the same number as the anchor, so repeated runs start from the
    // same random state.
    vd::Random::seed(7);
    boost::shared_ptr<vd::Content> content = s.vase->getContent();
    std::int64_t found = 0;
    for (auto _ : state) {
        const vd::Vector at = s.handler->findSpace(content, area(), vd::PlacementAxisType::AXIS_FLOOR);
        found += at.x != 0.0f ? 1 : 0;
        benchmark::DoNotOptimize(at);
    }
    state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FindSpace);

// Anchor: the same random walk over the area, placing at the first empty tile on solid
// ground, as findSpace's test would with no position to calculate.
void BM_RandomWalkAnchor(benchmark::State& state)
{
    Scene& s = scene();
    vd::Random::seed(7);
    vd::TileLayer& ground = *s.ground;
    const vd::RealmSize& size = s.realm->getRealmSize();
    for (auto _ : state) {
        int hits = 0;
        area().randomDistribute(
            s.realm->getBiomeTracker(),
            [&](int x, int y) {
                const vd::TilePosition here(x, y, size);
                // A tile inside the ground ends the test before its neighbour is read, so the
                // second lookup happens only for open tiles.
                if (ground.isSolid(here)) {
                    return vd::DISTRIBUTE_BLOCKED;
                }
                // Rows grow downward, so (0, 1) is the tile below. In column 20, row 41 is open
                // and row 42 is dirt, which makes row 41 a hit.
                if (ground.isSolid(here.getNeighbor(0, 1))) {
                    ++hits;
                    return vd::DISTRIBUTE_PLACED;
                }
                return vd::DISTRIBUTE_NEXT;
            },
            1);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_RandomWalkAnchor);

}  // namespace
