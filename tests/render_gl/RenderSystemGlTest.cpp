/*
 * Renders frames into an on-screen window through RenderSystem and checks single pixels read back
 * from them. The fixture builds the render system for each test and registers a Capture at the
 * highest priority, so that its picture holds what the passes before it drew. Tests add coloured
 * bands or an image at chosen priorities, call renderFrame and then sample the capture. The resize
 * tests have to fetch the window's event first and then call handleWindowResize themselves, as no
 * main loop runs here.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RectangleShape.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Shader.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/System/Sleep.hpp>
#include <SFML/Window/Event.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "support/WindowCapture.h"
#include "support/XWindow.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/KeptDrawing.h"
#include "vd/render/RenderSystem.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace bp = boost::python;
using vd::Renderable;
using vd::RenderSystem;

namespace {

// Fills a band of columns, the full height of the view, with one colour.
class Band : public Renderable {
public:
    Band(float left, float right, sf::Color color) : m_left(left), m_right(right), m_color(color) {}

    void render(boost::shared_ptr<sf::RenderTarget> target) override
    {
        // The band runs from y = -1000 to y = 3000, so it covers the whole height of a view such
        // as 1280 x 800 or 1282 x 802.
        sf::RectangleShape shape(sf::Vector2f(m_right - m_left, 4000));
        shape.setPosition(m_left, -1000);
        shape.setFillColor(m_color);
        target->draw(shape);
    }

private:
    float m_left;
    float m_right;
    sf::Color m_color;
};

// An image by path over the whole view, as background layers draw theirs: the same path
// draws as before.
class PathImage : public Renderable, public vd::KeptDrawing {
public:
    explicit PathImage(std::string path) : m_path(std::move(path)) {}

    void render(boost::shared_ptr<sf::RenderTarget> target) override
    {
        // The texture is looked up by path on each render, so a redirected path shows its new
        // image as soon as this is called again.
        sf::Sprite sprite(vd::TextureCache::getAbsolute(m_path)->get());
        const sf::Vector2u size = sprite.getTexture()->getSize();
        // Stretches an image of any size to 2000 x 2000 units from the origin, enough for the 1280
        // x 800 view. A side of 64 pixels gets the scale 31.25.
        sprite.setScale(2000.0f / static_cast<float>(size.x), 2000.0f / static_cast<float>(size.y));
        target->draw(sprite);
        m_drawn = true;
    }
    // False until the first render, then true for good, since the path never changes. It says
    // nothing of the image behind the path, which is the case the kept background test needs.
    bool drawsAsBefore() override { return m_drawn; }

private:
    std::string m_path;
    bool m_drawn = false;
};

class Capture : public vd::test::WindowCapture {
public:
    // Samples the middle row. getPixel does not check its coordinates, so x must be below the
    // image's width and a frame must have been captured.
    sf::Color at(unsigned x) const { return image.getPixel(x, image.getSize().y / 2); }
};

// The largest 32-bit value: no other priority can be higher, so the capture comes after the bands,
// whose priorities end at 5000.
constexpr std::uint32_t CAPTURE_PRIORITY = 0xFFFFFFFFu;

class RenderSystemGlTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vd::test::holdDisplay());
        // A static setting that outlives the fixture, so TearDown sets it back to true for the
        // tests that follow.
        vd::NetworkManager::setStandalone(false);
        render = boost::make_shared<RenderSystem>(true);
        render->getWindow()->setFramerateLimit(0);
        // The capture needs its window before the first frame is rendered.
        capture->window = render->getWindow();
        render->addRenderable(capture, CAPTURE_PRIORITY);
    }
    void TearDown() override
    {
        render->getWindow()->close();
        vd::NetworkManager::setStandalone(true);
    }

    // Waits for the window's report of that size, as the main loop gets it. Earlier
    // reports (the window's first placement) are passed over.
    bool awaitResize(sf::Vector2u size)
    {
        // Gives up after 200 rounds of 5 ms, about one second. Events taken from the queue on the
        // way are dropped, but those behind the match stay queued for the next call.
        for (int i = 0; i < 200; ++i) {
            sf::Event event;
            while (render->getWindow()->pollEvent(event)) {
                if (event.type == sf::Event::Resized && event.size.width == size.x && event.size.height == size.y) {
                    return true;
                }
            }
            sf::sleep(sf::milliseconds(5));
        }
        return false;
    }

    // Compares red, green and blue only. The tolerance leaves room for rounding in blending; alpha
    // is not checked.
    static void expectNear(sf::Color actual, sf::Color expected, int tolerance = 2)
    {
        EXPECT_NEAR(actual.r, expected.r, tolerance);
        EXPECT_NEAR(actual.g, expected.g, tolerance);
        EXPECT_NEAR(actual.b, expected.b, tolerance);
    }

    boost::shared_ptr<RenderSystem> render;
    boost::shared_ptr<Capture> capture = boost::make_shared<Capture>();
};

// The colour a pixel has where no renderable has drawn.
const sf::Color SKY(193, 230, 237);

TEST_F(RenderSystemGlTest, TheWindowOpensAt1280By800WithTheViewsOfItsSize)
{
    EXPECT_EQ(render->getWindow()->getSize(), sf::Vector2u(1280, 800));
    EXPECT_EQ(render->getWindowSize(), vd::PixelVector(1280, 800));
    EXPECT_EQ(render->getView()->getSize(), sf::Vector2f(1280, 800));
    EXPECT_EQ(render->getView()->getCenter(), sf::Vector2f(640, 400));
    EXPECT_EQ(render->getBackgroundTexture()->getSize(), sf::Vector2u(1280, 800));
    EXPECT_EQ(capture->getView().getCenter(), sf::Vector2f(640, 400));
}

// Each band starts 100 pixels after the one before, so every sample lies where a known band is on
// top. At 350 all four overlap and yellow, the highest priority, must win; 650 is past blue's end
// at 600, and 750 is past them all.
TEST_F(RenderSystemGlTest, PassesDrawInOrderAndPriority4000IsAnOverlay)
{
    render->addRenderable(boost::make_shared<Band>(0, 400, sf::Color::Red), 100);
    render->addRenderable(boost::make_shared<Band>(100, 500, sf::Color::Green), 500);
    render->addRenderable(boost::make_shared<Band>(200, 600, sf::Color::Blue), 4000);
    render->addRenderable(boost::make_shared<Band>(300, 700, sf::Color::Yellow), 5000);
    render->renderFrame();

    expectNear(capture->at(50), sf::Color::Red);
    expectNear(capture->at(150), sf::Color::Green);
    expectNear(capture->at(250), sf::Color::Blue);
    expectNear(capture->at(350), sf::Color::Yellow);
    expectNear(capture->at(650), sf::Color::Yellow);
    expectNear(capture->at(750), SKY);
}

TEST_F(RenderSystemGlTest, AHalfTransparentBackgroundReplacesTheWorldTexturesPixels)
{
    // Over the window once by blending, then once more through the world texture,
    // which holds it unblended: the shader's output replaces that texture's pixels.
    const sf::Color half(255, 0, 0, 128);
    render->addRenderable(boost::make_shared<Band>(0, 1280, half), 300);
    render->renderFrame();

    const float a = 128.0f / 255.0f;
    // Drawn into the cleared background texture, the band is (255 a, 0, 0) at alpha a.
    const float red = 255 * a;
    // The colour in the background texture is already scaled by alpha, and blending scales it once
    // more. Red over the sky gives 128 * 0.502 + 193 * 0.498, about 160.
    auto over = [&](float top, float under) { return top * a + under * (1 - a); };
    const sf::Color once(over(red, SKY.r), over(0, SKY.g), over(0, SKY.b));
    // The second blend takes the first result as what lies under it: (160, 114, 118) becomes (143,
    // 56, 58). Color cuts off fractions at both stages, hence the wider tolerance of 3 below.
    const sf::Color twice(over(red, once.r), over(0, once.g), over(0, once.b));
    expectNear(capture->at(640), twice, 3);
}

TEST_F(RenderSystemGlTest, RemovingAnUnregisteredRenderableLeavesTheRegisteredOneDrawn)
{
    auto shown = boost::make_shared<Band>(0, 1280, sf::Color::Green);
    auto stranger = boost::make_shared<Band>(0, 1280, sf::Color::Red);
    render->addRenderable(shown, 700);
    // Gives the stranger the priority of the registered band, so a removal that went by priority
    // alone would take the wrong one and the pixel would not be green.
    stranger->priority = 700;
    render->removeRenderable(stranger);
    render->renderFrame();
    expectNear(capture->at(640), sf::Color::Green);
}

TEST_F(RenderSystemGlTest, AnOddResizeGrowsToEvenSidesAndReportsOnce)
{
    bp::dict ns = vd::test::runScript("sizes = []\ndef seen(w, h): sizes.append((w, h))\n");
    render->getOnResize().listen(ns["seen"]);
    vd::test::LogCapture log;

    render->getWindow()->setSize(sf::Vector2u(1281, 801));
    ASSERT_TRUE(awaitResize(sf::Vector2u(1281, 801)));
    // At an odd size the handler only asks the window for the next even one, 1282 x 802. The log
    // line and the listeners wait for the window's report of that size.
    render->handleWindowResize();
    EXPECT_EQ(render->getWindow()->getSize(), sf::Vector2u(1282, 802));
    EXPECT_TRUE(log.find("Setting window size").empty());
    EXPECT_EQ(bp::len(ns["sizes"]), 0);

    ASSERT_TRUE(awaitResize(sf::Vector2u(1282, 802)));
    render->handleWindowResize();
    EXPECT_EQ(log.find("Setting window size to (1282, 802)").size(), 1u);
    ASSERT_EQ(bp::len(ns["sizes"]), 1);
    EXPECT_TRUE(bp::extract<bool>(ns["sizes"][0] == bp::make_tuple(1282, 802))());
    EXPECT_EQ(capture->getView().getSize(), sf::Vector2f(1282, 802));
    // The centre stays at (640, 400), although half of the new size would be (641, 401).
    EXPECT_EQ(capture->getView().getCenter(), sf::Vector2f(640, 400));
    EXPECT_EQ(render->getBackgroundTexture()->getSize(), sf::Vector2u(1282, 802));
}

TEST_F(RenderSystemGlTest, SetModeWithTheCurrentSizeAndStyleDoesNothing)
{
    bp::dict ns = vd::test::runScript("sizes = []\ndef seen(w, h): sizes.append((w, h))\n");
    render->getOnResize().listen(ns["seen"]);
    render->setMode(sf::VideoMode(1280, 800), false);
    EXPECT_EQ(bp::len(ns["sizes"]), 0);

    // A size that does differ calls the listener once, which shows that the silence above was not
    // due to a listener that never hears anything.
    render->setMode(sf::VideoMode(1024, 600), false);
    EXPECT_EQ(render->getWindow()->getSize(), sf::Vector2u(1024, 600));
    EXPECT_EQ(bp::len(ns["sizes"]), 1);
}

TEST_F(RenderSystemGlTest, ShadersCompileOncePerPathAndBrokenOnesAreLoggedAndKept)
{
    EXPECT_EQ(render->getShader("mods/core/shader/bg.frag", false), render->getShader("mods/core/shader/bg.frag"));

    vd::test::LogCapture log;
    const std::string broken = "broken.frag";
    {
        // The inner block closes the file, so its text is on disk before getShader reads it.
        std::ofstream out(broken);
        out << "void main() { this is not glsl }";
    }
    auto shader = render->getShader(broken);
    ASSERT_TRUE(shader);
    // Asked for a second time before the log is searched: the single error found below then shows
    // that a failed shader is not compiled again.
    EXPECT_EQ(render->getShader(broken), shader);
    auto errors = log.find(broken);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, log4cplus::ERROR_LOG_LEVEL);
    std::remove(broken.c_str());
}

TEST_F(RenderSystemGlTest, TexturesReachTheGraphicsCardWithTheirPixels)
{
    auto icon = vd::TextureCache::getAbsolute("mods/core/ui/images/icons/64x64.png");
    EXPECT_EQ(icon->get().getSize(), sf::Vector2u(64, 64));
    EXPECT_EQ(icon->getSize(), vd::PixelVector(64, 64));
    EXPECT_EQ(icon->getMask().size(), 64u);
}

// The image behind an unchanged path changes: a background kept from before must not be
// shown.
TEST_F(RenderSystemGlTest, AKeptBackgroundIsDrawnAnewWhenTheImageBehindItsPathChanges)
{
    const std::string path = "mods/core/tiles/dirt.png";
    render->addRenderable(boost::make_shared<PathImage>(path), 100);
    render->renderFrame();
    // The first frame makes PathImage answer that it draws as before, so this second one may use
    // the kept background.
    render->renderFrame();
    const sf::Color dirt = capture->at(640);
    vd::TextureCache::instance()->redirection(path, "mods/core/tiles/stone.png");
    render->renderFrame();
    // Copied now, because the next frame replaces the captured image.
    const sf::Color kept = capture->at(640);
    // With the savings off the background is drawn in full, which gives the reference colour. The
    // switch is static, so it is turned on again for later tests.
    RenderSystem::setFrameSavings(false);
    render->renderFrame();
    RenderSystem::setFrameSavings(true);
    vd::TextureCache::instance()->clean();
    // The two images must differ at the sampled pixel, or the comparison below would pass even
    // with a stale background.
    EXPECT_NE(capture->at(640), dirt);
    EXPECT_EQ(kept, capture->at(640));
}

}  // namespace
