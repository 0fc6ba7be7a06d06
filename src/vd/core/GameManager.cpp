#include "vd/core/GameManager.h"

#include <ctime>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Window/Mouse.hpp>

#include "vd/core/SceneManager.h"
#include "vd/core/ScriptModule.h"
#include "vd/core/StateManager.h"
#include "vd/core/TimerSystem.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/DamageSystem.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/Assert.h"
#include "vd/foundation/FileManager.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/AudioManager.h"
#include "vd/frontend/GuiManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/render/AnimationSystem.h"
#include "vd/render/ParticleSystem.h"
#include "vd/render/RenderSystem.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Never destroyed: the singleton holds script objects, and the process's static
// destructors run after the interpreter has gone.
boost::shared_ptr<GameManager>& singleton()
{
    static auto* game = new boost::shared_ptr<GameManager>();
    return *game;
}

bp::object& singletonObject()
{
    static auto* object = new bp::object();
    return *object;
}

}  // namespace

GameManager::GameManager()
    : m_events(boost::make_shared<EventComponent>(EventDefinition())),
      m_file(std::make_shared<FileManager>()),
      m_content(boost::make_shared<ContentStash>()),
      m_network(std::make_shared<NetworkManager>())
{
}

GameManager::~GameManager()
{
    // The network manager may outlive this manager, and its reset event would keep the
    // systems listening to it, which hold the network manager in turn.
    try {
        for (const bp::object& listener : {m_particlesResetListener, m_audioResetListener}) {
            if (!listener.is_none()) {
                m_network->getOnReset().remove(listener);
            }
        }
    } catch (const bp::error_already_set&) {
        logPythonError("Failed to withdraw the network reset listeners");
    }
}

boost::shared_ptr<GameManager> GameManager::get()
{
    ENGINE_ASSERT(singleton(), "s_game");
    return singleton();
}

bp::object GameManager::getScriptObject()
{
    return singletonObject();
}

void GameManager::initialize()
{
    VD_INFO("Initializing the GameManager and all Subsystems.");
    boost::shared_ptr<GameManager> self = shared_from_this();
    singleton() = self;
    singletonObject() = bp::object(self);
    getScriptModule().attr("game") = singletonObject();

    Random::seed(static_cast<std::uint32_t>(std::time(nullptr)));

    const bool standalone = NetworkManager::isStandalone();
    m_render = boost::make_shared<RenderSystem>(!standalone);

    m_gui = boost::make_shared<GuiManager>();
    if (!standalone) {
        m_gui->initialize();
        m_render->getOnResize().listen(bp::object(m_gui).attr("handleResize"));
    }

    m_particles = boost::make_shared<ParticleSystem>(m_network, m_render);
    replaceResetListener(m_particlesResetListener, bp::object(m_particles).attr("handleNetworkReset"));

    m_animation = boost::make_shared<AnimationSystem>();
    m_scene = boost::make_shared<SceneManager>(self);
    m_basic = boost::make_shared<BasicSystem>();

    m_audio = boost::make_shared<AudioManager>(m_network);
    replaceResetListener(m_audioResetListener, bp::object(m_audio).attr("_handleNetworkReset"));

    m_entity = boost::make_shared<EntityManager>(m_content, m_network);
    m_state = boost::make_shared<StateManager>(self);
}

void GameManager::replaceResetListener(bp::object& current, bp::object replacement)
{
    // The network manager outlives a reinitialisation; the old system's listener must
    // not keep it alive and be called along with the new one.
    if (!current.is_none()) {
        m_network->getOnReset().remove(current);
    }
    current = replacement;
    m_network->getOnReset().listen(current);
}

void GameManager::registerCoreSubsystems()
{
    m_subsystems["basic"] = m_basic;
    m_subsystems["timer"] = boost::make_shared<TimerSystem>();
    m_subsystems["damage"] = boost::make_shared<DamageSystem>();
    registerSubsystem(m_render, "render", std::vector<std::string>{"render", "modularRender"});
    registerSubsystem(m_animation, "animation", "animation");
    // The GUI's resize listener was added once by initialize, with the render system
    // itself; adding it per registration would call it once more after every one.
}

namespace {

void requireSubsystem(const boost::shared_ptr<Subsystem>& subsystem)
{
    if (!subsystem) {
        BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function("GameManager::registerSubsystem"));
    }
}

}  // namespace

void GameManager::registerSubsystem(boost::shared_ptr<Subsystem> subsystem, const std::string& name,
                                    const std::string& component)
{
    std::vector<std::string> components;
    if (!component.empty()) {
        components.push_back(component);
    }
    registerSubsystem(std::move(subsystem), name, components);
}

void GameManager::registerSubsystem(boost::shared_ptr<Subsystem> subsystem, const std::string& name,
                                    const std::vector<std::string>& components)
{
    // An empty entry would be updated by the main loop; refuse it before anything changes.
    requireSubsystem(subsystem);
    if (!components.empty() && !m_entity) {
        BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function("GameManager::registerSubsystem"));
    }
    m_subsystems[name] = subsystem;
    for (const std::string& key : components) {
        m_entity->registerComponentSystem(key, subsystem);
    }
}

void GameManager::unregisterSubsystem(const std::string& name)
{
    auto found = m_subsystems.find(name);
    if (found == m_subsystems.end()) {
        return;
    }
    boost::shared_ptr<Subsystem> subsystem = found->second;
    subsystem->clear();
    if (m_entity) {
        m_entity->unregisterComponentSystem(subsystem);
    }
    // The subsystem's clear may have changed the registry.
    m_subsystems.erase(name);
}

boost::shared_ptr<Subsystem> GameManager::getSubsystem(const std::string& name) const
{
    auto found = m_subsystems.find(name);
    return found == m_subsystems.end() ? boost::shared_ptr<Subsystem>() : found->second;
}

void GameManager::registerSystem(const std::string& name, bp::object system)
{
    m_systems[name] = system;
}

void GameManager::unregisterSystem(const std::string& name)
{
    m_systems.erase(name);
}

bp::object GameManager::getSystem(const std::string& name)
{
    return m_systems[name];
}

bool GameManager::hasSystem(const std::string& name) const
{
    return m_systems.count(name) > 0;
}

void GameManager::registerComponent(const std::string& key, const ComponentFactory& factory)
{
    if (!m_basic || !m_entity) {
        BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function("GameManager::registerComponent"));
    }
    m_basic->registerComponent(key, factory);
    m_entity->registerComponentSystem(key, m_basic);
}

bool GameManager::isOnTick() const
{
    return m_tickCountdown.expired();
}

PixelVector GameManager::getMousePosition() const
{
    boost::shared_ptr<sf::RenderWindow> window = m_render ? m_render->getWindow() : nullptr;
    return window ? PixelVector(sf::Mouse::getPosition(*window)) : PixelVector();
}

namespace {

DataStream chatMessage(const std::string& message)
{
    DataStream stream(static_cast<std::uint8_t>(CHAT_SYSTEM));
    stream.writeString(message);
    return stream;
}

}  // namespace

void GameManager::sendMessage(const NetworkId& peer, const std::string& message)
{
    if (!NetworkManager::isHost()) {
        return;
    }
    DataStream stream = chatMessage(message);
    m_network->getServer()->send(peer, stream, 2, RELIABLE, MEDIUM_PRIORITY);
}

void GameManager::broadcastMessage(const std::string& message)
{
    if (!NetworkManager::isHost()) {
        return;
    }
    VD_INFO("Chat: " << message);
    DataStream stream = chatMessage(message);
    m_network->getServer()->broadcast(stream, 0, RELIABLE, MEDIUM_PRIORITY);
}

bool GameManager::hasInputFocus() const
{
    boost::shared_ptr<View> focused = m_gui ? m_gui->getFocused() : boost::shared_ptr<View>();
    return !focused || !focused->hasInputFocus();
}

}  // namespace vd

namespace vd {

namespace {

bp::object getattrOfGame(bp::object self, const std::string& attr)
{
    GameManager& game = bp::extract<GameManager&>(self);
    if (boost::shared_ptr<Subsystem> subsystem = game.getSubsystem(attr)) {
        return bp::object(subsystem);
    }
    auto system = game.getSystems().find(attr);
    if (system != game.getSystems().end()) {
        return system->second;
    }
    // The usual lookup, for its usual attribute error.
    bp::str name(attr);
    PyObject* found = PyObject_GenericGetAttr(self.ptr(), name.ptr());
    if (!found) {
        bp::throw_error_already_set();
    }
    return bp::object(bp::handle<>(found));
}

bp::object getGame()
{
    GameManager::get();
    return GameManager::getScriptObject();
}

void registerSubsystemWithKeys(GameManager& game, boost::shared_ptr<Subsystem> subsystem, const std::string& name,
                               bp::list components)
{
    std::vector<std::string> keys;
    for (bp::ssize_t index = 0; index < bp::len(components); ++index) {
        keys.push_back(bp::extract<std::string>(components[index]));
    }
    game.registerSubsystem(std::move(subsystem), name, keys);
}

void registerSubsystemWithKey(GameManager& game, boost::shared_ptr<Subsystem> subsystem, const std::string& name,
                              const std::string& component)
{
    game.registerSubsystem(std::move(subsystem), name, component);
}

void registerScriptComponent(GameManager& game, const std::string& key, bp::object factory)
{
    game.registerComponent(key, [factory](boost::shared_ptr<Entity> entity, const std::string& componentKey,
                                          bp::object definition) {
        bp::object component = factory(entity, componentKey, definition);
        return bp::extract<boost::shared_ptr<Component>>(component)();
    });
}

}  // namespace

void exportGameManager()
{
    using GM = GameManager;
    bp::class_<GM, boost::shared_ptr<GM>, boost::noncopyable>("Game", bp::init<>())
        .add_property("audio", &GM::getAudioManager)
        .add_property("entity", &GM::getEntityManager)
        .add_property("events", &GM::getEvents)
        .add_property("file", &GM::getFileManager)
        .add_property("gui", &GM::getGuiManager)
        .add_property("content", &GM::getContentStash)
        .add_property("network", &GM::getNetworkManager)
        .add_property("particles", &GM::getParticleSystem)
        .add_property("scene", &GM::getSceneManager)
        .add_property("state", &GM::getStateManager)
        .add_property("onUpdate", bp::make_function(&GM::getOnUpdate, bp::return_internal_reference<>()))
        .add_property("data", &GM::getData)
        .def("initialize", &GM::initialize)
        .def("reinitialize", &GM::reinitialize)
        .def("cleanup", &GM::cleanup)
        .def("reset", &GM::reset)
        .def("registerCoreSubsystems", &GM::registerCoreSubsystems)
        .def("getSubsystem", static_cast<boost::shared_ptr<Subsystem> (GM::*)(const std::string&) const>(
                                 &GM::getSubsystem),
             (bp::arg("subsystem")))
        .def("registerSubsystem", &registerSubsystemWithKey,
             (bp::arg("subsystem"), bp::arg("subsystemName"), bp::arg("component") = std::string()))
        .def("registerSubsystem", &registerSubsystemWithKeys,
             (bp::arg("subsystem"), bp::arg("subsystemName"), bp::arg("components")))
        .def("unregisterSubsystem", &GM::unregisterSubsystem, (bp::arg("subsystemName")))
        .def("registerComponent", &registerScriptComponent, (bp::arg("name"), bp::arg("factory")))
        .def("getSystem", &GM::getSystem, (bp::arg("system")))
        .def("hasSystem", &GM::hasSystem, (bp::arg("system")))
        .def("__getattr__", &getattrOfGame, (bp::arg("attr")))
        .def("get", &getGame)
        .staticmethod("get")
        .def("registerSystem", &GM::registerSystem, (bp::arg("subsystemName"), bp::arg("system")))
        .def("unregisterSystem", &GM::unregisterSystem, (bp::arg("subsystemName")))
        .def("exit", &GM::exit)
        .def("isOnTick", &GM::isOnTick)
        .def("getMousePosition", &GM::getMousePosition)
        .def("sendMessage", &GM::sendMessage)
        .def("broadcastMessage", &GM::broadcastMessage, (bp::arg("message")))
        .add_property("hasFocus", &GM::hasFocus, &GM::setFocus)
        .add_property("hasInputFocus", &GM::hasInputFocus);
}

}  // namespace vd
