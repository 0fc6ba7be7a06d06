#include "vd/world/StateCommunication.h"

#include <algorithm>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "util/Prefetch.h"
#include "vd/characters/Player.h"
#include "vd/core/Component.h"
#include "vd/core/GameManager.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/BiomeTracker.h"
#include "vd/world/ComponentAddedState.h"
#include "vd/world/ItemCommunication.h"
#include "vd/world/Realm.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"

namespace bp = boost::python;

namespace vd {

namespace {

constexpr LayerType ENTITY_LAYERS[] = {LayerType::Back, LayerType::Item, LayerType::Active, LayerType::Fore,
                                       LayerType::Dropped};

using IdSet = GameStateData::IdSet;
using CidSet = GameStateData::CidSet;

// The realm an entity lives in, or lived in when it was destroyed; empty for one in no
// realm (an item in a container) and for one the manager never knew.
boost::shared_ptr<Realm> placeOf(EntityManager& entities, std::uint32_t id)
{
    if (boost::shared_ptr<Entity> entity = entities.get(id)) {
        return entity->realm();
    }
    auto destroyed = entities.getDestroyedRealms().find(id);
    return destroyed == entities.getDestroyedRealms().end() ? nullptr : destroyed->second.lock();
}

template <class Record>
boost::shared_ptr<Record> recordOf(StateCommunication::Records& records, GameStateData::Type type)
{
    GameStateData::Ptr& slot = records[type];
    if (!slot) {
        slot = boost::make_shared<Record>();
    }
    return boost::static_pointer_cast<Record>(slot);
}

// Turns of the full snapshot's walk between asking for an entity's memory and using it.
constexpr std::size_t PREFETCH_AHEAD = 4;

// The full snapshot's records: they append the entries the host wrote in its walk, in
// ascending id order, instead of walking sets of their own, and write what the change
// records would.
class FullCreateState : public GameStateData {
public:
    // Entries [start, end) of the bytes; parts are where every MAX_ENTRIES-th one starts.
    FullCreateState(const DataStream& bytes, std::span<const std::uint32_t> parts, std::size_t count,
                    std::uint32_t start, std::uint32_t end)
        : GameStateData(CREATE_ENTITY), bytes(bytes), parts(parts), count(count), start(start), end(end)
    {
    }
    void write(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>&,
               DataStream& stream) const override
    {
        stream.writeUint16(static_cast<std::uint16_t>(count));
        stream.append(bytes.data() + start, end - start);
    }
    std::vector<Ptr> split() const override
    {
        std::vector<Ptr> pieces;
        if (count <= MAX_ENTRIES) {
            return pieces;
        }
        for (std::size_t part = 0; part < parts.size(); ++part) {
            const std::uint32_t next = part + 1 < parts.size() ? parts[part + 1] : end;
            pieces.push_back(boost::make_shared<FullCreateState>(
                bytes, parts.subspan(part, 1), std::min(MAX_ENTRIES, count - part * MAX_ENTRIES), parts[part], next));
        }
        return pieces;
    }

    const DataStream& bytes;
    std::span<const std::uint32_t> parts;
    std::size_t count;
    std::uint32_t start;
    std::uint32_t end;
};

class FullUpdateState : public GameStateData {
public:
    FullUpdateState(const DataStream& bytes, std::size_t count) : GameStateData(UPDATE_ENTITY), bytes(bytes), count(count)
    {
    }
    void write(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>&,
               DataStream& stream) const override
    {
        stream.writeUint32(static_cast<std::uint32_t>(count));
        stream.append(bytes);
    }

    const DataStream& bytes;
    std::size_t count;
};

class FullLayerState : public GameStateData {
public:
    // A layer's ids, ascending, and whether each is in the layer.
    struct Part {
        LayerType type;
        std::span<const std::uint32_t> ids;
        std::span<const std::uint8_t> inLayer;
    };
    using Layers = std::vector<Part>;

    FullLayerState(std::uint32_t realmUid, Layers layers)
        : GameStateData(ENTITY_LAYER_CHANGE), realmUid(realmUid), layers(std::move(layers))
    {
    }
    void write(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>&,
               DataStream& stream) const override
    {
        stream.writeUint32(realmUid);
        stream.writeUint8(static_cast<std::uint8_t>(layers.size()));
        for (const Part& part : layers) {
            EntityLayerChangeState::writeLayer(part.type, part.ids, part.inLayer, stream);
        }
    }
    // As the change record splits: part k holds the k-th slice of every layer that has one.
    std::vector<Ptr> split() const override
    {
        std::size_t longest = 0;
        for (const Part& part : layers) {
            longest = std::max(longest, part.ids.size());
        }
        std::vector<Ptr> parts;
        if (longest <= MAX_ENTRIES) {
            return parts;
        }
        for (std::size_t from = 0; from < longest; from += MAX_ENTRIES) {
            Layers slices;
            for (const Part& part : layers) {
                if (from < part.ids.size()) {
                    const std::size_t length = std::min(MAX_ENTRIES, part.ids.size() - from);
                    slices.push_back(Part{part.type, part.ids.subspan(from, length), part.inLayer.subspan(from, length)});
                }
            }
            parts.push_back(boost::make_shared<FullLayerState>(realmUid, std::move(slices)));
        }
        return parts;
    }

    std::uint32_t realmUid;
    Layers layers;
};

void readRecord(std::uint8_t type, const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                DataStream& body, UpdateEntityState::Failures& failures)
{
    switch (type) {
    case GameStateData::CREATE_ENTITY: CreateEntityState::read(game, world, body); break;
    case GameStateData::DESTROY_ENTITY: DestroyEntityState::read(game, world, body); break;
    case GameStateData::COMPONENT_ADDED: ComponentAddedState::read(game, world, body); break;
    case GameStateData::COMPONENT_REMOVED: ComponentRemovedState::read(game, world, body); break;
    case GameStateData::UPDATE_ENTITY: UpdateEntityState::read(game, world, body, &failures); break;
    case GameStateData::TILE_CHANGE: TileChangeState::read(game, world, body); break;
    case GameStateData::ENTITY_LAYER_CHANGE: EntityLayerChangeState::read(game, world, body); break;
    case GameStateData::AUTOMATA_CHANGE: AutomataChangeState::read(game, world, body); break;
    case GameStateData::BIOME_CHANGE: BiomeChangeState::read(game, world, body); break;
    case GameStateData::TIME_CHANGE: TimeChangeState::read(game, world, body); break;
    default: break;  // no reader: an empty body passes silently
    }
}

}  // namespace

StateCommunication::StateCommunication(boost::shared_ptr<GameManager> game) : m_game(std::move(game))
{
    // A dedicated host too answers its guests' requests. The handler does nothing once this
    // is gone, and is never taken away: it may be the next world's by then.
    std::shared_ptr<Server> server = NetworkManager::isHost() ? m_game->getNetworkManager()->getServer() : nullptr;
    if (server) {
        m_requestTarget = std::make_shared<StateCommunication*>(this);
        std::weak_ptr<StateCommunication*> target = m_requestTarget;
        server->registerHandler(FULL_STATE_REQUEST, [target](const NetworkId& sender, DataStream& stream) {
            if (std::shared_ptr<StateCommunication*> self = target.lock()) {
                (*self)->handleFullStateRequest(sender, stream);
            }
        });
    }
    if (NetworkManager::isStandalone()) {
        return;
    }
    if (std::shared_ptr<Client> client = m_game->getNetworkManager()->getClient()) {
        // The world owns this object and outlives the handler only while it is current.
        client->registerHandler(GAME_STATE, [this](const NetworkId& sender, DataStream& stream) {
            receiveGameState(sender, stream);
        });
        m_client = client;
    }
}

StateCommunication::~StateCommunication()
{
    // Only from the connection it registered on: a world that outlives its connection (a
    // scene still holding it) must not take the handler of the next world's.
    if (std::shared_ptr<Client> client = m_client.lock()) {
        client->unregister(GAME_STATE);
    }
}

void StateCommunication::readStates(std::uint32_t, DataStream& stream)
{
    boost::shared_ptr<World> world = World::get();
    if (!world) {
        VD_ERROR("A state list arrived without a world to apply it to");
        return;
    }
    const std::uint8_t count = stream.readUint8();
    bool failed = false;
    UpdateEntityState::Failures failures;
    for (std::uint8_t record = 0; record < count && stream.good(); ++record) {
        stream.begin();
        if (!stream.good()) {
            VD_ERROR("The state list ends inside its record " << static_cast<unsigned>(record));
            stream.skip();
            break;
        }
        // Each record is read from its own copy, so that a reader that meets a short body
        // never takes the next record's bytes as its own. A spare byte after the body lets
        // a reader skip a partition that ends with the body and still tell a good end.
        const std::uint32_t length = stream.partitionLength();
        DataStream body;
        body.reserve(length + 1);
        body.appendFrom(length, [&stream](char* at, std::size_t size) { return stream.readBytes(at, size) ? size : 0; });
        body.writeUint8(0);
        stream.end();
        const std::uint8_t type = body.readUint8();
        try {
            readRecord(type, m_game, world, body, failures);
            if (!body.good() || body.readPosition() != length) {
                BOOST_THROW_EXCEPTION(FileReadError());
            }
        } catch (const RecordRefused&) {
            // The reader logged why.
        } catch (const StreamOutOfStep&) {
            // The reader logged why; the rest of the record is lost, so the state goes on
            // with the host telling it again, whole.
            failed = true;
        } catch (const FileReadError&) {
            VD_INFO("Unexpectedly not at the end of the state stream's partition after reading: "
                    << static_cast<unsigned>(type));
        } catch (const bp::error_already_set&) {
            // A script's unpack that raises costs only its record: the state goes on.
            logPythonError("Error while applying a state record of type " + std::to_string(type));
            failed = true;
        } catch (const std::exception& error) {
            VD_ERROR("Error while applying a state record of type " << static_cast<unsigned>(type) << ": "
                                                                     << printable(error.what()));
            failed = true;
        }
    }
    // A component that failed once fails the same way in the full state asked for it: it
    // is asked about once, and not at all when a full state already showed it.
    for (const auto& failure : failures) {
        failed = m_failedComponents.insert(failure).second || failed;
    }
    if (failed && !m_applyingFull) {
        // What the record held is not here: the host tells it again, whole.
        requestFullState();
    }
}

// ---- snapshots ----

bool StateCommunication::hasMoved(const Entity& entity)
{
    const boost::shared_ptr<RenderComponent>& render = entity.getRender();
    return render && render->hasChanged();
}

bool StateCommunication::takeUnplaced(std::uint32_t step, Unplaced& taken)
{
    if (m_tookUnplaced && m_unplacedStep == step) {
        return false;
    }
    m_tookUnplaced = true;
    m_unplacedStep = step;
    EntityManager& entities = *m_game->getEntityManager();

    IdSet& created = entities.getCreated();
    for (auto id = created.begin(); id != created.end();) {
        boost::shared_ptr<Entity> entity = entities.get(*id);
        if (entity && *id >= EntityManager::FIRST_ENTITY_ID && !entity->hasRealm()) {
            taken.created.insert(*id);
            id = created.erase(id);
        } else {
            ++id;
        }
    }
    IdSet& destroyed = entities.getDestroyed();
    for (auto id = destroyed.begin(); id != destroyed.end();) {
        if (*id >= EntityManager::FIRST_ENTITY_ID && !placeOf(entities, *id)) {
            taken.destroyed.insert(*id);
            entities.getDestroyedRealms().erase(*id);
            id = destroyed.erase(id);
        } else {
            ++id;
        }
    }
    auto& added = entities.getAddedDefinitions();
    for (auto entry = added.begin(); entry != added.end();) {
        if (!placeOf(entities, entry->first)) {
            taken.added[entry->first] = entry->second;
            entry = added.erase(entry);
        } else {
            ++entry;
        }
    }
    auto& removed = entities.getRemovedComponents();
    for (auto entry = removed.begin(); entry != removed.end();) {
        if (!placeOf(entities, entry->first)) {
            taken.removed[entry->first] = entry->second;
            entry = removed.erase(entry);
        } else {
            ++entry;
        }
    }
    return true;
}

void StateCommunication::takeUnplacedEntity(std::uint32_t id, Entity& entity, Unplaced& taken)
{
    if (!entity.getDirty().empty()) {
        UpdateEntityState::writeEntry(id, entity, entity.getDirty(), taken.updates);
        ++taken.updateCount;
    }
    if (taken.positionCount < GameStateData::MAX_ENTRIES && hasMoved(entity)) {
        GameStateData::writePosition(entity, taken.positions);
        entity.getRender()->clearChanged();
        ++taken.positionCount;
    }
}

void StateCommunication::keepUnplaced(Unplaced& taken)
{
    if (taken.created.empty() && taken.destroyed.empty() && taken.added.empty() && taken.removed.empty() &&
        taken.updateCount == 0 && taken.positionCount == 0) {
        return;
    }
    taken.sequence = m_nextSequence++;
    m_unplaced.push_back(std::move(taken));
}

void StateCommunication::pruneUnplaced(const boost::shared_ptr<World>& world)
{
    // A realm without players needs nothing old: whoever comes gets a full state first.
    std::uint64_t taken = m_nextSequence - 1;
    for (const auto& [uid, realm] : world->getRealmMap()) {
        if (realm && !realm->players.empty()) {
            auto found = m_realmSequences.find(uid);
            taken = std::min<std::uint64_t>(taken, found == m_realmSequences.end() ? 0 : found->second);
        }
    }
    while (!m_unplaced.empty() && m_unplaced.front().sequence <= taken) {
        m_unplaced.pop_front();
    }
}

// What one realm's change snapshot takes of the entities, as it is gathered.
struct StateCommunication::Collected {
    IdSet created;
    bool tookCreated = false;
    IdSet destroyed;
    bool tookDestroyed = false;
    ComponentAddedState::Definitions added;
    ComponentRemovedState::Removed removed;
    boost::shared_ptr<UpdateEntityState> update = boost::make_shared<UpdateEntityState>();
    // Position records of entities in no realm, and their count.
    std::uint32_t sharedPositions = 0;
    DataStream positionBytes;
};

void StateCommunication::collectChanges(const boost::shared_ptr<World>& world, const boost::shared_ptr<Realm>& realm,
                                        std::uint32_t step)
{
    StateSnapshot snapshot;
    snapshot.number = step;
    Records records;
    // The changes of entities in no realm are taken once a step, in the same walk.
    Unplaced unplaced;
    const bool takingUnplaced = takeUnplaced(step, unplaced);
    // A full state sent in the middle of the sends adds a snapshot the shared ones lack.
    m_shared.clear();

    Collected collected;
    takeJournals(realm, collected);
    m_moved.clear();
    // It holds entities: emptied however the snapshot ends.
    struct Release {
        std::vector<boost::shared_ptr<Entity>>& entities;
        ~Release() { entities.clear(); }
    } release{m_moved};
    walkChanged(realm, takingUnplaced, unplaced, collected);
    if (takingUnplaced) {
        keepUnplaced(unplaced);
    }
    takeUnplacedSince(world, realm, collected);
    addEntityRecords(collected, records);
    addRealmRecords(realm, step, records);
    const DataStream positions = writeMoved(collected);
    // What is told is let go; the changes of other realms, and moves beyond the count, stay.
    m_game->getEntityManager()->getChanged().keepIf(
        [](const Entity& entity) { return !entity.getDirty().empty() || hasMoved(entity); });

    // About the size of the last one: the stream does not grow through every doubling.
    snapshot.data.reserve(m_changeSize);
    writeSnapshot(world, snapshot, records, positions);
    m_changeSize = snapshot.data.size();
    history[realm->uid].push_back(std::move(snapshot));
    m_changedSinceFull[realm->uid] = true;
    m_collectedSteps[realm->uid] = step;
}

void StateCommunication::takeJournals(const boost::shared_ptr<Realm>& realm, Collected& collected)
{
    EntityManager& entities = *m_game->getEntityManager();
    // Created entities of the realm; ids that will never be sent (players', entities
    // gone since) are dropped by whichever realm meets them first.
    IdSet& newIds = entities.getCreated();
    for (auto id = newIds.begin(); id != newIds.end();) {
        boost::shared_ptr<Entity> entity = entities.get(*id);
        const bool dropped = !entity || *id < EntityManager::FIRST_ENTITY_ID;
        if (!dropped && entity->realm() != realm) {
            ++id;
            continue;
        }
        if (!dropped) {
            collected.created.insert(*id);
        }
        collected.tookCreated = true;
        id = newIds.erase(id);
    }

    IdSet& goneIds = entities.getDestroyed();
    for (auto id = goneIds.begin(); id != goneIds.end();) {
        const bool player = *id < EntityManager::FIRST_ENTITY_ID;
        if (!player && placeOf(entities, *id) != realm) {
            ++id;
            continue;
        }
        if (!player) {
            collected.destroyed.insert(*id);
        }
        collected.tookDestroyed = true;
        entities.getDestroyedRealms().erase(*id);
        id = goneIds.erase(id);
    }

    for (auto entry = entities.getAddedDefinitions().begin(); entry != entities.getAddedDefinitions().end();) {
        if (placeOf(entities, entry->first) == realm) {
            collected.added[entry->first] = entry->second;
            entry = entities.getAddedDefinitions().erase(entry);
        } else {
            ++entry;
        }
    }
    for (auto entry = entities.getRemovedComponents().begin(); entry != entities.getRemovedComponents().end();) {
        if (placeOf(entities, entry->first) == realm) {
            collected.removed[entry->first] = entry->second;
            entry = entities.getRemovedComponents().erase(entry);
        } else {
            ++entry;
        }
    }
}

void StateCommunication::walkChanged(const boost::shared_ptr<Realm>& realm, bool takingUnplaced, Unplaced& unplaced,
                                     Collected& collected)
{
    // One walk over the entities listed as changed, for the dirty sets and the moved render
    // components of the realm, and of the entities in no realm when they are taken: entries
    // are written as they are met, in id order, instead of being listed for the record.
    UpdateEntityState& update = *collected.update;
    ChangedEntities& changed = m_game->getEntityManager()->getChanged();
    changed.sort();
    // Entities a pack lists meanwhile wait for the next snapshot, as their flags do.
    const std::size_t listed = changed.entries().size();
    for (std::size_t index = 0; index < listed; ++index) {
        // By index: a pack may list more, and a script may take an entity out (its entry empties).
        Entity* const entity = changed.entries()[index].entity;
        if (!entity) {
            continue;
        }
        const std::uint32_t id = entity->getId();
        const bool dirty = !entity->getDirty().empty();
        const bool moved = hasMoved(*entity);
        if (!dirty && !moved) {
            continue;
        }
        if (!entity->hasRealm()) {
            if (takingUnplaced) {
                takeUnplacedEntity(id, *entity, unplaced);
            }
            continue;
        }
        if (!entity->isIn(realm)) {
            continue;
        }
        // Held before its pack runs script code.
        if (moved) {
            m_moved.push_back(entity->shared_from_this());
        }
        if (dirty) {
            UpdateEntityState::writeEntry(id, *entity, entity->getDirty(), update.packed);
            ++update.packedCount;
        }
    }
}

void StateCommunication::takeUnplacedSince(const boost::shared_ptr<World>& world, const boost::shared_ptr<Realm>& realm,
                                           Collected& collected)
{
    // What entities in no realm did since this realm last took it.
    std::uint64_t& taken = m_realmSequences[realm->uid];
    for (const Unplaced& unplaced : m_unplaced) {
        if (unplaced.sequence <= taken) {
            continue;
        }
        collected.created.insert(unplaced.created.begin(), unplaced.created.end());
        collected.tookCreated = collected.tookCreated || !unplaced.created.empty();
        collected.destroyed.insert(unplaced.destroyed.begin(), unplaced.destroyed.end());
        collected.tookDestroyed = collected.tookDestroyed || !unplaced.destroyed.empty();
        for (const auto& [id, list] : unplaced.added) {
            // A copy: the lists stay those of the step they were taken in.
            bp::list merged(collected.added.count(id) > 0 ? collected.added.get(id) : bp::list());
            merged.extend(list);
            collected.added[id] = merged;
        }
        for (const auto& [id, cids] : unplaced.removed) {
            collected.removed[id].insert(cids.begin(), cids.end());
        }
        if (unplaced.updateCount > 0) {
            collected.update->addPacked(unplaced.updateCount, unplaced.updates);
        }
        if (collected.sharedPositions + unplaced.positionCount <= GameStateData::MAX_ENTRIES) {
            collected.sharedPositions += unplaced.positionCount;
            collected.positionBytes.append(unplaced.positions);
        } else {
            VD_ERROR("Dropped the moves of " << unplaced.positionCount << " entities in no realm: too many moved");
        }
    }
    taken = m_nextSequence - 1;
    pruneUnplaced(world);
}

void StateCommunication::addEntityRecords(const Collected& collected, Records& records)
{
    if (collected.tookCreated) {
        records[GameStateData::CREATE_ENTITY] = boost::make_shared<CreateEntityState>(collected.created);
    }
    if (collected.tookDestroyed) {
        records[GameStateData::DESTROY_ENTITY] = boost::make_shared<DestroyEntityState>(collected.destroyed);
    }
    if (!collected.added.empty()) {
        records[GameStateData::COMPONENT_ADDED] = boost::make_shared<ComponentAddedState>(collected.added);
    }
    if (!collected.removed.empty()) {
        records[GameStateData::COMPONENT_REMOVED] = boost::make_shared<ComponentRemovedState>(collected.removed);
    }
    if (!collected.update->empty()) {
        records[GameStateData::UPDATE_ENTITY] = collected.update;
    }
}

void StateCommunication::addRealmRecords(const boost::shared_ptr<Realm>& realm, std::uint32_t step, Records& records)
{
    boost::shared_ptr<LayerManager> layers = realm->getLayers();
    boost::shared_ptr<TileLayer> wall = layers->getTileLayer(LayerType::Wall);
    boost::shared_ptr<TileLayer> ground = layers->getTileLayer(LayerType::Ground);
    if (!wall->changes.empty() || !ground->changes.empty()) {
        // The step the ground changed at: a guest's body runs on the new ground from there,
        // or from the step the host ran it on the new ground from.
        const std::uint32_t since = ground->changes.empty() ? wall->changedSince : ground->changedSince;
        auto change = boost::make_shared<TileChangeState>(realm->uid, since, ground->changes, wall->changes);
        boost::shared_ptr<GameManager> game = GameManager::get();
        if (boost::shared_ptr<StateManager> states = game ? game->getStateManager() : nullptr) {
            states->meetGroundChanges();
            change->meets = states->takeMeets(realm->uid);
        }
        records[GameStateData::TILE_CHANGE] = change;
        wall->clearChanges();
        ground->clearChanges();
    }
    boost::shared_ptr<AutomataManager> automata = realm->getAutomata();
    if (automata && !automata->changedNodes.empty()) {
        records[GameStateData::AUTOMATA_CHANGE] =
            boost::make_shared<AutomataChangeState>(realm->uid, automata->changedNodes);
        automata->changedNodes.clear();
    }
    auto layerChanges = boost::make_shared<EntityLayerChangeState>(realm->uid);
    for (LayerType type : ENTITY_LAYERS) {
        boost::shared_ptr<EntityLayer> layer = layers->getEntityLayer(type);
        if (layer && !layer->getChangedIds().empty()) {
            layerChanges->add(type, layer->getChangedIds());
            layer->clearChanges();
        }
    }
    if (!layerChanges->layers.empty()) {
        records[GameStateData::ENTITY_LAYER_CHANGE] = layerChanges;
    }
    boost::shared_ptr<BiomeTracker> biomes = realm->getBiomeTracker();
    if (biomes && !biomes->changedUids.empty()) {
        records[GameStateData::BIOME_CHANGE] = boost::make_shared<BiomeChangeState>(realm->uid, biomes->changedUids);
        biomes->changedUids.clear();
    }
    // Per realm: a realm collected later in the same step still gets the time.
    std::uint32_t& timeStep = m_timeSteps[realm->uid];
    if (std::uint64_t(step) >= std::uint64_t(timeStep) + TIME_INTERVAL) {
        records[GameStateData::TIME_CHANGE] = boost::make_shared<TimeChangeState>();
        timeStep = step;
        lastTimeStep = step;
    }
}

DataStream StateCommunication::writeMoved(const Collected& collected)
{
    // Moves beyond what the count can carry stay flagged for the next snapshot.
    const std::size_t room = GameStateData::MAX_ENTRIES - collected.sharedPositions;
    if (m_moved.size() > room) {
        m_moved.resize(room);
    }
    DataStream positions;
    positions.reserve(static_cast<std::uint32_t>(2 + m_moved.size() * 25 + collected.positionBytes.size()));
    positions.writeUint16(static_cast<std::uint16_t>(m_moved.size() + collected.sharedPositions));
    for (const boost::shared_ptr<Entity>& entity : m_moved) {
        GameStateData::writePosition(entity, positions);
        entity->getRender()->clearChanged();
    }
    m_moved.clear();
    positions.append(collected.positionBytes);
    return positions;
}

void StateCommunication::collectFullState(const boost::shared_ptr<World>& world, const boost::shared_ptr<Realm>& realm)
{
    collectFullState(world, realm, StateManager::getCurrent());
}

void StateCommunication::collectFullState(const boost::shared_ptr<World>& world, const boost::shared_ptr<Realm>& realm,
                                          std::uint32_t step)
{
    StateSnapshot snapshot;
    snapshot.number = step;
    Records records;
    EntityManager& entities = *m_game->getEntityManager();

    // The realm's entities and those in no realm, in ascending id order, held before any
    // of their packs runs script code.
    m_fullEntries.clear();
    // The entries hold the entities: emptied however the writing ends, a pack that throws too.
    struct Release {
        std::vector<FullStateEntry>& entries;
        ~Release() { entries.clear(); }
    } release{m_fullEntries};
    for (const auto& [id, entity] : entities.getEntities()) {
        if (!entity || id < EntityManager::FIRST_ENTITY_ID) {
            continue;
        }
        if (entity->hasRealm() && !entity->isIn(realm)) {
            continue;
        }
        m_fullEntries.push_back(FullStateEntry{id, entity});
    }

    // One turn per entity writes all of it, its create and update entries into streams the
    // records append: the entities outgrow the caches, and a walk per record met each of
    // them afresh.
    const ContentStash& stash = *m_game->getContentStash();
    m_fullCreated.clear();
    m_fullUpdated.clear();
    m_createParts.clear();
    ComponentAddedState::Definitions added;
    // Moves are told, but their flags stay for the change snapshot of the players already there.
    std::vector<boost::shared_ptr<Entity>> moved;
    for (std::size_t index = 0; index < m_fullEntries.size(); ++index) {
        // Each turn waits on memory: the entity a few turns ahead is asked for now, and the
        // render component of the one after this once its entity is there.
        if (index + PREFETCH_AHEAD < m_fullEntries.size()) {
            util::prefetchLines(m_fullEntries[index + PREFETCH_AHEAD].entity.get(), sizeof(Entity));
        }
        if (index + 1 < m_fullEntries.size()) {
            if (const RenderComponent* next = m_fullEntries[index + 1].entity->getRender().get()) {
                util::prefetchLines(next, sizeof(RenderComponent));
            }
        }
        const FullStateEntry& entry = m_fullEntries[index];
        Entity& entity = *entry.entity;
        m_cidScratch.clear();
        for (const auto& [key, component] : entity.getComponents()) {
            component->fullDirty();
            m_cidScratch.push_back(component->getCid());
        }
        auto order = m_cidOrders.find(m_cidScratch);
        if (order == m_cidOrders.end()) {
            CidSet cids;
            for (std::uint16_t cid : m_cidScratch) {
                cids.insert(cid);
            }
            order = m_cidOrders.emplace(m_cidScratch, std::move(cids)).first;
        }
        if (bp::len(entity.getDefinitions()) > 0) {
            added[entry.id] = entity.getDefinitions();
        }
        if (hasMoved(entity) && moved.size() < GameStateData::MAX_ENTRIES) {
            moved.push_back(entry.entity);
        }
        if (index % GameStateData::MAX_ENTRIES == 0) {
            m_createParts.push_back(m_fullCreated.size());
        }
        CreateEntityState::writeEntry(stash, entry.id, entry.entity, m_fullCreated);
        UpdateEntityState::writeFullEntry(entry.id, entry.entity, order->second, m_fullUpdated);
    }
    records[GameStateData::CREATE_ENTITY] = boost::make_shared<FullCreateState>(
        m_fullCreated, m_createParts, m_fullEntries.size(), 0, m_fullCreated.size());
    records[GameStateData::COMPONENT_ADDED] = boost::make_shared<ComponentAddedState>(added);
    records[GameStateData::UPDATE_ENTITY] = boost::make_shared<FullUpdateState>(m_fullUpdated, m_fullEntries.size());

    FullLayerState::Layers layers;
    for (LayerType type : ENTITY_LAYERS) {
        std::vector<std::uint32_t>& ids = m_fullLayers[type];
        std::vector<std::uint8_t>& inLayer = m_fullInLayer[type];
        ids.clear();
        inLayer.clear();
        if (boost::shared_ptr<EntityLayer> layer = realm->getLayers()->getEntityLayer(type)) {
            for (const boost::shared_ptr<Entity>& entity : layer->getAll()) {
                ids.push_back(entity->getId());
            }
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        // A layer holds entities by id: an id is in it when the manager has an entity of
        // that id. The entries answer for most, in the same order, without a lookup.
        auto entry = m_fullEntries.begin();
        for (std::uint32_t id : ids) {
            while (entry != m_fullEntries.end() && entry->id < id) {
                ++entry;
            }
            inLayer.push_back(entry != m_fullEntries.end() && entry->id == id ? 1 : entities.get(id) ? 1 : 0);
        }
        layers.push_back(FullLayerState::Part{type, ids, inLayer});
    }
    // The change record lists its layers in type order.
    std::sort(layers.begin(), layers.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
    records[GameStateData::ENTITY_LAYER_CHANGE] = boost::make_shared<FullLayerState>(realm->uid, std::move(layers));

    IdSet biomes;
    if (boost::shared_ptr<BiomeTracker> tracker = realm->getBiomeTracker()) {
        for (const auto& entry : tracker->data) {
            biomes.insert(entry.first);
        }
    }
    records[GameStateData::BIOME_CHANGE] = boost::make_shared<BiomeChangeState>(realm->uid, biomes);
    records[GameStateData::TIME_CHANGE] = boost::make_shared<TimeChangeState>();

    DataStream positions;
    positions.writeUint16(static_cast<std::uint16_t>(moved.size()));
    for (const boost::shared_ptr<Entity>& entity : moved) {
        GameStateData::writePosition(entity, positions);
    }
    // About the size of the last one: the stream does not grow through every doubling.
    auto last = fullStates.find(realm->uid);
    if (last != fullStates.end()) {
        snapshot.data.reserve(last->second.data.size());
    }
    writeSnapshot(world, snapshot, records, positions);
    fullStates[realm->uid] = std::move(snapshot);
    m_fullMessages.erase(realm->uid);
}

void StateCommunication::writeSnapshot(const boost::shared_ptr<World>& world, StateSnapshot& snapshot,
                                       const Records& records)
{
    DataStream positions;
    GameStateData::writePositions(m_game, world, positions);
    writeSnapshot(world, snapshot, records, positions);
}

void StateCommunication::writeSnapshot(const boost::shared_ptr<World>& world, StateSnapshot& snapshot,
                                       const Records& records, const DataStream& positions)
{
    std::vector<GameStateData::Ptr> list;
    for (const auto& [type, record] : records) {
        if (!record) {
            continue;
        }
        std::vector<GameStateData::Ptr> parts = record->split();
        if (parts.empty()) {
            list.push_back(record);
        } else {
            list.insert(list.end(), parts.begin(), parts.end());
        }
    }
    if (list.size() > GameStateData::MAX_SMALL) {
        VD_ERROR("A snapshot of " << list.size() << " records keeps only the first 255");
        list.resize(GameStateData::MAX_SMALL);
    }
    DataStream& data = snapshot.data;
    data.writeUint32(snapshot.number);
    data.append(positions);
    data.diverge();
    data.writeUint8(static_cast<std::uint8_t>(list.size()));
    for (const GameStateData::Ptr& record : list) {
        data.diverge();
        data.writeUint8(static_cast<std::uint8_t>(record->type));
        record->write(m_game, world, data);
        data.converge();
    }
    data.converge();
}

void StateCommunication::runPendingCheck()
{
    // The check may replace or clear itself while it runs.
    if (PendingCheck check = m_pendingCheck) {
        check();
    }
}

// ---- host ----

namespace {

void logAt(const std::string& text, int line)
{
    mainLogger().log(log4cplus::INFO_LOG_LEVEL, text, "StateCommunication", line);
}

// RealmStateInfo::oldestPending before any record was met.
constexpr std::uint32_t NO_PENDING = 0xFFFFFFFF;

// Step differences wrap: a step "after" another is at most half the range ahead.
bool isAfter(std::uint32_t step, std::uint32_t than)
{
    return step != than && step - than < 0x80000000u;
}

// The first step of which the player may lack the snapshot: the first one its oldest
// unconfirmed record covers, or the one after its last segment when that is older (snapshots
// collected in between for other players of the realm hold changes too), but never one its
// full state holds.
std::uint32_t firstNeeded(const PlayerData& data, std::uint32_t oldestRecord)
{
    std::uint32_t from = data.lastSentStep + 1;
    if (oldestRecord != NO_PENDING && isAfter(from, oldestRecord)) {
        from = oldestRecord;
    }
    if (!isAfter(from, data.fullStateNumber)) {
        from = data.fullStateNumber + 1;
    }
    return from;
}

}  // namespace

std::uint32_t StateCommunication::segmentOf(const boost::shared_ptr<Realm>& realm, const boost::shared_ptr<Player>& player)
{
    return realm->getLayers()->getTileLayer(LayerType::Ground)->getTilePosition(player->entity->getPosition()).segment;
}

void StateCommunication::forget(const SentSegment& record)
{
    std::shared_ptr<Server> server = m_game->getNetworkManager()->getServer();
    if (server && record.receipt != 0) {
        server->forgetReceipt(record.receipt);
    }
}

void StateCommunication::sendStates(std::int32_t, const boost::shared_ptr<World>& world)
{
    const std::uint32_t current = StateManager::getCurrent();
    std::shared_ptr<Server> server = m_game->getNetworkManager()->getServer();
    if (!server) {
        return;
    }
    if (players.empty()) {
        return;
    }
    util::Map<std::uint32_t, RealmStateInfo> infos;
    m_due.clear();
    m_candidates.clear();
    const boost::shared_ptr<Player> local = world->getPlayer();
    for (const boost::shared_ptr<Player>& player : world->getPlayers()) {
        if (!player || player == local || !player->entity) {
            continue;
        }
        auto entry = players.find(player->networkId);
        if (entry == players.end()) {
            continue;
        }
        boost::shared_ptr<Realm> realm = player->entity->realm();
        if (!realm) {
            continue;
        }
        PlayerData& data = entry->second;
        if (data.realmUid != realm->uid) {
            // Changes are per realm: a player who moved starts the new realm from a full state.
            for (const SentSegment& record : data.pending) {
                forget(record);
            }
            data.pending.clear();
            sendFullState(world, player);
            infos[realm->uid];
            continue;
        }
        RealmStateInfo& info = infos[realm->uid];
        const std::uint32_t acked = takeReceipts(data, *server);

        std::uint32_t oldest = NO_PENDING;
        for (const SentSegment& record : data.pending) {
            if (!record.full) {
                oldest = record.from;
                break;
            }
        }
        oldest = firstNeeded(data, oldest);
        // The first player met has nothing to be compared with: step differences wrap, so
        // the empty mark is never "after" a step. A player may need nothing before a snapshot
        // taken early for the next step: that one is not old.
        const std::uint32_t age = StateManager::stepsSince(oldest, current);
        if ((info.oldestPending == NO_PENDING || isAfter(info.oldestPending, oldest)) && age <= FULL_STATE_AGE) {
            info.oldestPending = oldest;
        }

        PlayerRealmData& known = data.realms[realm->uid];
        if (acked != PlayerRealmData::NONE && acked != known.lastAckedSegment) {
            logAt("Acked segment: " + std::to_string(acked), 138);
            for (std::uint32_t segment : getMissingSegments(realm, acked, known)) {
                known.knownSegments.insert(segment);
            }
            known.lastAckedSegment = acked;
        }

        if (mayAnswer(data, current)) {
            VD_INFO("Sending a full state again to " << player->networkId.toText() << ", who asked for it");
            sendFullState(world, player);
            continue;
        }

        const std::uint32_t threshold = static_cast<std::uint32_t>(data.pending.size() % 5) + 3;
        if (current - data.lastSentStep >= threshold) {
            m_candidates.push_back(Candidate{player, &data, &info, realm, oldest, m_candidates.size()});
        }
    }
    scheduleDue(current);

    for (const auto& [uid, info] : infos) {
        std::deque<StateSnapshot>& snapshots = history[uid];
        while (!snapshots.empty() &&
               (info.oldestPending == NO_PENDING || isAfter(info.oldestPending, snapshots.front().number))) {
            snapshots.pop_front();
        }
        // The world updates several times a step. Once the realm's changes of this step were
        // collected, by an earlier update or for a full state, the later ones wait for the
        // next step: a second snapshot of the same step would never reach the players served
        // with the first (their next segments start after it), nor a full state's new players.
        if (info.needsChanges && nextCollection(uid, current) == current) {
            collectChanges(world, world->getRealm(uid), current);
        }
    }

    m_shared.clear();
    std::sort(m_due.begin(), m_due.end(), [](const boost::shared_ptr<Player>& a, const boost::shared_ptr<Player>& b) {
        return a->networkId < b->networkId;
    });
    for (const boost::shared_ptr<Player>& due : m_due) {
        // Script code run by the packing may have seen a player out.
        auto entry = players.find(due->networkId);
        if (entry == players.end()) {
            continue;
        }
        PlayerData& data = entry->second;
        if (!data.pending.empty() && data.pending.back().step == current && !data.pending.back().full) {
            sendTo(world, due, data, current);
        }
    }
    m_due.clear();
}

std::uint32_t StateCommunication::nextCollection(std::uint32_t realmUid, std::uint32_t current) const
{
    auto found = m_collectedSteps.find(realmUid);
    return found == m_collectedSteps.end() || isAfter(current, found->second) ? current : found->second + 1;
}

std::uint32_t StateCommunication::takeReceipts(PlayerData& data, Server& server)
{
    // Only the newest record with an outcome counts: an older one's tells nothing more.
    for (auto record = data.pending.rbegin(); record != data.pending.rend(); ++record) {
        if (record->receipt == 0 || !server.hasReceipt(record->receipt)) {
            continue;
        }
        const SentSegment confirmed = *record;
        if (!server.getReceipt(confirmed.receipt)) {
            return PlayerRealmData::NONE;
        }
        // A change segment sent before the full state tells nothing of it.
        if (data.awaitingFullState && confirmed.receipt == data.fullStateReceipt) {
            logAt("Client received full state: " + std::to_string(confirmed.step), 102);
            data.awaitingFullState = false;
        }
        // Reports of the records leaving with it are of no use any more.
        if (confirmed.step == data.pending.back().step) {
            for (const SentSegment& leaving : data.pending) {
                forget(leaving);
            }
            data.pending.clear();
        } else {
            while (!data.pending.empty() && !isAfter(data.pending.front().step, confirmed.step)) {
                forget(data.pending.front());
                data.pending.pop_front();
            }
            // What the confirmed one held is there: the next need not carry it again.
            if (!data.pending.empty() && !data.pending.front().full &&
                isAfter(confirmed.step + 1, data.pending.front().from)) {
                data.pending.front().from = confirmed.step + 1;
            }
        }
        return confirmed.tileSegment;
    }
    return PlayerRealmData::NONE;
}

void StateCommunication::scheduleDue(std::uint32_t current)
{
    // Players who joined together fall due in the same steps, one step sending to all and
    // the next ones to none: beyond the floor, a step serves a quarter of them and the others
    // wait a step or a few (one served is not due again for three), but never past
    // LONGEST_WAIT.
    const std::size_t servedAtMost = std::max<std::size_t>(SENDS_PER_STEP_FLOOR, (players.size() + 3) / 4);
    // A player waiting for its full state is sent nothing but that full state when it went
    // stale: its records take none of the step's bound.
    auto waiting = std::stable_partition(m_candidates.begin(), m_candidates.end(),
                                         [](const Candidate& candidate) { return candidate.data->awaitingFullState; });
    for (auto candidate = m_candidates.begin(); candidate != waiting; ++candidate) {
        serve(*candidate, current);
    }
    m_candidates.erase(m_candidates.begin(), waiting);
    // Whoever waited longest goes first, so a player left out in one step leads the next; among
    // equals the lead turns each step, so no place in the player list is always last.
    const std::size_t count = m_candidates.size();
    const std::size_t turn = count == 0 ? 0 : current % count;
    std::sort(m_candidates.begin(), m_candidates.end(), [current, count, turn](const Candidate& a, const Candidate& b) {
        const std::uint32_t waitedA = current - a.data->lastSentStep;
        const std::uint32_t waitedB = current - b.data->lastSentStep;
        if (waitedA != waitedB) {
            return waitedA > waitedB;
        }
        return (a.order + count - turn) % count < (b.order + count - turn) % count;
    });
    std::size_t served = 0;
    for (const Candidate& candidate : m_candidates) {
        if (served >= servedAtMost && current - candidate.data->lastSentStep < LONGEST_WAIT) {
            break;
        }
        ++served;
        serve(candidate, current);
    }
    m_candidates.clear();
}

void StateCommunication::serve(const Candidate& candidate, std::uint32_t current)
{
    candidate.data->pending.push_back(
        SentSegment{current, 0, segmentOf(candidate.realm, candidate.player), false, candidate.oldest});
    candidate.info->needsChanges = true;
    m_due.push_back(candidate.player);
}

void StateCommunication::sendTo(const boost::shared_ptr<World>& world, const boost::shared_ptr<Player>& player,
                                PlayerData& data, std::uint32_t current)
{
    if (!player->entity || !player->entity->realm()) {
        return;
    }
    const NetworkId& id = player->networkId;
    boost::shared_ptr<Realm> realm = player->entity->realm();
    const std::uint32_t oldest = data.pending.front().step;
    const std::uint32_t from = firstNeeded(data, data.pending.front().from);
    // Past its age the history may not hold it any more. One after this step (the full
    // state is of this step) has no age.
    const std::uint32_t age = isAfter(from, current) ? 0 : current - from;
    const bool full = data.awaitingFullState ? current - data.lastFullStateStep > FULL_STATE_AGE
                                             : std::max(current - oldest, age) > FULL_STATE_AGE;
    if (full) {
        VD_DEBUG("Sending full state awaiting=" << (data.awaitingFullState ? 1 : 0) << " lastFullState="
                                                 << data.lastFullStateStep << " lastUnacked=" << oldest
                                                 << " current=" << current
                                                 << " fullState=" << fullStates[realm->uid].number);
        sendFullState(world, player);
        return;
    }
    if (data.awaitingFullState) {
        return;
    }
    SentSegment& newest = data.pending.back();
    PlayerRealmData& known = data.realms[realm->uid];
    if (newest.tileSegment == known.lastAckedSegment) {
        // Players of the realm who lack the same steps and no tiles get the same bytes.
        newest.receipt = sendShared(id, sharedSegment(realm->uid, from), UNRELIABLE_WITH_ACK_RECEIPT);
    } else {
        DataStream body;
        const std::uint8_t count = writeChanges(realm->uid, from, body);
        if (newest.tileSegment != known.lastAckedSegment) {
            body.writeBool(true);
            const SegmentSet missing = getMissingSegments(realm, newest.tileSegment, known);
            GameStateData::writeTiles(realm, missing, body);
            GameStateData::writeAutomata(realm, missing, body);
        } else {
            body.writeBool(false);
        }
        newest.receipt = sendSegment(id, body, false, count, UNRELIABLE_WITH_ACK_RECEIPT);
    }
    data.lastSentStep = current;
}

std::uint8_t StateCommunication::writeChanges(std::uint32_t realmUid, std::uint32_t from, DataStream& body)
{
    std::uint8_t count = 0;
    for (const StateSnapshot& snapshot : history[realmUid]) {
        if (!isAfter(from, snapshot.number) && count < 255) {
            body.append(snapshot.data);
            ++count;
        }
    }
    return count;
}

DataStream& StateCommunication::sharedSegment(std::uint32_t realmUid, std::uint32_t from)
{
    // Players whose first needed steps differ may still start at the same snapshot.
    const std::deque<StateSnapshot>& snapshots = history[realmUid];
    auto first = std::find_if(snapshots.begin(), snapshots.end(),
                              [from](const StateSnapshot& snapshot) { return !isAfter(from, snapshot.number); });
    const std::uint32_t start = first == snapshots.end() ? NO_PENDING : first->number;
    for (SharedSegment& shared : m_shared) {
        if (shared.realmUid == realmUid && shared.start == start) {
            return shared.message;
        }
    }
    DataStream body;
    const std::uint8_t count = writeChanges(realmUid, from, body);
    body.writeBool(false);
    m_shared.push_back(SharedSegment{realmUid, start, segmentMessage(body, false, count)});
    return m_shared.back().message;
}

void StateCommunication::sendFullState(const boost::shared_ptr<World>& world, const boost::shared_ptr<Player>& player)
{
    const std::uint32_t current = StateManager::getCurrent();
    boost::shared_ptr<Realm> realm = player->entity->realm();
    if (!realm) {
        VD_ERROR("No full state for a player in no realm");
        return;
    }
    StateSnapshot& cached = fullStates[realm->uid];
    // A cached snapshot serves only while no change snapshot was taken after it: the
    // client would miss what changed in between. One taken early for the next step is not old.
    const std::uint32_t age = StateManager::stepsSince(cached.number, current);
    // Never numbered past the next step: a guest's clock starts at its full state, and the
    // host takes no input of a step it has not reached.
    const std::uint32_t step = nextCollection(realm->uid, current);
    const bool fresh = cached.number == 0 || age > FULL_STATE_AGE || m_changedSinceFull[realm->uid];
    if (fresh && !isAfter(step, current + 1)) {
        // The changes made so far are in the full state: collected now, under its step, they
        // reach only the players already there. Collected later, they would reach the new
        // player too and be applied over the state that already holds them. When this step's
        // were collected already, a second snapshot of the step would never reach the players
        // served with the first: these are the next step's, taken early.
        collectChanges(world, realm, step);
        collectFullState(world, realm, step);
        m_changedSinceFull[realm->uid] = false;
    }
    PlayerData& data = players[player->networkId];
    const std::uint32_t segment = segmentOf(realm, player);
    const StateSnapshot& full = fullStates[realm->uid];
    data.realmUid = realm->uid;
    data.pending.push_back(SentSegment{full.number, 0, segment, true, full.number});

    PlayerRealmData& known = data.realms[realm->uid];
    SegmentSet missing = getMissingSegments(realm, segment, known);
    auto body = [&] {
        DataStream made;
        made.append(full.data);
        made.writeBool(true);
        GameStateData::writeTiles(realm, missing, made);
        GameStateData::writeAutomata(realm, missing, made);
        return made;
    };
    if (missing.empty()) {
        // Guests who hold their tiles, as those asking again do, get the same bytes: a burst
        // of them packs the full snapshot once.
        DataStream& message = m_fullMessages[realm->uid];
        if (message.size() == 0) {
            DataStream made = body();
            message = segmentMessage(made, true, 1);
        }
        data.pending.back().receipt = sendShared(player->networkId, message, RELIABLE_ORDERED_WITH_ACK_RECEIPT);
    } else {
        DataStream made = body();
        data.pending.back().receipt = sendSegment(player->networkId, made, true, 1, RELIABLE_ORDERED_WITH_ACK_RECEIPT);
    }
    // The guest keeps the tiles it holds; replaced by what this one carried, a full state
    // without tiles would make the next one carry the whole window again.
    for (std::uint32_t index : missing) {
        known.knownSegments.insert(index);
    }
    data.fullStateReceipt = data.pending.back().receipt;
    data.fullStateAsked = false;
    data.awaitingFullState = true;
    data.lastFullStateStep = current;
    data.fullStateNumber = full.number;
}

DataStream StateCommunication::segmentMessage(DataStream& body, bool full, std::uint8_t count)
{
    body.compress();
    DataStream message(static_cast<std::uint8_t>(GAME_STATE));
    message.writeBool(full);
    message.writeUint8(count);
    message.append(body.data(), body.size());
    return message;
}

std::uint32_t StateCommunication::sendMessage(const NetworkId& recipient, DataStream& message,
                                              PacketReliability reliability)
{
    // A shared message goes out again for the next player from its start.
    message.rewind();
    std::shared_ptr<Server> server = m_game->getNetworkManager()->getServer();
    return server ? server->send(recipient, message, 1, reliability, MEDIUM_PRIORITY) : 0;
}

std::uint32_t StateCommunication::sendShared(const NetworkId& recipient, DataStream& message,
                                             PacketReliability reliability)
{
    std::shared_ptr<Server> server = m_game->getNetworkManager()->getServer();
    if (server && server->getPeer() && recipient != server->getId()) {
        return sendMessage(recipient, message, reliability);
    }
    // A connection linked in process reads, and may unpack, the very stream it is given.
    DataStream copy(message);
    return sendMessage(recipient, copy, reliability);
}

std::uint32_t StateCommunication::sendSegment(const NetworkId& recipient, DataStream& body, bool full,
                                              std::uint8_t count, PacketReliability reliability)
{
    DataStream message = segmentMessage(body, full, count);
    return sendMessage(recipient, message, reliability);
}

StateCommunication::SegmentSet StateCommunication::getMissingSegments(const boost::shared_ptr<Realm>& realm,
                                                                      std::uint32_t centre,
                                                                      const PlayerRealmData& known) const
{
    SegmentSet missing;
    const RealmSize& size = realm->getRealmSize();
    const std::uint32_t rows = static_cast<std::uint32_t>(std::max(size.segmentHeight, 0));
    const std::uint32_t count = static_cast<std::uint32_t>(std::max(size.segmentCount, 0));
    if (rows == 0 || centre >= count) {
        return missing;
    }
    const std::uint32_t columns = count / rows;
    const std::uint32_t row = centre % rows;
    const std::uint32_t column = centre / rows;
    const std::uint32_t above = std::min(row, WINDOW_BEFORE);
    const std::uint32_t below = std::min(rows - row, WINDOW_BEFORE);
    // Columns wrap around the world; in a realm narrower than the window each column
    // is met more than once and held once.
    const std::uint32_t first = (column + columns - WINDOW_BEFORE % columns) % columns;
    for (std::uint32_t i = 0; i < WINDOW_SPAN; ++i) {
        const std::uint32_t at = (first + i) % columns;
        for (std::uint32_t j = 0; j < above + below; ++j) {
            const std::uint32_t index = at * rows + row - above + j;
            if (known.knownSegments.count(index) == 0) {
                missing.insert(index);
            }
        }
    }
    return missing;
}

void StateCommunication::removePlayer(const boost::shared_ptr<Player>& player)
{
    if (!player) {
        return;
    }
    auto found = players.find(player->networkId);
    if (found == players.end()) {
        return;
    }
    for (const SentSegment& record : found->second.pending) {
        forget(record);
    }
    players.erase(found);
}

void StateCommunication::handleFullStateRequest(const NetworkId& sender, DataStream&)
{
    boost::shared_ptr<World> world = World::get();
    boost::shared_ptr<Player> player = world ? world->findPlayer(sender) : nullptr;
    auto entry = players.find(sender);
    // A player not admitted yet gets its first full state with its admission.
    if (!player || !player->entity || entry == players.end()) {
        return;
    }
    boost::shared_ptr<ItemCommunication> items = world->getItemCommunication();
    if (items && items->isCutOff(sender)) {
        return;
    }
    PlayerData& data = entry->second;
    // One on its way, reliably, answers what the guest asked before it came. Its receipt is
    // there before a request the guest sent after taking it (the guest's transport confirms
    // on arrival): that one asks about what failed since, and is answered once the wait ends.
    std::shared_ptr<Server> server = m_game->getNetworkManager()->getServer();
    if (data.awaitingFullState && !(server && server->hasReceipt(data.fullStateReceipt))) {
        VD_DEBUG("The full state on its way to " << sender.toText() << " answers its request");
        return;
    }
    // A guest asks once until a full state comes, so more is a flood, and each answer would
    // cost the host a whole realm.
    if (data.fullStateAsked) {
        if (items) {
            items->refusals().refuse(sender, printable(player->info.name), log4cplus::WARN_LOG_LEVEL,
                                     recordText("Full state request of ", player->info.name,
                                                " refused: it asked for one already"));
        }
        return;
    }
    data.fullStateAsked = true;
}

bool StateCommunication::mayAnswer(const PlayerData& data, std::uint32_t current)
{
    // The one on its way may be what the guest lacked; the last one is at least a bound old.
    return data.fullStateAsked && !data.awaitingFullState &&
           StateManager::stepsSince(data.lastFullStateStep, current) >= FULL_STATE_REQUEST_INTERVAL;
}

// ---- client ----

void StateCommunication::requestFullState()
{
    // One request stands until a full state comes: the host answers it once, in its time,
    // and takes more as a flood. Unanswered for a bound (the host may have taken a full state
    // then on its way for the answer), it is asked again.
    const std::uint32_t current = StateManager::getCurrent();
    if (m_wantsFullState && StateManager::stepsSince(m_askedStep, current) < FULL_STATE_REQUEST_INTERVAL) {
        return;
    }
    m_wantsFullState = true;
    m_askedStep = current;
    std::shared_ptr<Client> client = m_client.lock();
    if (!client || NetworkManager::isHost()) {
        return;
    }
    DataStream request(static_cast<std::uint8_t>(FULL_STATE_REQUEST));
    client->send(request, 1, RELIABLE, MEDIUM_PRIORITY);
}

void StateCommunication::receiveGameState(const NetworkId&, DataStream& stream)
{
    const bool full = stream.readBool();
    if (!firstStateRead && !full) {
        // The host counts the full state it sent delivered: a guest that did not take it
        // would wait for good. Asked again, the host sends another.
        if (!m_toldWaiting) {
            VD_WARN("A state segment came before the first full state; waiting for the full state");
            m_toldWaiting = true;
        }
        requestFullState();
        return;
    }
    if (!firstStateRead || (full && m_wantsFullState)) {
        takeFullState(stream, World::get());
        return;
    }
    ReceivedSegment segment;
    segment.full = full;
    segment.data = stream;
    received.push_back(std::move(segment));
}

void StateCommunication::takeFullState(DataStream& stream, const boost::shared_ptr<World>& world)
{
    if (!world) {
        VD_ERROR("A full state arrived without a world to apply it to");
        return;
    }
    // It holds everything up to its step: what waits is older.
    received.clear();
    if (boost::shared_ptr<StateManager> inputs = m_game->getStateManager()) {
        inputs->discardStates();
    }
    firstStateRead = false;
    m_newestStep = 0;
    m_wantsFullState = false;
    m_toldWaiting = false;
    readSegment(stream, world);
}

void StateCommunication::applyReceivedStates(std::int32_t, const boost::shared_ptr<World>& world)
{
    // A request the host took for one asked before its last full state came, or one it never
    // heard, is asked again once the bound has passed: nothing else may fail to ask for it.
    if (m_wantsFullState) {
        requestFullState();
    }
    if (received.empty()) {
        return;
    }
    std::vector<ReceivedSegment> segments;
    segments.swap(received);
    std::size_t start = 0;
    for (std::size_t index = segments.size() - 1; index > 0; --index) {
        if (segments[index].full) {
            start = index;
            break;
        }
    }
    for (std::size_t index = start; index < segments.size(); ++index) {
        // One bad segment costs only itself: the next change segment repeats what it held.
        try {
            readSegment(segments[index].data, world);
        } catch (const bp::error_already_set&) {
            logPythonError("Error while applying a state segment");
        } catch (const std::exception& error) {
            VD_ERROR("Error while applying a state segment: " << printable(error.what()));
        }
    }
}

void StateCommunication::readSegment(DataStream& stream, const boost::shared_ptr<World>& world)
{
    if (!world) {
        VD_ERROR("A state segment arrived without a world to apply it to");
        return;
    }
    const std::uint8_t count = stream.readUint8();
    stream.decompress();
    boost::shared_ptr<StateManager> inputs = m_game->getStateManager();
    for (std::uint8_t index = 0; index < count && stream.good(); ++index) {
        const std::uint32_t number = stream.readUint32();
        GameStateData::Predictions predictions;
        GameStateData::readPositions(m_game, world, stream, predictions);
        stream.begin();
        if (!stream.good()) {
            VD_ERROR("A state segment ends inside its snapshot " << static_cast<unsigned>(index));
            return;
        }
        // Older steps than the newest one seen are never applied again: a destroyed
        // entity would come back.
        const bool seen = (firstStateRead && !isAfter(number, m_newestStep)) || (inputs && inputs->hasState(number));
        if (seen) {
            stream.skip();
        } else if (firstStateRead) {
            DataStream state;
            stream.copyPartition(state);
            if (inputs) {
                inputs->addState(number, state, predictions);
            }
            stream.skip();
            m_newestStep = number;
        } else {
            // A record of it that cannot be applied asks for no other: the next would be the same.
            m_applyingFull = true;
            struct Done {
                bool& flag;
                ~Done() { flag = false; }
            } done{m_applyingFull};
            readStates(number, stream);
            stream.skip();
            firstStateRead = true;
            m_newestStep = number;
        }
    }
    if (!stream.good()) {
        VD_ERROR("A state segment was cut short");
        return;
    }
    if (stream.readBool()) {
        GameStateData::readTiles(m_game, world, stream);
        runPendingCheck();
    }
}

}  // namespace vd
