// The render system's empty frame and its frame of 40 renderables (a small quad each,
// spread over the three passes), each against the same window drawn by a plain program
// (cleared and displayed; the 40 quads drawn straight onto it), in real time, waiting for
// the driver after each frame; and a texture cache hit against a plain map lookup of the
// same key. The frames run in a window: start under Xvfb.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <SFML/Graphics/RectangleShape.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/OpenGL.hpp>

#include "vd/network/NetworkManager.h"
#include "vd/render/RenderSystem.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace fs = boost::filesystem;

namespace {

class Quad : public vd::Renderable {
public:
    explicit Quad(float x) : m_shape(sf::Vector2f(16, 16)) { m_shape.setPosition(x, x); }
    void render(boost::shared_ptr<sf::RenderTarget> target) override { target->draw(m_shape); }

private:
    sf::RectangleShape m_shape;
};

const char* const ICON = "mods/core/ui/images/icons/64x64.png";

// A working folder that sees the core package, made once.
void enterRunFolder()
{
    static bool done = [] {
        fs::path folder = fs::temp_directory_path() / fs::unique_path("vorn-bench-%%%%-%%%%");
        fs::create_directories(folder);
        fs::create_directory_symlink(fs::path(VD_SOURCE_DIR) / "mods", folder / "mods");
        fs::current_path(folder);
        return true;
    }();
    (void)done;
}

vd::RenderSystem& renderSystem()
{
    static boost::shared_ptr<vd::RenderSystem> render = [] {
        enterRunFolder();
        vd::NetworkManager::setStandalone(false);
        auto system = boost::make_shared<vd::RenderSystem>(true);
        // Measure the drawing, not the wait for the next 60th of a second.
        system->getWindow()->setFramerateLimit(0);
        return system;
    }();
    return *render;
}

// Without a display the library would end the process.
bool needDisplay(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return false;
    }
    return true;
}

// Anchor of both frames: the window cleared and displayed.
void BM_PlainEmptyFrame(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    sf::RenderWindow& window = *renderSystem().getWindow();
    for (auto _ : state) {
        window.clear();
        window.display();
        glFinish();
    }
}
BENCHMARK(BM_PlainEmptyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EmptyFrame(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    vd::RenderSystem& render = renderSystem();
    render.clearRenderables();
    for (auto _ : state) {
        render.renderFrame();
        glFinish();
    }
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Background, world and overlay priorities alike.
std::uint32_t priorityOf(std::uint32_t i)
{
    return i < 10 ? i * 30 : i < 30 ? 400 + i * 100 : 4000 + i;
}

void BM_FrameOf40Renderables(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    vd::RenderSystem& render = renderSystem();
    render.clearRenderables();
    for (std::uint32_t i = 0; i < 40; ++i) {
        render.addRenderable(boost::make_shared<Quad>(i * 20.0f), priorityOf(i));
    }
    for (auto _ : state) {
        render.renderFrame();
        glFinish();
    }
    render.clearRenderables();
}
BENCHMARK(BM_FrameOf40Renderables)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Anchor: the same 40 quads drawn straight onto the window.
void BM_Plain40Quads(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    sf::RenderWindow& window = *renderSystem().getWindow();
    window.setView(window.getDefaultView());
    std::vector<sf::RectangleShape> quads;
    for (std::uint32_t i = 0; i < 40; ++i) {
        quads.emplace_back(sf::Vector2f(16, 16));
        quads.back().setPosition(i * 20.0f, i * 20.0f);
    }
    for (auto _ : state) {
        window.clear();
        for (const sf::RectangleShape& quad : quads) {
            window.draw(quad);
        }
        window.display();
        glFinish();
    }
}
BENCHMARK(BM_Plain40Quads)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TextureCacheHit(benchmark::State& state)
{
    enterRunFolder();
    vd::TextureCache::getAbsolute(ICON);
    const fs::path path(ICON);
    for (auto _ : state) {
        benchmark::DoNotOptimize(vd::TextureCache::getAbsolute(path));
    }
}
BENCHMARK(BM_TextureCacheHit);

// The anchor: the same key looked up in a map of the same shape.
void BM_PlainMapLookup(benchmark::State& state)
{
    std::map<std::string, boost::shared_ptr<vd::Texture>> textures;
    textures.emplace(ICON, boost::make_shared<vd::Texture>());
    const fs::path path(ICON);
    for (auto _ : state) {
        auto found = textures.find(path.string());
        benchmark::DoNotOptimize(boost::shared_ptr<vd::Texture>(found->second));
    }
}
BENCHMARK(BM_PlainMapLookup);

}  // namespace
