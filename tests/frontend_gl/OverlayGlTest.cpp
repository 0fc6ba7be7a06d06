/*
 * Checks what the overlay draws at the cursor by rendering it into an offscreen texture and
 * counting pixels of exact colours. The fixture puts the mouse at a known point of a real window,
 * and each test sets what the player has grabbed, draws, and compares positions measured from that
 * point. The overlay, the player and the texture are shared by the fixture's helpers, so a change
 * to the grabbed item shows in the next draw.
 */
#include <gtest/gtest.h>

#include <optional>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Window/Mouse.hpp>

#include "support/LogCapture.h"
#include "support/ScopedGame.h"
#include "support/TempFolder.h"
#include "support/XWindow.h"
#include "vd/characters/Player.h"
#include "vd/characters/Skill.h"
#include "vd/characters/Talent.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/frontend/Overlay.h"
#include "vd/items/Item.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderSystem.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace {

// A render component whose icon the test names.
class IconRender : public vd::RenderComponent {
public:
    explicit IconRender(std::string icon) : m_icon(std::move(icon)) {}
    std::string getIconPath() const override { return m_icon; }

private:
    std::string m_icon;
};

// Pixels are compared for exact equality, so the icon is one flat fill: an unscaled, unblended
// icon gives 16 x 16 = 256 matches.
const sf::Color ICON(250, 0, 0);
const sf::Color OUTLINE(34, 34, 34);

// A windowed game with the mouse at a known place in its window, an overlay registered with
// its render system, and a run folder holding the icons and the quantity font.
class OverlayGlTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vd::test::holdDisplay());
        vd::NetworkManager::setStandalone(false);
        swap.emplace();
        game = swap->get();
        window = game->getRenderSystem()->getWindow();
        ASSERT_TRUE(window);
        // From here on the relative paths lead into the test's own folder, so the folder must
        // exist before the font and the icon are written.
        folder.emplace();
        fs::create_directories("mods/core/ui/fonts");
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "mods/core/ui/fonts/Ubuntu-B.ttf");
        sf::Image icon;
        icon.create(16, 16, ICON);
        icon.saveToFile(iconPath());

        player = boost::make_shared<vd::Player>();
        overlay = boost::make_shared<vd::Overlay>(game, player);
        game->getRenderSystem()->addRenderable(overlay, 10100);
        overlay->handleResize(window->getSize().x, window->getSize().y);
        // The texture has the window's size and is drawn with the overlay's view, so a mouse
        // position in the window is the same pixel in the picture.
        ASSERT_TRUE(target.create(window->getSize().x, window->getSize().y));

        sf::Mouse::setPosition(sf::Vector2i(100, 80), *window);
        mouse = game->getMousePosition();
    }
    // Also runs when an assertion ended the set-up early, hence the check for a window. The
    // standalone flag is static and outlives the test, so it is set again here.
    void TearDown() override
    {
        folder.reset();
        if (window) {
            window->close();
        }
        vd::NetworkManager::setStandalone(true);
        swap.reset();
    }

    // The texture cache keeps a path for the process: each test draws its own file.
    static std::string iconPath()
    {
        return std::string("icon-") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
    }

    // Puts a stack into the player's grabbed slot, replacing what was there. The icon is found
    // through the entity's render component, and the file itself is not checked, so a test may
    // delete it first.
    void holdItem(std::uint32_t quantity)
    {
        auto content = boost::make_shared<vd::Content>(7, "core", "mods/core/dirt.ce");
        auto entity = boost::make_shared<vd::Entity>("dirt", 3, content);
        entity->addRender(boost::make_shared<IconRender>(iconPath()));
        player->grabbed.item = vd::ToolItem(vd::Item(entity, content, quantity));
    }

    // The texture is a member of the fixture, so the shared pointer gets a deleter that does
    // nothing; a normal one would delete memory it does not own. The texture must be displayed
    // before its pixels are copied.
    sf::Image draw()
    {
        target.clear(sf::Color::Black);
        target.setView(overlay->getView());
        overlay->render(boost::shared_ptr<sf::RenderTarget>(&target, [](sf::RenderTarget*) {}));
        target.display();
        return target.getTexture().copyToImage();
    }

    // Pixels of the colour inside [left, right) x [top, bottom).
    static int count(const sf::Image& image, sf::Color color, int left, int top, int right, int bottom)
    {
        int found = 0;
        // The rectangle is cut to the picture, as reading a pixel outside it is undefined in SFML.
        for (int x = std::max(left, 0); x < std::min<int>(right, image.getSize().x); ++x) {
            for (int y = std::max(top, 0); y < std::min<int>(bottom, image.getSize().y); ++y) {
                found += image.getPixel(x, y) == color ? 1 : 0;
            }
        }
        return found;
    }

    static int everywhere(const sf::Image& image, sf::Color color)
    {
        return count(image, color, 0, 0, image.getSize().x, image.getSize().y);
    }

    std::optional<vd::test::ScopedGame> swap;
    boost::shared_ptr<vd::GameManager> game;
    boost::shared_ptr<sf::RenderWindow> window;
    std::optional<vd::test::TempFolder> folder;
    boost::shared_ptr<vd::Player> player;
    boost::shared_ptr<vd::Overlay> overlay;
    sf::RenderTexture target;
    vd::PixelVector mouse;
};

}  // namespace

TEST_F(OverlayGlTest, NothingHeldDrawsNothing)
{
    sf::Image image = draw();
    // Every pixel must still have the clear colour, so a single drawn pixel of another colour
    // fails the test.
    EXPECT_EQ(everywhere(image, sf::Color::Black), static_cast<int>(image.getSize().x * image.getSize().y));
}

TEST_F(OverlayGlTest, AHeldStackShowsItsIconAndItsQuantityBesideTheCursor)
{
    // The numbers below hold only for this cursor: the icon starts at 100 + 11 = 111 and 80 + 11 =
    // 91.
    ASSERT_EQ(mouse, vd::PixelVector(100, 80));
    holdItem(12);
    sf::Image image = draw();

    // The icon's 16 x 16 pixels start 11 pixels right of and below the cursor.
    EXPECT_EQ(count(image, ICON, 111, 91, 127, 107), 256);
    EXPECT_EQ(image.getPixel(110, 91), sf::Color::Black);
    EXPECT_EQ(image.getPixel(111, 90), sf::Color::Black);
    // The outlined number lies from 28 and 26 pixels on, over the icon's lower right corner.
    const int outline = everywhere(image, OUTLINE);
    // Without this check, a number that was not drawn would pass the next comparison as 0 == 0.
    // That comparison then shows that no outline pixel lies outside the rectangle.
    EXPECT_GT(outline, 0);
    EXPECT_EQ(count(image, OUTLINE, 127, 100, 160, 130), outline);
    EXPECT_GT(count(image, sf::Color::White, 128, 100, 160, 130), 0);
}

TEST_F(OverlayGlTest, AnEmptyStackAndASkillShowNoNumber)
{
    // A quantity of zero hides only the number; the icon is still drawn in full.
    holdItem(0);
    sf::Image image = draw();
    EXPECT_EQ(count(image, ICON, 111, 91, 127, 107), 256);
    EXPECT_EQ(everywhere(image, OUTLINE), 0);

    vd::SkillDefinition skillDefinition("dig", vd::SkillType::Active, "", bp::list());
    skillDefinition.icon = iconPath();
    vd::TalentDefinition talentDefinition("mining", "", bp::list());
    // The skill takes the place of the empty stack in the same slot, so the second picture shows
    // the skill's icon at the same offset.
    player->grabbed.item =
        vd::ToolItem(boost::make_shared<vd::Talent>(talentDefinition), boost::make_shared<vd::Skill>(skillDefinition));
    ASSERT_TRUE(player->grabbed.item.isSkill());
    image = draw();
    EXPECT_EQ(count(image, ICON, 111, 91, 127, 107), 256);
    EXPECT_EQ(everywhere(image, OUTLINE), 0);
}

TEST_F(OverlayGlTest, AMissingIconIsReportedOnceAndTheNumberStillShows)
{
    vd::test::LogCapture log;
    // The set-up wrote this file, so it has to go before the first draw tries to load it.
    fs::remove(iconPath());
    holdItem(3);
    draw();
    // The second draw meets the same missing file, and the log must still hold one message.
    sf::Image image = draw();
    EXPECT_EQ(log.find("Failed to draw the grabbed item's icon").size(), 1u);
    EXPECT_EQ(count(image, ICON, 0, 0, image.getSize().x, image.getSize().y), 0);
    EXPECT_GT(everywhere(image, OUTLINE), 0);
}

TEST_F(OverlayGlTest, ResizingCentresTheViewOnTheWindow)
{
    overlay->handleResize(640, 480);
    EXPECT_EQ(overlay->getView().getCenter(), sf::Vector2f(320, 240));
    // The same overlay is now resized through its Python binding; the centre is half of each side,
    // 1024 / 2 = 512 and 600 / 2 = 300.
    bp::object script(overlay);
    script.attr("handleResize")(1024, 600);
    EXPECT_EQ(overlay->getView().getCenter(), sf::Vector2f(512, 300));
}
