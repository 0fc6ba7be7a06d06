// Drawing a 1920 x 1080 view of a realm full of tiles while one tile per frame changes
// (continuous digging), and the same view unchanged, against one plain vertex array of
// the same visible tiles from one texture;
// drawing 10,000 entities of an entity layer against 10,000 sprites from a plain vector.
// Draws into a render texture and waits for the driver each frame: start under Xvfb.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/Graphics/VertexArray.hpp>
#include <SFML/OpenGL.hpp>

#include "vd/core/Interpreter.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/RealmSize.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/Texture.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TileSystem.h"

// Each benchmark measures whole frames through frame(), which draws into one shared render texture
// and returns once the driver is done. Terrain serves the tile benchmarks and Crowd the entity
// ones, each for the engine's layer and for its plain counterpart. Scripts, target, Terrain and
// Crowd are made on first use and kept for the whole run, the scripts before the target and the
// target before either scene. A benchmark sets the target's view first and then times only its
// loop.
extern "C" PyObject* PyInit_vardo();

namespace {

using namespace vd;

// 512 by 128 tiles, 256 segments.
const RealmSize REALM(PixelVector(8192, 2048));
constexpr unsigned WIDTH = 1920;
constexpr unsigned HEIGHT = 1080;
constexpr int ENTITIES = 10000;

// Decoded from the image's file bytes, as the texture cache loads them.
boost::shared_ptr<Texture> makeTexture(const sf::Image& image)
{
    // The random part of the name keeps runs side by side from sharing a file, and the extension
    // tells SFML to encode the image as PNG.
    const std::string path =
        (boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vd-bench-%%%%.png")).string();
    image.saveToFile(path);
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The bytes are all in memory by now, so the file can go before the texture is made from them.
    std::remove(path.c_str());
    auto texture = boost::make_shared<Texture>();
    texture->loadFromMemory(bytes.data(), bytes.size(), path);
    return texture;
}

void startScripts()
{
    // A static local is initialised once, so the interpreter starts a single time although
    // target(), Terrain and crowd() all ask for it.
    static bool started = [] {
        startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        return true;
    }();
    (void)started;
}

sf::RenderTexture& target()
{
    // Held by a pointer that is never deleted, so the render texture is not destroyed among the
    // other statics when the program exits.
    static sf::RenderTexture* made = [] {
        // The script module first, headless, so that importing it opens no window.
        startScripts();
        NetworkManager::setStandalone(false);
        auto* texture = new sf::RenderTexture();
        texture->create(WIDTH, HEIGHT);
        return texture;
    }();
    return *made;
}

boost::shared_ptr<sf::RenderTarget> sharedTarget()
{
    // The target lives for the whole run: the pointer owns nothing.
    return boost::shared_ptr<sf::RenderTarget>(&target(), [](sf::RenderTarget*) {});
}

// A realm filled with two tile kinds, drawn by the tile benchmarks. Digging changes it for good,
// so whatever runs afterwards draws the changed tiles.
struct Terrain {
    Terrain()
    {
        startScripts();
        sf::Image atlas;
        atlas.create(16 * 20, 16 * 3, sf::Color(120, 90, 40));
        for (std::uint32_t id = 1; id <= 2; ++id) {
            RenderDefinition definition;
            // Sixty frames row by row, matching the 320 x 48 atlas: row 1, frame 2 is entry 22 and
            // lies at pixel (32, 16).
            for (unsigned row = 0; row < 3; ++row) {
                for (unsigned frame = 0; frame < 20; ++frame) {
                    definition.data.frames.emplace_back(16 * frame, 16 * row, 16, 16);
                }
            }
            auto texture = makeTexture(atlas);
            auto content = boost::make_shared<Content>(id, "bench", boost::filesystem::path("mods/bench/k.ce"));
            auto entity = boost::make_shared<Entity>("kind" + std::to_string(id), 0, content);
            entity->addRender(boost::make_shared<RenderComponent>(definition, texture, texture));
            TileDefinition tile;
            // The kinds get different priorities, 1 and 2, so they do not tie where they meet.
            tile.priority = static_cast<std::int16_t>(id);
            system->create(entity, "tile", boost::python::object(tile));
            kinds.push_back(entity);
        }
        layer = boost::make_shared<TileLayer>(LayerType::Ground, REALM, system);
        // Veins of the second kind through the first, so that edges and overlays are drawn;
        // written straight into the segments, as generation does.
        for (int x = 0; x < REALM.tileWidth; ++x) {
            for (int y = 0; y < REALM.tileHeight; ++y) {
                const TilePosition position(x, y, REALM);
                // Integer division makes blocks of 5 by 3 tiles, and one block in four along each
                // axis is of kind 2: tile (5, 9) gives 1 + 3 = 4 and so id 2, tile (5, 0) gives 1
                // and so id 1.
                const std::uint32_t id = (x / 5 + y / 3) % 4 == 0 ? 2 : 1;
                layer->tiles[position.segment][position.x][position.y].id = id;
            }
        }
        layer->getView().setSize(WIDTH, HEIGHT);
        // The view spans x 3040 to 4960 and y 460 to 1540, well inside the 8192 x 2048 pixels, so
        // tiles fill all of it.
        layer->getView().setCenter(4000, 1000);
    }

    boost::shared_ptr<TileSystem> system = boost::make_shared<TileSystem>();
    std::vector<boost::shared_ptr<Entity>> kinds;
    boost::shared_ptr<TileLayer> layer;
};

Terrain& terrain()
{
    static Terrain* made = [] {
        // Makes sure the render texture and the scripts exist before Terrain loads its textures.
        target();
        return new Terrain();
    }();
    return *made;
}

// Sets no view itself: the caller has to put the right one on the target before the first frame.
void frame(const std::function<void()>& draw)
{
    sf::RenderTexture& drawn = target();
    drawn.clear();
    draw();
    drawn.display();
    // The driver draws asynchronously: wait, so that a frame costs what it draws.
    glFinish();
}

// Anchor: the visible tiles as one vertex array, one quad each, from one texture.
void BM_PlainTileVertexArray(benchmark::State& state)
{
    Terrain& built = terrain();
    const sf::View& view = built.layer->getView();
    target().setView(view);
    const sf::Vector2f corner = view.getCenter() - view.getSize() / 2.0f;
    sf::VertexArray tiles(sf::Quads);
    // Both ends are included so that tiles cut by the view's edge count too: columns 190 to 310
    // and rows 28 to 96, 121 * 69 = 8,349 quads. The array is built before the loop, so only
    // drawing it is timed.
    for (int x = static_cast<int>(corner.x) / 16; x <= static_cast<int>(corner.x + WIDTH) / 16; ++x) {
        for (int y = static_cast<int>(corner.y) / 16; y <= static_cast<int>(corner.y + HEIGHT) / 16; ++y) {
            const auto px = static_cast<float>(x * 16);
            const auto py = static_cast<float>(y * 16);
            // sf::Quads takes four vertices in a row as one quad, so the corners go round the tile
            // in order. The texture coordinates pick the atlas's first frame for each tile.
            tiles.append(sf::Vertex(sf::Vector2f(px, py), sf::Vector2f(0, 0)));
            tiles.append(sf::Vertex(sf::Vector2f(px + 16, py), sf::Vector2f(16, 0)));
            tiles.append(sf::Vertex(sf::Vector2f(px + 16, py + 16), sf::Vector2f(16, 16)));
            tiles.append(sf::Vertex(sf::Vector2f(px, py + 16), sf::Vector2f(0, 16)));
        }
    }
    const sf::Texture& texture = built.kinds.front()->getRender()->getTexture()->get();
    for (auto _ : state) {
        frame([&] { target().draw(tiles, &texture); });
    }
    state.counters["tiles"] = static_cast<double>(tiles.getVertexCount() / 4);
}
// Wall time is used because a frame includes waiting for the driver, which processor time could
// miss.
BENCHMARK(BM_PlainTileVertexArray)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TileViewUnchanged(benchmark::State& state)
{
    Terrain& built = terrain();
    const auto drawn = sharedTarget();
    target().setView(built.layer->getView());
    // One frame outside the loop, so that work done only for a first drawing stays out of the
    // measured ones.
    built.layer->render(drawn);
    for (auto _ : state) {
        frame([&] { built.layer->render(drawn); });
    }
    // Evaluated from left to right: 1920 / 16 = 120, times 1080 is 129,600, over 16 is 8,100.
    // Dividing the height first would lose its half row and give 8,040.
    state.counters["tiles"] = static_cast<double>(WIDTH / 16 * HEIGHT / 16);
}
BENCHMARK(BM_TileViewUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TileViewDigging(benchmark::State& state)
{
    Terrain& built = terrain();
    const auto drawn = sharedTarget();
    target().setView(built.layer->getView());
    std::mt19937 random(7);
    // Columns 200 to 300 and rows 32 to 92, all within the view's columns 190 to 310 and rows 28
    // to 96, so each changed tile is one that is being drawn.
    std::uniform_int_distribution<int> column(4000 / 16 - 50, 4000 / 16 + 50);
    std::uniform_int_distribution<int> row(1000 / 16 - 30, 1000 / 16 + 30);
    for (auto _ : state) {
        const TilePosition position(column(random), row(random), REALM);
        // An empty tile is filled with kind 1 and a filled one is emptied, so a tile of kind 2
        // that is hit twice comes back as kind 1. The change itself is part of the measured time.
        built.layer->setTile(position, built.layer->getTile(position) == 0 ? 1 : 0);
        frame([&] { built.layer->render(drawn); });
    }
}
BENCHMARK(BM_TileViewDigging)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same 10,000 positions twice over, as entities in a layer and as bare sprites, so that both
// benchmarks draw the same picture.
struct Crowd {
    Crowd()
    {
        sf::Image picture;
        picture.create(16, 16, sf::Color::Red);
        texture = makeTexture(picture);
        plain.loadFromImage(picture);
        layer = boost::make_shared<EntityLayer>(LayerType::Back, REALM, nullptr);
        layer->getView().setSize(WIDTH, HEIGHT);
        layer->getView().setCenter(WIDTH / 2.0f, HEIGHT / 2.0f);
        auto content = boost::make_shared<Content>(9, "bench", boost::filesystem::path("mods/bench/rock.ce"));
        std::mt19937 random(11);
        // The upper bounds leave room for the 16 pixel picture, so each one lies wholly inside the
        // view, which covers the area from (0, 0) to (1920, 1080).
        std::uniform_real_distribution<float> x(0, WIDTH - 16);
        std::uniform_real_distribution<float> y(0, HEIGHT - 16);
        for (int index = 0; index < ENTITIES; ++index) {
            auto entity = boost::make_shared<Entity>("rock", static_cast<std::uint32_t>(index + 1), content);
            auto render = boost::make_shared<RenderComponent>(RenderDefinition(), texture, texture);
            entity->addRender(render);
            // Kept in locals so that the entity and its sprite get the same pair.
            const float atX = x(random);
            const float atY = y(random);
            render->setPosition(atX, atY, REALM.width);
            layer->add(entity);
            entities.push_back(entity);
            sprites.emplace_back(plain);
            sprites.back().setPosition(atX, atY);
        }
    }

    boost::shared_ptr<Texture> texture;
    // Each sprite keeps only a pointer to this texture, so it must outlive the sprites and stay at
    // its address; Crowd is therefore made once on the heap and not moved.
    sf::Texture plain;
    boost::shared_ptr<EntityLayer> layer;
    std::vector<boost::shared_ptr<Entity>> entities;
    std::vector<sf::Sprite> sprites;
};

Crowd& crowd()
{
    static Crowd* made = [] {
        target();
        startScripts();
        return new Crowd();
    }();
    return *made;
}

void BM_EntityLayer10000(benchmark::State& state)
{
    Crowd& built = crowd();
    const auto drawn = sharedTarget();
    target().setView(built.layer->getView());
    for (auto _ : state) {
        frame([&] { built.layer->render(drawn); });
    }
}
BENCHMARK(BM_EntityLayer10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainSprites10000(benchmark::State& state)
{
    Crowd& built = crowd();
    target().setView(built.layer->getView());
    for (auto _ : state) {
        // One draw call for each sprite, with nothing gathered into batches.
        frame([&] {
            for (const sf::Sprite& sprite : built.sprites) {
                target().draw(sprite);
            }
        });
    }
}
BENCHMARK(BM_PlainSprites10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
