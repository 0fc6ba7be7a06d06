#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "util/UnorderedSet.h"
#include "vd/entity/Entity.h"
#include "vd/terrain/Layer.h"

namespace vd {

class EntitySpatial;
class GameManager;

// The entities of a realm on one entity layer (Back, Item, Active, Fore or Dropped),
// found by area through a spatial index of 1024-pixel cells that follows their moves.
// On the host it records which entities entered or left it, for replication.
class EntityLayer : public Layer {
public:
    using ChangedIds = util::UnorderedSet<std::uint32_t>;

    EntityLayer(LayerType type, const RealmSize& realmSize, boost::shared_ptr<GameManager> game);
    ~EntityLayer() override;

    // The entities of the view's cells in ascending id, each one drawn a realm width
    // to the side when it lies more than half the realm away from the view's centre.
    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    void clearChanges() override { m_changedIds.clear(); }
    // False when the area overlaps the placement rectangle, or else the render
    // rectangle, of an entity near it; the seam is not crossed.
    bool isSpaceAvailable(const Rect& area) override;

    // The entity leaves the layer when it is destroyed: one subscription per entity,
    // released by remove.
    void add(const boost::shared_ptr<Entity>& entity);
    void remove(const boost::shared_ptr<Entity>& entity);
    void remove(std::uint32_t id);
    bool has(const boost::shared_ptr<Entity>& entity) const;
    const EntitySet& getAll() const;
    // Every entity of a cell the rectangle touches, across the realm's seam too.
    EntitySet getNearby(const Rect& area) const;
    // The same for the cells under the entity's render rectangle; throws
    // vd::BasicException for an entity without a render component.
    EntitySet getNearby(const boost::shared_ptr<Entity>& entity) const;
    // The entities whose render centre lies within radius of the point, the short way
    // round the realm.
    EntitySet getNearby(const Vector& point, float radius) const;
    // Ids of entities that entered or left the layer since the last clearChanges.
    const ChangedIds& getChangedIds() const { return m_changedIds; }
    EntitySpatial& getSpatial() { return *m_spatial; }

    // The region's entity block: a u32 count, then one partition per entity holding a
    // position in the region's cells, with its id, content reference and save form.
    void save(DataStream& stream, std::uint32_t region, const SegmentList& segments) override;
    // save, and the entities leave the layer and are destroyed as unloaded; their ids
    // stay reserved, and the region's cells are dropped.
    void saveAndRelease(DataStream& stream, std::uint32_t region, const SegmentList& segments) override;
    // Makes a loaded entity one of the realm's before it reads its record.
    using Adopt = std::function<void(const boost::shared_ptr<Entity>&)>;
    // Builds the saved entities under their ids, adopted by the realm before they read,
    // and returns them for the realm to add. An entry whose content is unknown, whose id a
    // live entity holds already, or that cannot be read is skipped and the next one
    // follows; a block without its count raises FileReadError.
    std::vector<boost::shared_ptr<Entity>> load(DataStream& stream, const Adopt& adopt);
    // The keys of the region's cells: its four chunk columns, every row.
    std::vector<int> getRegionCells(std::uint32_t region) const;
    // The entities of the region, in ascending id.
    std::vector<boost::shared_ptr<Entity>> getInRegion(std::uint32_t region) const;
    // The region block: a count, then each entity's id, content and record in a partition.
    void writeEntities(DataStream& stream, const std::vector<boost::shared_ptr<Entity>>& entities) const;

private:
    static void handleDestroyed(void* context, const boost::shared_ptr<Entity>& entity, bool unload);
    void recordChange(std::uint32_t id);

    boost::shared_ptr<GameManager> m_game;
    boost::shared_ptr<EntitySpatial> m_spatial;
    ChangedIds m_changedIds;
    std::unordered_map<std::uint32_t, Entity::DestroyListeners::Handle> m_destroyHandles;
};

// Registers EntityLayer into the current scope.
void exportEntityLayer();

}  // namespace vd
