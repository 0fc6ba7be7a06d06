// A frame of 40 renderables (a small quad each, spread over the three passes) against
// the empty frame, and a texture cache hit against a plain map lookup of the same key.
// The frame runs in a window: start under Xvfb.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <SFML/Graphics/RectangleShape.hpp>
#include <SFML/Graphics/RenderWindow.hpp>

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

void BM_EmptyFrame(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    vd::RenderSystem& render = renderSystem();
    render.clearRenderables();
    for (auto _ : state) {
        render.renderFrame();
    }
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

void BM_FrameOf40Renderables(benchmark::State& state)
{
    if (!needDisplay(state)) {
        return;
    }
    vd::RenderSystem& render = renderSystem();
    render.clearRenderables();
    for (std::uint32_t i = 0; i < 40; ++i) {
        // Background, world and overlay priorities alike.
        const std::uint32_t priority = i < 10 ? i * 30 : i < 30 ? 400 + i * 100 : 4000 + i;
        render.addRenderable(boost::make_shared<Quad>(i * 20.0f), priority);
    }
    for (auto _ : state) {
        render.renderFrame();
    }
    render.clearRenderables();
}
BENCHMARK(BM_FrameOf40Renderables)->Unit(benchmark::kMicrosecond);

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
