#pragma once

#include <cstdint>
#include <string>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Scene.h"
#include "vd/render/Renderable.h"

namespace vd {

class Camera;
class DebugDrawSystem;
class GuiManager;
class Overlay;
class Player;
class RenderSystem;
class World;

// The scene of a world being played: drives the world, the camera, the GUI and the
// script user interface (GameplayUi of "core.ui.gameplay"), and lets that interface draw.
class Gameplay : public Scene, public Renderable {
public:
    static constexpr std::uint32_t SCENE_PRIORITY = 5000;
    static constexpr std::uint32_t GUI_PRIORITY = 10000;
    // Above the GUI, so the held item shows over the HTML user interface.
    static constexpr std::uint32_t OVERLAY_PRIORITY = 10100;

    Gameplay(const std::string& name, boost::shared_ptr<GameManager> game);
    ~Gameplay() override;

    // Registers the scene's debug drawing as "debugRender", where scripts find it, and
    // makes the script user interface.
    void create() override;
    // Until the world is loaded only the world's update runs; the first loaded frame sets
    // up the player, the overlay, the renderables, the camera and the script interface.
    void update(std::uint32_t frameTime) override;
    // The GUI first; what it does not consume goes to the script interface.
    void handleEvent(const sf::Event& event) override;
    // Takes the current world and a new camera.
    void show() override;
    // Takes the scene and its overlay out of the render system, so a left world is not
    // drawn over the next scene.
    void hide() override;
    void render(boost::shared_ptr<sf::RenderTarget> target) override;

    const boost::shared_ptr<DebugDrawSystem>& getDebugDraw() const { return m_debugDraw; }
    const boost::python::object& getScriptObject() const { return m_ui; }
    const boost::shared_ptr<Player>& getPlayer() const { return m_player; }
    const boost::shared_ptr<Camera>& getCamera() const { return m_camera; }
    const boost::shared_ptr<Overlay>& getOverlay() const { return m_overlay; }

private:
    void startPlaying();
    void removeOwnRenderables();

    boost::python::object m_ui;
    boost::shared_ptr<World> m_world;
    boost::shared_ptr<RenderSystem> m_renderSystem;
    boost::shared_ptr<DebugDrawSystem> m_debugDraw;
    boost::shared_ptr<GuiManager> m_gui;
    boost::shared_ptr<Player> m_player;
    boost::shared_ptr<Camera> m_camera;
    boost::shared_ptr<Overlay> m_overlay;
    boost::python::object m_overlayResize;
};

// The scene factory registered under "Gameplay".
boost::shared_ptr<Scene> createGameplayScene(const std::string& name, boost::shared_ptr<GameManager> game);

}  // namespace vd
