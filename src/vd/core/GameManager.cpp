/*
 * Owns the process-wide game object and carries its managers through their life: publishing it,
 * filling the registries of subsystems and script systems, and emptying them again. Work that
 * belongs to higher floors goes through the assembly of the process, which has to be installed
 * before initialize, cleanup or an input query runs. Registering a component kind writes to a
 * system and to the entity manager, which maps the key to that system. The last part exposes the
 * class to Python as Game, where attribute access also finds registered subsystems and script
 * systems by name.
 */
#include "vd/core/GameManager.h"

#include <ctime>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/Assembly.h"
#include "vd/core/SceneManager.h"
#include "vd/core/ScriptModule.h"
#include "vd/core/TimerSystem.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/DamageSystem.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/Assert.h"
#include "vd/foundation/FileManager.h"
#include "vd/foundation/FontCache.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Random.h"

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

// Holds None until initialize stores the wrapper, because a default-constructed bp::object is
// None. Kept on the heap like the singleton: its destructor would drop a Python reference.
bp::object& singletonObject()
{
    static auto* object = new bp::object();
    return *object;
}

// Empty until setAssembly runs. Unlike the two holders above, this is an ordinary static and is
// destroyed when the process exits.
std::shared_ptr<Assembly>& assemblyOfProcess()
{
    static std::shared_ptr<Assembly> assembly;
    return assembly;
}

// Checked access for the methods that cannot work without an assembly. The destructor asks
// assemblyOfProcess() directly, since a manager may be destroyed when none is set.
Assembly& assembly()
{
    ENGINE_ASSERT(assemblyOfProcess(), "assembly");
    return *assemblyOfProcess();
}

// Belongs to the process and not to a manager, so neither reset nor reinitialize sets it back by
// itself.
std::uint32_t s_step = 0;

}  // namespace

// Of the managers, only events, files and content exist from construction on. The others stay null
// until the assembly hands them over through the setters, which is why several methods test
// m_entity, m_basic or m_scene before use.
GameManager::GameManager()
    : m_events(boost::make_shared<EventComponent>(EventDefinition())),
      m_file(std::make_shared<FileManager>()),
      m_content(boost::make_shared<ContentStash>())
{
}

GameManager::~GameManager()
{
    // The network manager may outlive this manager, and its reset event would keep the
    // systems listening to it, which hold the network manager in turn.
    if (assemblyOfProcess()) {
        // Passes a plain reference: the last shared pointer is already gone here, so
        // shared_from_this would throw.
        assemblyOfProcess()->release(*this);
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

// Publishes before it makes: code run by the assembly can then call get() or read vardo.game and
// find this object. The manager must already be held by a shared pointer, or shared_from_this
// throws.
void GameManager::initialize()
{
    VD_INFO("Initializing the GameManager and all Subsystems.");
    boost::shared_ptr<GameManager> self = shared_from_this();
    singleton() = self;
    singletonObject() = bp::object(self);
    getScriptModule().attr("game") = singletonObject();

    // The time counts whole seconds, so the random sequence differs between starts at least a
    // second apart. A reinitialize seeds again.
    Random::seed(static_cast<std::uint32_t>(std::time(nullptr)));
    assembly().make(*this);
}

void GameManager::setAssembly(std::shared_ptr<Assembly> assembly)
{
    assemblyOfProcess() = std::move(assembly);
}

std::uint32_t GameManager::getStep()
{
    return s_step;
}

void GameManager::setStep(std::uint32_t step)
{
    s_step = step;
}

// Writes the map directly and not through registerSubsystem, so no component keys are bound for
// these three and the null check is bypassed: m_basic has to be set beforehand. After a reset the
// timer and damage systems are new objects, while "basic" is the one the manager already holds.
void GameManager::registerCoreSubsystems()
{
    m_subsystems["basic"] = m_basic;
    m_subsystems["timer"] = boost::make_shared<TimerSystem>();
    m_subsystems["damage"] = boost::make_shared<DamageSystem>();
    assembly().registerSubsystems(*this);
}

namespace {

// Attaches the API name to the exception; the main loop's error log reads it back and prints it.
void requireSubsystem(const boost::shared_ptr<Subsystem>& subsystem)
{
    if (!subsystem) {
        BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function("GameManager::registerSubsystem"));
    }
}

}  // namespace

// An empty key means that the subsystem serves no component kind, so "" becomes an empty list and
// not a list holding one empty key.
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
    // Keys can be bound only in the entity manager, so they are refused while there is none. A
    // subsystem without keys may be registered earlier.
    if (!components.empty() && !m_entity) {
        BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function("GameManager::registerSubsystem"));
    }
    // A name already in use is overwritten, and the subsystem it held is not cleared;
    // unregisterSubsystem is the way that clears it.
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
    // A reference of its own keeps the subsystem alive if its clear removes the registry entry.
    // For the same reason the iterator is not used again and the entry is erased by name.
    boost::shared_ptr<Subsystem> subsystem = found->second;
    subsystem->clear();
    if (m_entity) {
        // Finds the bindings by the subsystem itself, so the keys given at registration need not
        // be remembered here.
        m_entity->unregisterComponentSystem(subsystem);
    }
    // The subsystem's clear may have changed the registry.
    m_subsystems.erase(name);
}

boost::shared_ptr<Subsystem> GameManager::getSubsystem(const std::string& name) const
{
    // Uses find because getattrOfGame asks here first for names that may belong to no subsystem,
    // and asking must not add entries.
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
    // The lookup inserts None for an unknown name. From then on hasSystem answers true for it, and
    // the main loop passes over it because None has no update.
    return m_systems[name];
}

bool GameManager::hasSystem(const std::string& name) const
{
    return m_systems.count(name) > 0;
}

// Makes two entries: the basic system learns how to build the kind, and the entity manager learns
// which system serves the key. Both are checked first, so a missing one leaves no half-made
// registration.
void GameManager::registerComponent(const std::string& key, const ComponentFactory& factory)
{
    if (!m_basic || !m_entity) {
        BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function("GameManager::registerComponent"));
    }
    m_basic->registerComponent(key, factory);
    m_entity->registerComponentSystem(key, m_basic);
}

// Stays true until the main loop resets the countdown at the end of the frame, so whatever runs in
// between gets the same answer.
bool GameManager::isOnTick() const
{
    return m_tickCountdown.expired();
}

PixelVector GameManager::getMousePosition() const
{
    return assembly().getMousePosition(*this);
}

bool GameManager::hasInputFocus() const
{
    return assembly().hasInputFocus(*this);
}

void GameManager::cleanup()
{
    // Entities go first, while the subsystems that serve their components are still registered.
    m_entity->reset();
    // Copied before the calls, because a clear may change the registry and invalidate an iteration
    // over it.
    std::vector<boost::shared_ptr<Subsystem>> subsystems;
    for (const auto& entry : m_subsystems) {
        if (entry.second) {
            subsystems.push_back(entry.second);
        }
    }
    for (const boost::shared_ptr<Subsystem>& subsystem : subsystems) {
        subsystem->clear();
    }
    if (m_scene) {
        m_scene->clear();
    }
    // The main loop tests this pointer after running scripts, and skips the scene update once it
    // is empty.
    m_scene.reset();
    assembly().shutdown(*this);
    FontCache::instance()->clean();
    assembly().cleanCaches();
    // The process ends after this: writes still queued (a world saved on exit) finish first.
    m_file->flush();
}

// Listeners of the event run first, while entities and registries are still filled. The managers
// themselves are kept; registerCoreSubsystems then refills the subsystem registry.
void GameManager::reset()
{
    (*m_events)["unregistration"].invoke();
    m_entity->reset();
    m_subsystems.clear();
    m_systems.clear();
    m_data.clear();
}

// Goes further than reset, as events, content, connections and caches are reset too, but it raises
// no "unregistration" and leaves m_data as it is. The call to initialize has to come last, since
// it fills what was emptied here.
void GameManager::reinitialize()
{
    m_events->reset();
    m_entity->reset();
    m_content->reset();
    m_subsystems.clear();
    m_systems.clear();
    assembly().resetConnections(*this);
    FontCache::instance()->clean();
    assembly().cleanCaches();
    if (m_scene) {
        m_scene->clear();
    }
    initialize();
}

}  // namespace vd

namespace vd {

namespace {

// Python calls __getattr__ only after the normal lookup has failed, so a subsystem registered as
// "entity" would never hide the property of that name. Where a subsystem and a script system share
// a name, the subsystem wins.
bp::object getattrOfGame(bp::object self, const std::string& attr)
{
    GameManager& game = bp::extract<GameManager&>(self);
    if (boost::shared_ptr<Subsystem> subsystem = game.getSubsystem(attr)) {
        return bp::object(subsystem);
    }
    // Searches the map itself, because getSystem would register each misspelt attribute as None.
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
    // PyObject_GenericGetAttr returns a new reference, which the handle takes over without adding
    // another count.
    return bp::object(bp::handle<>(found));
}

// The managers of higher floors, whose classes this floor does not know: their script
// objects are found by the held pointer's type.
bp::object gameAudio(const GameManager& game) { return bp::object(game.getAudioManager()); }
bp::object gameGui(const GameManager& game) { return bp::object(game.getGuiManager()); }
bp::object gameNetwork(const GameManager& game) { return bp::object(game.getNetworkManager()); }
bp::object gameParticles(const GameManager& game) { return bp::object(game.getParticleSystem()); }
bp::object gameState(const GameManager& game) { return bp::object(game.getStateManager()); }

bp::object getGame()
{
    // Called for its assertion alone: without it, a script asking too early would be handed None.
    GameManager::get();
    return GameManager::getScriptObject();
}

// Converts the whole list before registering, so an item that is not a string raises while the
// registries are still unchanged.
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
    // The lambda holds the Python callable by value and so keeps it alive for as long as the
    // factory is stored.
    game.registerComponent(key, [factory](boost::shared_ptr<Entity> entity, const std::string& componentKey,
                                          bp::object definition) {
        bp::object component = factory(entity, componentKey, definition);
        // Raises a Python TypeError if the factory returned something other than a component; None
        // converts to an empty pointer.
        return bp::extract<boost::shared_ptr<Component>>(component)();
    });
}

}  // namespace

void exportGameManager()
{
    using GM = GameManager;
    // Boost.Python tries the overload defined last first: a list reaches
    // registerSubsystemWithKeys, while a string or an omitted argument falls back to the
    // single-key form. The event behind onUpdate is a member held by value, so it is returned as
    // an internal reference that keeps the manager alive while a script holds it.
    bp::class_<GM, boost::shared_ptr<GM>, boost::noncopyable>("Game", bp::init<>())
        .add_property("audio", &gameAudio)
        .add_property("entity", &GM::getEntityManager)
        .add_property("events", &GM::getEvents)
        .add_property("file", &GM::getFileManager)
        .add_property("gui", &gameGui)
        .add_property("content", &GM::getContentStash)
        .add_property("network", &gameNetwork)
        .add_property("particles", &gameParticles)
        .add_property("scene", &GM::getSceneManager)
        .add_property("state", &gameState)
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
        .add_property("hasFocus", &GM::hasFocus, &GM::setFocus)
        .add_property("hasInputFocus", &GM::hasInputFocus);
}

}  // namespace vd
