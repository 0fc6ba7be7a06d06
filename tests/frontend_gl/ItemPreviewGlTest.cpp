#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <boost/filesystem.hpp>

#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/RenderWindow.hpp>

#include "frontend/ItemActionsFixture.h"
#include "support/ScopedGame.h"
#include "support/XWindow.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderSystem.h"

using namespace vd;
using namespace vd::test;

namespace {

namespace fs = boost::filesystem;

// The program's run folder, whose "mods" leads to the real packages; taken before any test
// makes a folder of its own the working folder.
const fs::path RUN_FOLDER = fs::current_path();

// The played world of the item action tests in a game with a window, so the items have
// their pictures; the scene draws into a texture of 64 x 64 pixels centred on one tile.
class ItemPreviewGlTest : public ItemActionsFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(holdDisplay());
        // The window and the realm's layers read the core package's shaders and images;
        // the core package itself stays out of the fixture's packages.
        for (const char* folder : {"shader", "environment", "ui"}) {
            fs::create_directories("mods/core");
            fs::create_directory_symlink(fs::canonical(RUN_FOLDER / "mods" / "core" / folder),
                                         fs::path("mods/core") / folder);
        }
        NetworkManager::setStandalone(false);
        swap.emplace();
        ASSERT_TRUE(swap->get()->getRenderSystem()->getWindow());
        ItemActionsFixture::SetUp();
        ASSERT_TRUE(target.create(64, 64));
    }

    void TearDown() override
    {
        if (!swap) {
            return;
        }
        if (game) {
            ItemActionsFixture::TearDown();
        }
        if (auto window = swap->get()->getRenderSystem()->getWindow()) {
            window->close();
        }
        NetworkManager::setStandalone(true);
        swap.reset();
    }

    sf::Image draw(Vector centre)
    {
        target.clear(sf::Color::Black);
        target.setView(sf::View(sf::Vector2f(centre.x, centre.y), sf::Vector2f(64, 64)));
        gameplay().render(boost::shared_ptr<sf::RenderTarget>(&target, [](sf::RenderTarget*) {}));
        target.display();
        return target.getTexture().copyToImage();
    }

    std::optional<ScopedGame> swap;
    sf::RenderTexture target;
};

bool near(sf::Color found, sf::Color wanted)
{
    return std::abs(found.r - wanted.r) <= 2 && std::abs(found.g - wanted.g) <= 2 && std::abs(found.b - wanted.b) <= 2;
}

}  // namespace

TEST_F(ItemPreviewGlTest, TheTilePreviewIsDrawnSeeThroughOnTheTileUnderTheCursor)
{
    // The cursor at a tile's lower right; the preview covers the whole tile.
    const Vector cursor(22 * TILE + 14, 39 * TILE + 13);
    play(cursor);
    frames(1);
    ASSERT_EQ(gameplay().getPreviewEntity(), mud);

    const sf::Image image = draw(tileCentre(22, 39));
    // The picture (90, 60, 30) at alpha 150 over black.
    const sf::Color seeThrough(53, 35, 18);
    for (const auto& [x, y] : {std::pair{24, 24}, std::pair{39, 24}, std::pair{24, 39}, std::pair{39, 39}}) {
        EXPECT_TRUE(near(image.getPixel(x, y), seeThrough))
            << x << "," << y << ": " << int(image.getPixel(x, y).r) << " " << int(image.getPixel(x, y).g) << " "
            << int(image.getPixel(x, y).b);
    }
    for (const auto& [x, y] : {std::pair{23, 24}, std::pair{40, 24}, std::pair{24, 23}, std::pair{24, 40}}) {
        EXPECT_EQ(image.getPixel(x, y), sf::Color::Black) << x << "," << y;
    }

    // Nothing to preview in the next frame: nothing drawn.
    hold(Item(pick, 1));
    frames(1);
    const sf::Image empty = draw(tileCentre(22, 39));
    EXPECT_EQ(empty.getPixel(32, 32), sf::Color::Black);
}
