#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>

#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/XWindow.h"
#include "vd/foundation/RealmSize.h"
#include "vd/network/NetworkManager.h"
#include "vd/terrain/BackLayer.h"
#include "vd/terrain/BackLayerDetails.h"

using namespace vd;

namespace {

const RealmSize REALM(PixelVector(4096, 1024));
const sf::Color RED(255, 0, 0);
const sf::Color GREEN(0, 255, 0);

// Draws a background layer into a render texture as the render system's first pass
// would, for a view from x 250 to 480 and y 0 to 100.
class BackLayerGlTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::holdDisplay());
        NetworkManager::setStandalone(false);
        target = boost::make_shared<sf::RenderTexture>();
        ASSERT_TRUE(target->create(230, 100));
        layer = boost::make_shared<BackLayer>(LayerType::BG1, REALM, nullptr);
        for (const auto& details : {layer->getCurrent(), layer->getPrevious()}) {
            details->getView().setSize(230, 100);
        }
    }
    void TearDown() override { NetworkManager::setStandalone(true); }

    // A one-colour image of that width, by a name of its own.
    std::string image(unsigned width, sf::Color color)
    {
        const std::string name = "mods/bg/" + std::to_string(++made) + ".png";
        boost::filesystem::create_directories(folder.path() / "mods/bg");
        sf::Image pixels;
        pixels.create(width, 100, color);
        pixels.saveToFile((folder.path() / name).string());
        return name;
    }

    void transition(std::uint32_t time, const std::vector<std::string>& paths)
    {
        layer->transition(time, paths, 0.0f, Vector(1, 1), Vector(365, 50), Vector(0, 0));
    }

    // The older images below, the newest above, as their priorities place them.
    sf::Image draw(sf::Color background = sf::Color::Black)
    {
        target->clear(background);
        for (const auto& details : {layer->getPrevious(), layer->getCurrent()}) {
            target->setView(details->getView());
            details->render(target);
        }
        target->display();
        return target->getTexture().copyToImage();
    }

    // The colours of the drawn row at the world's x positions.
    static std::vector<sf::Color> at(const sf::Image& drawn, std::vector<int> xs)
    {
        std::vector<sf::Color> colors;
        for (int x : xs) {
            colors.push_back(drawn.getPixel(static_cast<unsigned>(x - 250), 50));
        }
        return colors;
    }

    test::TempFolder folder;
    int made = 0;
    boost::shared_ptr<sf::RenderTexture> target;
    boost::shared_ptr<BackLayer> layer;
};

TEST_F(BackLayerGlTest, TheStripStartsAlignedOnTheFirstImageAndAdvancesByEachImage)
{
    transition(0, {image(100, RED), image(50, GREEN)});
    layer->setColor(sf::Color::White);
    layer->update(0);
    // Red at 200 and 350, green at 300 and 450.
    EXPECT_EQ(at(draw(), {250, 299, 300, 349, 350, 449, 450, 479}),
              (std::vector<sf::Color>{RED, RED, GREEN, GREEN, RED, RED, GREEN, GREEN}));
}

TEST_F(BackLayerGlTest, BeforeAnyColourTheImagesAreBlackAndBeforeAnyTransitionNothingIsDrawn)
{
    const sf::Color grey(9, 9, 9);
    layer->update(0);
    EXPECT_EQ(at(draw(grey), {250}), std::vector<sf::Color>{grey});

    transition(0, {image(100, RED)});
    layer->update(0);
    EXPECT_EQ(at(draw(grey), {260, 470}), (std::vector<sf::Color>{sf::Color::Black, sf::Color::Black}));
}

TEST_F(BackLayerGlTest, TwoTransitionsOfNoTimeShowOnlyTheSecondImages)
{
    transition(0, {image(100, RED)});
    transition(0, {image(100, GREEN)});
    layer->setColor(sf::Color::White);
    layer->update(16);
    EXPECT_EQ(at(draw(), {250, 479}), (std::vector<sf::Color>{GREEN, GREEN}));
}

TEST_F(BackLayerGlTest, SetColorDuringACrossfadeKeepsTheBlend)
{
    transition(0, {image(100, RED)});
    layer->update(0);
    transition(1000, {image(100, GREEN)});
    layer->update(500);
    layer->setColor(sf::Color::White);
    // Red at alpha 127 over black, then green at 128 over that.
    const sf::Color blend = at(draw(), {300})[0];
    EXPECT_NEAR(blend.r, 63, 2);
    EXPECT_NEAR(blend.g, 128, 2);
    EXPECT_EQ(blend.b, 0);
}

TEST_F(BackLayerGlTest, UnusableImagesNeverHangTheStrip)
{
    test::LogCapture log;
    // A missing image is skipped, and reported once.
    transition(0, {image(100, RED), "mods/bg/gone.png"});
    layer->setColor(sf::Color::White);
    layer->update(0);
    draw();
    EXPECT_EQ(at(draw(), {250, 300, 479}), (std::vector<sf::Color>{RED, RED, RED}));
    EXPECT_EQ(log.find("Background image not found: mods/bg/gone.png").size(), 1u);

    // A first image that does not decode has no width: nothing is drawn.
    folder.write("mods/bg/broken.png", "not an image");
    transition(0, {"mods/bg/broken.png", image(100, RED)});
    layer->update(0);
    EXPECT_EQ(at(draw(), {250, 479}), (std::vector<sf::Color>{sf::Color::Black, sf::Color::Black}));

    // Only images that do not decode after the first: the round ends the strip.
    const std::string first = image(100, GREEN);
    transition(0, {first});
    layer->update(0);
    layer->getCurrent()->images = {first, "mods/bg/broken.png"};
    layer->getCurrent()->imageWidth = 100;
    EXPECT_EQ(at(draw(), {250, 479}), (std::vector<sf::Color>{GREEN, GREEN}));
}

}  // namespace
