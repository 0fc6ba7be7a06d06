#include <gtest/gtest.h>

#include <optional>

#include <boost/make_shared.hpp>
#include <SFML/Graphics/RenderWindow.hpp>

#include "support/ScopedGame.h"
#include "vd/core/GameManager.h"
#include "vd/frontend/GuiManager.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderSystem.h"

using vd::GameManager;

namespace {

// A manager of a process with a window; the module's own manager is restored after.
class WindowedGame : public testing::Test {
protected:
    void SetUp() override
    {
        vd::NetworkManager::setStandalone(false);
        swap.emplace();
        game = swap->get();
    }
    void TearDown() override
    {
        if (auto window = game->getRenderSystem()->getWindow()) {
            window->close();
        }
        vd::NetworkManager::setStandalone(true);
        swap.reset();
    }

    std::optional<vd::test::ScopedGame> swap;
    boost::shared_ptr<GameManager> game;
};

}  // namespace

TEST_F(WindowedGame, WindowAndGuiExist)
{
    auto window = game->getRenderSystem()->getWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isOpen());
    EXPECT_EQ(window->getSize().x % 2, 0u);
    EXPECT_EQ(window->getSize().y % 2, 0u);
    EXPECT_TRUE(game->getGuiManager()->isInitialized());
}

TEST_F(WindowedGame, GuiFollowsResizesOnceHoweverOftenTheCoreIsRegistered)
{
    vd::RenderSystem& render = *game->getRenderSystem();
    game->registerCoreSubsystems();
    game->registerCoreSubsystems();
    EXPECT_EQ(render.getOnResize().size(), 1u);

    render.getWindow()->setSize(sf::Vector2u(641, 480));
    render.handleWindowResize();
    sf::Vector2u size = render.getWindow()->getSize();
    EXPECT_EQ(game->getGuiManager()->getViewCenter(), sf::Vector2f(size.x * 0.5f, size.y * 0.5f));
}
