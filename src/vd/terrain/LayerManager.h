#pragma once

#include <cstdint>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/terrain/LayerType.h"

namespace vd {

class BackLayer;
class Entity;
class EntityLayer;
class GameManager;
class Layer;
class TileComponent;
class TileLayer;
struct RealmSize;
struct TilePosition;

// The realm's physics, as the layers see it: a tile change wakes the bodies it may have
// left unsupported.
class BodyWaker {
public:
    virtual ~BodyWaker() = default;
    virtual void wakeNearby(const Rect& area) = 0;
};

// The ten layers of one realm, found by type and updated every frame, and the gateway of
// checked tile changes: objects resting on or hanging from a tile that would disappear
// get a say through their "can_remove_support" and "remove_support" events.
class LayerManager : public boost::enable_shared_from_this<LayerManager> {
public:
    using Layers = std::vector<boost::shared_ptr<Layer>>;

    // realmSize must outlive the manager: the realm owns both.
    LayerManager(boost::shared_ptr<GameManager> game, const RealmSize& realmSize, std::uint32_t groundLevel);
    ~LayerManager();

    // A missing layer logs a warning and throws vd::BasicException; a layer of another
    // class gives an empty pointer.
    boost::shared_ptr<BackLayer> getBackLayer(LayerType type) const;
    boost::shared_ptr<EntityLayer> getEntityLayer(LayerType type) const;
    boost::shared_ptr<TileLayer> getTileLayer(LayerType type) const;
    // In drawing order.
    const Layers& getOrdered() const { return m_ordered; }
    const RealmSize* getRealmSize() const { return m_realmSize; }
    std::uint32_t getGroundLevel() const { return m_groundLevel; }
    // Follows the realm's ground level when a script moves it, so that the rows above it
    // are lit as open air from then on.
    void setGroundLevel(std::uint32_t groundLevel) { m_groundLevel = groundLevel; }

    void setPhysicsHandler(boost::shared_ptr<BodyWaker> physics) { m_physics = std::move(physics); }
    boost::shared_ptr<BodyWaker> getPhysicsHandler() const { return m_physics; }

    // The tile kind of the content "dirt", empty without one.
    boost::shared_ptr<TileComponent> getDirt() const { return m_dirt; }

    void update(std::uint32_t frameTime);

    // Whether setTile would be allowed: placing a tile always is; removing one asks the
    // entities of the Active, Back and Item layers resting against it. Throws
    // vd::BasicException for a type that names no tile layer.
    bool canChangeTile(LayerType type, const TilePosition& position, std::uint32_t tileId);
    // The checked tile change: the support check (for a removal; forced overrides a
    // script's refusal), waking the bodies around the tile, the named event
    // "tile_changed" (tile layer, position, current id, new id), then the write. False,
    // with nothing done, when an entity refused or the tile is not loaded.
    bool setTile(LayerType type, const TilePosition& position, std::uint32_t tileId, bool forced = false);
    bool isSpaceAvailable(LayerType type, const Rect& area) const;
    // Open to the sky: above the ground level, valid, and clear of light-blocking tiles
    // on both tile layers.
    bool isOpenAir(const TilePosition& position) const;
    // From the entity's centre (its body's when it has one) to the centre of the tile
    // under the pixel, the short way round; the largest float for a pixel outside the realm.
    float distanceFromTile(const boost::shared_ptr<Entity>& entity, const Vector& position) const;

private:
    void addLayer(const boost::shared_ptr<Layer>& layer);
    boost::shared_ptr<Layer> find(LayerType type, const char* what, const char* function) const;
    // getTileLayer, refusing a type whose layer holds no tiles.
    boost::shared_ptr<TileLayer> requireTileLayer(LayerType type) const;
    // False when an entity refuses the removal of the tile. event is "can_remove_support"
    // or "remove_support"; only the latter carries forced.
    bool checkSupport(const boost::shared_ptr<TileLayer>& layer, const TilePosition& position, std::uint32_t tileId,
                      const char* event, bool forced);
    void wakeBodies(const Rect& area);

    boost::shared_ptr<GameManager> m_game;
    boost::shared_ptr<BodyWaker> m_physics;
    const RealmSize* m_realmSize;
    std::uint32_t m_groundLevel;
    boost::shared_ptr<TileComponent> m_dirt;
    Layers m_ordered;
    util::Map<int, boost::shared_ptr<Layer>> m_layers;
    boost::shared_ptr<TileLayer> m_ground;
    boost::shared_ptr<TileLayer> m_wall;
};

// Registers LayerManager into the current scope.
void exportLayerManager();

}  // namespace vd
