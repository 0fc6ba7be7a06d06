#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Subsystem.h"

namespace vd {

class Entity;
class TileComponent;

// Builds the tile component of every tile kind's entity and finds a kind by the id that
// tile layers store (the kind's content id).
class TileSystem : public Subsystem {
public:
    TileSystem();

    // A definition that is not a "Tile" raises TypeError; an entity without a render
    // component logs a warning and throws vd::ComponentOrderError, attaching nothing.
    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    // The first entity added for a content id stays the one registered for it.
    void add(boost::shared_ptr<Entity> entity) override;
    // The kind stays registered until clear.
    void remove(boost::shared_ptr<Entity> entity) override;
    void clear() override;

    // Empty for an id no kind registered; a lookup never registers anything.
    boost::shared_ptr<TileComponent> getTile(std::uint32_t tileId) const;
    boost::shared_ptr<Entity> getTileEntity(std::uint32_t tileId) const;
    // The kind of the id, null for id 0 and ids no kind registered: what every reader of
    // tiles uses. Ids are content ids, counted up from 1, so a table indexed by the id
    // finds most with one load and no reference count; the kinds' shared pointers stay
    // owned here until clear.
    TileComponent* kind(std::uint32_t tileId) const { return owner(tileId).get(); }
    // The same kind as its owning pointer, for what keeps it.
    const boost::shared_ptr<TileComponent>& owner(std::uint32_t tileId) const
    {
        return tileId < m_table.size() ? m_table[tileId] : farKind(tileId);
    }
    // Changes whenever a kind is registered or all are cleared: what was looked up before
    // may be stale.
    std::uint32_t getVersion() const { return m_version; }

    const std::map<boost::shared_ptr<Entity>, boost::shared_ptr<TileComponent>>& getComponents() const
    {
        return m_components;
    }

private:
    // Ids beyond the table.
    const boost::shared_ptr<TileComponent>& farKind(std::uint32_t tileId) const;

    std::vector<boost::shared_ptr<TileComponent>> m_table;
    std::map<boost::shared_ptr<Entity>, boost::shared_ptr<TileComponent>> m_components;
    util::Map<unsigned, boost::shared_ptr<Entity>> m_entities;
    util::Map<unsigned, boost::shared_ptr<TileComponent>> m_tiles;
    std::uint32_t m_version = 0;
};

template <>
struct SubsystemKey<TileSystem> {
    static constexpr const char* value = "tile";
};

// Registers TileSystem into the current scope.
void exportTileSystem();

}  // namespace vd
