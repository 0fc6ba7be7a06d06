/*
 * Checks the realm's lighting by the pixels it leaves. The fixture opens a real window and render
 * system, tests load empty ground, aim the view and add a lamp, and the handler then draws over a
 * plain background that is read back and compared with computed colours. Light loses strength by a
 * fixed level per quarter tile, more in ground than in air. Further cases cover the world's seam,
 * lighting switched off, a window as target, a bad or absent shader and resizing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Texture.hpp>

#include "physics/LightRealm.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/XWindow.h"
#include "vd/foundation/Exception.h"
#include "vd/render/RenderSystem.h"

namespace vd::test {
namespace {

// Draws a realm's lighting over a white scene of the window's size, as the render
// system's world pass does, and reads the pixels back.
class LightHandlerGlTest : public LightRealm {
protected:
    void beforeRealm() override
    {
        ASSERT_TRUE(holdDisplay());
        NetworkManager::setStandalone(false);
        render = boost::make_shared<RenderSystem>(true);
        render->getWindow()->setFramerateLimit(0);
        game->registerSubsystem(render, "render", std::vector<std::string>{"render", "modularRender"});
    }

    void TearDown() override
    {
        // The realm and the light handler are let go while the window is still open. The
        // standalone flag is static and would outlive the fixture, so it is set back before the
        // base teardown.
        realm.reset();
        light.reset();
        game->registerCoreSubsystems();
        render->getWindow()->close();
        NetworkManager::setStandalone(true);
        LightRealm::TearDown();
    }

    // Loads the ground of the columns and rows, empty.
    void cave(std::uint32_t firstColumn, std::uint32_t columns, std::uint32_t firstRow, std::uint32_t rows)
    {
        for (std::uint32_t c = 0; c < columns; ++c) {
            for (std::uint32_t r = firstRow; r < firstRow + rows; ++r) {
                // Columns wrap at 32, so a cave can span the seam: first column 30 with 5 columns
                // loads 30, 31, 0, 1 and 2.
                fill(segment((firstColumn + c) % 32, r));
            }
        }
    }

    boost::shared_ptr<LightSource> lamp(Vector position, sf::Color color)
    {
        auto made = source(position, 0);
        made->setColor(color);
        made->setBrightness(100);
        light->add(made);
        return made;
    }

    // The lighting drawn over white into a render texture of the window's size.
    sf::Image drawOverWhite(const boost::shared_ptr<LightHandler>& handler)
    {
        // White makes the result readable as the light itself: full light keeps a channel at 255
        // and darkness takes it to 0. The target must have the handler's view for the two to line
        // up, and display() has to come before the texture is read.
        auto target = boost::make_shared<sf::RenderTexture>();
        EXPECT_TRUE(target->create(1280, 800));
        target->setView(handler->getView());
        target->clear(sf::Color::White);
        handler->render(target);
        target->display();
        return target->getTexture().copyToImage();
    }

    // Allows a few steps of 255 for rounding; alpha is not compared.
    static void expectNear(sf::Color actual, sf::Color expected, int tolerance = 4)
    {
        EXPECT_NEAR(actual.r, expected.r, tolerance);
        EXPECT_NEAR(actual.g, expected.g, tolerance);
        EXPECT_NEAR(actual.b, expected.b, tolerance);
    }

    boost::shared_ptr<RenderSystem> render;
};

const sf::Color DARK(0, 0, 0);

TEST_F(LightHandlerGlTest, ACaveIsLitByAColouredSourceAndGroundDimsItsLight)
{
    cave(0, 9, 0, 9);
    // Solid ground from tile row 64 (pixel 1024) down, below the source.
    for (int x = 40; x < 90; ++x) {
        for (int y = 64; y < 80; ++y) {
            put(ground, x, y, DIRT);
        }
    }
    view(1000, 1000);
    lamp(Vector(1000, 1000), sf::Color(255, 0, 0));
    const sf::Image drawn = drawOverWhite(light);
    // The view's top-left is (360, 600). At the seed the red tint saturates at full light.
    expectNear(drawn.getPixel(644, 404), sf::Color(255, 0, 0));
    // Ten quarters right: level 40, alpha 1 - 40 x 0.0078.
    expectNear(drawn.getPixel(724, 404), sf::Color(175, 0, 0));
    // Five quarters up through empty tiles (level 20) and five down into ground (44).
    expectNear(drawn.getPixel(644, 364), sf::Color(215, 0, 0));
    // From the source, two quarters of air cost 4 levels each and three of ground 12 each: 8 + 36
    // = 44. That leaves 1 - 44 x 0.0078 = 0.657 of full light, or 168.
    expectNear(drawn.getPixel(644, 444), sf::Color(168, 0, 0));
    // Unlit rock stays black.
    expectNear(drawn.getPixel(100, 100), DARK);
}

TEST_F(LightHandlerGlTest, LightCrossesTheSeamAndLinesUpOnTheCamerasSide)
{
    cave(30, 5, 2, 4);
    // The view spans x -640 to 640; the source sits 24 pixels left of the seam.
    view(0, 1000);
    // World x 8168 is -24 as this view sees it, so the source lands at pixel 640 - 24 = 616 and
    // the sample at 620 lies in its quarter. The seam itself is at pixel 640, which puts the
    // sample at 660 on its far side.
    lamp(Vector(8192 - 24, 1000), sf::Color(255, 0, 0));
    const sf::Image drawn = drawOverWhite(light);
    expectNear(drawn.getPixel(620, 404), sf::Color(255, 0, 0));
    // Five quarters to either side, one of them across the seam: level 20 both ways.
    expectNear(drawn.getPixel(580, 404), sf::Color(215, 0, 0));
    expectNear(drawn.getPixel(660, 404), sf::Color(215, 0, 0));
}

TEST_F(LightHandlerGlTest, LightingOffDrawsNothingAndComputesNothing)
{
    cave(0, 9, 0, 9);
    view(1000, 1000);
    lamp(Vector(1000, 1000), sf::Color(255, 0, 0));
    // This flips the state, so the test depends on lighting being on at the start; the assertion
    // below catches it if not.
    light->toggleLighting();
    ASSERT_FALSE(light->isEnabled());
    const sf::Image drawn = drawOverWhite(light);
    expectNear(drawn.getPixel(644, 404), sf::Color::White);
    expectNear(drawn.getPixel(100, 100), sf::Color::White);
    EXPECT_TRUE(light->getAmbientSegments().empty());
    EXPECT_TRUE(light->getLightSegments().empty());
}

TEST_F(LightHandlerGlTest, AWindowTargetGetsTheTexturePaintedButNothingComposed)
{
    cave(0, 9, 0, 9);
    view(1000, 1000);
    lamp(Vector(1000, 1000), sf::Color(255, 0, 0));
    boost::shared_ptr<sf::RenderWindow> window = render->getWindow();
    window->setView(light->getView());
    window->clear(sf::Color::Green);
    light->render(window);
    sf::Texture copy;
    ASSERT_TRUE(copy.create(window->getSize().x, window->getSize().y));
    // Copies the window's current contents, so it must run before any display() call, after which
    // the back buffer is undefined. The copy needs at least the window's size.
    copy.update(*window);
    const sf::Image shown = copy.copyToImage();
    expectNear(shown.getPixel(644, 404), sf::Color::Green);
    expectNear(shown.getPixel(100, 100), sf::Color::Green);
    const sf::Image painted = light->getTexture()->getTexture().copyToImage();
    expectNear(painted.getPixel(644, 404), sf::Color(255, 0, 0));
    expectNear(painted.getPixel(100, 100), DARK);
}

TEST_F(LightHandlerGlTest, AShaderThatDoesNotLoadComposesNothingAndAMissingOneFails)
{
    cave(0, 9, 0, 9);
    view(1000, 1000);
    auto shining = lamp(Vector(1000, 1000), sf::Color(255, 0, 0));
    TempFolder folder;
    // The temporary folder holds no shader file yet, so building a handler throws. The fixture's
    // own handler was built earlier and is not affected.
    EXPECT_THROW(boost::make_shared<LightHandler>(realm, render, realm->getLayers()), FileNotFound);

    boost::filesystem::create_directories("mods/core/shader");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the next handler reads it.
    std::ofstream("mods/core/shader/lighting.frag") << "void main() { this is not a shader }\n";
    LogCapture log;
    auto broken = boost::make_shared<LightHandler>(realm, render, realm->getLayers());
    EXPECT_EQ(log.find("Failed to load lighting shader.").size(), 1u);
    EXPECT_FALSE(broken->isShaderLoaded());
    // Same view and same lamp as a working handler would have, so the untouched white below can be
    // put down to the shader alone.
    broken->getView() = light->getView();
    broken->add(shining);
    const sf::Image drawn = drawOverWhite(broken);
    expectNear(drawn.getPixel(644, 404), sf::Color::White);
    expectNear(drawn.getPixel(100, 100), sf::Color::White);
}

TEST_F(LightHandlerGlTest, AResizeRemakesTheTexture)
{
    EXPECT_EQ(light->getTexture()->getSize(), sf::Vector2u(1280, 800));
    light->handleResize(640, 480);
    EXPECT_EQ(light->getTexture()->getSize(), sf::Vector2u(640, 480));
    LogCapture log;
    // No texture can be made with a zero side; the handler logs this and does not throw. The
    // capture starts after the valid resize, so the one message belongs to this call.
    light->handleResize(0, 0);
    EXPECT_EQ(log.find("Failed to create lighting texture").size(), 1u);
}

}  // namespace
}  // namespace vd::test
