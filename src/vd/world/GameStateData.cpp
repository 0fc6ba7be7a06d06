/*
 * Carries changes of the running world from the host to its guests as binary records, and applies
 * them on the other side. A record mostly keeps ids, positions or uids of what changed; write()
 * looks up the present state of those things when it runs, so the bytes show the world at the time
 * of writing. Counts go out in narrow fields, so a large record goes through split() first, where
 * an empty result means that it fits as it is. read() takes the fields in exactly the order
 * write() puts them and stops its loops once the stream fails. A body naming an unknown realm is
 * given up with RecordRefused, while a single bad entry is skipped after its bytes are taken. Tile
 * data and positions are handled by static functions without a record object.
 */
#include "vd/world/GameStateData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/python/errors.hpp>

#include "vd/characters/Player.h"
#include "vd/core/Component.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/render/AnimationComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/BiomeTracker.h"
#include "vd/world/GuestReplay.h"
#include "vd/world/Realm.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"
#include "vd/world/WorldTime.h"

namespace vd {

namespace {

// The layers that can hold entities. EntityLayerChangeState::read checks the layer byte of the
// stream against this list before it asks for an entity layer.
constexpr LayerType ENTITY_LAYERS[] = {LayerType::Back, LayerType::Item, LayerType::Active, LayerType::Fore,
                                       LayerType::Dropped};

// Takes the raw byte, not a LayerType, because the value comes from the stream: a number that
// matches no listed layer simply gives false.
bool isEntityLayer(std::uint8_t type)
{
    return std::find(std::begin(ENTITY_LAYERS), std::end(ENTITY_LAYERS), static_cast<LayerType>(type)) !=
           std::end(ENTITY_LAYERS);
}

// Ids in ascending order: the same set always gives the same bytes.
std::vector<std::uint32_t> sorted(const GameStateData::IdSet& ids)
{
    std::vector<std::uint32_t> list(ids.begin(), ids.end());
    std::sort(list.begin(), list.end());
    return list;
}

// Cuts an id set into records of at most MAX_ENTRIES ids each, in ascending order. An empty result
// tells the caller to send the record itself. With a limit of N, a set of 2N + 1 ids gives three
// parts of N, N and 1.
template <class Record>
std::vector<GameStateData::Ptr> splitIds(const GameStateData::IdSet& ids)
{
    if (ids.size() <= GameStateData::MAX_ENTRIES) {
        return {};
    }
    std::vector<GameStateData::Ptr> parts;
    boost::shared_ptr<Record> part;
    for (std::uint32_t id : sorted(ids)) {
        // The part goes into the list while still empty and is filled through the shared pointer
        // afterwards, so the last, partly filled one needs no extra step.
        if (!part || part->ids.size() >= GameStateData::MAX_ENTRIES) {
            part = boost::make_shared<Record>();
            parts.push_back(part);
        }
        part->ids.insert(id);
    }
    return parts;
}

// The local player animates itself: the host's form of its animation is read and dropped.
void unpackForLocalPlayer(Component& component, DataStream& stream)
{
    if (component.getCid() != AnimationComponent::CID) {
        component.unpack(stream);
    } else if (auto* animation = dynamic_cast<AnimationComponent*>(&component)) {
        // The values go into a throwaway copy: the stream is consumed as in a normal unpack, but
        // the component in use is not the one unpacked into.
        AnimationComponent copy(*animation);
        copy.unpack(stream);
    }
}

// The realm a body names; an unknown uid refuses the record.
boost::shared_ptr<Realm> realmOf(const boost::shared_ptr<World>& world, std::uint32_t uid, const char* record)
{
    const World::Realms& realms = world->getRealmMap();
    auto found = realms.find(uid);
    // A null entry in the map counts as unknown too. The callers use the returned realm without a
    // check, so this must throw and not return null.
    if (found == realms.end() || !found->second) {
        VD_ERROR("Skipped a " << record << " record of the unknown realm " << uid);
        throw RecordRefused();
    }
    return found->second;
}

}  // namespace

GameStateData::~GameStateData() = default;

// ---- type 0 ----

void CreateEntityState::write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>&,
                              DataStream& stream) const
{
    boost::shared_ptr<EntityManager> entities = game->getEntityManager();
    boost::shared_ptr<ContentStash> stash = game->getContentStash();
    // The count covers all ids, including those whose entity is gone; writeEntry still writes a
    // flag for each of them, which keeps count and entries in step. It has 16 bits, so larger sets
    // must go through split() first.
    stream.writeUint16(static_cast<std::uint16_t>(ids.size()));
    for (std::uint32_t id : sorted(ids)) {
        writeEntry(*stash, id, entities->get(id), stream);
    }
}

// An entity that no longer exists is written as a lone false flag, without its id. read() relies
// on this and goes straight to the next entry when the flag is false.
void CreateEntityState::writeEntry(const ContentStash& stash, std::uint32_t id,
                                   const boost::shared_ptr<Entity>& entity, DataStream& stream)
{
    stream.writeBool(static_cast<bool>(entity));
    if (entity) {
        stream.writeUint32(id);
        stash.writeContent(entity->getContent(), stream);
    }
}

std::vector<GameStateData::Ptr> CreateEntityState::split() const
{
    return splitIds<CreateEntityState>(ids);
}

void CreateEntityState::read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>&,
                             DataStream& stream)
{
    boost::shared_ptr<EntityManager> entities = game->getEntityManager();
    boost::shared_ptr<ContentStash> stash = game->getContentStash();
    const std::uint16_t count = stream.readUint16();
    for (std::uint16_t entry = 0; entry < count && stream.good(); ++entry) {
        if (!stream.readBool()) {
            continue;
        }
        // Id and content are both taken from the stream before any check can skip the entry;
        // otherwise the next entry would be read from the middle of this one.
        const std::uint32_t id = stream.readUint32();
        boost::shared_ptr<Content> content = stash->loadContent(stream);
        // Checked before the values are used: after a failed read neither the id nor the content
        // means anything.
        if (!stream.good()) {
            break;
        }
        // Ids below the first entity id are the players', made by the player messages.
        if (id < EntityManager::FIRST_ENTITY_ID) {
            VD_ERROR("Skipped the creation of an entity with the player id " << id);
            continue;
        }
        if (!content) {
            VD_ERROR("Skipped the creation of entity " << id << ": its content is unknown");
            continue;
        }
        // An entity that already has this id is left as it is, so a creation that arrives twice
        // builds it once.
        if (!entities->get(id)) {
            entities->buildEntity(id, content, boost::python::list());
        }
    }
}

// ---- type 1 ----

void DestroyEntityState::write(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>&,
                               DataStream& stream) const
{
    stream.writeUint16(static_cast<std::uint16_t>(ids.size()));
    for (std::uint32_t id : sorted(ids)) {
        stream.writeUint32(id);
    }
}

std::vector<GameStateData::Ptr> DestroyEntityState::split() const
{
    return splitIds<DestroyEntityState>(ids);
}

void DestroyEntityState::read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>&,
                              DataStream& stream)
{
    boost::shared_ptr<EntityManager> entities = game->getEntityManager();
    const std::uint16_t count = stream.readUint16();
    for (std::uint16_t entry = 0; entry < count && stream.good(); ++entry) {
        // An id without an entity is passed over in silence, so it does not matter if the entity
        // is already gone here.
        if (boost::shared_ptr<Entity> entity = entities->get(stream.readUint32())) {
            entities->destroy(entity);
        }
    }
}

// ---- type 3 ----

void ComponentRemovedState::write(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>&,
                                  DataStream& stream) const
{
    stream.writeUint16(static_cast<std::uint16_t>(removed.size()));
    for (const auto& [id, cids] : removed) {
        stream.writeUint32(id);
        // The number of components has only one byte, which is why split() also limits the
        // components per entity to MAX_SMALL and not just the entities per record.
        stream.writeUint8(static_cast<std::uint8_t>(cids.size()));
        // Sorted for the same reason as the id lists: equal sets of components give equal bytes.
        std::vector<std::uint16_t> list(cids.begin(), cids.end());
        std::sort(list.begin(), list.end());
        for (std::uint16_t cid : list) {
            stream.writeUint16(cid);
        }
    }
}

// Two limits apply: MAX_ENTRIES entities in a record and MAX_SMALL components for each entity.
// Breaking either one for a single entity is enough to cut the whole record.
std::vector<GameStateData::Ptr> ComponentRemovedState::split() const
{
    bool fits = removed.size() <= MAX_ENTRIES;
    for (const auto& entry : removed) {
        fits = fits && entry.second.size() <= MAX_SMALL;
    }
    if (fits) {
        return {};
    }
    std::vector<boost::shared_ptr<ComponentRemovedState>> parts;
    for (const auto& [id, cids] : removed) {
        std::vector<std::uint16_t> list(cids.begin(), cids.end());
        std::sort(list.begin(), list.end());
        // Each entity starts again at the first part, so room left in earlier parts is used before
        // a new one is made.
        std::size_t part = 0;
        // The test for zero lets the loop run once for an entity with an empty component set, so
        // that it keeps its entry. With a limit of S, a list of 2S + 1 components gives slices
        // starting at 0, S and 2S.
        for (std::size_t from = 0; from < list.size() || from == 0; from += MAX_SMALL) {
            while (part < parts.size() && parts[part]->removed.size() >= MAX_ENTRIES) {
                ++part;
            }
            if (part == parts.size()) {
                parts.push_back(boost::make_shared<ComponentRemovedState>());
            }
            // Indexing creates the entity's entry even when no component is put into it.
            CidSet& slice = parts[part]->removed[id];
            for (std::size_t index = from; index < std::min(from + MAX_SMALL, list.size()); ++index) {
                slice.insert(list[index]);
            }
            // The next slice of the same entity has to go to a later part: a part holds one set
            // per id, so two slices in it would merge and pass the limit again.
            ++part;
            if (list.empty()) {
                break;
            }
        }
    }
    return {parts.begin(), parts.end()};
}

void ComponentRemovedState::read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>&,
                                 DataStream& stream)
{
    boost::shared_ptr<EntityManager> entities = game->getEntityManager();
    const std::uint16_t count = stream.readUint16();
    for (std::uint16_t entry = 0; entry < count && stream.good(); ++entry) {
        boost::shared_ptr<Entity> entity = entities->get(stream.readUint32());
        // The component list is read even when the entity is unknown, to reach the next entry.
        // Components the entity does not have are ignored.
        const std::uint8_t cids = stream.readUint8();
        for (std::uint8_t index = 0; index < cids && stream.good(); ++index) {
            const std::uint16_t cid = stream.readUint16();
            if (entity && entity->has(cid)) {
                entities->removeComponent(entity, entity->get(cid));
            }
        }
    }
}

// ---- type 4 ----

void UpdateEntityState::writeEntry(const boost::shared_ptr<GameManager>& game, std::uint32_t id,
                                   const CidSet& cids, DataStream& stream)
{
    stream.writeUint32(id);
    boost::shared_ptr<Entity> entity = game->getEntityManager()->get(id);
    // A zero count stands for a missing entity, so the entry keeps a valid form; a reader that
    // does not know the id either takes the zero as nothing to step over.
    if (!entity) {
        stream.writeUint8(0);
        return;
    }
    entity->packComponents(cids, stream);
    // Must come after packing, as it settles the changes just written. writeFullEntry leaves this
    // call out on purpose.
    entity->clean();
}

// The same entry for a caller that already holds the entity, which saves the lookup and has no
// missing case.
void UpdateEntityState::writeEntry(std::uint32_t id, Entity& entity, const CidSet& cids, DataStream& stream)
{
    stream.writeUint32(id);
    entity.packComponents(cids, stream);
    entity.clean();
}

// Writes an entry without using up pending changes: clean() is not called on the entity, so what
// is dirty now still goes out with the next change record.
void UpdateEntityState::writeFullEntry(std::uint32_t id, const boost::shared_ptr<Entity>& entity, const CidSet& cids,
                                       DataStream& stream)
{
    stream.writeUint32(id);
    if (!entity) {
        stream.writeUint8(0);
        return;
    }
    entity->packComponents(cids, stream);
    // Packing took the change records of some components (talents, reserves): those
    // still due to the next change record are marked whole again, so it carries them
    // all; the entity's dirty set stays as it was.
    // A copy where there is anything to keep: a script's fullDirty or clean may mark the
    // entity again while the loop runs. An empty one costs no allocation.
    const Entity::DirtySet& current = entity->getDirty();
    const Entity::DirtySet dirty = current.empty() ? Entity::DirtySet() : current;
    // Runs over all components of the entity, not just the packed ones. If components 3 and 7
    // exist and the dirty set holds 7, then 3 is cleaned and 7 is marked whole.
    for (const auto& component : entity->getComponentsById()) {
        if (dirty.count(component.first) > 0) {
            component.second->fullDirty();
        } else {
            component.second->clean();
        }
    }
}

void UpdateEntityState::write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>&,
                              DataStream& stream) const
{
    boost::shared_ptr<EntityManager> entities = game->getEntityManager();
    // Entries come from two sources: those still to be written from the map, and those already
    // serialized in packed. packedCount has to match the entries in packed, or the reader stops
    // early or runs past the end.
    stream.writeUint32(static_cast<std::uint32_t>(components.size()) + packedCount);
    for (const auto& [id, cids] : components) {
        // full picks the form that leaves the pending changes alone; the other form settles them
        // as it writes.
        if (full) {
            writeFullEntry(id, entities->get(id), cids, stream);
        } else {
            writeEntry(game, id, cids, stream);
        }
    }
    // Appended as raw bytes after the map's entries, so packed must hold entries in the same
    // layout that writeEntry produces.
    stream.append(packed);
}

void UpdateEntityState::read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                             DataStream& stream, Failures* failed)
{
    // Turns the component ids returned by an unpack into pairs of entity and component id. The
    // list is optional: with a null pointer the loop ends at once.
    auto report = [failed](std::uint32_t id, const std::vector<std::uint16_t>& cids) {
        for (std::size_t index = 0; failed && index < cids.size(); ++index) {
            failed->emplace_back(id, cids[index]);
        }
    };
    boost::shared_ptr<EntityManager> entities = game->getEntityManager();
    // The id of this side's own body. It stays 0 while there is no world, no player or no body
    // yet.
    std::uint32_t local = 0;
    if (world && world->getPlayer() && world->getPlayer()->entity) {
        local = world->getPlayer()->entity->getId();
    }
    const std::uint32_t count = stream.readUint32();
    for (std::uint32_t entry = 0; entry < count && stream.good(); ++entry) {
        const std::uint32_t id = stream.readUint32();
        boost::shared_ptr<Entity> entity = entities->get(id);
        if (!entity) {
            // The components of an unknown entity are stepped over one partition at a time, since
            // each is framed by begin() and skip(). Without this the next entry could not be
            // found.
            const std::uint8_t partitions = stream.readUint8();
            for (std::uint8_t index = 0; index < partitions && stream.good(); ++index) {
                stream.begin();
                stream.skip();
            }
            continue;
        }
        // Only the own body gets the special unpacker, which keeps its animation from being set by
        // the host; for other entities no replacement is passed.
        report(id, entity->unpack(stream, id == local ? unpackForLocalPlayer : nullptr));
    }
}

// ---- type 5 ----

TileChangeState::TileChangeState(std::uint32_t realmUid, std::uint32_t step, const Positions& ground,
                                 const Positions& wall)
    : GameStateData(TILE_CHANGE), realmUid(realmUid), step(step)
{
    // An empty list gets no map entry, so write() sends a false flag for that layer and split()
    // can pass empty slices without care.
    if (!ground.empty()) {
        tiles[LayerType::Ground] = ground;
    }
    if (!wall.empty()) {
        tiles[LayerType::Wall] = wall;
    }
}

void TileChangeState::write(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>& world,
                            DataStream& stream) const
{
    stream.writeUint32(realmUid);
    stream.writeUint32(step);
    boost::shared_ptr<Realm> realm = world->getRealm(realmUid);
    // Wall comes before Ground, and read() walks the layers in the same order. No layer type is
    // written, so the two lists must be changed together.
    for (LayerType type : {LayerType::Wall, LayerType::Ground}) {
        auto found = tiles.find(type);
        stream.writeBool(found != tiles.end());
        if (found == tiles.end()) {
            continue;
        }
        boost::shared_ptr<TileLayer> layer = realm ? realm->getLayers()->getTileLayer(type) : nullptr;
        stream.writeUint16(static_cast<std::uint16_t>(found->second.size()));
        for (const TilePosition& position : found->second) {
            position.pack(stream);
            // Tile and frame are taken from the layer now, not from when the change was noted: a
            // tile changed twice goes out with its latest value. If the realm is gone, 0 and -1
            // fill the fields.
            stream.writeUint32(layer ? layer->getTile(position) : 0);
            stream.writeInt16(layer ? layer->getFrame(position) : -1);
        }
    }
    // Guests beyond MOST_MEETS are dropped from the record; for them the change arrives without a
    // named step.
    const std::size_t count = std::min(meets.size(), MOST_MEETS);
    stream.writeUint8(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        stream.writeString(meets[i].first.toText());
        stream.writeUint32(meets[i].second);
    }
}

std::vector<GameStateData::Ptr> TileChangeState::split() const
{
    // The longer of the two layers decides the number of parts. With a limit of N, 2N + 5 ground
    // tiles and 10 wall tiles give three parts, and the wall tiles are all in the first.
    std::size_t longest = 0;
    for (const auto& entry : tiles) {
        longest = std::max(longest, entry.second.size());
    }
    if (longest <= MAX_ENTRIES) {
        return {};
    }
    std::vector<Ptr> parts;
    for (std::size_t from = 0; from < longest; from += MAX_ENTRIES) {
        // Slot 0 is ground and slot 1 is wall, as the constructor below takes them. A layer that
        // has run out of positions leaves its slot empty.
        Positions slices[2];
        int index = 0;
        for (LayerType type : {LayerType::Ground, LayerType::Wall}) {
            auto found = tiles.find(type);
            if (found != tiles.end() && from < found->second.size()) {
                const auto first = found->second.begin() + static_cast<std::ptrdiff_t>(from);
                const auto last = found->second.begin() +
                                  static_cast<std::ptrdiff_t>(std::min(from + MAX_ENTRIES, found->second.size()));
                slices[index].assign(first, last);
            }
            ++index;
        }
        auto part = boost::make_shared<TileChangeState>(realmUid, step, slices[0], slices[1]);
        // Each part is read on its own and reports its own ground tiles to the state manager, so
        // each one needs the full list of guests and steps.
        part->meets = meets;
        parts.push_back(part);
    }
    return parts;
}

void TileChangeState::read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                           DataStream& stream)
{
    boost::shared_ptr<Realm> realm = realmOf(world, stream.readUint32(), "tile change");
    const std::uint32_t step = stream.readUint32();
    const RealmSize& size = realm->getRealmSize();
    // The ground the own body stands and walks on; walls it passes.
    std::vector<TileVector> ground;
    boost::shared_ptr<LayerManager> layers = realm->getLayers();
    for (LayerType type : {LayerType::Wall, LayerType::Ground}) {
        if (!stream.readBool()) {
            continue;
        }
        boost::shared_ptr<TileLayer> layer = layers->getTileLayer(type);
        const std::uint16_t count = stream.readUint16();
        for (std::uint16_t entry = 0; entry < count && stream.good(); ++entry) {
            TilePosition position(size);
            position.unpack(stream);
            position.isValid = true;
            const std::uint32_t id = stream.readUint32();
            const std::int16_t frame = stream.readInt16();
            if (!stream.good()) {
                break;
            }
            // Tested after all fields of the entry are read, so a skipped tile leaves the stream
            // at the next one. Valid x and y run from 0 to 15.
            if (position.segment >= static_cast<std::uint32_t>(size.segmentCount) || position.x >= 16 ||
                position.y >= 16) {
                VD_ERROR("Skipped a tile change outside realm " << realm->uid << ": segment " << position.segment);
                continue;
            }
            // A segment the client has not loaded is not its business.
            if (!layer->isLoaded(position)) {
                continue;
            }
            layers->setTile(type, position, id, true);
            // The frame is set after the tile, so the host's frame is the one that stays.
            if (TileSegment* segment = layer->tiles.find(position.segment)) {
                segment->setFrame(TileSegment::index(position.x, position.y), frame);
            }
            if (type == LayerType::Ground) {
                // Only tiles that were really set get here; those outside the realm or in segments
                // not loaded do not count as changed ground.
                ground.push_back(position.getWorld());
            }
        }
    }
    boost::shared_ptr<StateManager> states = game ? game->getStateManager() : nullptr;
    // The step the host ran this guest's body on the new ground from, when it was near: one
    // of the guest's own, which stand within the steps a guest keeps of the change's, either
    // way; one farther is no step to run from.
    std::optional<std::uint32_t> named;
    const std::uint8_t meetCount = stream.readUint8();
    for (std::uint8_t entry = 0; entry < meetCount && stream.good(); ++entry) {
        // The list is read to its end even without a state manager. Only the entry with this
        // guest's own id is used.
        const NetworkId guest = NetworkId::fromText(stream.readString());
        const std::uint32_t meets = stream.readUint32();
        if (stream.good() && states && guest == states->ownId()) {
            // The subtraction is unsigned, so the smaller of both differences is the distance
            // either way, even across the wrap of the counter. For step 5 and meets 3 they are
            // 4294967294 and 2, so the distance is 2.
            const bool near = std::min(meets - step, step - meets) <= GuestReplay::MAX_WINDOW;
            named = near ? std::optional(meets) : std::nullopt;
        }
    }
    // Runs after all tiles are in place and once per record. A change of walls alone is not
    // reported, and named may be empty here.
    if (states && !ground.empty()) {
        states->tilesChanged(step, named, ground);
    }
}

// ---- type 7 ----

void EntityLayerChangeState::add(LayerType layer, const IdSet& ids)
{
    // Ids collect per layer, and an id added twice is kept once. Whether the entity is in the
    // layer is not stored; that is looked up when writing.
    IdSet& entry = layers[layer];
    entry.insert(ids.begin(), ids.end());
}

void EntityLayerChangeState::write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                                   DataStream& stream) const
{
    boost::shared_ptr<EntityManager> entities = game->getEntityManager();
    boost::shared_ptr<Realm> realm = world->getRealm(realmUid);
    stream.writeUint32(realmUid);
    stream.writeUint8(static_cast<std::uint8_t>(layers.size()));
    for (const auto& [type, ids] : layers) {
        // With the realm gone the layer is null and each id is written as not being in it.
        boost::shared_ptr<EntityLayer> layer = realm ? realm->getLayers()->getEntityLayer(type) : nullptr;
        writeLayer(*entities, layer, type, sorted(ids), stream);
    }
}

namespace {

// The shared layout of both writeLayer forms: layer type, count, then id and flag. The callback
// gets the position in ids, not the id, so a caller can answer from a parallel array.
template <class InLayer>
void writeLayerWith(LayerType type, std::span<const std::uint32_t> ids, DataStream& stream, InLayer inLayer)
{
    stream.writeUint8(static_cast<std::uint8_t>(type));
    stream.writeUint16(static_cast<std::uint16_t>(ids.size()));
    for (std::size_t index = 0; index < ids.size(); ++index) {
        stream.writeUint32(ids[index]);
        stream.writeBool(inLayer(index));
    }
}

}  // namespace

void EntityLayerChangeState::writeLayer(EntityManager& entities, const boost::shared_ptr<EntityLayer>& layer,
                                        LayerType type, std::span<const std::uint32_t> ids, DataStream& stream)
{
    writeLayerWith(type, ids, stream, [&](std::size_t index) {
        boost::shared_ptr<Entity> entity = entities.get(ids[index]);
        // A destroyed entity gives false, which makes the reader take its id out of the layer.
        return entity && layer && layer->has(entity);
    });
}

// For a caller that worked out the membership beforehand. inLayer runs parallel to ids and must be
// at least as long.
void EntityLayerChangeState::writeLayer(LayerType type, std::span<const std::uint32_t> ids,
                                        std::span<const std::uint8_t> inLayer, DataStream& stream)
{
    writeLayerWith(type, ids, stream, [&](std::size_t index) { return inLayer[index] != 0; });
}

std::vector<GameStateData::Ptr> EntityLayerChangeState::split() const
{
    std::size_t longest = 0;
    for (const auto& entry : layers) {
        longest = std::max(longest, entry.second.size());
    }
    if (longest <= MAX_ENTRIES) {
        return {};
    }
    std::vector<boost::shared_ptr<EntityLayerChangeState>> parts;
    for (const auto& [type, ids] : layers) {
        // Each layer starts again at the first part, so parts are shared between layers. With a
        // limit of N, N + 1 ids in one layer and 3 in another give two parts: N and 3 in the
        // first, 1 in the second.
        std::size_t part = 0;
        for (std::uint32_t id : sorted(ids)) {
            if (part == parts.size()) {
                parts.push_back(boost::make_shared<EntityLayerChangeState>(realmUid));
            }
            IdSet& slice = parts[part]->layers[type];
            slice.insert(id);
            // Only moves the index on. The next part is made when another id needs it, so a layer
            // of exactly N ids leaves no empty part behind.
            if (slice.size() >= MAX_ENTRIES) {
                ++part;
            }
        }
    }
    return {parts.begin(), parts.end()};
}

void EntityLayerChangeState::read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                                  DataStream& stream)
{
    boost::shared_ptr<EntityManager> entities = game->getEntityManager();
    boost::shared_ptr<Realm> realm = realmOf(world, stream.readUint32(), "entity layer");
    const std::uint8_t count = stream.readUint8();
    for (std::uint8_t entry = 0; entry < count && stream.good(); ++entry) {
        const std::uint8_t type = stream.readUint8();
        // A type that holds no entities gives a null layer; its ids are still read below so that
        // the following layers can be reached.
        boost::shared_ptr<EntityLayer> layer =
            isEntityLayer(type) ? realm->getLayers()->getEntityLayer(static_cast<LayerType>(type)) : nullptr;
        const std::uint16_t ids = stream.readUint16();
        if (!layer && stream.good()) {
            VD_ERROR("Skipped the entities of layer " << static_cast<unsigned>(type) << ", which holds none");
        }
        for (std::uint16_t index = 0; index < ids && stream.good(); ++index) {
            const std::uint32_t id = stream.readUint32();
            const bool in = stream.readBool();
            if (!layer || !stream.good()) {
                continue;
            }
            if (!in) {
                // Removal works by id alone, so it also clears an id whose entity no longer exists
                // here.
                layer->remove(id);
                continue;
            }
            boost::shared_ptr<Entity> entity = entities->get(id);
            // An entity already in the layer is not moved again, so a repeated record has no
            // effect on it.
            if (entity && !layer->has(entity)) {
                world->move(entity, realm, static_cast<int>(type));
            }
        }
    }
}

// ---- type 8 ----

void AutomataChangeState::write(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>& world,
                                DataStream& stream) const
{
    boost::shared_ptr<Realm> realm = world->getRealm(realmUid);
    if (!realm) {
        // Nothing is known of a realm that is gone: its uid and no node.
        stream.writeUint32(realmUid);
        stream.writeUint32(0);
        return;
    }
    // Writes the realm uid itself, so both branches start the body the same way.
    writeAutomataCells(realm, nodes, stream);
}

void AutomataChangeState::read(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>& world,
                               DataStream& stream)
{
    boost::shared_ptr<Realm> realm = realmOf(world, stream.readUint32(), "liquid cell");
    // A failed load is turned into the same refusal as an unknown realm, so callers have one
    // exception to handle for a body that cannot be finished.
    try {
        realm->getAutomata()->load(stream);
    } catch (const FileReadError&) {
        // The automaton logged the node it refused; what follows it cannot be found.
        throw RecordRefused();
    }
}

// ---- type 9 ----

void BiomeChangeState::write(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>& world,
                             DataStream& stream) const
{
    boost::shared_ptr<Realm> realm = world->getRealm(realmUid);
    boost::shared_ptr<BiomeTracker> tracker = realm ? realm->getBiomeTracker() : nullptr;
    stream.writeUint32(realmUid);
    stream.writeUint32(static_cast<std::uint32_t>(biomes.size()));
    for (std::uint32_t uid : sorted(biomes)) {
        stream.writeUint32(uid);
        // Stays null when the biome or the whole realm is gone; the false flag written for it
        // tells the reader to remove the biome.
        boost::shared_ptr<BiomeData> placed;
        if (tracker && tracker->hasBiome(uid)) {
            placed = tracker->data.get(uid);
        }
        stream.writeBool(static_cast<bool>(placed));
        if (placed) {
            stream.writeString(placed->biome ? placed->biome->name : std::string());
            const TileRect& area = placed->area;
            // The area is kept in tiles but sent in pixels, 16 to a tile: left 3 and width 10 go
            // out as 48 and 160.
            stream.writePixelRect(PixelRect(area.left * 16, area.top * 16, area.width * 16, area.height * 16));
        }
    }
}

void BiomeChangeState::read(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>& world,
                            DataStream& stream)
{
    boost::shared_ptr<Realm> realm = realmOf(world, stream.readUint32(), "biome");
    boost::shared_ptr<BiomeTracker> tracker = realm->getBiomeTracker();
    const std::uint32_t count = stream.readUint32();
    for (std::uint32_t entry = 0; entry < count && stream.good(); ++entry) {
        const std::uint32_t uid = stream.readUint32();
        if (!stream.readBool()) {
            // The stream is checked first, so that a flag missing from a stream that ended is not
            // taken for a removal.
            if (stream.good() && tracker->hasBiome(uid)) {
                tracker->remove(tracker->data.get(uid));
            }
            continue;
        }
        const std::string name = stream.readString();
        const PixelRect pixels = stream.readPixelRect();
        if (!stream.good()) {
            break;
        }
        auto kind = tracker->biomes.find(name);
        if (kind == tracker->biomes.end() || !kind->second) {
            VD_ERROR("Skipped biome " << uid << " of the unknown kind " << printable(name));
            continue;
        }
        // Back from pixels to tiles: 0.0625 is exactly 1/16, so 48 gives 3 again without rounding
        // error. The cast cuts fractions towards zero, so 50 would give 3 too.
        const TileRect area(static_cast<int>(pixels.left * 0.0625), static_cast<int>(pixels.top * 0.0625),
                            static_cast<int>(pixels.width * 0.0625), static_cast<int>(pixels.height * 0.0625));
        if (tracker->hasBiome(uid)) {
            // Out of the column index and back, so a moved area is found where it now lies.
            boost::shared_ptr<BiomeData> placed = tracker->data.get(uid);
            tracker->remove(placed);
            placed->biome = kind->second;
            placed->area = area;
            tracker->add(placed);
            continue;
        }
        // Uid and area are filled in before add(), which files the biome by where it lies.
        auto placed = boost::make_shared<BiomeData>(kind->second);
        placed->uid = uid;
        placed->area = area;
        tracker->add(placed);
    }
}

// ---- type 10 ----

void TimeChangeState::write(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>& world,
                            DataStream& stream) const
{
    // The layout belongs to the world time object alone; its write and read have to stay in step
    // with each other.
    world->getTime()->write(stream);
}

void TimeChangeState::read(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>& world,
                           DataStream& stream)
{
    world->getTime()->read(stream);
}

// ---- tile data ----

void GameStateData::writeTiles(const boost::shared_ptr<Realm>& realm, const IdSet& segments, DataStream& stream)
{
    boost::shared_ptr<TileLayer> ground = realm->getLayers()->getTileLayer(LayerType::Ground);
    boost::shared_ptr<TileLayer> wall = realm->getLayers()->getTileLayer(LayerType::Wall);
    stream.writeUint32(realm->uid);
    // The count has 16 bits and there is no split for tile data, so the caller has to keep the set
    // within that range.
    stream.writeUint16(static_cast<std::uint16_t>(segments.size()));
    for (std::uint32_t segment : segments) {
        stream.writeUint32(segment);
        // A segment the host holds no tiles for goes out empty.
        for (const boost::shared_ptr<TileLayer>& layer : {ground, wall}) {
            if (layer->tiles.count(segment) != 0) {
                layer->writeSegment(segment, stream);
            } else {
                // Zeros of one segment's length fill the place, so the reader finds the other
                // layer and the next segment where it expects them.
                stream.appendFrom(TileLayer::SEGMENT_BYTES, [](char* at, std::size_t size) {
                    std::memset(at, 0, size);
                    return size;
                });
            }
        }
    }
}

void GameStateData::writeAutomata(const boost::shared_ptr<Realm>& realm, const IdSet& segments, DataStream& stream)
{
    NodeSet nodes;
    // Gathers the liquid nodes of whole segments; from there the body is the same as that of a
    // liquid change, so one reader serves both.
    realm->getAutomata()->collectSegmentNodes(segments, nodes);
    writeAutomataCells(realm, nodes, stream);
}

void GameStateData::writeAutomataCells(const boost::shared_ptr<Realm>& realm, const NodeSet& nodes,
                                       DataStream& stream)
{
    // The uid leads because AutomataChangeState::read begins by looking up the realm.
    stream.writeUint32(realm->uid);
    realm->getAutomata()->writeNodes(stream, nodes);
}

void GameStateData::readTiles(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                              DataStream& stream)
{
    boost::shared_ptr<Realm> realm = realmOf(world, stream.readUint32(), "tile data");
    boost::shared_ptr<TileLayer> ground = realm->getLayers()->getTileLayer(LayerType::Ground);
    boost::shared_ptr<TileLayer> wall = realm->getLayers()->getTileLayer(LayerType::Wall);
    const std::uint16_t count = stream.readUint16();
    for (std::uint16_t entry = 0; entry < count && stream.good(); ++entry) {
        const std::uint32_t segment = stream.readUint32();
        // Each layer refuses, with an ERROR record, a segment outside the realm and skips it.
        ground->readSegment(segment, stream);
        wall->readSegment(segment, stream);
    }
    // Tile data is followed directly by a liquid body with its own realm uid, so the sender has to
    // call writeAutomata right after writeTiles. A refusal in this part leaves the tiles already
    // read in place.
    AutomataChangeState::read(game, world, stream);
}

// ---- position records ----

void GameStateData::writePosition(const boost::shared_ptr<Entity>& entity, DataStream& stream)
{
    writePosition(*entity, stream);
}

void GameStateData::writePosition(const Entity& entity, DataStream& stream)
{
    const boost::shared_ptr<RenderComponent>& render = entity.getRender();
    boost::shared_ptr<PhysicsComponent> physics = entity.getComponent<PhysicsComponent>();
    DataStream::Writer writer(stream, 25);
    writer.writeUint32(entity.getId());
    writer.writeVector(entity.getPosition());
    // An entity without a render component is sent as not flipped, and one without physics with a
    // default velocity, so the record has the same fields for each entity.
    writer.writeBool(render && render->getFlipX());
    writer.writeVector(physics ? physics->getVelocity() : Vector());
}

void GameStateData::writePositions(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>&,
                                   DataStream& stream)
{
    std::vector<boost::shared_ptr<Entity>> moved;
    for (const auto& [id, entity] : game->getEntityManager()->getEntities()) {
        // Gathered first because the count goes ahead of the records. Entities beyond MAX_ENTRIES
        // keep their changed mark and can go out with a later call.
        if (entity && entity->getRender() && entity->getRender()->hasChanged() && moved.size() < MAX_ENTRIES) {
            moved.push_back(entity);
        }
    }
    stream.writeUint16(static_cast<std::uint16_t>(moved.size()));
    for (const boost::shared_ptr<Entity>& entity : moved) {
        writePosition(entity, stream);
        // Cleared only for entities just written, and only after writing, so no movement is marked
        // as sent before it is in the stream.
        entity->getRender()->clearChanged();
    }
}

void GameStateData::readPositions(const boost::shared_ptr<GameManager>&, const boost::shared_ptr<World>&,
                                  DataStream& stream, Predictions& predictions)
{
    const std::uint16_t count = stream.readUint16();
    for (std::uint16_t record = 0; record < count; ++record) {
        const std::uint32_t id = stream.readUint32();
        const Vector position = stream.readVector();
        const bool flipped = stream.readBool();
        const Vector velocity = stream.readVector();
        // Checked after the whole record is read, so a record cut short never reaches the
        // predictions.
        if (!stream.good()) {
            break;
        }
        // Creates the prediction on first sight of an id and overwrites it later; if an id comes
        // twice, the last record counts. The entities themselves are not touched here.
        PredictionData& prediction = predictions[id];
        prediction.position = position;
        prediction.velocity = velocity;
        prediction.flipped = flipped;
    }
}

}  // namespace vd
