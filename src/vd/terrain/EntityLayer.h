#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include <map>
#include <utility>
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

private:
    using Cell = std::pair<std::int64_t, std::int64_t>;
    Cell cellOf(const Vector& position) const;

    boost::shared_ptr<GameManager> m_game;
    EntitySet m_entities;
    // The cell each entity was filed under when it was added.
    std::map<Cell, EntitySet> m_cells;
};

}  // namespace vd
