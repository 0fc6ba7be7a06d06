// Whole frames of the game, each against the plain SFML program that draws the least of
// the same: the menu against an empty window of the same size (clear, display), and a
// world of the sample (terrain, player, toolbar, light) against a program that draws the
// same visible tiles from one texture in one vertex array per layer, a sprite of the
// player's size, textures of the shown pages and a window-sized light texture multiplied
// over the scene. Real time, waiting for the driver after each frame: a software renderer
// draws in threads of its own. Start under Xvfb.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/Graphics/VertexArray.hpp>
#include <SFML/OpenGL.hpp>

#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/core/SceneManager.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/RealmSize.h"
#include "vd/frontend/Gameplay.h"
#include "vd/frontend/GuiManager.h"
#include "vd/frontend/Menu.h"
#include "vd/frontend/View.h"
#include "vd/game/MainLoop.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderSystem.h"
#include "vd/render/Texture.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"
#include "vd/world/World.h"

// Times frames of the running game and of plain SFML programs that stand for the least such frames
// could cost. One Game, started on first use and kept until the process ends, serves the menu and
// world benchmarks, and PlainWorld copies what its world shows into plain vertex arrays and
// textures. The order of registration matters: once enterWorld has succeeded nothing leads back to
// the menu, so BM_MenuFrame has to run before the world benchmarks. Startup, loading and copying
// happen outside the timed loops.
extern "C" PyObject* PyInit_vardo();

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace {

constexpr unsigned WIDTH = 1280;
constexpr unsigned HEIGHT = 800;
// The frame time the game is given: a frame at the 60 fps cap.
constexpr std::uint32_t FRAME = 16;

// Callers ask this before they touch plainWindow or game, since both open a window. It looks just
// at whether the variable is set and opens nothing itself.
bool needDisplay(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return false;
    }
    return true;
}

// The anchors' window, as a plain program opens it.
sf::RenderWindow& plainWindow()
{
    // The window is never deleted, so its OpenGL context lasts until the process ends and repeated
    // benchmark calls reuse it.
    static sf::RenderWindow* window = [] {
        // The context settings ask for no depth or stencil buffer, no antialiasing and OpenGL 2.0.
        auto* made = new sf::RenderWindow(sf::VideoMode(WIDTH, HEIGHT), "anchor", sf::Style::Titlebar | sf::Style::Close,
                                          sf::ContextSettings(0, 0, 0, 2, 0));
        made->setFramerateLimit(0);
        return made;
    }();
    return *window;
}

// The program as a player starts it, in a run folder of its own: the core package, the
// interpreter's library and the logging configuration.
struct Game {
    boost::shared_ptr<vd::GameManager> game;
    std::unique_ptr<vd::MainLoop> loop;
    bool inWorld = false;

    Game()
    {
        const fs::path folder = fs::temp_directory_path() / fs::unique_path("vorn-bench-frame-%%%%-%%%%");
        fs::create_directories(folder / "mods");
        fs::create_directory_symlink(fs::path(VD_SOURCE_DIR) / "mods" / "core", folder / "mods" / "core");
        fs::create_directory_symlink(VD_PYTHON_STDLIB, folder / "modules");
        fs::copy_file(fs::path(VD_SOURCE_DIR) / "log.conf", folder / "log.conf");
        // From here on relative paths, in the engine and in Python alike, resolve inside the run
        // folder, so the links and log.conf have to be in place first.
        fs::current_path(folder);
        vd::Log::initialize();
        vd::startInterpreter(&PyInit_vardo);
        bp::object path = bp::import("sys").attr("path");
        // With the default entries gone, Python modules are looked up in the run folder: core
        // under mods, the standard library under modules, and its compiled extensions under
        // lib-dynload.
        path.attr("clear")();
        for (const char* entry : {"mods", "modules", "modules/lib-dynload"}) {
            path.attr("append")((folder / entry).string());
        }
        vd::NetworkManager::setStandalone(false);
        bp::import("vardo");
        game = vd::GameManager::get();
        game->getSceneManager()->registerScene(vd::States::GAMEPLAY, &vd::createGameplayScene);
        game->getSceneManager()->registerScene(vd::States::MENU, &vd::createMenuScene);
        game->getSceneManager()->transition(vd::States::MENU);
        // Measure the drawing, not the wait for the next 60th of a second.
        game->getRenderSystem()->getWindow()->setFramerateLimit(0);
        loop = std::make_unique<vd::MainLoop>(game);
        // The view can be null in the first frames, so it is tested before isLoaded.
        auto menu = [&] {
            boost::shared_ptr<vd::View> view = game->getGuiManager()->getView("menu");
            return view && view->isLoaded();
        };
        // The result isn't used: after 30 seconds the constructor goes on even if the menu hasn't
        // loaded. The further second of frames lets work that follows the loading settle before
        // anything is timed.
        framesUntil(menu, std::chrono::seconds(30));
        framesFor(std::chrono::seconds(1));
    }

    // Game time advances by 16 ms per call whatever the real time: a frame drawn in 4 ms moves the
    // game four times as fast as the clock. glFinish then blocks until the driver has carried out
    // the drawing, so the measured time holds more than the queuing of commands.
    void frame()
    {
        loop->frame(FRAME);
        glFinish();
    }

    // Waits by running frames rather than sleeping, because the game advances only through them.
    // The condition is tested before the first frame, so one that already holds costs none. The
    // limit is checked between frames, and a slow frame can overrun it.
    template <class Done>
    bool framesUntil(Done done, std::chrono::seconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            frame();
        }
        return true;
    }

    void framesFor(std::chrono::milliseconds time)
    {
        const auto until = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < until) {
            frame();
        }
    }

    // A new world of the sample, hosted as the menu's Create button does.
    bool enterWorld()
    {
        // BM_WorldFrame and PlainWorld both come through here; the flag lets the second one use
        // the world of the first.
        if (inWorld) {
            return true;
        }
        // The port lies between 21000 and 21999, for example 21321 for process 4321, so that runs
        // side by side seldom meet on one.
        const std::string port = std::to_string(21000 + getpid() % 1000);
        bp::object main = bp::import("__main__").attr("__dict__");
        bp::exec(("from core import session\nsession.create_world('Bench', 'Bench', " + port + ", '')\n").c_str(),
                 main);
        // World, player and entity appear one after another while frames run, so each is tested
        // before the next is reached through it.
        auto player = [] {
            boost::shared_ptr<vd::World> world = vd::World::get();
            return world && world->getPlayer() && world->getPlayer()->entity;
        };
        inWorld = framesUntil(player, std::chrono::seconds(60));
        // The toolbar's pages load and the player lands.
        framesFor(std::chrono::seconds(3));
        return inWorld;
    }
};

Game& game()
{
    // Made on the first call, which therefore bears the whole startup, and never deleted, so no
    // engine destructor runs among the other statics at exit.
    static Game* made = new Game();
    return *made;
}

void BM_EmptyWindow(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    sf::RenderWindow& window = plainWindow();
    for (auto _ : state) {
        window.clear(sf::Color(193, 230, 237, 0));
        window.display();
        glFinish();
    }
}
BENCHMARK(BM_EmptyWindow)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MenuFrame(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    // Fetched before the loop, so that a first call's startup isn't timed.
    Game& running = game();
    for (auto _ : state) {
        running.frame();
    }
}
BENCHMARK(BM_MenuFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WorldFrame(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    Game& running = game();
    if (!running.enterWorld()) {
        state.SkipWithError("the world did not start");
        return;
    }
    for (auto _ : state) {
        running.frame();
    }
}
BENCHMARK(BM_WorldFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the world anchor draws, taken from the world the game shows.
struct PlainWorld {
    // The quads are in realm pixels, four vertices per tile, and the view maps them to the window.
    struct Layer {
        sf::VertexArray tiles{sf::Quads};
        sf::View view;
    };
    // Kept in drawing order: walls first, then ground.
    std::vector<Layer> layers;
    sf::Texture tileTexture;
    sf::Texture player;
    std::vector<std::pair<sf::Texture, sf::Vector2f>> pages;
    sf::Texture light;
    // Stays false if the world didn't start. The object is a static and isn't built again, so
    // later calls of the benchmark skip as well.
    bool ready = false;

    PlainWorld()
    {
        Game& running = game();
        if (!running.enterWorld()) {
            return;
        }
        boost::shared_ptr<vd::Realm> realm = vd::World::get()->getRealm();
        const vd::RealmSize& size = *realm->getLayers()->getRealmSize();
        boost::shared_ptr<vd::Texture> texture;
        for (vd::LayerType type : {vd::LayerType::Wall, vd::LayerType::Ground}) {
            boost::shared_ptr<vd::TileLayer> tiles = realm->getLayers()->getTileLayer(type);
            Layer layer;
            layer.view = tiles->getView();
            const sf::Vector2f center = layer.view.getCenter();
            const sf::Vector2f extent = layer.view.getSize();
            // Near the realm's left edge the value can be negative, and a cast alone would round
            // toward zero. With center 600 and extent 1280 it is -40 / 16 = -2.5: floor gives
            // column -3, a cast gives -2 and leaves half a tile bare.
            const int left = static_cast<int>(std::floor((center.x - extent.x / 2) / 16));
            const int top = static_cast<int>(std::floor((center.y - extent.y / 2) / 16));
            // The extra column covers a view that begins inside a tile. An extent of 1280 by 800
            // gives 82 columns and 52 rows, so up to 4264 tiles per layer.
            for (int x = left; x <= left + static_cast<int>(extent.x / 16) + 1; ++x) {
                for (int y = top; y <= top + static_cast<int>(extent.y / 16) + 1; ++y) {
                    const std::uint32_t id = tiles->getTile(vd::TilePosition(x, y, size));
                    vd::TileComponent* kind = tiles->kindOf(id);
                    // Tiles without a component or a render add no quad, so the anchor draws
                    // nothing for them.
                    if (kind == nullptr || !kind->getRender()) {
                        continue;
                    }
                    // The first drawable tile's texture serves the tiles of both layers, so a
                    // layer needs a single draw call.
                    if (!texture) {
                        texture = kind->getRender()->getTexture();
                    }
                    // Uses the plain x, even a negative one: column -3 lies at -48, where the view
                    // expects it, next to column -2.
                    const float px = static_cast<float>(x * 16);
                    const float py = static_cast<float>(y * 16);
                    // Corners run clockwise from the top left. SFML counts texture coordinates in
                    // pixels, so every tile shows the texture's first 16 by 16 pixels.
                    layer.tiles.append(sf::Vertex(sf::Vector2f(px, py), sf::Vector2f(0, 0)));
                    layer.tiles.append(sf::Vertex(sf::Vector2f(px + 16, py), sf::Vector2f(16, 0)));
                    layer.tiles.append(sf::Vertex(sf::Vector2f(px + 16, py + 16), sf::Vector2f(16, 16)));
                    layer.tiles.append(sf::Vertex(sf::Vector2f(px, py + 16), sf::Vector2f(0, 16)));
                }
            }
            layers.push_back(layer);
        }
        if (texture) {
            // Assigning an sf::Texture copies its pixels, so the anchor doesn't depend on the
            // game's own texture.
            tileTexture = texture->get();
        }
        auto filled = [](sf::Texture& made, unsigned width, unsigned height, sf::Color color) {
            sf::Image image;
            // A texture can't have a side of zero, so a page of 0 by 40 becomes 1 by 40.
            image.create(std::max(width, 1u), std::max(height, 1u), color);
            made.loadFromImage(image);
        };
        const vd::Rect body = vd::World::get()->getPlayer()->entity->getRender()->getRect();
        filled(player, static_cast<unsigned>(body.width), static_cast<unsigned>(body.height), sf::Color(200, 150, 100));
        for (const boost::shared_ptr<vd::View>& page : running.game->getGuiManager()->getOrderedViews()) {
            if (!page->isVisible() || !page->isLoaded()) {
                continue;
            }
            // The texture is filled in place inside the vector. Growth may still move the
            // elements, and a sprite keeps a pointer to its texture, so sprites are made later,
            // when the list is complete.
            pages.emplace_back();
            filled(pages.back().first, static_cast<unsigned>(page->getSize().x),
                   static_cast<unsigned>(page->getSize().y), sf::Color(24, 32, 48, 200));
            pages.back().second = sf::Vector2f(page->getPosition().x, page->getPosition().y);
        }
        filled(light, WIDTH, HEIGHT, sf::Color(220, 210, 200));
        light.setSmooth(true);
        ready = true;
    }
};

void BM_WorldAnchor(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    static PlainWorld plain;
    if (!plain.ready) {
        state.SkipWithError("the world did not start");
        return;
    }
    sf::RenderWindow& window = plainWindow();
    const sf::View screen(sf::FloatRect(0, 0, WIDTH, HEIGHT));
    for (auto _ : state) {
        window.clear(sf::Color(193, 230, 237));
        for (const PlainWorld::Layer& layer : plain.layers) {
            window.setView(layer.view);
            window.draw(layer.tiles, &plain.tileTexture);
        }
        // The layers left their own view set; without this the player, light and pages would be
        // placed in realm pixels.
        window.setView(screen);
        sf::Sprite player(plain.player);
        player.setPosition(WIDTH / 2.0f, HEIGHT / 2.0f);
        window.draw(player);
        // Multiplies what is drawn so far: a red of 193 under the light's 220 becomes 193 * 220 /
        // 255, about 166. The pages come afterwards and so aren't darkened.
        window.draw(sf::Sprite(plain.light), sf::BlendMultiply);
        for (const auto& [texture, at] : plain.pages) {
            sf::Sprite page(texture);
            page.setPosition(at);
            // The page color counts as already multiplied by its alpha. Over a red of 200, the
            // page's 24 with alpha 200 gives 24 + 200 * 55 / 255, about 67.
            window.draw(page, sf::BlendMode(sf::BlendMode::One, sf::BlendMode::OneMinusSrcAlpha));
        }
        window.display();
        glFinish();
    }
    // Both layers exist whenever ready is set, so index 1 is valid once the list isn't empty. Four
    // vertices make one tile: 12000 vertices count as 3000.
    state.counters["tiles"] = static_cast<double>(
        (plain.layers.empty() ? 0 : plain.layers[0].tiles.getVertexCount() + plain.layers[1].tiles.getVertexCount()) /
        4);
}
BENCHMARK(BM_WorldAnchor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
