/*
 * Keeps factories and built scenes in two maps keyed by name, plus the name of the active scene. A
 * transition looks up the factory, hides the scene being left, builds a new one and stores it
 * under its name; update and handleEvent then go to whatever getActive finds. A Python callable
 * can serve as a factory, and a Python subclass of Scene receives the virtual calls through
 * SceneWrap.
 */
#include "vd/core/SceneManager.h"

#include <boost/python.hpp>
#include <SFML/Window/Event.hpp>

#include "util/KeyError.h"
#include "vd/core/GameManager.h"
#include "vd/foundation/Assert.h"

namespace bp = boost::python;

namespace vd {

SceneManager::SceneManager(boost::shared_ptr<GameManager> game) : m_game(std::move(game)) {}

void SceneManager::registerScene(const std::string& name, const SceneFactory& factory)
{
    m_factories[name] = factory;
}

bool SceneManager::hasScene(const std::string& name) const
{
    auto found = m_factories.find(name);
    // A name registered with an empty function counts as missing, because calling it would throw
    // boost::bad_function_call halfway through a transition.
    return found != m_factories.end() && !found->second.empty();
}

void SceneManager::transition(const std::string& name)
{
    // Checked before anything changes, so a name without a factory leaves the active
    // scene shown and active.
    if (!hasScene(name)) {
        BOOST_THROW_EXCEPTION(util::KeyError() << util::tag_key_info<std::string>(name)
                                               << boost::errinfo_api_function("SceneManager::transition"));
    }
    // A copy, so the callable stays valid even if hide or the factory itself registers the name
    // anew.
    const SceneFactory factory = m_factories.get(name);
    boost::shared_ptr<GameManager> game = m_game.lock();
    ENGINE_ASSERT(game, "m_game.lock()");

    if (boost::shared_ptr<Scene> leaving = getActive()) {
        leaving->hide();
    }
    m_active = name;
    // A scene made earlier under this name is replaced, not reused: going Menu, Gameplay, Menu
    // builds Menu twice, while the hidden Gameplay scene stays in the map.
    m_scenes[name] = factory(name, game);
    // A factory that made nothing leaves nothing to create or show.
    if (boost::shared_ptr<Scene> scene = m_scenes[name]) {
        scene->create();
        scene->show();
    }
}

boost::shared_ptr<Scene> SceneManager::getActive() const
{
    // Before the first transition and right after clear the map is empty, so the result is an
    // empty pointer; find adds no entry for the missing name.
    auto found = m_scenes.find(m_active);
    return found == m_scenes.end() ? boost::shared_ptr<Scene>() : found->second;
}

void SceneManager::update(std::uint32_t frameTime)
{
    // The local pointer keeps the scene alive through its own update, even if that starts a
    // transition to the same name or calls clear.
    if (boost::shared_ptr<Scene> scene = getActive()) {
        scene->update(frameTime);
    }
}

void SceneManager::handleEvent(const sf::Event& event)
{
    if (boost::shared_ptr<Scene> scene = getActive()) {
        scene->handleEvent(event);
    }
}

void SceneManager::clear()
{
    m_scenes.clear();
}

namespace {

// The engine-side object of a scene whose class is written in script.
class SceneWrap : public Scene, public bp::wrapper<Scene> {
public:
    SceneWrap(const std::string& name, boost::shared_ptr<GameManager> game) : Scene(name, std::move(game)) {}

    void create() override
    {
        if (bp::override method = get_override("create")) {
            method();
        } else {
            Scene::create();
        }
    }
    void update(std::uint32_t frameTime) override
    {
        if (bp::override method = get_override("update")) {
            method(frameTime);
        } else {
            Scene::update(frameTime);
        }
    }
    void handleEvent(const sf::Event& event) override
    {
        if (bp::override method = get_override("handleEvent")) {
            method(event);
        } else {
            Scene::handleEvent(event);
        }
    }
    void show() override
    {
        if (bp::override method = get_override("show")) {
            method();
        } else {
            Scene::show();
        }
    }
    void hide() override
    {
        if (bp::override method = get_override("hide")) {
            method();
        } else {
            Scene::hide();
        }
    }

    // What a script reaches when it calls the base version, as in Scene.show(self). The qualified
    // call skips virtual dispatch, which would land in the script's override again and recurse
    // without end.
    void defaultCreate() { Scene::create(); }
    void defaultUpdate(std::uint32_t frameTime) { Scene::update(frameTime); }
    void defaultShow() { Scene::show(); }
    void defaultHide() { Scene::hide(); }
};

struct StatesScope {};

void registerScriptScene(SceneManager& manager, const std::string& name, bp::object factory)
{
    // The capture keeps the Python callable alive while the factory is stored. A result of None
    // becomes an empty pointer, which transition accepts; an object that is no Scene makes the
    // extraction throw.
    manager.registerScene(name, [factory](const std::string& sceneName, boost::shared_ptr<GameManager> game) {
        bp::object scene = factory(sceneName, game);
        return bp::extract<boost::shared_ptr<Scene>>(scene)();
    });
}

}  // namespace

void exportSceneManager()
{
    bp::class_<SceneManager, boost::shared_ptr<SceneManager>, boost::noncopyable>("SceneManager", bp::no_init)
        .def("transition", &SceneManager::transition, (bp::arg("name")))
        .def("getActive", &SceneManager::getActive)
        .def("registerScene", &registerScriptScene, (bp::arg("name"), bp::arg("factory")));

    bp::class_<StatesScope>("States", bp::no_init)
        .setattr("GAMEPLAY", States::GAMEPLAY)
        .setattr("LOGO", States::LOGO)
        .setattr("MENU", States::MENU);

    bp::class_<SceneWrap, boost::shared_ptr<SceneWrap>, boost::noncopyable>(
        "Scene", bp::init<std::string, boost::shared_ptr<GameManager>>((bp::arg("name"), bp::arg("game"))))
        .def("create", &Scene::create, &SceneWrap::defaultCreate)
        .def("update", &Scene::update, &SceneWrap::defaultUpdate, (bp::arg("frameTime")))
        .def("show", &Scene::show, &SceneWrap::defaultShow)
        .def("hide", &Scene::hide, &SceneWrap::defaultHide)
        .add_property("name", bp::make_function(&Scene::getName, bp::return_value_policy<bp::copy_const_reference>()))
        .add_property("shown", &Scene::isShown)
        .add_property("game", &Scene::getGame);
    // getActive returns a pointer to Scene, while the class above is held by a pointer to
    // SceneWrap, so the former needs its own conversion to Python.
    bp::register_ptr_to_python<boost::shared_ptr<Scene>>();
}

}  // namespace vd
