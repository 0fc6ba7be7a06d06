// The GUI manager's per-frame costs, each against its anchor in the same run: update and
// render with five loaded, unchanged views against a plain frame that draws five textures
// of the same sizes at the same places into the same target, both waiting for the driver
// and in real time (needs a display and WebKitGTK; skipped otherwise), and the
// watched-file check of 200 files against 200 plain stat calls.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <boost/make_shared.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/OpenGL.hpp>

#include "vd/frontend/GuiManager.h"
#include "vd/frontend/HtmlEngine.h"
#include "vd/frontend/InputDevices.h"
#include "vd/frontend/View.h"

namespace fs = boost::filesystem;

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;
constexpr int WATCHED = 200;

// A working folder with the benchmark's pages and watched files. Without the core package
// there is no cursor to draw, and so no game manager to ask where the pointer is.
const fs::path& runFolder()
{
    static fs::path folder = [] {
        fs::path made = fs::temp_directory_path() / fs::unique_path("vorn-bench-gui-%%%%-%%%%");
        fs::create_directories(made / "mods/bench");
        fs::ofstream(made / "mods/bench/page.html")
            << "<html><body style='margin:0;background:transparent'><div style='width:200px;height:100px;"
               "background:rgb(0,128,255)'>bench</div></body></html>";
        for (int i = 0; i < WATCHED; ++i) {
            fs::ofstream(made / "mods/bench" / ("style" + std::to_string(i) + ".css")) << "body {}";
        }
        fs::current_path(made);
        return made;
    }();
    return folder;
}

// Holds a connection to the display for the whole run: an X server such as Xvfb resets
// when its last client leaves, and GTK ends the process when its connection breaks.
bool canRender()
{
    return vd::HtmlEngine::hasRenderingBackend() && std::getenv("DISPLAY") && vd::hasDisplay();
}

// A GUI on WebKitGTK with five loaded, painted views, drawn into a render texture.
struct FiveViews {
    boost::shared_ptr<vd::GuiManager> gui;
    boost::shared_ptr<sf::RenderTexture> target;
    bool ready = false;

    FiveViews()
    {
        if (!canRender()) {
            return;
        }
        runFolder();
        gui = boost::make_shared<vd::GuiManager>();
        gui->initialize();
        // After the engine: its web process opens the display as the engine starts.
        target = boost::make_shared<sf::RenderTexture>();
        target->create(WIDTH, HEIGHT);
        std::vector<boost::shared_ptr<vd::View>> views;
        for (int i = 0; i < 5; ++i) {
            auto view = gui->createView("view" + std::to_string(i), vd::PixelRect(i * 220, 100, 200, 100));
            view->load("mods/bench/page.html");
            view->show();
            views.push_back(view);
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto loaded = [&] {
            for (const auto& view : views) {
                if (!view->isLoaded()) {
                    return false;
                }
            }
            return true;
        };
        while (!loaded() && std::chrono::steady_clock::now() < until) {
            gui->update(16);
            gui->render(target);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ready = loaded();
    }
    ~FiveViews()
    {
        if (gui) {
            gui->shutdown();
        }
    }
};

FiveViews& fiveViews()
{
    static FiveViews shared;
    return shared;
}

// Anchor: five textures of the views' sizes drawn at their places, as the views are.
void BM_FivePlainTextures(benchmark::State& state)
{
    FiveViews& views = fiveViews();
    if (!views.ready) {
        state.SkipWithError("no display or no WebKitGTK");
        return;
    }
    std::vector<std::pair<sf::Texture, sf::Vector2f>> textures(views.gui->getOrderedViews().size());
    for (std::size_t i = 0; i < textures.size(); ++i) {
        const boost::shared_ptr<vd::View>& view = views.gui->getOrderedViews()[i];
        sf::Image image;
        image.create(static_cast<unsigned>(view->getSize().x), static_cast<unsigned>(view->getSize().y),
                     sf::Color(0, 128, 255));
        textures[i].first.loadFromImage(image);
        textures[i].second = sf::Vector2f(view->getPosition().x, view->getPosition().y);
    }
    for (auto _ : state) {
        views.target->clear();
        for (const auto& [texture, at] : textures) {
            sf::Sprite sprite(texture);
            sprite.setPosition(at);
            views.target->draw(sprite, sf::RenderStates(sf::BlendMode(sf::BlendMode::One, sf::BlendMode::OneMinusSrcAlpha)));
        }
        views.target->display();
        glFinish();
    }
}
BENCHMARK(BM_FivePlainTextures)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GuiFrameWithFiveUnchangedViews(benchmark::State& state)
{
    FiveViews& views = fiveViews();
    if (!views.ready) {
        state.SkipWithError("no display or no WebKitGTK");
        return;
    }
    // Frames in which a page reported a repaint, so that it was copied again.
    std::int64_t repaints = 0;
    for (auto _ : state) {
        views.gui->update(16);
        for (const auto& view : views.gui->getOrderedViews()) {
            vd::HtmlSurface* surface = view->getWebView().surface();
            repaints += surface && surface->isDirty() ? 1 : 0;
        }
        views.target->clear();
        views.gui->render(views.target);
        views.target->display();
        glFinish();
    }
    state.counters["repaints"] = static_cast<double>(repaints);
}
BENCHMARK(BM_GuiFrameWithFiveUnchangedViews)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same frame with the views hidden: the engine's and the manager's fixed cost.
void BM_GuiFrameWithFiveHiddenViews(benchmark::State& state)
{
    FiveViews& views = fiveViews();
    if (!views.ready) {
        state.SkipWithError("no display or no WebKitGTK");
        return;
    }
    for (const auto& view : views.gui->getOrderedViews()) {
        view->hide();
    }
    for (auto _ : state) {
        views.gui->update(16);
        views.target->clear();
        views.gui->render(views.target);
        views.target->display();
        glFinish();
    }
    for (const auto& view : views.gui->getOrderedViews()) {
        view->show();
    }
}
BENCHMARK(BM_GuiFrameWithFiveHiddenViews)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::vector<std::string> watchedPaths()
{
    std::vector<std::string> paths;
    for (int i = 0; i < WATCHED; ++i) {
        paths.push_back("mods/bench/style" + std::to_string(i) + ".css");
    }
    return paths;
}

// A GUI on the null backend: its update is the watched-file check and nothing else.
void BM_WatchedFileCheckOf200Files(benchmark::State& state)
{
    runFolder();
    vd::HtmlEngine::setDefaultFactory([] { return vd::HtmlEngine::makeNull(); });
    auto gui = boost::make_shared<vd::GuiManager>();
    gui->initialize();
    vd::HtmlEngine::setDefaultFactory(nullptr);
    for (const std::string& path : watchedPaths()) {
        gui->watchFile(path);
    }
    for (auto _ : state) {
        gui->update(16);
    }
    gui->shutdown();
}
BENCHMARK(BM_WatchedFileCheckOf200Files)->Unit(benchmark::kMicrosecond);

// Anchor: one plain stat of each file.
void BM_200PlainStats(benchmark::State& state)
{
    runFolder();
    std::vector<std::string> paths = watchedPaths();
    for (auto _ : state) {
        long long newest = 0;
        for (const std::string& path : paths) {
            struct stat info;
            if (stat(path.c_str(), &info) == 0 && info.st_mtim.tv_nsec > newest) {
                newest = info.st_mtim.tv_nsec;
            }
        }
        benchmark::DoNotOptimize(newest);
    }
}
BENCHMARK(BM_200PlainStats)->Unit(benchmark::kMicrosecond);

}  // namespace
