#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/RealmSize.h"
#include "vd/foundation/Vec2.h"
#include "vd/physics/PlacementDefinition.h"

namespace vd {

class Content;
class GameManager;
class LayerManager;
class PlacementComponent;
class Realm;
class TileLayer;
struct PlacementCandidate;
struct PlacementSpan;
struct RealmArea;
class TileComponent;
struct TilePosition;

// The placed entities of one realm: where they may stand, putting them in, what they drop
// when they go, and the rule that a placed entity goes with what holds it up (a ground
// tile emptied on the host, or a supporting entity destroyed).
class PlacementHandler : public boost::enable_shared_from_this<PlacementHandler> {
public:
    // On the host it watches the realm's ground tiles.
    PlacementHandler(boost::shared_ptr<GameManager> game, const boost::shared_ptr<Realm>& realm);
    ~PlacementHandler();
    PlacementHandler(const PlacementHandler&) = delete;
    PlacementHandler& operator=(const PlacementHandler&) = delete;

    // Listens to the entity's destruction, until remove.
    void add(const boost::shared_ptr<Entity>& entity);
    void remove(const boost::shared_ptr<Entity>& entity);
    bool has(const boost::shared_ptr<Entity>& entity) const;

    // Places the entity, or a new entity of a prototype's content that takes the
    // prototype's placement, at the position; the position is not checked. Refuses an
    // entity without a placement component.
    boost::shared_ptr<Entity> createPlacement(const Vector& position, const boost::shared_ptr<Entity>& entity,
                                              bool isFlipped);
    // The host's drops of a placed entity that goes: the dropped entity of the entity itself
    // (the result, empty when nothing was dropped) and the contents of its bags, which
    // leave the bags; nothing on a client. The host refuses an entity without a placement
    // component.
    boost::shared_ptr<Entity> destroyPlacement(const boost::shared_ptr<Entity>& entity);
    // Destroys what the entity supported, then makes its drops; nothing when unloading.
    void handleEntityDestroyed(const boost::shared_ptr<Entity>& destroyed, bool unload);
    // An emptied ground tile destroys the placed entities it supported.
    void handleTileChanged(const TilePosition& position, std::uint32_t previous, std::uint32_t id);

    // The position at which the entity's render component would stand for the point, or
    // (0,0) for none; records the chosen axis, area and supports in its component.
    Vector calculatePosition(const Vector& point, const boost::shared_ptr<Entity>& entity);
    // A position for the content's prototype somewhere in the area on an axis of the type,
    // or (0,0); places nothing.
    Vector findSpace(const boost::shared_ptr<Content>& content, const RealmArea& area, PlacementAxisType type);

    Event& getOnCreate() { return onCreate; }
    Event& getOnDestroy() { return onDestroy; }

    // (placed entity)
    Event onCreate;
    // (placed entity, dropped entity or None)
    Event onDestroy;

private:
    static void entityDestroyed(void* context, const boost::shared_ptr<Entity>& entity, bool unload);

    PlacementCandidate probeSupport(const PlacementAxis& axis, const Vector& point, const Vector& size,
                                    const TileVector& direction) const;
    bool probeBackwall(const PlacementAxis& axis, const Vector& point, const Vector& size,
                       PlacementCandidate& candidate) const;
    bool validate(PlacementSpan& span) const;
    bool checkTileSupport(PlacementSpan& span) const;
    bool checkBackwallSupport(PlacementSpan& span) const;
    bool checkEntitySupport(PlacementSpan& span) const;
    // 0 blocked, 1 free, 2 the rectangle was moved.
    int checkObstacles(PlacementSpan& span) const;

    // The kind of the tile at world tile coordinates (the column wraps), null for an empty
    // tile or one of no kind; nothing outside the realm's rows or in a segment that is
    // not loaded.
    std::optional<const TileComponent*> tileAt(const TileLayer& layer, std::int64_t x, std::int64_t y) const;
    // The placed entities of an entity layer near the area, in id order; none for a layer
    // that holds no entities.
    std::vector<boost::shared_ptr<Entity>> placedNear(LayerType layer, const Rect& area) const;

    boost::shared_ptr<GameManager> m_game;
    boost::weak_ptr<Realm> m_realm;
    RealmSize m_realmSize;
    boost::shared_ptr<LayerManager> m_layers;
    boost::shared_ptr<TileLayer> m_ground;
    boost::shared_ptr<TileLayer> m_wall;
    boost::signals2::scoped_connection m_tileChanged;
    std::unordered_map<std::uint32_t, Entity::DestroyListeners::Handle> m_destroyHandles;
};

// Registers PlacementHandler into the current scope.
void exportPlacementHandler();

}  // namespace vd
