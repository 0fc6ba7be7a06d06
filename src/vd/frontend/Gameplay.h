#pragma once

#include <cstdint>
#include <string>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Scene.h"
#include "vd/foundation/Vec2.h"
#include "vd/frontend/Input.h"
#include "vd/render/Renderable.h"

namespace vd {

class Camera;
class CombatComponent;
class DataStream;
class DebugDrawSystem;
class Entity;
class GuiManager;
class ItemCommunication;
class Overlay;
class Player;
class Realm;
class RenderSystem;
class Stat;
class ToolbarComponent;
class World;

// The scene of a world being played: drives the world, the camera, the GUI and the
// script user interface (GameplayUi of "core.ui.gameplay"), and lets that interface draw.
// The mouse becomes the local player's item actions: a placement preview under the cursor,
// the use of the held or selected item, dropping the held item and interacting. Each goes
// to the host through the client connection, also on the host itself.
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
    // The GUI first; what it does not consume goes to the script interface, then the mouse
    // buttons to the item actions.
    void handleEvent(const sf::Event& event) override;
    // Takes the current world and a new camera.
    void show() override;
    // Takes the scene and its overlay out of the render system, so a left world is not
    // drawn over the next scene.
    void hide() override;
    // The placement preview of this frame, then the script interface's drawing.
    void render(boost::shared_ptr<sf::RenderTarget> target) override;

    // Chooses what the cursor would place this frame, if anything: the held item, else
    // the selected toolbar entry's left side, else its right side.
    void updatePreview();
    // Uses the held or selected item with the pressed action at this frame's aim: predicted
    // here on a client, decided by the host. The release uses only an item that places an
    // entity, where the preview showed it, and a skill.
    void updateItemUse();

    const boost::shared_ptr<DebugDrawSystem>& getDebugDraw() const { return m_debugDraw; }
    const boost::python::object& getScriptObject() const { return m_ui; }
    const boost::shared_ptr<Player>& getPlayer() const { return m_player; }
    const boost::shared_ptr<Camera>& getCamera() const { return m_camera; }
    const boost::shared_ptr<Overlay>& getOverlay() const { return m_overlay; }
    Input& getInput() { return m_input; }
    const boost::shared_ptr<ActionState>& getPrimaryAction() const { return m_primaryAction; }
    const boost::shared_ptr<ActionState>& getSecondaryAction() const { return m_secondaryAction; }
    const boost::shared_ptr<EventInput>& getPrimaryInput() const { return m_primaryInput; }
    const boost::shared_ptr<EventInput>& getSecondaryInput() const { return m_secondaryInput; }
    const boost::shared_ptr<Entity>& getPreviewEntity() const { return m_previewEntity; }
    const Vector& getPreviewPosition() const { return m_previewPosition; }

private:
    // What of the local player the item actions read. Content comes from packages, so any
    // of it may be missing; then nothing is previewed or used.
    struct ItemParts {
        boost::shared_ptr<Realm> realm;
        boost::shared_ptr<ToolbarComponent> toolbar;
        boost::shared_ptr<CombatComponent> combat;
        boost::shared_ptr<Stat> reach;
        boost::shared_ptr<ItemCommunication> items;
    };

    void startPlaying();
    void removeOwnRenderables();
    // False, with one WARN until the parts are complete again, when a part is missing.
    bool findItemParts(ItemParts& parts);
    void handleMouseButton(const sf::Event& event);
    // The world point the item actions aim at this frame: the cursor over the frame the
    // player saw (mapped with the view it was drawn with, which the camera may have left
    // since); while a button stays down on a pointer that stays put, the point it was
    // pressed on.
    void updateAim();
    void renderPreview(const boost::shared_ptr<sf::RenderTarget>& target);
    void sendUse(std::uint16_t entry, const Vector& target, std::uint8_t side, bool wall, bool flip);
    // Channel 0, reliable, medium priority: every item request goes this way.
    void sendItemMessage(DataStream& message);

    boost::python::object m_ui;
    boost::shared_ptr<World> m_world;
    boost::shared_ptr<RenderSystem> m_renderSystem;
    boost::shared_ptr<DebugDrawSystem> m_debugDraw;
    boost::shared_ptr<GuiManager> m_gui;
    boost::shared_ptr<Player> m_player;
    boost::shared_ptr<Camera> m_camera;
    boost::shared_ptr<Overlay> m_overlay;
    boost::python::object m_overlayResize;
    Input m_input;
    boost::shared_ptr<ActionState> m_primaryAction;
    boost::shared_ptr<ActionState> m_secondaryAction;
    boost::shared_ptr<EventInput> m_primaryInput;
    boost::shared_ptr<EventInput> m_secondaryInput;
    boost::shared_ptr<Entity> m_previewEntity;
    Vector m_previewPosition;
    // The centre of the realm's view the last frame was drawn with.
    Vector m_drawnCentre;
    bool m_drawn = false;
    Vector m_aim;
    PixelVector m_aimPointer;
    bool m_aimHeld = false;
    bool m_warnedMissingParts = false;
};

// The scene factory registered under "Gameplay".
boost::shared_ptr<Scene> createGameplayScene(const std::string& name, boost::shared_ptr<GameManager> game);

}  // namespace vd
