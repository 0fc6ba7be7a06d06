#include "vd/frontend/Gameplay.h"

#include <cmath>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Window/Event.hpp>

#include <SFML/Window/Keyboard.hpp>
#include <SFML/Window/Mouse.hpp>

#include "vd/audio/AudioManager.h"
#include "vd/characters/CombatComponent.h"
#include "vd/characters/Player.h"
#include "vd/characters/Stat.h"
#include "vd/characters/StatsComponent.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/Camera.h"
#include "vd/frontend/GuiManager.h"
#include "vd/frontend/InputDevices.h"
#include "vd/frontend/Overlay.h"
#include "vd/items/ItemComponent.h"
#include "vd/items/ToolbarComponent.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/PacketTypes.h"
#include "vd/physics/PlacementComponent.h"
#include "vd/render/DebugDrawSystem.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/world/ItemCommunication.h"
#include "vd/world/PlacementHandler.h"
#include "vd/world/Realm.h"
#include "vd/world/World.h"

namespace bp = boost::python;

namespace vd {

namespace {

// How far the player may move from the view's centre before the view follows.
const Vector CAMERA_MARGIN(56.0f, 56.0f);

// The side byte of ITEM_USE for the item held on the cursor.
constexpr std::uint8_t GRABBED_SIDE = 2;
// How opaque the placement preview is drawn.
constexpr std::uint8_t PREVIEW_ALPHA = 150;

// Either shift key: tiles go to the wall layer instead of the ground.
bool wallWanted()
{
    const DeviceState& devices = DeviceState::get();
    return devices.isKeyPressed(sf::Keyboard::LShift) || devices.isKeyPressed(sf::Keyboard::RShift);
}

// An item with something left whose entity becomes a tile or a placed entity.
bool isPlaceable(const ToolItem& item)
{
    return item.isItem() && item.quantity > 0 && item.entity &&
           (item.entity->has(TileComponent::CID) || item.entity->has(PlacementComponent::CID));
}

void clearAction(ActionState& action)
{
    action.isDisabled = false;
    action.isPressed = false;
    action.justPressed = false;
    action.justReleased = false;
    action.elapsed = 0;
}

}  // namespace

Gameplay::Gameplay(const std::string& name, boost::shared_ptr<GameManager> game)
    : Scene(name, std::move(game))
    , m_renderSystem(getGame()->getRenderSystem())
    , m_debugDraw(boost::make_shared<DebugDrawSystem>())
    , m_gui(getGame()->getGuiManager())
    , m_primaryAction(m_input.createAction())
    , m_secondaryAction(m_input.createAction())
    , m_primaryInput(boost::make_shared<EventInput>())
    , m_secondaryInput(boost::make_shared<EventInput>())
{
    m_primaryAction->inputs.push_back(m_primaryInput);
    m_secondaryAction->inputs.push_back(m_secondaryInput);
}

// Leaves the render system alone: while the scene is registered the render system holds
// it, so this runs only after hide took the scene's drawing away, or inside the render
// system's own clearing, which must not be re-entered. Clearing every renderable here would
// also take the layers of a world already shown for the next scene.
Gameplay::~Gameplay() = default;

void Gameplay::create()
{
    Scene::create();
    getGame()->registerSystem("debugRender", bp::object(m_debugDraw));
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

    m_input.update(frameTime);
    if (m_player->entity) {
        getGame()->getAudioManager()->setListenerPosition(m_player->entity->getPosition());
    }

    Vector movement;
    if (realm && m_camera) {
        const sf::Vector2f drawn = realm->getAutomata()->getView().getCenter();
        m_drawnCentre = Vector(drawn.x, drawn.y);
        m_drawn = true;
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

    m_previewEntity.reset();
    if (!getGame()->hasFocus()) {
        clearAction(*m_primaryAction);
        clearAction(*m_secondaryAction);
        // A release while another window had the mouse never arrives; without this the
        // item would be used as soon as the focus came back.
        m_primaryInput->isPressed = false;
        m_secondaryInput->isPressed = false;
    }
    updateAim();
    updatePreview();
    ItemParts parts;
    const bool used = m_primaryAction->isPressed || m_primaryAction->justReleased || m_secondaryAction->isPressed ||
                      m_secondaryAction->justReleased;
    if (used && findItemParts(parts) && parts.combat->status() == CombatStatus::Idle) {
        updateItemUse();
    }
}

void Gameplay::updateAim()
{
    const PixelVector pointer = getGame()->getMousePosition();
    const bool held = m_primaryInput->isPressed || m_secondaryInput->isPressed;
    // A held button keeps the tile it was pressed on: a fall the camera follows moves the
    // view under a still pointer, and the tile below is no tile the player aimed at.
    if (!held || !m_aimHeld || pointer != m_aimPointer) {
        m_aim = m_world->getMousePosition();
        boost::shared_ptr<Realm> realm = m_world->getRealm();
        if (realm && m_drawn) {
            // The camera moved this frame after the player saw the last one: the point
            // under the cursor is where that frame showed it.
            const sf::Vector2f now = realm->getAutomata()->getView().getCenter();
            m_aim -= Vector(now.x, now.y) - m_drawnCentre;
        }
        m_aimPointer = pointer;
    }
    m_aimHeld = held;
}

bool Gameplay::findItemParts(ItemParts& parts)
{
    if (!m_world || !m_player) {
        return false;
    }
    parts.realm = m_world->getRealm();
    parts.items = m_world->getItemCommunication();
    const boost::shared_ptr<Entity>& entity = m_player->entity;
    if (entity) {
        parts.toolbar = entity->getComponent<ToolbarComponent>();
        parts.combat = entity->getComponent<CombatComponent>();
        boost::shared_ptr<StatsComponent> stats = entity->getComponent<StatsComponent>();
        parts.reach = stats ? stats->find("reach") : boost::shared_ptr<Stat>();
    }
    if (!parts.toolbar || !parts.combat || !parts.reach) {
        if (!m_warnedMissingParts) {
            m_warnedMissingParts = true;
            VD_WARN(recordText("The player ", m_player->info.name,
                               " has no toolbar, combat, or stats with \"reach\": its items cannot be used"));
        }
        return false;
    }
    m_warnedMissingParts = false;
    return parts.realm && parts.items;
}

void Gameplay::updatePreview()
{
    ItemParts parts;
    if (!findItemParts(parts) || m_player->useTimer.remaining() > 0) {
        return;
    }
    const Vector cursor = m_aim;
    const std::uint16_t entry = parts.toolbar->selected();
    ToolItem candidate = m_player->grabbed.item;
    if (candidate.isValid()) {
        if (!isPlaceable(candidate)) {
            return;
        }
    } else {
        // A script may select an entry the toolbar does not have: nothing is shown then.
        if (!parts.toolbar->isIndex(entry)) {
            return;
        }
        candidate = parts.toolbar->get(entry, Tool::LEFT);
        if (!isPlaceable(candidate)) {
            candidate = parts.toolbar->get(entry, Tool::RIGHT);
            if (!isPlaceable(candidate)) {
                return;
            }
        }
    }
    const boost::shared_ptr<Entity>& entity = candidate.entity;

    if (entity->has(PlacementComponent::CID)) {
        const float distance =
            m_player->entity->getPosition().getDistance(cursor, static_cast<float>(parts.realm->getRealmSize().width));
        boost::shared_ptr<PlacementHandler> placement = parts.realm->getPlacement();
        if (placement && parts.reach->get() > distance) {
            m_previewPosition = placement->calculatePosition(cursor, entity);
            if (m_previewPosition != Vector(0.0f, 0.0f)) {
                m_previewEntity = entity;
            }
        }
    }
    if (entity->has(TileComponent::CID)) {
        const LayerType layer = wallWanted() ? LayerType::Wall : LayerType::Ground;
        if (parts.items->placeItem(m_player, entity, parts.realm->getLayers(), layer, cursor)) {
            m_previewEntity = entity;
            m_previewPosition = cursor;
        }
    }
}

void Gameplay::updateItemUse()
{
    ItemParts parts;
    if (!findItemParts(parts)) {
        return;
    }
    const Vector cursor = m_aim;
    const std::uint16_t entry = parts.toolbar->selected();
    const bool primary = m_primaryAction->isPressed || m_primaryAction->justReleased;
    const Tool::Slot slot = primary ? Tool::LEFT : Tool::RIGHT;
    std::uint8_t side = static_cast<std::uint8_t>(slot);
    const ActionState& action = primary ? *m_primaryAction : *m_secondaryAction;
    const GameInput& input = primary ? *m_primaryInput : *m_secondaryInput;
    const bool wall = wallWanted();

    if (m_player->useTimer.remaining() > 0) {
        return;
    }
    // An entry the toolbar does not have holds nothing.
    const bool validEntry = parts.toolbar->isIndex(entry);
    if ((!validEntry || parts.toolbar->isEmpty(entry, slot)) && m_player->grabbed.item.quantity == 0) {
        return;
    }
    ToolItem tool;
    if (m_player->grabbed.item.isValid()) {
        tool = m_player->grabbed.item;
        side = GRABBED_SIDE;
    } else if (validEntry) {
        tool = parts.toolbar->get(entry, slot);
    }

    if (tool.isItem() && tool.quantity > 0 && tool.entity) {
        const boost::shared_ptr<Entity>& entity = tool.entity;
        if (entity->has(PlacementComponent::CID)) {
            // Entities are placed on release, where the preview showed them.
            if (input.isPressed || (action.justReleased && !m_previewEntity)) {
                return;
            }
        } else if (!input.isPressed) {
            // The item was used while the button was down. A use on the release would be
            // one hit more, on whatever the pointer reached by then, or a tile from the
            // entry selected since, without the check that it fits there.
            return;
        }
        if (entity->has(TileComponent::CID)) {
            boost::shared_ptr<LayerManager> layers = parts.realm->getLayers();
            const bool onGround = parts.items->placeItem(m_player, entity, layers, LayerType::Ground, cursor);
            const bool onWall = parts.items->placeItem(m_player, entity, layers, LayerType::Wall, cursor);
            if (input.isPressed && !(wall ? onWall : onGround)) {
                return;
            }
        }
        if (!getGame()->hasFocus()) {
            return;
        }
        if (!NetworkManager::isHost()) {
            parts.items->useWeapon(m_player, entity, cursor, entry, side, tool);
        }
        boost::shared_ptr<ItemComponent> item = entity->getComponent<ItemComponent>();
        if (!item || !item->isUsable()) {
            return;
        }
        if (side == GRABBED_SIDE) {
            // The held item is used once per click.
            m_primaryInput->isPressed = false;
            m_secondaryInput->isPressed = false;
        }
        sendUse(entry, cursor, side, wall, m_player->flipPlacedItems);
    } else if (tool.isSkill() && side != GRABBED_SIDE) {
        if (!NetworkManager::isHost()) {
            parts.items->useItem(m_player, cursor, tool, entry, side, parts.toolbar->getToolbarItem(entry));
        }
        sendUse(entry, cursor, side, wall, false);
    }
}

void Gameplay::sendUse(std::uint16_t entry, const Vector& target, std::uint8_t side, bool wall, bool flip)
{
    DataStream message(static_cast<std::uint8_t>(ITEM_USE));
    message.writeUint16(entry);
    message.writeVector(target);
    message.writeUint8(side);
    message.writeBool(wall);
    message.writeBool(flip);
    sendItemMessage(message);
}

void Gameplay::sendItemMessage(DataStream& message)
{
    std::shared_ptr<NetworkManager> network = getGame()->getNetworkManager();
    std::shared_ptr<Client> client = network ? network->getClient() : std::shared_ptr<Client>();
    if (client) {
        client->send(message, 0, RELIABLE, MEDIUM_PRIORITY);
    }
}

void Gameplay::startPlaying()
{
    m_player = m_world->getPlayer();
    if (!m_player) {
        return;
    }
    m_overlay = boost::make_shared<Overlay>(getGame(), m_player);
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
    if (!m_player || !getGame()->hasFocus()) {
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
    if (event.type == sf::Event::MouseButtonPressed || event.type == sf::Event::MouseButtonReleased) {
        handleMouseButton(event);
    }
}

void Gameplay::handleMouseButton(const sf::Event& event)
{
    const bool pressed = event.type == sf::Event::MouseButtonPressed;
    if (pressed) {
        // A new press aims anew, even on a pointer that has not moved.
        m_aimHeld = false;
    }
    if (event.mouseButton.button == sf::Mouse::Left) {
        if (!pressed) {
            m_primaryInput->release();
        } else if (m_player->grabbed && !m_previewEntity) {
            DataStream message(static_cast<std::uint8_t>(ITEM_DROP_GRAB));
            sendItemMessage(message);
        } else {
            m_primaryInput->press();
        }
    } else if (event.mouseButton.button == sf::Mouse::Right) {
        if (!pressed) {
            m_secondaryInput->release();
            return;
        }
        const Vector cursor = m_world->getMousePosition();
        boost::shared_ptr<Realm> realm = m_world->getRealm();
        boost::shared_ptr<Entity> target = realm ? realm->getInteracted(m_player, cursor) : boost::shared_ptr<Entity>();
        if (target) {
            VD_INFO("Interacting with item: " << target->repr());
            DataStream message(static_cast<std::uint8_t>(ITEM_INTERACT));
            message.writeVector(cursor);
            sendItemMessage(message);
        } else {
            m_secondaryInput->press();
        }
    }
}

void Gameplay::hide()
{
    Scene::hide();
    removeOwnRenderables();
    // The pages are views of the GUI, which the next scene keeps drawing.
    if (!m_ui.is_none() && PyObject_HasAttrString(m_ui.ptr(), "hide")) {
        try {
            m_ui.attr("hide")();
        } catch (const bp::error_already_set&) {
            logPythonError("Failed to hide gameplay");
        }
    }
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
    if (m_previewEntity) {
        renderPreview(target);
    }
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

void Gameplay::renderPreview(const boost::shared_ptr<sf::RenderTarget>& target)
{
    // The preview shows the item's own entity, shared by every stack of its content; it
    // is put where the cursor would place it before each draw.
    const boost::shared_ptr<Entity>& entity = m_previewEntity;
    boost::shared_ptr<RenderComponent> render = entity->getRender();
    if (!render) {
        return;
    }
    if (boost::shared_ptr<PlacementComponent> placement = entity->getComponent<PlacementComponent>()) {
        render->setOriginToCenter();
        render->showImage();
        placement->applyAxis();
        const PlacementAxisType axis = placement->getAxis().axis;
        if (axis == PlacementAxisType::AXIS_CEILING || axis == PlacementAxisType::AXIS_FLOOR ||
            axis == PlacementAxisType::AXIS_BACKWALL) {
            render->flipX(m_player && m_player->flipPlacedItems);
        }
        entity->setPosition(m_previewPosition);
    } else if (entity->has(TileComponent::CID)) {
        render->setOrigin(0.0f, 0.0f);
        render->showImage();
        render->setFrame(AnimationFrame(std::string(), 0, 1));
        boost::shared_ptr<Realm> realm = m_world ? m_world->getRealm() : boost::shared_ptr<Realm>();
        boost::shared_ptr<TileLayer> ground =
            realm && realm->getLayers() ? realm->getLayers()->getTileLayer(LayerType::Ground) : nullptr;
        const TilePosition tile = ground ? ground->getTilePosition(m_previewPosition) : TilePosition();
        if (tile.isValid) {
            // Snapped to the tile grid on the cursor's side of the seam: the view may reach
            // past the realm's edge, where the tile's own position lies a realm away.
            Vector snapped = tile.getWorldPosition();
            const auto width = static_cast<float>(realm->getRealmSize().width);
            if (width > 0.0f) {
                snapped.x += std::round((m_previewPosition.x - snapped.x) / width) * width;
            }
            entity->setPosition(snapped);
        }
    }
    // The sprite's own colour: a preview is no change of the entity's state.
    sf::Sprite& sprite = render->getSprite();
    const sf::Color previous = sprite.getColor();
    sprite.setColor(sf::Color(previous.r, previous.g, previous.b, PREVIEW_ALPHA));
    render->render(target);
    sprite.setColor(previous);
}

boost::shared_ptr<Scene> createGameplayScene(const std::string& name, boost::shared_ptr<GameManager> game)
{
    return boost::make_shared<Gameplay>(name, std::move(game));
}

}  // namespace vd
