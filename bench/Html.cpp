// The HTML engine's per-frame costs, each against its anchor in the same run:
// copying a repainted 1280 x 720 page and uploading it against a memcpy of as many
// bytes uploaded into the same kind of texture, and a frame with one unchanged view against a frame with none. Needs a
// display and WebKitGTK; skipped otherwise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <SFML/Graphics/Texture.hpp>
#include <SFML/OpenGL.hpp>
#include <SFML/Window/Context.hpp>
#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>

#include "vd/frontend/DataSource.h"
#include "vd/frontend/HtmlEngine.h"

namespace {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;

// One engine with one loaded, painted view of a page that repaints on request.
struct Page {
    std::unique_ptr<vd::HtmlEngine> engine;
    std::shared_ptr<vd::HtmlSession> session;
    std::unique_ptr<vd::HtmlView> view;
    bool ready = false;

    Page()
    {
        if (!vd::HtmlEngine::hasRenderingBackend() || !std::getenv("DISPLAY")) {
            return;
        }
        boost::filesystem::path folder = boost::filesystem::temp_directory_path() / "vd-bench-html";
        boost::filesystem::create_directories(folder / "mods/bench");
        boost::filesystem::ofstream(folder / "mods/bench/page.html")
            << "<html><body style='margin:0;background:transparent'><div id='b' style='position:absolute;"
               "width:400px;height:300px;background:rgba(0,128,255,0.5)'></div></body></html>";
        boost::filesystem::current_path(folder);
        engine = vd::HtmlEngine::makeDefault();
        engine->initialize({});
        session = engine->createSession("", {});
        session->addDataSource("vorn", std::make_shared<vd::VornDataSource>(nullptr));
        view = engine->createWebView(WIDTH, HEIGHT, *session);
        view->setTransparent(true);
        view->loadUrl("asset://vorn/mods/bench/page.html");
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!view->surface() && std::chrono::steady_clock::now() < until) {
            engine->update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ready = view->surface() != nullptr;
    }
    ~Page()
    {
        view.reset();
        if (engine) {
            engine->shutdown();
        }
    }
};

Page& page()
{
    static Page shared;
    return shared;
}

// Anchor: the same frame of an engine without views (run first: views of later
// benchmarks would share its main loop).
void BM_FrameWithoutViews(benchmark::State& state)
{
    if (!vd::HtmlEngine::hasRenderingBackend() || !std::getenv("DISPLAY")) {
        state.SkipWithError("no display or no WebKitGTK");
        return;
    }
    auto engine = vd::HtmlEngine::makeDefault();
    engine->initialize({});
    for (auto _ : state) {
        engine->update();
    }
    engine->shutdown();
}
BENCHMARK(BM_FrameWithoutViews)->Unit(benchmark::kMicrosecond);

void BM_CopyAndUploadDirtyView(benchmark::State& state)
{
    Page& p = page();
    if (!p.ready) {
        state.SkipWithError("no display or no WebKitGTK");
        return;
    }
    sf::Context context;
    sf::Texture texture;
    texture.create(WIDTH, HEIGHT);
    std::vector<std::uint8_t> pixels(WIDTH * HEIGHT * 4);
    for (auto _ : state) {
        p.view->surface()->copyToBuffer(pixels.data(), pixels.size(), WIDTH * 4, 4, true, false);
        texture.update(pixels.data());
        glFinish();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(BM_CopyAndUploadDirtyView)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Anchor: one plain copy of the same bytes, uploaded into a texture of the same size.
void BM_MemcpyAndUploadOfAView(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display");
        return;
    }
    sf::Context context;
    sf::Texture texture;
    texture.create(WIDTH, HEIGHT);
    std::vector<std::uint8_t> from(WIDTH * HEIGHT * 4, 1);
    std::vector<std::uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        texture.update(to.data());
        glFinish();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(from.size()));
}
BENCHMARK(BM_MemcpyAndUploadOfAView)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FrameWithOneUnchangedView(benchmark::State& state)
{
    Page& p = page();
    if (!p.ready) {
        state.SkipWithError("no display or no WebKitGTK");
        return;
    }
    p.view->surface()->setDirty(false);
    for (auto _ : state) {
        p.engine->update();
        benchmark::DoNotOptimize(p.view->surface()->isDirty());
    }
}
BENCHMARK(BM_FrameWithOneUnchangedView)->Unit(benchmark::kMicrosecond);


}  // namespace
