/*
 * Checks how the scene manager switches between scenes made by registered factories. The fixture's
 * factories produce scenes that write each operation, tagged with name and serial number, into one
 * shared journal; tests trigger transitions and compare the journal with the expected sequence.
 * Because take() empties the journal, each comparison covers only what happened since the previous
 * one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <SFML/Window/Event.hpp>

#include "support/LogCapture.h"
#include "util/KeyError.h"
#include "vd/core/GameManager.h"
#include "vd/core/SceneManager.h"

using vd::Scene;
using vd::SceneManager;

namespace {

using Journal = std::vector<std::string>;

// Writes "<name>#<serial> <operation>" for every operation.
class RecordingScene : public Scene {
public:
    // The serial tells apart two scenes of the same name, as in "Menu#1" and "Menu#2".
    RecordingScene(const std::string& name, boost::shared_ptr<vd::GameManager> game, Journal& journal, int serial)
        : Scene(name, std::move(game)), m_journal(journal), m_tag(name + "#" + std::to_string(serial))
    {
        m_journal.push_back(m_tag + " made");
    }
    void create() override { m_journal.push_back(m_tag + " create"); }
    void update(std::uint32_t frameTime) override { m_journal.push_back(m_tag + " update " + std::to_string(frameTime)); }
    void handleEvent(const sf::Event& event) override
    {
        m_journal.push_back(m_tag + " event " + std::to_string(event.type));
    }
    void show() override
    {
        // The base call keeps the shown flag up to date, which isShown() reports; hide() does the
        // same.
        Scene::show();
        m_journal.push_back(m_tag + " show");
    }
    void hide() override
    {
        Scene::hide();
        m_journal.push_back(m_tag + " hide");
    }

private:
    // A reference to the fixture's journal, so entries of different scenes fall into one common
    // order.
    Journal& m_journal;
    std::string m_tag;
};

class SceneManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        game = boost::make_shared<vd::GameManager>();
        scenes = boost::make_shared<SceneManager>(game);
        scenes->registerScene(vd::States::MENU, factory());
        scenes->registerScene(vd::States::GAMEPLAY, factory());
    }

    // The serial is shared by all factories made here and rises with each scene: Menu first and
    // Gameplay second give "Menu#1" and "Gameplay#2".
    vd::SceneFactory factory()
    {
        return [this](const std::string& name, boost::shared_ptr<vd::GameManager> owner) {
            EXPECT_EQ(owner, game);
            return boost::make_shared<RecordingScene>(name, owner, journal, ++serial);
        };
    }

    // Swapping with an empty vector hands out the entries and clears the journal in one step.
    Journal take()
    {
        Journal taken;
        taken.swap(journal);
        return taken;
    }

    boost::shared_ptr<vd::GameManager> game;
    boost::shared_ptr<SceneManager> scenes;
    Journal journal;
    int serial = 0;
};

sf::Event eventOf(sf::Event::EventType type)
{
    // Value-initialised, so the event's other data is zero and not indeterminate.
    sf::Event event{};
    event.type = type;
    return event;
}

}  // namespace

TEST_F(SceneManagerTest, NothingIsActiveBeforeTheFirstTransition)
{
    scenes->update(16);
    scenes->handleEvent(eventOf(sf::Event::Resized));
    EXPECT_FALSE(scenes->getActive());
    EXPECT_TRUE(journal.empty());
}

TEST_F(SceneManagerTest, TransitionsHideMakeCreateAndShowInOrder)
{
    vd::test::LogCapture log;
    scenes->transition("Menu");
    EXPECT_EQ(take(), (Journal{"Menu#1 made", "Menu#1 create", "Menu#1 show"}));
    EXPECT_EQ(log.find("Creating Scene: Menu").size(), 1u);
    // Keeps the first scene alive past the next transition so that its shown flag can still be
    // read.
    auto menu = scenes->getActive();

    scenes->transition("Gameplay");
    EXPECT_EQ(take(), (Journal{"Menu#1 hide", "Gameplay#2 made", "Gameplay#2 create", "Gameplay#2 show"}));
    EXPECT_FALSE(menu->isShown());

    // Only the active scene hears of frames and events.
    scenes->update(16);
    scenes->handleEvent(eventOf(sf::Event::LostFocus));
    EXPECT_EQ(take(), (Journal{"Gameplay#2 update 16", "Gameplay#2 event " + std::to_string(sf::Event::LostFocus)}));
}

TEST_F(SceneManagerTest, TransitionToTheActiveNameMakesAFreshScene)
{
    scenes->transition("Menu");
    // A weak pointer does not prolong the scene's life; its expiry proves that the manager dropped
    // the old scene.
    boost::weak_ptr<Scene> old = scenes->getActive();
    take();
    scenes->transition("Menu");
    EXPECT_EQ(take(), (Journal{"Menu#1 hide", "Menu#2 made", "Menu#2 create", "Menu#2 show"}));
    EXPECT_TRUE(old.expired());
}

TEST_F(SceneManagerTest, NameWithoutFactoryLeavesTheActiveSceneAlone)
{
    scenes->transition("Menu");
    auto menu = scenes->getActive();
    take();
    // The missing factory has to be noticed before the active scene is hidden: the journal stays
    // empty, and name, scene and shown flag are unchanged.
    EXPECT_THROW(scenes->transition(vd::States::LOGO), vd::util::KeyError);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(scenes->getActiveName(), "Menu");
    EXPECT_EQ(scenes->getActive(), menu);
    EXPECT_TRUE(menu->isShown());
    EXPECT_FALSE(scenes->hasScene(vd::States::LOGO));
}

TEST_F(SceneManagerTest, LaterFactoryReplacesTheEarlierOne)
{
    // The fixed serial 100 cannot come from the fixture's counter here, so the tag shows which
    // factory ran.
    scenes->registerScene("Menu", [this](const std::string& name, boost::shared_ptr<vd::GameManager> owner) {
        return boost::make_shared<RecordingScene>(name, owner, journal, 100);
    });
    scenes->transition("Menu");
    EXPECT_EQ(take().front(), "Menu#100 made");
}

TEST_F(SceneManagerTest, FactoryThatMakesNothing)
{
    scenes->transition("Menu");
    take();
    scenes->registerScene("Empty", [](const std::string&, boost::shared_ptr<vd::GameManager>) {
        return boost::shared_ptr<Scene>();
    });
    scenes->transition("Empty");
    // The old scene is hidden before the factory runs, so a null result leaves no active scene,
    // and updates then reach nobody.
    EXPECT_EQ(take(), (Journal{"Menu#1 hide"}));
    EXPECT_FALSE(scenes->getActive());
    scenes->update(1);
    scenes->transition("Menu");
    // No hide entry, since nothing was active. The serial is 2 because the factory for "Empty"
    // does not touch the counter.
    EXPECT_EQ(take(), (Journal{"Menu#2 made", "Menu#2 create", "Menu#2 show"}));
}

TEST_F(SceneManagerTest, ClearDropsScenesButKeepsTheActiveName)
{
    scenes->transition("Menu");
    // Weak, so that the test itself does not keep the scene from being released by clear().
    boost::weak_ptr<Scene> menu = scenes->getActive();
    take();
    scenes->clear();
    EXPECT_TRUE(menu.expired());
    EXPECT_EQ(scenes->getActiveName(), "Menu");
    scenes->update(5);
    EXPECT_TRUE(journal.empty());
}

TEST(Scene, ShownFlag)
{
    // A scene starts out shown, and the flag works without a game.
    Scene scene("Logo", boost::shared_ptr<vd::GameManager>());
    EXPECT_TRUE(scene.isShown());
    scene.hide();
    EXPECT_FALSE(scene.isShown());
    scene.show();
    EXPECT_TRUE(scene.isShown());
}
