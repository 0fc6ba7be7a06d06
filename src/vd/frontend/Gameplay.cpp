#include "vd/frontend/Gameplay.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Window/Event.hpp>

#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/AudioManager.h"
#include "vd/frontend/Camera.h"
#include "vd/frontend/GuiManager.h"
#include "vd/frontend/Overlay.h"
#include "vd/render/DebugDrawSystem.h"
#include "vd/render/RenderSystem.h"
#include "vd/world/Realm.h"
#include "vd/world/World.h"

namespace bp = boost::python;

namespace vd {

namespace {

// How far the player may move from the view's centre before the view follows.
const Vector CAMERA_MARGIN(56.0f, 56.0f);

}  // namespace

Gameplay::Gameplay(const std::string& name, boost::shared_ptr<GameManager> game)
    : Scene(name, std::move(game))
    , m_renderSystem(m_game->getRenderSystem())
    , m_debugDraw(boost::make_shared<DebugDrawSystem>())
    , m_gui(m_game->getGuiManager())
{
}

// Leaves the render system alone: while the scene is registered the render system holds
// it, so this runs only after hide took the scene's drawing away, or inside the render
// system's own clearing, which must not be re-entered. Clearing every renderable here would
// also take the layers of a world already shown for the next scene.
Gameplay::~Gameplay() = default;

void Gameplay::create()
{
    Scene::create();
    m_game->registerSystem("debugRender", bp::object(m_debugDraw));
    try {
        m_ui = bp::import("core.ui.gameplay").attr("GameplayUi")();
    } catch (const bp::error_already_set&) {
        logPythonError("Failed to create gameplay");
    }
}

void Gameplay::show()
{
    Scene::show();
    m_world = World::get();
    m_camera = boost::make_shared<Camera>();
}

void Gameplay::update(std::uint32_t frameTime)
{
    if (!m_world) {
        return;
    }
    m_world->update(static_cast<std::int32_t>(frameTime));
    if (!m_world->isLoaded()) {
        return;
    }
    if (!m_player) {
        startPlaying();
        if (!m_player) {
            return;
        }
    }
    boost::shared_ptr<Realm> realm = m_world->getRealm();

    if (m_player->entity) {
        m_game->getAudioManager()->setListenerPosition(m_player->entity->getPosition());
    }

    Vector movement;
    if (realm && m_camera) {
        m_camera->update(frameTime, realm->getRealmSize());
        movement = m_camera->getMovement();
        realm->moveCamera(movement, 0.0f);
    }
    if (m_gui) {
        m_gui->update(static_cast<std::int32_t>(frameTime));
    }
    updateView(movement, 0.0f);

    try {
        m_ui.attr("update")(frameTime);
    } catch (const bp::error_already_set&) {
        std::string error = getPythonError();
        VD_WARN("Error attempting to update gameplay: " << error);
    }
}

void Gameplay::startPlaying()
{
    m_player = m_world->getPlayer();
    if (!m_player) {
        return;
    }
    m_overlay = boost::make_shared<Overlay>(m_game, m_player);
    if (m_renderSystem) {
        m_overlayResize = bp::object(m_overlay).attr("handleResize");
        m_renderSystem->getOnResize().listen(m_overlayResize);
        m_renderSystem->addRenderable(boost::static_pointer_cast<Gameplay>(shared_from_this()), SCENE_PRIORITY);
        if (m_gui) {
            m_renderSystem->addRenderable(m_gui, GUI_PRIORITY);
        }
        m_renderSystem->addRenderable(m_overlay, OVERLAY_PRIORITY);
    }

    boost::shared_ptr<Realm> realm = m_world->getRealm();
    if (realm && m_camera && m_renderSystem) {
        m_camera->follow(m_player->entity, m_renderSystem->getView(), CAMERA_MARGIN, realm->getRealmSize());
        realm->centerCamera(m_camera->getPosition());
        setViewCenter(m_camera->getPosition());
    }

    try {
        m_ui.attr("initialize")(m_world, m_player);
    } catch (const bp::error_already_set&) {
        std::string error = getPythonError();
        VD_WARN("Error attempting to initialize gameplay: " << error);
    }
}

void Gameplay::handleEvent(const sf::Event& event)
{
    if (!m_player || !m_game->hasFocus()) {
        return;
    }
    if (m_gui && m_gui->handleEvent(event)) {
        return;
    }
    try {
        m_ui.attr("handleEvent")(sf::Event(event));
    } catch (const bp::error_already_set&) {
        std::string error = getPythonError();
        VD_WARN("Error attempting to handleEvent in gameplay: " << error);
    }
}

void Gameplay::hide()
{
    Scene::hide();
    removeOwnRenderables();
}

void Gameplay::removeOwnRenderables()
{
    if (!m_renderSystem) {
        return;
    }
    m_renderSystem->removeRenderable(boost::static_pointer_cast<Gameplay>(shared_from_this()));
    if (m_overlay) {
        m_renderSystem->removeRenderable(m_overlay);
    }
    if (!m_overlayResize.is_none()) {
        m_renderSystem->getOnResize().remove(m_overlayResize);
        m_overlayResize = bp::object();
    }
}

void Gameplay::render(boost::shared_ptr<sf::RenderTarget> target)
{
    if (m_ui.is_none() || !hasattr(m_ui, "render")) {
        return;
    }
    try {
        m_ui.attr("render")(target);
    } catch (const bp::error_already_set&) {
        std::string error = getPythonError();
        VD_WARN("Failed to render gameplay: " << error);
    }
}

boost::shared_ptr<Scene> createGameplayScene(const std::string& name, boost::shared_ptr<GameManager> game)
{
    return boost::make_shared<Gameplay>(name, std::move(game));
}

}  // namespace vd
