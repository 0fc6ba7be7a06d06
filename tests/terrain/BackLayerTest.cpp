/*
 * Checks how a background layer crossfades between two sets of images, follows the view, takes a
 * tint and joins the render system. The fixture gives each test a fresh layer and writes real
 * image files, because a transition reads the width of the first image in its list. Tests start a
 * transition, let time pass with update, and then read the current and previous details, two
 * objects that swap roles at each transition.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <SFML/Graphics/Image.hpp>

#include "support/TempFolder.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/RealmSize.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/BackLayer.h"
#include "vd/terrain/BackLayerDetails.h"

using namespace vd;

namespace {

// 4096 pixels wide: a jump of more than 2048 crosses the wrap.
const RealmSize REALM(PixelVector(4096, 1024));

class BackLayerTest : public testing::Test {
protected:
    void SetUp() override
    {
        render = boost::make_shared<RenderSystem>(false);
        layer = boost::make_shared<BackLayer>(LayerType::BG2, REALM, render);
    }

    // An image of that width in the working folder, by a name of its own: the texture
    // cache keeps what it has read.
    std::string image(unsigned width)
    {
        // The name is relative while the file is written under the temporary folder, so the layer
        // finds it only through the working folder. The first call with 100 gives
        // mods/bg/100-1.png.
        const std::string name = "mods/bg/" + std::to_string(width) + "-" + std::to_string(++made) + ".png";
        boost::filesystem::create_directories(folder.path() / "mods/bg");
        sf::Image pixels;
        pixels.create(width, 8, sf::Color::White);
        pixels.saveToFile((folder.path() / name).string());
        return name;
    }

    void transition(std::uint32_t time, const std::vector<std::string>& paths)
    {
        layer->transition(time, paths, 0.0f, Vector(1, 1), Vector(0, 0), Vector(0, 0));
    }

    vd::test::TempFolder folder;
    int made = 0;
    boost::shared_ptr<RenderSystem> render;
    boost::shared_ptr<BackLayer> layer;
};

TEST_F(BackLayerTest, TwoTransitionsOfNoTimeShowOnlyTheSecondImages)
{
    const std::string first = image(100);
    const std::string second = image(60);
    transition(0, {first});
    transition(0, {second, first});
    // An update of no time is enough to finish a fade of no duration. The first images have then
    // passed into the previous details at alpha 0.
    layer->update(0);
    EXPECT_EQ(layer->getCurrent()->images, (std::vector<std::string>{second, first}));
    EXPECT_EQ(layer->getCurrent()->imageWidth, 60u);
    EXPECT_EQ(layer->getCurrent()->tint.a, 255);
    EXPECT_EQ(layer->getPrevious()->images, (std::vector<std::string>{first}));
    EXPECT_EQ(layer->getPrevious()->tint.a, 0);
}

TEST_F(BackLayerTest, TheCrossfadeRunsOverTheGivenTimeAndATransitionDuringItSwapsAgain)
{
    const std::string a = image(10);
    transition(1000, {a});
    // Copies of the pointers follow the two objects, whatever role each has after later
    // transitions.
    const auto fadingIn = layer->getCurrent();
    const auto fadingOut = layer->getPrevious();
    layer->update(250);
    EXPECT_EQ(fadingOut->tint.a, 191);  // 0.75 x 255, cut
    // The two alphas add up to 255, so the cut fraction goes to the incoming details: 255 - 191 =
    // 64.
    EXPECT_EQ(fadingIn->tint.a, 64);
    // Far more than the 750 left: the remaining time stops at 0 instead of going negative.
    layer->update(5000);
    EXPECT_EQ(layer->getRemaining(), 0);
    EXPECT_EQ(fadingOut->tint.a, 0);
    EXPECT_EQ(fadingIn->tint.a, 255);

    transition(400, {a});
    layer->update(250);
    layer->update(100);
    // The details that showed the images now fade out from nearly opaque.
    transition(1000, {a});
    EXPECT_EQ(layer->getPrevious(), fadingOut);
    // The new fade starts from full and not from the alpha reached before: 999 / 1000 x 255 =
    // 254.7, cut to 254, and 1 for the other.
    layer->update(1);
    EXPECT_EQ(layer->getPrevious()->tint.a, 254);
    EXPECT_EQ(layer->getCurrent()->tint.a, 1);
}

TEST_F(BackLayerTest, TimesThatAreNotPositiveAsSignedNumbersSwitchAtOnce)
{
    // Read as signed 32-bit numbers, the last two are the lowest value and -1.
    for (std::uint32_t time : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        transition(time, {});
        EXPECT_EQ(layer->getDuration(), 0) << time;
        layer->update(0);
        EXPECT_EQ(layer->getCurrent()->tint.a, 255) << time;
    }
    transition(0x7FFFFFFFu, {});
    EXPECT_EQ(layer->getDuration(), 0x7FFFFFFF);
}

TEST_F(BackLayerTest, SetColorTintsBothDetailsAndKeepsTheAlphas)
{
    EXPECT_EQ(layer->getCurrent()->tint, sf::Color(0, 0, 0, 255));
    transition(1000, {});
    layer->update(500);
    // Taken halfway through a fade, so that neither alpha is 0 or 255 and the 40 passed to
    // setColor would show if it were used.
    const sf::Uint8 previous = layer->getPrevious()->tint.a;
    const sf::Uint8 current = layer->getCurrent()->tint.a;
    layer->setColor(sf::Color(10, 20, 30, 40));
    EXPECT_EQ(layer->getPrevious()->tint, sf::Color(10, 20, 30, previous));
    EXPECT_EQ(layer->getCurrent()->tint, sf::Color(10, 20, 30, current));
}

TEST_F(BackLayerTest, TheViewIsCentredThenMovedByTheScrollFactors)
{
    layer->transition(0, {}, 12.0f, Vector(0.5f, 0.25f), Vector(1000, 400), Vector(100, 40));
    const auto& current = layer->getCurrent();
    EXPECT_EQ(current->y, 12.0f);
    // The two vectors are added and then scaled: (1000 + 100) x 0.5 = 550 and (400 + 40) x 0.25 =
    // 110.
    EXPECT_EQ(current->getView().getCenter(), sf::Vector2f(550, 110));
    EXPECT_FALSE(current->pixelSnap);

    // Moves beyond half the realm are jumps across the wrap, on either side.
    struct Case {
        float offset;
        float moved;
    };
    // Exactly 2048 is still a plain move, while 2049 becomes 2049 - 4096 = -2047, which the factor
    // 0.5 turns into -1023.5. Each case goes on from where the last one left the view, hence the
    // difference to before.
    for (const Case& c : {Case{2048, 2048}, Case{2049, 2049 - 4096}, Case{-2048, -2048}, Case{-2049, -2049 + 4096}}) {
        const float before = current->getView().getCenter().x;
        layer->updateView(Vector(c.offset, 0), 0.0f);
        EXPECT_FLOAT_EQ(current->getView().getCenter().x - before, c.moved * 0.5f) << c.offset;
    }
}

TEST_F(BackLayerTest, AMissingFirstImageRaisesAfterTheImagesAreTaken)
{
    const std::string kept = image(30);
    transition(0, {kept});
    EXPECT_THROW(transition(0, {"mods/bg/none.png"}), FileNotFound);
    EXPECT_EQ(layer->getCurrent()->images, (std::vector<std::string>{"mods/bg/none.png"}));
    EXPECT_EQ(layer->getPrevious()->images, (std::vector<std::string>{kept}));
    // An empty list keeps the width of the images before.
    transition(0, {kept});
    // The first empty transition shows the details whose image was missing, the second returns to
    // those that read the 30 pixel image.
    transition(0, {});
    transition(0, {});
    EXPECT_EQ(layer->getCurrent()->imageWidth, 30u);
}

TEST_F(BackLayerTest, TheDetailsJoinTheRenderSystemBelowAndAtThePriority)
{
    layer->addToRenderSystem(200);
    std::vector<std::pair<std::uint32_t, Renderable*>> registered;
    // The order of the list counts in the comparison: the previous details come first, one
    // priority below the current ones.
    for (const auto& renderable : render->getRenderables()) {
        registered.emplace_back(renderable->priority, renderable.get());
    }
    EXPECT_EQ(registered, (std::vector<std::pair<std::uint32_t, Renderable*>>{{199, layer->getPrevious().get()},
                                                                               {200, layer->getCurrent().get()}}));
    layer->removeFromRenderSystem();
    EXPECT_TRUE(render->getRenderables().empty());

    // Without a render system nothing is registered, and nothing fails.
    BackLayer alone(LayerType::BG1, REALM, nullptr);
    alone.addToRenderSystem(300);
    alone.removeFromRenderSystem();
}

}  // namespace
