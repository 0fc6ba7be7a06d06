#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include <map>
#include <utility>
#include <vector>

#include "vd/entity/Entity.h"
#include "vd/terrain/Layer.h"

namespace vd {

class GameManager;

// The entities of a realm on one entity layer, found by area through cells of
// 1024 by 1024 pixels.
class EntityLayer : public Layer {
public:
    static constexpr int CELL = 1024;

    EntityLayer(LayerType type, const RealmSize& realmSize, boost::shared_ptr<GameManager> game);

    void render(boost::shared_ptr<sf::RenderTarget> target) override;

    void add(const boost::shared_ptr<Entity>& entity);
    void remove(const boost::shared_ptr<Entity>& entity);
    bool has(const boost::shared_ptr<Entity>& entity) const;
    const EntitySet& getAll() const { return m_entities; }
    // Every entity of a cell that the rectangle touches, across the realm's seam too.
    EntitySet getNearby(const Rect& area) const;

    // The entities filed in the region's cells: a u32 count, then one partition per
    // entity with its id, content reference and save form.
    void save(DataStream& stream, std::uint32_t region, const SegmentList& segments) override;
    // save, and the entities leave the layer and are destroyed as unloaded; their ids
    // stay reserved.
    void saveAndRelease(DataStream& stream, std::uint32_t region, const SegmentList& segments) override;
    // Builds the saved entities under their ids, read as entities of the realm, and
    // returns them for the realm to add. An entry whose content is unknown or that
    // cannot be read is skipped and the next one follows; a layer without its count
    // raises FileReadError.
    std::vector<boost::shared_ptr<Entity>> load(DataStream& stream, const boost::shared_ptr<Realm>& realm);
    // The entities of the region's cells, in ascending id.
    std::vector<boost::shared_ptr<Entity>> getInRegion(std::uint32_t region) const;

private:
    using Cell = std::pair<std::int64_t, std::int64_t>;
    Cell cellOf(const Vector& position) const;

    boost::shared_ptr<GameManager> m_game;
    EntitySet m_entities;
    // The cell each entity was filed under when it was added.
    std::map<Cell, EntitySet> m_cells;
};

}  // namespace vd
