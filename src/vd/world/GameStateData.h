#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "util/UnorderedSet.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/network/NetworkId.h"
#include "vd/terrain/LayerType.h"
#include "vd/terrain/TilePosition.h"

namespace vd {

class CellNode;
class ContentStash;
class Entity;
class EntityLayer;
class EntityManager;
class GameManager;
class Realm;
class World;
struct PredictionData;

// One typed record of a snapshot's state list: the host writes its body, the client reads
// the body and applies it. Bodies come from the host, so readers check every id, realm,
// layer and segment before using it.
class GameStateData {
public:
    // One byte on the wire; there is no type 6.
    enum Type : std::uint32_t {
        CREATE_ENTITY = 0,
        DESTROY_ENTITY = 1,
        COMPONENT_ADDED = 2,
        COMPONENT_REMOVED = 3,
        UPDATE_ENTITY = 4,
        TILE_CHANGE = 5,
        ENTITY_LAYER_CHANGE = 7,
        AUTOMATA_CHANGE = 8,
        BIOME_CHANGE = 9,
        TIME_CHANGE = 10,
    };
    using Ptr = boost::shared_ptr<GameStateData>;
    using IdSet = util::UnorderedSet<std::uint32_t>;
    using CidSet = util::UnorderedSet<std::uint16_t>;
    using NodeSet = util::UnorderedSet<boost::shared_ptr<CellNode>>;
    using Predictions = util::Map<std::uint32_t, PredictionData>;

    // Widest collections the count fields can carry.
    static constexpr std::size_t MAX_ENTRIES = 0xFFFF;
    static constexpr std::size_t MAX_SMALL = 0xFF;

    explicit GameStateData(Type type) : type(type) {}
    virtual ~GameStateData();

    // Appends the record's body.
    virtual void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                       DataStream& stream) const = 0;
    // A record whose collections outgrow their count fields, as records of the same type
    // that each fit and that read in turn give the same result; empty when it fits.
    virtual std::vector<Ptr> split() const { return {}; }

    // ---- tile data of segments ----
    // Realm uid, u16 count, then per segment its index, the Ground and the Wall tiles.
    static void writeTiles(const boost::shared_ptr<Realm>& realm, const IdSet& segments, DataStream& stream);
    // The liquid cells covering the segments, as the type 8 body.
    static void writeAutomata(const boost::shared_ptr<Realm>& realm, const IdSet& segments, DataStream& stream);
    static void writeAutomataCells(const boost::shared_ptr<Realm>& realm, const NodeSet& nodes, DataStream& stream);
    // Tiles, then the liquid cells that follow them.
    static void readTiles(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                          DataStream& stream);

    // ---- position records ----
    // Every entity whose render component moved or turned, in id order; their changed
    // flags are cleared.
    static void writePositions(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                               DataStream& stream);
    // One record, without the count: id, position, flipped, velocity.
    static void writePosition(const boost::shared_ptr<Entity>& entity, DataStream& stream);
    static void writePosition(const Entity& entity, DataStream& stream);
    static void readPositions(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                              DataStream& stream, Predictions& predictions);

    Type type;
};

// Thrown by a reader that logged why it refuses the rest of its record. An engine exception
// like the others, so that a message handler it leaves is caught where theirs are.
struct RecordRefused : BasicException {
    const char* what() const noexcept override { return "the record was refused"; }
};

// Type 0: entities created.
class CreateEntityState : public GameStateData {
public:
    explicit CreateEntityState(const IdSet& ids = IdSet()) : GameStateData(CREATE_ENTITY), ids(ids) {}
    void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
               DataStream& stream) const override;
    std::vector<Ptr> split() const override;
    static void read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                     DataStream& stream);
    // One entry: whether the entity is known, then its id and content.
    static void writeEntry(const ContentStash& stash, std::uint32_t id, const boost::shared_ptr<Entity>& entity,
                           DataStream& stream);

    IdSet ids;
};

// Type 1: entities destroyed.
class DestroyEntityState : public GameStateData {
public:
    explicit DestroyEntityState(const IdSet& ids = IdSet()) : GameStateData(DESTROY_ENTITY), ids(ids) {}
    void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
               DataStream& stream) const override;
    std::vector<Ptr> split() const override;
    static void read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                     DataStream& stream);

    IdSet ids;
};

// Type 3: components removed from entities.
class ComponentRemovedState : public GameStateData {
public:
    using Removed = util::Map<std::uint32_t, CidSet>;

    explicit ComponentRemovedState(const Removed& removed = Removed())
        : GameStateData(COMPONENT_REMOVED), removed(removed)
    {
    }
    void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
               DataStream& stream) const override;
    std::vector<Ptr> split() const override;
    static void read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                     DataStream& stream);

    Removed removed;
};

// Type 4: changed component data. A change record cleans each entity it writes; a full
// record (full set) writes without taking the change records the next change record needs.
class UpdateEntityState : public GameStateData {
public:
    UpdateEntityState() : GameStateData(UPDATE_ENTITY) {}
    void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
               DataStream& stream) const override;
    // A component whose unpack raises costs only itself; each such one, as (entity id, type
    // id), goes into `failed` when given.
    using Failures = std::vector<std::pair<std::uint32_t, std::uint16_t>>;
    static void read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                     DataStream& stream, Failures* failed = nullptr);

    void add(std::uint32_t id, const CidSet& cids) { components[id] = cids; }
    // Entries written once elsewhere and appended as they are.
    void addPacked(std::uint32_t count, const DataStream& bytes)
    {
        packedCount += count;
        packed.append(bytes);
    }
    bool empty() const { return components.empty() && packedCount == 0; }
    // One entry: the id and the components' change form; the entity is cleaned.
    static void writeEntry(const boost::shared_ptr<GameManager>& game, std::uint32_t id, const CidSet& cids,
                           DataStream& stream);
    // The same for an entity at hand. The cids may be its own dirty set: they are read
    // before anything is packed.
    static void writeEntry(std::uint32_t id, Entity& entity, const CidSet& cids, DataStream& stream);
    // One entry of a full record: the id and the components' full form, in the cids' order.
    static void writeFullEntry(std::uint32_t id, const boost::shared_ptr<Entity>& entity, const CidSet& cids,
                               DataStream& stream);

    util::Map<std::uint32_t, CidSet> components;
    bool full = false;
    std::uint32_t packedCount = 0;
    DataStream packed;
};

// Type 5: changed tiles of the Wall and Ground layers, and the host's step of the first change
// of the Ground (of the Wall without one): a guest's own body runs its keys since that step
// again on the new ground.
class TileChangeState : public GameStateData {
public:
    using Positions = std::vector<TilePosition>;

    TileChangeState(std::uint32_t realmUid, std::uint32_t step, const Positions& ground, const Positions& wall);
    void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
               DataStream& stream) const override;
    std::vector<Ptr> split() const override;
    static void read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                     DataStream& stream);

    std::uint32_t realmUid;
    std::uint32_t step;
    util::Map<LayerType, Positions> tiles;
    // The guests whose bodies the host runs on the new ground from one of their own steps,
    // and that step: each guest runs its own from the same step where it keeps it, else
    // from the change's. Read, a step farther from the change's than a guest keeps
    // (GuestReplay::MAX_WINDOW), either way, names none.
    std::vector<std::pair<NetworkId, std::uint32_t>> meets;
    // No more than the players a host keeps.
    static constexpr std::size_t MOST_MEETS = 255;
};

// Type 7: entities that entered or left entity layers.
class EntityLayerChangeState : public GameStateData {
public:
    explicit EntityLayerChangeState(std::uint32_t realmUid = 0)
        : GameStateData(ENTITY_LAYER_CHANGE), realmUid(realmUid)
    {
    }
    void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
               DataStream& stream) const override;
    std::vector<Ptr> split() const override;
    static void read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                     DataStream& stream);

    void add(LayerType layer, const IdSet& ids);
    // One layer's part: its type, the count, then per id (ascending) whether the entity is in it.
    static void writeLayer(EntityManager& entities, const boost::shared_ptr<EntityLayer>& layer, LayerType type,
                           std::span<const std::uint32_t> ids, DataStream& stream);
    // The same with each id's answer known: inLayer[k] for ids[k].
    static void writeLayer(LayerType type, std::span<const std::uint32_t> ids, std::span<const std::uint8_t> inLayer,
                           DataStream& stream);

    std::uint32_t realmUid;
    util::Map<LayerType, IdSet> layers;
};

// Type 8: changed liquid cells.
class AutomataChangeState : public GameStateData {
public:
    AutomataChangeState(std::uint32_t realmUid, const NodeSet& nodes)
        : GameStateData(AUTOMATA_CHANGE), realmUid(realmUid), nodes(nodes)
    {
    }
    void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
               DataStream& stream) const override;
    static void read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                     DataStream& stream);

    std::uint32_t realmUid;
    NodeSet nodes;
};

// Type 9: biomes placed, changed or removed.
class BiomeChangeState : public GameStateData {
public:
    BiomeChangeState(std::uint32_t realmUid, const IdSet& biomes)
        : GameStateData(BIOME_CHANGE), realmUid(realmUid), biomes(biomes)
    {
    }
    void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
               DataStream& stream) const override;
    static void read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                     DataStream& stream);

    std::uint32_t realmUid;
    IdSet biomes;
};

// Type 10: the world's clock.
class TimeChangeState : public GameStateData {
public:
    TimeChangeState() : GameStateData(TIME_CHANGE) {}
    void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
               DataStream& stream) const override;
    static void read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                     DataStream& stream);
};

}  // namespace vd
