/*
 * Builds the engine's managers and systems, wires them to each other and stores them in the game
 * manager, which is given this code as its Assembly. startGame installs the assembly before it
 * initialises the game manager. assemble makes the managers in dependency order, and
 * registerSubsystems, which needs the render and animation systems already set, adds the entity
 * systems and component factories. The network manager is kept from one assemble to the next, so
 * handlers put on its reset event are also listed in the game manager; that list is how they are
 * withdrawn before a new set is added, or on release.
 */
#include "vd/game/Assembly.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Window/Mouse.hpp>

#include "vd/audio/AudioManager.h"
#include "vd/characters/EffectsSystem.h"
#include "vd/characters/MonsterSystem.h"
#include "vd/characters/NpcSystem.h"
#include "vd/characters/Player.h"
#include "vd/characters/PlayerStateComponent.h"
#include "vd/characters/StatsComponent.h"
#include "vd/characters/TalentsComponent.h"
#include "vd/core/Assembly.h"
#include "vd/core/GameManager.h"
#include "vd/core/Role.h"
#include "vd/core/SceneManager.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/GuiManager.h"
#include "vd/items/BagComponent.h"
#include "vd/items/DroppedHandler.h"
#include "vd/items/DroppedSystem.h"
#include "vd/items/EquipmentSystem.h"
#include "vd/items/GearComponent.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/ItemComponent.h"
#include "vd/items/SurfaceComponent.h"
#include "vd/items/ToolComponent.h"
#include "vd/items/ToolbarComponent.h"
#include "vd/items/WeaponComponent.h"
#include "vd/network/Connection.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/physics/PhysicsParticle.h"
#include "vd/physics/PhysicsSystem.h"
#include "vd/physics/PlacementSystem.h"
#include "vd/render/AnimationSystem.h"
#include "vd/render/ParticleEmitter.h"
#include "vd/render/ParticleSystem.h"
#include "vd/render/RenderSystem.h"
#include "vd/render/TextureCache.h"
#include "vd/terrain/TileSystem.h"
#include "vd/world/CraftSystem.h"
#include "vd/world/Realm.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"
// Bodies, customizations and reserves.
#include "vd/characters/BodySystem.h"
#include "vd/characters/CustomizationSystem.h"
#include "vd/characters/ReservesComponent.h"
// Lighting.
#include "vd/physics/LightHandler.h"
#include "vd/physics/LightSystem.h"
// Plants.
#include "vd/generation/OrganicSystem.h"

namespace bp = boost::python;

namespace vd {

namespace {

// The network manager outlives a reinitialisation; an old system's listener must not keep
// it alive and be called along with the new one.
void listenToReset(GameManager& game, bp::object listener)
{
    game.getNetworkManager()->getOnReset().listen(listener);
    // The list keeps the very object that was given to the event, because withdrawListeners hands
    // it back to remove.
    game.getAssemblyListeners().push_back(listener);
}

// The network manager may outlive the game manager, and its reset event would keep the
// systems listening to it, which hold the network manager in turn.
void withdrawListeners(GameManager& game)
{
    std::shared_ptr<NetworkManager> network = game.getNetworkManager();
    try {
        for (const bp::object& listener : game.getAssemblyListeners()) {
            // With no network manager there is nothing to remove from, but the list is still
            // emptied below.
            if (network) {
                network->getOnReset().remove(listener);
            }
        }
    } catch (const bp::error_already_set&) {
        // The script error is taken here, so assemble and release carry on and the list is cleared
        // in this case too.
        logPythonError("Failed to withdraw the network reset listeners");
    }
    // Each entry is a bound method that holds its system, so clearing drops those references as
    // well. It also makes a second call do nothing.
    game.getAssemblyListeners().clear();
}

// Holds no state of its own: what it makes or tears down lives in the game manager passed to each
// call, so one instance serves the whole process.
class EngineAssembly : public Assembly {
public:
    void make(GameManager& game) override { assemble(game); }

    void registerSubsystems(GameManager& game) override
    {
        // This must be the instance that assemble stored, not a new one. The main loop updates the
        // render and animation systems apart from the others and skips them among the registered
        // subsystems by comparing pointers.
        game.registerSubsystem(game.getRenderSystem(), "render", std::vector<std::string>{"render", "modularRender"});
        game.registerSubsystem(game.getAnimationSystem(), "animation", "animation");
        // Every registration builds the tile kinds anew, so each gets a new registry.
        game.registerSubsystem(boost::make_shared<TileSystem>(), "tile", "tile");
        game.registerSubsystem(boost::make_shared<EffectsSystem>(), "effects", "effects");
        // shared_from_this needs the game manager to be owned by a shared pointer already, as
        // startGame arranges.
        game.registerSubsystem(boost::make_shared<NpcSystem>(game.shared_from_this()), "npc", "npc");
        game.registerSubsystem(boost::make_shared<MonsterSystem>(game.shared_from_this()), "monster", "monster");
        // Components are registered as factories rather than instances: the function is called
        // with the entity and its definition when a component has to be built.
        game.registerComponent("playerState", &PlayerStateComponent::create);
        game.registerComponent("stats", &StatsComponent::create);
        game.registerComponent("talents", &TalentsComponent::create);
        game.registerComponent("item", &ItemComponent::create);
        game.registerComponent("bag", &BagComponent::create);
        game.registerComponent("inventory", &InventoryComponent::create);
        // crafting
        game.registerSubsystem(boost::make_shared<CraftSystem>(), "craft", "craft");
        game.registerComponent("surface", &SurfaceComponent::create);
        // Bodies.
        game.registerSubsystem(boost::make_shared<PhysicsSystem>([](const Entity& entity) {
            // The realm is read at each call, so the answer follows an entity from one realm to
            // another. An entity outside any realm gets a null handler.
            boost::shared_ptr<Realm> realm = entity.realm();
            return realm ? realm->getPhysics() : boost::shared_ptr<PhysicsHandler>();
        }),
                               "physics", "physics");
        // Equipment and dropped items.
        game.registerSubsystem(boost::make_shared<EquipmentSystem>(game.shared_from_this()), "equipment", "equipment");
        game.registerSubsystem(boost::make_shared<DroppedSystem>(), "dropped", "dropped");
        // Bodies, customizations and reserves.
        game.registerSubsystem(boost::make_shared<BodySystem>(), "body", "body");
        game.registerSubsystem(boost::make_shared<CustomizationSystem>(), "customization", "customization");
        game.registerComponent("reserves", &ReservesComponent::create);
        // Placement.
        game.registerSubsystem(boost::make_shared<PlacementSystem>(), "placement", "placement");
        // Toolbar, tools, weapons and gear.
        game.registerComponent("toolbar", [](boost::shared_ptr<Entity> entity, const std::string&,
                                             boost::python::object definition) {
            // Built while a player's entity is made, so the newest player is its owner.
            boost::shared_ptr<World> world = World::get();
            // The factory's second argument is dropped and the owner is put in its place. Without
            // a world the owner is a null player.
            return ToolbarComponent::create(entity, definition,
                                            world ? world->getNewestPlayer() : boost::shared_ptr<Player>());
        });
        game.registerComponent("tool", &ToolComponent::create);
        game.registerComponent("weapon", &WeaponComponent::create);
        game.registerComponent("gear", [](boost::shared_ptr<Entity> entity, const std::string&,
                                          boost::python::object definition) {
            // Built while a player's entity is made, so the newest player is its owner.
            boost::shared_ptr<World> world = World::get();
            // The world is fetched inside the factory, when the gear is built, so a world made
            // after this registration is still found.
            return GearComponent::create(entity, definition,
                                         world ? world->getNewestPlayer() : boost::shared_ptr<Player>());
        });
        // Lighting: one system serves lights and hulls.
        game.registerSubsystem(boost::make_shared<LightSystem>([](const Entity& entity) {
            // Same rule as for physics: lighting belongs to the entity's current realm, and no
            // realm gives a null handler.
            boost::shared_ptr<Realm> realm = entity.realm();
            return realm ? realm->getLighting() : boost::shared_ptr<LightHandler>();
        }),
                               "light", std::vector<std::string>{"hull", "light"});
        // Plants.
        game.registerSubsystem(boost::make_shared<OrganicSystem>(game.shared_from_this()), "organic", "organic");
        // The GUI's resize listener was added once by the assembly, with the render system
        // itself; adding it per registration would call it once more after every one.
    }

    // The order matters: the world state is reset while the GUI and network managers are still in
    // place, then the GUI goes, then the connections.
    void shutdown(GameManager& game) override
    {
        if (boost::shared_ptr<StateManager> state = game.getStateManager()) {
            state->reset(game.shared_from_this());
        }
        // Mirrors assemble, which initialises the GUI only when the process is not standalone.
        // Clearing the pointer makes a repeated shutdown skip this step.
        if (!role::isStandalone() && game.getGuiManager()) {
            game.getGuiManager()->shutdown();
            game.setGuiManager(nullptr);
        }
        resetConnections(game);
        // A guest's goodbye goes on over its next frames, and there are none after this.
        Connection::finishLeaving();
    }

    // The network manager is reset but stays set in the game manager, so a later assemble finds it
    // and does not make another.
    void resetConnections(GameManager& game) override
    {
        if (std::shared_ptr<NetworkManager> network = game.getNetworkManager()) {
            network->reset();
        }
    }

    void cleanCaches() override { TextureCache::instance()->clean(); }

    void release(GameManager& game) override { withdrawListeners(game); }

    // The position is in pixels relative to the window's content area, not the desktop: with that
    // area's corner at (100, 50) and the pointer at (130, 90), the result is (30, 40). With no
    // render system or no window it is a default PixelVector.
    PixelVector getMousePosition(const GameManager& game) const override
    {
        boost::shared_ptr<RenderSystem> render = game.getRenderSystem();
        boost::shared_ptr<sf::RenderWindow> window = render ? render->getWindow() : nullptr;
        return window ? PixelVector(sf::Mouse::getPosition(*window)) : PixelVector();
    }

    // Answers for the game, not for the GUI, so it is the reverse of the focused view's own
    // answer. No GUI manager, no focused view, or a focused view without input focus gives true; a
    // focused view that has input focus gives false.
    bool hasInputFocus(const GameManager& game) const override
    {
        boost::shared_ptr<GuiManager> gui = game.getGuiManager();
        boost::shared_ptr<View> focused = gui ? gui->getFocused() : boost::shared_ptr<View>();
        return !focused || !focused->hasInputFocus();
    }
};

}  // namespace

void assemble(GameManager& game)
{
    boost::shared_ptr<GameManager> self = game.shared_from_this();
    // The first call makes the network manager; a reinitialisation finds it set and keeps it.
    if (!game.getNetworkManager()) {
        game.setNetworkManager(std::make_shared<NetworkManager>());
    }
    std::shared_ptr<NetworkManager> network = game.getNetworkManager();
    // Has to come before the first listenToReset below, since old and new listeners share one list
    // and a later call would withdraw the new ones too.
    withdrawListeners(game);

    const bool standalone = role::isStandalone();
    auto render = boost::make_shared<RenderSystem>(!standalone);
    game.setRenderSystem(render);

    auto gui = boost::make_shared<GuiManager>();
    game.setGuiManager(gui);
    if (!standalone) {
        gui->initialize();
        // Not recorded for withdrawal, unlike the network listeners: the render system is new in
        // each call, so the old listener stays behind on the old one.
        render->getOnResize().listen(bp::object(gui).attr("handleResize"));
    }

    // This hook is static and outlasts the call, so it captures nothing and looks up the current
    // world each time. No world, or a world without a realm, gives an empty optional.
    ParticleEmitter::setLocalRealm([]() -> std::optional<std::uint32_t> {
        boost::shared_ptr<World> world = World::get();
        boost::shared_ptr<Realm> realm = world ? world->getRealm() : nullptr;
        return realm ? std::optional<std::uint32_t>(realm->uid) : std::nullopt;
    });
    // Physics particles collide in a realm of the current world.
    PhysicsParticleEmitter::setFindHandler([](std::uint32_t uid) -> boost::shared_ptr<PhysicsHandler> {
        boost::shared_ptr<World> world = World::get();
        return world ? world->getRealmMap().get(uid)->getPhysics() : nullptr;
    });
    ParticleSystem::setEmitterKind(EMITTER_PHYSICS, [] { return boost::make_shared<PhysicsParticleEmitter>(); });
    // Needs both the network manager and the render system, so it comes after them.
    auto particles = boost::make_shared<ParticleSystem>(network, render);
    game.setParticleSystem(particles);
    listenToReset(game, bp::object(particles).attr("handleNetworkReset"));

    game.setAnimationSystem(boost::make_shared<AnimationSystem>());
    game.setSceneManager(boost::make_shared<SceneManager>(self));
    game.setBasicSystem(boost::make_shared<BasicSystem>());

    auto audio = boost::make_shared<AudioManager>(network);
    game.setAudioManager(audio);
    // The handler is looked up by its Python name at run time, so renaming it in the binding fails
    // here and not at compile time.
    listenToReset(game, bp::object(audio).attr("_handleNetworkReset"));
    // Dropped items: collecting plays locally; weak, since the hook outlives any game.
    DroppedHandler::setSoundPlayer([weak = boost::weak_ptr<AudioManager>(audio)](const std::string& path,
                                                                               std::uint32_t volume) {
        // Once the audio manager is gone the lock fails and the sound is skipped. A later assemble
        // replaces the hook with one for the new manager.
        if (boost::shared_ptr<AudioManager> audio = weak.lock()) {
            audio->play(path, volume, false);
        }
    });

    game.setEntityManager(boost::make_shared<EntityManager>(game.getContentStash(), network));
    game.setStateManager(boost::make_shared<StateManager>(self));
}

void startLogging()
{
    Log::initialize();
}

void startGame()
{
    // Set on the class before any game manager exists, so that it is in place when initialize
    // runs.
    GameManager::setAssembly(std::make_shared<EngineAssembly>());
    // The singleton keeps the manager alive once initialised.
    boost::make_shared<GameManager>()->initialize();
}

}  // namespace vd
