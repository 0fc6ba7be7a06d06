/*
 * Builds a realm's stack of layers and carries out checked tile changes on it. The layers are kept
 * in a list for order and in a map for lookup by type. A tile change finds the tile layer, lets
 * entities resting against a removed tile refuse, wakes bodies nearby, announces the change and
 * writes the layer last. The functions near the end wrap this for Python and turn unsuitable
 * arguments into script errors.
 */
#include "vd/terrain/LayerManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EventComponent.h"
#include "vd/entity/Placement.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/Sizes.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/BackLayer.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/terrain/TileSystem.h"

namespace bp = boost::python;

namespace vd {

// Keeps a pointer to realmSize, so the caller's object must outlive the manager, while the layers
// hold copies. Without a game both systems stay null and the layers are built with null pointers.
LayerManager::LayerManager(boost::shared_ptr<GameManager> game, const RealmSize& realmSize, std::uint32_t groundLevel)
    : m_game(std::move(game))
    , m_realmSize(&realmSize)
    , m_groundLevel(groundLevel)
{
    // The tile layers find each id's kind in the tile system of the scene.
    boost::shared_ptr<TileSystem> tileSystem;
    if (m_game) {
        tileSystem = boost::dynamic_pointer_cast<TileSystem>(m_game->getSubsystem(SubsystemKey<TileSystem>::value));
    }
    // The background layers register their pictures with the render system themselves.
    boost::shared_ptr<RenderSystem> renderSystem;
    if (m_game) {
        renderSystem = boost::dynamic_pointer_cast<RenderSystem>(m_game->getSubsystem(SubsystemKey<RenderSystem>::value));
    }
    // The order of these calls is the drawing order and the update order: the wall comes before
    // the Back, Item and Active entities, the ground after them, then Fore and Dropped. Moving a
    // line changes what is drawn over what.
    addLayer(boost::make_shared<BackLayer>(LayerType::BG1, realmSize, renderSystem));
    addLayer(boost::make_shared<BackLayer>(LayerType::BG2, realmSize, renderSystem));
    addLayer(boost::make_shared<BackLayer>(LayerType::BG3, realmSize, renderSystem));
    addLayer(boost::make_shared<TileLayer>(LayerType::Wall, realmSize, tileSystem, renderSystem));
    addLayer(boost::make_shared<EntityLayer>(LayerType::Back, realmSize, m_game));
    addLayer(boost::make_shared<EntityLayer>(LayerType::Item, realmSize, m_game));
    addLayer(boost::make_shared<EntityLayer>(LayerType::Active, realmSize, m_game));
    addLayer(boost::make_shared<TileLayer>(LayerType::Ground, realmSize, tileSystem, renderSystem));
    addLayer(boost::make_shared<EntityLayer>(LayerType::Fore, realmSize, m_game));
    addLayer(boost::make_shared<EntityLayer>(LayerType::Dropped, realmSize, m_game));
    // Must follow the addLayer calls, since the lookup throws for a type not yet added. isOpenAir
    // and distanceFromTile use these pointers without checking them.
    m_wall = getTileLayer(LayerType::Wall);
    m_ground = getTileLayer(LayerType::Ground);
    // m_dirt stays null when any link of this chain, from the game to the tile component, gives
    // null.
    if (m_game && m_game->getContentStash()) {
        if (boost::shared_ptr<Content> dirt = m_game->getContentStash()->get("dirt")) {
            if (boost::shared_ptr<Entity> entity = dirt->getEntity()) {
                m_dirt = entity->getComponent<TileComponent>();
            }
        }
    }
}

LayerManager::~LayerManager() = default;

// Each type is to be added once: a second layer of the same type would replace the first in the
// map while both stayed in the list.
void LayerManager::addLayer(const boost::shared_ptr<Layer>& layer)
{
    m_ordered.push_back(layer);
    m_layers[static_cast<int>(layer->getType())] = layer;
}

// Never returns null: a missing layer is logged and thrown as BasicException. The text in what
// goes to the log, the one in function into the exception.
boost::shared_ptr<Layer> LayerManager::find(LayerType type, const char* what, const char* function) const
{
    auto found = m_layers.find(static_cast<int>(type));
    if (found == m_layers.end() || !found->second) {
        VD_WARN("Cannot get " << what << " layer because it does not exist");
        BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function(function));
    }
    return found->second;
}

// Two failures differ here and in the two getters below: a missing layer throws, while a layer of
// another class gives null through the cast.
boost::shared_ptr<BackLayer> LayerManager::getBackLayer(LayerType type) const
{
    return boost::dynamic_pointer_cast<BackLayer>(find(type, "back", "LayerManager::getBackLayer"));
}

boost::shared_ptr<EntityLayer> LayerManager::getEntityLayer(LayerType type) const
{
    return boost::dynamic_pointer_cast<EntityLayer>(find(type, "entity", "LayerManager::getEntityLayer"));
}

boost::shared_ptr<TileLayer> LayerManager::getTileLayer(LayerType type) const
{
    return boost::dynamic_pointer_cast<TileLayer>(find(type, "tile", "LayerManager::getTileLayer"));
}

void LayerManager::update(std::uint32_t frameTime)
{
    for (const boost::shared_ptr<Layer>& layer : m_ordered) {
        layer->update(frameTime);
    }
}

namespace {

// Where something resting against a tile lies: its column reaching 8 pixels above and
// below it, its row reaching 8 pixels to either side, and the tile grown by 8 pixels.
struct SupportRects {
    // For a tile with its corner at (160, 80), vertical is x 160 to 176 and y 72 to 104,
    // horizontal is x 152 to 184 and y 80 to 96, and around is the 32-pixel square from (152, 72).
    // In column 0 the left edge is -8, outside the realm.
    explicit SupportRects(const TilePosition& position)
    {
        const TileVector tile = position.getWorld();
        const float px = static_cast<float>(tile.x) * Sizes::TILE;
        const float py = static_cast<float>(tile.y) * Sizes::TILE;
        vertical = Rect(px, py - 8, 16, 32);
        horizontal = Rect(px - 8, py, 32, 16);
        around = Rect(px - 8, py - 8, 32, 32);
    }

    Rect vertical;
    Rect horizontal;
    Rect around;
};

}  // namespace

// Turns the null of getTileLayer into a refusal, so canChangeTile and setTile can use the result
// unchecked.
boost::shared_ptr<TileLayer> LayerManager::requireTileLayer(LayerType type) const
{
    boost::shared_ptr<TileLayer> layer = getTileLayer(type);
    if (!layer) {
        VD_REFUSE(BasicException(), "Layer " + std::to_string(static_cast<int>(type)) + " holds no tiles");
    }
    return layer;
}

bool LayerManager::isSpaceAvailable(LayerType type, const Rect& area) const
{
    return find(type, "a", "LayerManager::isSpaceAvailable")->isSpaceAvailable(area);
}

// Stops at the first refusal: later entities are not asked, but listeners of earlier ones have
// already run. The event name selects the mode, can_remove_support for a mere question and
// remove_support for a real removal.
bool LayerManager::checkSupport(const boost::shared_ptr<TileLayer>& layer, const TilePosition& position,
                                std::uint32_t tileId, const char* event, bool forced)
{
    // Nothing rests against a tile that is not there to hold it.
    if (!position.isValid) {
        return true;
    }
    const SupportRects rects(position);
    const Rect& vertical = rects.vertical;
    const Rect& horizontal = rects.horizontal;

    EntitySet near;
    for (LayerType type : {LayerType::Active, LayerType::Back, LayerType::Item}) {
        for (const boost::shared_ptr<Entity>& entity : getEntityLayer(type)->getNearby(rects.around)) {
            near.add(entity);
        }
    }
    // In id order, so that the same world asks its entities in the same order.
    std::vector<boost::shared_ptr<Entity>> entities(near.begin(), near.end());
    std::sort(entities.begin(), entities.end(), EntityIdLess());

    // Compared as a string because event is a plain character pointer, where == would compare
    // addresses.
    const bool removing = std::string(event) == "remove_support";
    const float width = static_cast<float>(m_realmSize->width);
    const TileVector tile = position.getWorld();
    // Supports are listed as pixel corners of tiles, so the tile is converted to the same form and
    // matched exactly.
    const PixelVector corner(tile.x * Sizes::TILE, tile.y * Sizes::TILE);
    for (const boost::shared_ptr<Entity>& entity : entities) {
        // A placed entity that forbids removing its supports refuses, forced or not.
        if (boost::shared_ptr<PlacementHolder> placement = entity->getComponent<PlacementHolder>()) {
            const std::vector<PixelVector>& supports = placement->getSupportTiles();
            if (!placement->getAllowSupportRemoval() &&
                std::find(supports.begin(), supports.end(), corner) != supports.end()) {
                return false;
            }
        }
        boost::shared_ptr<RenderComponent> render = entity->getRender();
        if (!render) {
            continue;
        }
        const Rect rect = render->getRect();
        // The search square has corners that neither strip covers. With the tile at (160, 80), an
        // entity from (150, 70) to (158, 78) ends before vertical begins at x 160 and before
        // horizontal begins at y 80, so it is not asked.
        if (!rect.intersects(vertical, width) && !rect.intersects(horizontal, width)) {
            continue;
        }
        auto events = entity->has(std::string("event"))
                          ? boost::dynamic_pointer_cast<EventComponent>(entity->get(std::string("event")))
                          : boost::shared_ptr<EventComponent>();
        if (!events || !events->has(event)) {
            continue;
        }
        // Fresh for each entity, in the order listeners may rely on.
        bp::dict arguments;
        arguments["entity"] = entity;
        // The forced key is there for remove_support alone, so its listeners can tell that a
        // refusal will not count.
        if (removing) {
            arguments["forced"] = forced;
        }
        // Needs the manager to be owned by a shared pointer already.
        arguments["layers"] = shared_from_this();
        arguments["layer"] = layer;
        arguments["tilePos"] = position;
        arguments["currentTileId"] = layer->getTile(position);
        arguments["tileId"] = tileId;
        arguments["vertical"] = vertical;
        arguments["horizontal"] = horizontal;
        (*events)[event].invoke(arguments);
        // Any value refuses, False too: the key is the answer.
        if (removing ? (!forced && arguments.has_key("canceled")) : arguments.has_key("cancel")) {
            // A real removal is refused through canceled, and only when not forced; the question
            // is refused through cancel.
            return false;
        }
    }
    return true;
}

// Only id 0 consults the entities; any other id is allowed at once. Whether the position is loaded
// is left to setTile.
bool LayerManager::canChangeTile(LayerType type, const TilePosition& position, std::uint32_t tileId)
{
    boost::shared_ptr<TileLayer> layer = requireTileLayer(type);
    return tileId != 0 || checkSupport(layer, position, tileId, "can_remove_support", false);
}

// False means the layer was not written. The steps run in a fixed order: loaded, support, wake,
// announce, write.
bool LayerManager::setTile(LayerType type, const TilePosition& position, std::uint32_t tileId, bool forced)
{
    boost::shared_ptr<TileLayer> layer = requireTileLayer(type);
    // A write the layer would ignore must not be announced as done.
    if (!layer->isLoaded(position)) {
        return false;
    }
    if (tileId == 0 && !checkSupport(layer, position, tileId, "remove_support", forced)) {
        return false;
    }
    wakeBodies(SupportRects(position).around);
    // Read after the support listeners have run and before the write, so tile_changed carries the
    // id being replaced. A listener that reads the layer during the event still finds the old
    // tile.
    const std::uint32_t current = layer->getTile(position);
    (*m_game->getEvents())["tile_changed"].invoke(layer, position, current, tileId);
    layer->setTile(position, tileId);
    return true;
}

// Does nothing while m_physics is not set.
void LayerManager::wakeBodies(const Rect& area)
{
    if (m_physics) {
        m_physics->wakeNearby(area);
    }
}

bool LayerManager::isOpenAir(const TilePosition& position) const
{
    if (!position.isValid) {
        return false;
    }
    const TileVector tile = position.getWorld();
    // With a ground level of 300, row 299 can be open air and row 300 cannot. The cast keeps the
    // comparison signed, so a negative row is not turned into a huge one.
    return tile.y < static_cast<std::int64_t>(m_groundLevel) && m_ground->getOpacity(position) == 0 &&
           m_wall->getOpacity(position) == 0;
}

float LayerManager::distanceFromTile(const boost::shared_ptr<Entity>& entity, const Vector& position) const
{
    const TilePosition tile = m_ground->getTilePosition(position);
    if (!tile.isValid) {
        // The largest float makes an invalid tile fail any test for being within reach.
        return std::numeric_limits<float>::max();
    }
    const Vector center = tile.getWorldCenter();
    Vector from = entity->getPosition();
    // The physics centre is preferred, then the render centre; the bare position serves an entity
    // with neither.
    if (boost::shared_ptr<StepStartHolder> physics = entity->getComponent<StepStartHolder>()) {
        from = physics->getCenter();
    } else if (boost::shared_ptr<RenderComponent> render = entity->getRender()) {
        from = render->getCenter();
    }
    // The width makes the distance wrap: in a realm 1000 pixels wide, x 10 and x 990 are 20 apart.
    return from.getDistance(center, static_cast<float>(m_realmSize->width));
}

namespace {

// The lookup for scripts: an absent type raises KeyError, where find would log and throw
// BasicException.
boost::shared_ptr<Layer> layerOfType(const LayerManager& manager, LayerType type)
{
    for (const boost::shared_ptr<Layer>& layer : manager.getOrdered()) {
        if (layer->getType() == type) {
            return layer;
        }
    }
    raiseScriptError(PyExc_KeyError, bp::object(type));
}

// Returned by value, so a script that edits the list leaves the manager's own order alone; the
// layers in it are shared.
LayerManager::Layers orderedCopy(const LayerManager& manager)
{
    return manager.getOrdered();
}

// A script's layer type must name a tile layer before the engine takes it as one.
LayerType tileLayerType(const LayerManager& manager, LayerType type)
{
    if (!boost::dynamic_pointer_cast<TileLayer>(layerOfType(manager, type))) {
        raiseScriptError(PyExc_ValueError, "Layer " + std::to_string(static_cast<int>(type)) + " holds no tiles");
    }
    return type;
}

// The type is checked first, so a script gets KeyError or ValueError before requireTileLayer could
// refuse.
bool canChangeTile(LayerManager& manager, LayerType type, const TilePosition& position, std::uint32_t tileId)
{
    return manager.canChangeTile(tileLayerType(manager, type), position, tileId);
}

bool setTile(LayerManager& manager, LayerType type, const TilePosition& position, std::uint32_t tileId, bool forced)
{
    return manager.setTile(tileLayerType(manager, type), position, tileId, forced);
}

float distanceFromTile(const LayerManager& manager, const boost::shared_ptr<Entity>& entity, const Vector& position)
{
    // Python's None arrives as a null pointer, which the method would dereference.
    if (!entity) {
        raiseScriptError(PyExc_TypeError, "distanceFromTile needs an entity");
    }
    return manager.distanceFromTile(entity, position);
}

bool isSpaceAvailable(const LayerManager& manager, LayerType type, const Rect& area)
{
    // NaN compares false with everything and infinity has no tile or cell, so both are stopped
    // before a layer computes with them.
    if (!std::isfinite(area.left) || !std::isfinite(area.top) || !std::isfinite(area.width) ||
        !std::isfinite(area.height)) {
        raiseScriptError(PyExc_ValueError, "The rectangle must be finite");
    }
    return layerOfType(manager, type)->isSpaceAvailable(area);
}

}  // namespace

void exportLayerManager()
{
    // Scripts cannot create or copy a manager; they share ownership of one handed to them.
    bp::class_<LayerManager, boost::shared_ptr<LayerManager>, boost::noncopyable>("LayerManager", bp::no_init)
        .def("__getitem__", &layerOfType, "The realm's layer of a type.")
        .def("getOrdered", &orderedCopy, "The realm's layers in drawing order.")
        .def("canChangeTile", &canChangeTile,
             "Whether setTile would be allowed, asking the entities resting against a removed tile.")
        .def("setTile", &setTile, (bp::arg("layer"), bp::arg("tilePos"), bp::arg("tileId"), bp::arg("forced") = false),
             "The checked tile change; False when an entity refused or the tile is not loaded.")
        .def("distanceFromTile", &distanceFromTile, (bp::arg("entity"), bp::arg("position")),
             "From the entity's centre to the centre of the tile under the pixel, the short way round.")
        .def("isSpaceAvailable", &isSpaceAvailable, (bp::arg("layer"), bp::arg("area")),
             "Whether the layer leaves the pixel rectangle free.");
}

}  // namespace vd
