/*
 * Exercises the manager that owns the engine's systems: how it is published to scripts, which
 * systems it creates and registers, how they are looked up and replaced, and whether everything is
 * freed when a game ends. Each test runs on a game of its own, swapped in by ScopedGame.
 * Subsystems are reached by name through the manager and by component key through the entity
 * manager, so many tests check both tables after one call. Lifetime tests hold weak pointers and
 * drop the owners one after another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "support/ScopedGame.h"
#include "util/KeyError.h"
#include "vd/audio/AudioManager.h"
#include "vd/core/GameManager.h"
#include "vd/core/Scene.h"
#include "vd/core/SceneManager.h"
#include "vd/core/Subsystem.h"
#include "vd/core/TimerSystem.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/frontend/GuiManager.h"
#include "vd/network/Chat.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/AnimationSystem.h"
#include "vd/render/ParticleSystem.h"
#include "vd/render/RenderSystem.h"
#include "vd/world/StateManager.h"

namespace bp = boost::python;
using vd::GameManager;
using vd::Subsystem;

namespace {

class CountingSubsystem : public Subsystem {
public:
    void clear() override { ++clears; }

    int clears = 0;
};

// Two owners keep the game alive during a test: swap, which also publishes it, and the game
// pointer. A test that wants to see the game freed must reset both.
class GameManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        swap.emplace();
        game = swap->get();
    }
    void TearDown() override
    {
        swap.reset();
    }

    std::optional<vd::test::ScopedGame> swap;
    boost::shared_ptr<GameManager> game;
};

// Names come out in the registry's own order, which is alphabetical, so callers compare them with
// sorted lists.
std::vector<std::string> registryNames(const GameManager& game)
{
    std::vector<std::string> names;
    for (const auto& entry : game.getSubsystems()) {
        names.push_back(entry.first);
    }
    return names;
}

}  // namespace

TEST_F(GameManagerTest, InitializePublishesTheManager)
{
    EXPECT_EQ(GameManager::get(), game);
    bp::object published = bp::import("vardo").attr("game");
    EXPECT_EQ(bp::extract<GameManager*>(published)(), game.get());
    // Scripts must see one and the same Python object, not a second wrapper around the manager,
    // hence the comparison of object pointers.
    EXPECT_TRUE(published.ptr() == GameManager::getScriptObject().ptr());
    EXPECT_TRUE(game->isOnTick());
    EXPECT_TRUE(game->hasFocus());
    EXPECT_FALSE(game->isExitRequested());
    // Every manager exists; nothing is registered until the registration runs.
    EXPECT_TRUE(game->getAudioManager() && game->getEntityManager() && game->getGuiManager() &&
                game->getParticleSystem() && game->getSceneManager() && game->getStateManager() &&
                game->getAnimationSystem() && game->getBasicSystem() && game->getRenderSystem());
    EXPECT_TRUE(game->getSubsystems().empty());
}

TEST_F(GameManagerTest, StandaloneHasNoWindowNoGuiAndNoResizeListener)
{
    ASSERT_TRUE(vd::NetworkManager::isStandalone());
    EXPECT_FALSE(game->getRenderSystem()->getWindow());
    EXPECT_FALSE(game->getGuiManager()->isInitialized());
    game->registerCoreSubsystems();
    EXPECT_EQ(game->getRenderSystem()->getOnResize().size(), 0u);
}

TEST_F(GameManagerTest, ReinitialisingReplacesTheNetworkResetListeners)
{
    // This reference is used again after the second initialize(), so the test relies on the
    // network manager outliving that call.
    vd::Event& onReset = game->getNetworkManager()->getOnReset();
    ASSERT_EQ(onReset.size(), 2u);
    // Holding the old particle system keeps its address in use. Otherwise the new one could be
    // allocated at the same place and the comparison below would fail by chance.
    auto firstParticles = game->getParticleSystem();
    game->initialize();
    ASSERT_EQ(onReset.size(), 2u);
    EXPECT_NE(game->getParticleSystem(), firstParticles);
    // The remaining listeners are the new systems' methods.
    for (const bp::object& listener : onReset.listeners()) {
        bp::object owner = listener.attr("__self__");
        // The listeners belong to different classes, and extracting the wrong type would throw, so
        // check() comes first.
        EXPECT_FALSE(bp::extract<vd::ParticleSystem*>(owner).check() &&
                     bp::extract<vd::ParticleSystem*>(owner)() == firstParticles.get());
    }
}

TEST_F(GameManagerTest, AManagerThatGoesTakesTheSystemsListeningToItsNetwork)
{
    // The weak pointers watch the two systems without keeping them alive, while the network is
    // held on purpose: its listener count is read after the manager has gone.
    boost::weak_ptr<vd::ParticleSystem> particles = game->getParticleSystem();
    boost::weak_ptr<vd::AudioManager> audio = game->getAudioManager();
    std::shared_ptr<vd::NetworkManager> network = game->getNetworkManager();
    boost::weak_ptr<GameManager> dropped = game;
    // As at the end of the program: cleaned up, and no longer the published manager.
    game->cleanup();
    swap.reset();
    game.reset();
    // If the manager were still alive, the checks below would say nothing about what happens when
    // it goes.
    ASSERT_TRUE(dropped.expired());
    EXPECT_EQ(network->getOnReset().size(), 0u);
    EXPECT_TRUE(particles.expired());
    EXPECT_TRUE(audio.expired());
}

TEST_F(GameManagerTest, AGameThatEndsIsFreedWithItsSceneManagerHoweverItEnds)
{
    // Each way a test game or the menu ends one, with nothing cleaned up first.
    const std::vector<std::pair<std::string, void (*)(GameManager&)>> endings{
        {"dropped", [](GameManager&) {}},
        {"reset", [](GameManager& ended) { ended.reset(); }},
        {"reinitialize", [](GameManager& ended) { ended.reinitialize(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        // The first round uses the game from SetUp. Each round ends by dropping both owners, so
        // the later ones have to make a new game.
        if (!swap) {
            swap.emplace();
            game = swap->get();
        }
        game->registerCoreSubsystems();
        // A scene on show holds its game, as the menu does.
        game->getSceneManager()->registerScene(
            "Shown", [](const std::string& scene, boost::shared_ptr<GameManager> owner) {
                return boost::make_shared<vd::Scene>(scene, std::move(owner));
            });
        // This closes a ring: the game owns the scene manager, which owns the active scene, which
        // owns the game. Reference counts alone would never free it, so ending the game has to
        // break the ring.
        game->getSceneManager()->transition("Shown");
        end(*game);
        // The weak pointers are taken after the ending has run, because reinitialize() puts new
        // managers in place. Taken earlier, they would watch the old ones and prove nothing about
        // those that are left.
        boost::weak_ptr<GameManager> dropped = game;
        boost::weak_ptr<vd::SceneManager> scenes = game->getSceneManager();
        boost::weak_ptr<vd::EntityManager> entities = game->getEntityManager();
        // A weak pointer made from an empty one counts as expired too. This makes sure there is a
        // scene manager to be freed.
        ASSERT_FALSE(scenes.expired());
        swap.reset();
        game.reset();
        EXPECT_TRUE(dropped.expired());
        EXPECT_TRUE(scenes.expired());
        EXPECT_TRUE(entities.expired());
    }
}

TEST_F(GameManagerTest, CoreSubsystemsAndTheirComponentKeys)
{
    game->registerCoreSubsystems();
    std::vector<std::string> expected{"animation", "basic", "body", "craft", "customization", "damage", "dropped",
                                      "effects", "equipment", "light", "monster", "npc", "physics", "placement",
                                      "render", "tile", "timer"};
    // Plants.
    expected.push_back("organic");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(registryNames(*game), expected);
    auto entity = game->getEntityManager();
    EXPECT_EQ(entity->getComponentSystem("render"), game->getRenderSystem());
    EXPECT_EQ(entity->getComponentSystem("modularRender"), game->getRenderSystem());
    EXPECT_EQ(entity->getComponentSystem("animation"), game->getAnimationSystem());
    // "basic" is the name of a subsystem, not a component key, so the entity manager knows nothing
    // under it.
    EXPECT_FALSE(entity->getComponentSystem("basic"));
    EXPECT_EQ(game->getSubsystem<vd::RenderSystem>(), game->getRenderSystem());
    EXPECT_TRUE(game->getSubsystem<vd::TimerSystem>());
    // A second registration replaces the timer system and adds nothing.
    auto timer = game->getSubsystem<vd::TimerSystem>();
    game->registerCoreSubsystems();
    // The old timer system is still held here, so a different pointer really means a new object.
    // The unchanged count below shows that the new one took over the same name.
    EXPECT_NE(game->getSubsystem<vd::TimerSystem>(), timer);
    EXPECT_EQ(game->getSubsystems().size(), expected.size());
    // Each registration gets a new tile system serving the key "tile".
    EXPECT_EQ(entity->getComponentSystem("tile"), game->getSubsystem("tile"));
    EXPECT_EQ(entity->getComponentSystem("physics"), game->getSubsystem("physics"));
    // One system serves lights and hulls.
    EXPECT_EQ(entity->getComponentSystem("light"), game->getSubsystem("light"));
    EXPECT_EQ(entity->getComponentSystem("hull"), game->getSubsystem("light"));
}

TEST_F(GameManagerTest, RegisterAndUnregisterSubsystems)
{
    auto entity = game->getEntityManager();
    auto plain = boost::make_shared<CountingSubsystem>();
    auto keyed = boost::make_shared<CountingSubsystem>();
    auto other = boost::make_shared<CountingSubsystem>();
    // An empty key string means no key at all: the subsystem is registered by name, and nothing is
    // filed under "".
    game->registerSubsystem(plain, "plain", "");
    game->registerSubsystem(keyed, "keyed", std::vector<std::string>{"render", "modularRender"});
    game->registerSubsystem(other, "other", "light");
    EXPECT_FALSE(entity->getComponentSystem(""));
    EXPECT_EQ(entity->getComponentSystem("render"), keyed);
    EXPECT_EQ(entity->getComponentSystem("modularRender"), keyed);

    // Unregistering clears the subsystem once and takes away both keys it served, while keys of
    // other subsystems, such as "light", stay.
    game->unregisterSubsystem("keyed");
    EXPECT_EQ(keyed->clears, 1);
    EXPECT_FALSE(game->getSubsystem("keyed"));
    EXPECT_FALSE(entity->getComponentSystem("render"));
    EXPECT_FALSE(entity->getComponentSystem("modularRender"));
    EXPECT_EQ(entity->getComponentSystem("light"), other);

    // An unknown name is ignored, and the two remaining subsystems are still there.
    game->unregisterSubsystem("unknown");
    EXPECT_EQ(registryNames(*game), (std::vector<std::string>{"other", "plain"}));
}

TEST_F(GameManagerTest, LookupsOfUnknownNames)
{
    EXPECT_FALSE(game->getSubsystem("nothing"));
    EXPECT_TRUE(game->getSubsystems().empty());
    // Lookup by type throws where lookup by name returns an empty pointer. Neither may leave an
    // entry behind, which the size check after each confirms.
    EXPECT_THROW(game->getSubsystem<vd::RenderSystem>(), vd::util::KeyError);
    EXPECT_TRUE(game->getSubsystems().empty());

    EXPECT_FALSE(game->hasSystem("input"));
    // Script systems behave differently: asking for an unknown name returns None and also files
    // it, so hasSystem() is true afterwards. A caller that only wants to know must ask hasSystem()
    // first.
    EXPECT_TRUE(game->getSystem("input").is_none());
    EXPECT_TRUE(game->hasSystem("input"));
    game->unregisterSystem("input");
    game->unregisterSystem("input");
    EXPECT_FALSE(game->hasSystem("input"));
}

TEST_F(GameManagerTest, EmptySubsystemIsRefused)
{
    auto kept = boost::make_shared<CountingSubsystem>();
    game->registerSubsystem(kept, "kept", "trigger");
    // The refusal has to come before any change. The name "kept" still leads to the earlier
    // subsystem, and the key "other" was not filed.
    EXPECT_THROW(game->registerSubsystem(boost::shared_ptr<Subsystem>(), "kept", "other"), vd::BasicException);
    EXPECT_EQ(game->getSubsystem("kept"), kept);
    EXPECT_FALSE(game->getEntityManager()->getComponentSystem("other"));
}

TEST_F(GameManagerTest, UninitialisedManagerRefusesComponentKeys)
{
    auto fresh = boost::make_shared<GameManager>();
    auto subsystem = boost::make_shared<CountingSubsystem>();
    // Keys can be filed only after initialize(). The call fails as a whole, so the name is not
    // registered either, while the same subsystem without a key is accepted.
    EXPECT_THROW(fresh->registerSubsystem(subsystem, "s", "key"), vd::BasicException);
    EXPECT_FALSE(fresh->getSubsystem("s"));
    fresh->registerSubsystem(subsystem, "s");
    EXPECT_EQ(fresh->getSubsystem("s"), subsystem);
    EXPECT_THROW(fresh->registerComponent("key", vd::ComponentFactory()), vd::BasicException);
    EXPECT_TRUE(fresh->hasInputFocus());
}

// One call fills two tables: the factory goes to the generic system, and the key leads the entity
// manager to that system.
TEST_F(GameManagerTest, RegisterComponentFilesTheKeyWithTheGenericSystem)
{
    game->registerComponent("trigger", [](boost::shared_ptr<vd::Entity>, const std::string&, bp::object) {
        return boost::shared_ptr<vd::Component>();
    });
    EXPECT_TRUE(game->getBasicSystem()->hasFactory("trigger"));
    EXPECT_EQ(game->getEntityManager()->getComponentSystem("trigger"), game->getBasicSystem());
}

TEST_F(GameManagerTest, NamedEventsComeIntoBeingWhenNamed)
{
    vd::EventComponent& events = *game->getEvents();
    EXPECT_EQ(events.size(), 0u);
    vd::Event& tick = events["tick"];
    // Naming an event a second time returns the same object, and the count stays at 1.
    EXPECT_EQ(&events["tick"], &tick);
    EXPECT_EQ(events.size(), 1u);
    // A script's handle outlives a reset of the registry.
    boost::shared_ptr<vd::Event> held = events.getShared("exit_game");
    held->listen(bp::eval("lambda: None"));
    events.reset();
    EXPECT_EQ(events.size(), 0u);
    EXPECT_EQ(held->size(), 1u);
    // The name now creates a new event without listeners; the old listener stayed with the event
    // that is still held.
    EXPECT_EQ(events["exit_game"].size(), 0u);
}

TEST_F(GameManagerTest, InputFocusWithoutAFocusedView)
{
    EXPECT_TRUE(game->hasInputFocus());
}

TEST_F(GameManagerTest, StateManagerSharesTheStepCounter)
{
    bp::object state = bp::object(game->getStateManager());
    EXPECT_EQ(bp::extract<std::uint32_t>(state.attr("getCurrent")())(), vd::StateManager::getCurrent());
}

TEST_F(GameManagerTest, ChatIsLoggedOnlyOnTheHost)
{
    vd::test::LogCapture log;
    // This goes out before the network is set up as host, so it must leave no record. The count of
    // 1 further down covers only the second message.
    vd::broadcastChat(*game->getNetworkManager(), "quiet");
    EXPECT_TRUE(log.find("Chat: ").empty());

    auto network = game->getNetworkManager();
    network->setupPassthrough();
    vd::broadcastChat(*network, "hello all");
    // The network is reset before the expectations, so a failed assertion cannot leave the test's
    // manager in the host role.
    network->reset();
    auto chat = log.find("Chat: ");
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].message, "Chat: hello all");
    EXPECT_EQ(chat[0].level, log4cplus::INFO_LOG_LEVEL);
    // The particle system and the audio manager take the new connections quietly.
    EXPECT_TRUE(log.find("Error invoking event").empty());
}
