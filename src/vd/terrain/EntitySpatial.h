#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/RealmSize.h"
#include "vd/foundation/Rectangle.h"
#include "vd/render/RenderComponent.h"

namespace vd {

using OrderedEntitySet = std::set<boost::shared_ptr<Entity>, EntityIdLess>;

// Which entities are near a place in one realm: each entity is filed under the
// 1024-pixel cells its render rectangle covers and refiled when its render component
// moves. Queries are cell-coarse: callers test exact overlap themselves. The key of a
// cell is column * chunkHeight + row, the column taken after x is wrapped into the realm.
class EntitySpatial {
    struct Filing;

public:
    // The entities of one cell, in no order. Each knows its slot in every cell it is in,
    // so moving out of a cell is a swap with the cell's last entity, and the storage stays
    // for the entities that move in: crossing cells allocates nothing once cells are warm.
    class Cell {
    public:
        using const_iterator = std::vector<boost::shared_ptr<Entity>>::const_iterator;

        const_iterator begin() const { return m_entities.begin(); }
        const_iterator end() const { return m_entities.end(); }
        std::size_t size() const { return m_entities.size(); }
        bool empty() const { return m_entities.empty(); }
        // By id, as entity sets compare.
        bool has(const boost::shared_ptr<Entity>& entity) const;
        std::size_t count(const boost::shared_ptr<Entity>& entity) const { return has(entity) ? 1 : 0; }

    private:
        friend class EntitySpatial;
        std::vector<boost::shared_ptr<Entity>> m_entities;
        // The filing of the entity in the same slot.
        std::vector<Filing*> m_filings;
    };

    using Cells = util::Map<int, Cell>;
    using MoveHandle = RenderComponent::MoveListeners::Handle;

    // realmSize must outlive the index: the realm owns both.
    explicit EntitySpatial(const RealmSize* realmSize);
    EntitySpatial(const EntitySpatial&) = delete;
    EntitySpatial& operator=(const EntitySpatial&) = delete;
    virtual ~EntitySpatial();

    // Files the entity under the cells of its render rectangle and follows its moves. An
    // entity without a render component, or with an empty rectangle, is ignored. Adding
    // an entity again files it again and keeps its one subscription.
    virtual void add(const boost::shared_ptr<Entity>& entity);
    // Removes the index's entity with that id, if any.
    virtual void removeById(std::uint32_t id);
    // Unfiles the entity and stops following its moves; nothing when it is not there.
    virtual void remove(const boost::shared_ptr<Entity>& entity);
    virtual bool has(const boost::shared_ptr<Entity>& entity) const;
    // Every entity of every existing cell the rectangle covers.
    virtual EntitySet getInRect(const Rect& area) const;
    // getInRect of the entity's render rectangle; throws vd::BasicException when the
    // entity has no render component.
    virtual EntitySet getNearby(const boost::shared_ptr<Entity>& entity) const;

    const EntitySet& getEntities() const { return m_entities; }
    const Cells& getCells() const { return m_cells; }
    const RealmSize* getRealmSize() const { return m_realmSize; }

    int getCellKey(float x, float y) const;
    // The keys of the cells a rectangle covers: one column and one row more than its
    // extent needs, column by column. A rectangle with a non-finite value covers nothing;
    // one wider or taller than the realm is cut to the realm's columns and rows.
    std::vector<int> getCellKeys(const Rect& area) const;
    void insertIntoCells(const boost::shared_ptr<Entity>& entity, const Rect& area);
    // Erases the entity from every cell it was filed under, whatever its rectangle is now.
    void removeFromCells(const boost::shared_ptr<Entity>& entity);
    // The entities of the listed cells whose position lies in that very cell: each
    // entity is reported by one cell only, the one holding its position.
    EntitySet getInCells(const std::vector<int>& keys) const;
    // Drops the listed cells; their entities stay in the index and in other cells.
    void removeCells(const std::vector<int>& keys);
    // getInRect in ascending entity id.
    OrderedEntitySet getOrdered(const Rect& area) const;

protected:
    // Files the entity under the area's cells and follows the render component's moves,
    // which refile it by its render rectangle.
    void file(const boost::shared_ptr<Entity>& entity, const Rect& area,
              const boost::shared_ptr<RenderComponent>& render);

    EntitySet m_entities;
    Cells m_cells;
    const RealmSize* m_realmSize;

private:
    // One cell an entity is filed under, its key, and the entity's slot there.
    struct Place {
        Cell* cell;
        int key;
        std::uint32_t slot;
    };
    // What the index knows of one entity: the cells it was filed under, so that
    // unfiling touches those alone, and its move subscription. Cells point at filings:
    // the map's nodes stay where they are.
    struct Filing {
        std::vector<Place> places;
        MoveHandle moves;
    };

    // The cell keys of an area as getCellKeys gives them, into a list the caller keeps.
    void fillCellKeys(const Rect& area, std::vector<int>& keys) const;
    // Takes the entity out of the cell, the cell's last entity into its slot.
    static void unplace(const Place& place);
    // Puts the entity last in the cell of that key.
    void place(Filing& filing, const boost::shared_ptr<Entity>& entity, int key);
    // Files a moved entity under the area's cells, touching only the cells it left or entered.
    void refile(Filing& filing, const boost::shared_ptr<Entity>& entity, const Rect& area);
    static void handleMove(void* context, RenderComponent& render, const Rect& before, const Rect& after);

    std::unordered_map<std::uint32_t, Filing> m_filings;
    // The keys of the latest filing; kept for its storage.
    std::vector<int> m_keys;
};

}  // namespace vd
