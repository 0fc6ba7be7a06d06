#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <boost/python/list.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "util/UnorderedSet.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/NetworkId.h"
#include "vd/network/PacketTypes.h"
#include "vd/world/GameStateData.h"

namespace vd {

class Client;
class Entity;
class EntityManager;
class GameManager;
class Player;
class Realm;
class Server;
class World;

// What the host tells the clients of one realm at one input step: the step, the position
// records of moved entities and the state list, written once and sent as bytes.
struct StateSnapshot {
    std::uint32_t number = 0;
    DataStream data;
};

// One segment sent to a player, or scheduled for it, and not yet confirmed.
struct SentSegment {
    // The step it was scheduled for; for a full state, the step of the full snapshot.
    std::uint32_t step = 0;
    // The connection's receipt number; 0 until sent.
    std::uint32_t receipt = 0;
    // The tile-map segment that held the player when the record was made.
    std::uint32_t tileSegment = 0;
    bool full = false;
    // The first step its snapshots cover. Snapshots taken for other players fall between a
    // player's records: when this one is lost, the next must start here, not at `step`.
    std::uint32_t from = 0;
};

// What a client holds of one realm's tiles.
struct PlayerRealmData {
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;

    util::UnorderedSet<std::uint32_t> knownSegments;
    std::uint32_t lastAckedSegment = NONE;
};

// The host's bookkeeping of one remote player.
struct PlayerData {
    std::deque<SentSegment> pending;
    util::Map<std::uint32_t, PlayerRealmData> realms;
    bool awaitingFullState = false;
    std::uint32_t lastSentStep = 0;
    std::uint32_t lastFullStateStep = 0;
    // The step of the snapshot the last full state held: older than lastFullStateStep when
    // it came from the cache.
    std::uint32_t fullStateNumber = 0;
    // The realm of the last full state: changes are per realm.
    std::uint32_t realmUid = 0;
    // The receipt of the last full state: only its own ends the wait for it.
    std::uint32_t fullStateReceipt = 0;
    // It asked for a full state that none on its way answers: sent once the wait for the last
    // one ended and that one is old enough.
    bool fullStateAsked = false;
};

// Made afresh for each realm with players in every send.
struct RealmStateInfo {
    std::uint32_t oldestPending = 0xFFFFFFFF;
    bool needsChanges = false;
};

// One entity of a full snapshot: kept by the host between snapshots for the room.
struct FullStateEntry {
    std::uint32_t id = 0;
    boost::shared_ptr<Entity> entity;
};

// A segment the client received after its first, held until the world update.
struct ReceivedSegment {
    bool full = false;
    DataStream data;
};

// The world's state replication: the host's snapshots of each realm, and the client's
// reading of one state list. A client also runs the one pending check each time it has
// applied a received state segment, so code that waits for replicated ground can look again.
class StateCommunication {
public:
    using PendingCheck = std::function<void()>;
    using Records = util::Map<GameStateData::Type, GameStateData::Ptr>;

    // A time record goes into a realm's change snapshots at most once in this many steps.
    static constexpr std::uint32_t TIME_INTERVAL = 1024;

    explicit StateCommunication(boost::shared_ptr<GameManager> game);
    virtual ~StateCommunication();
    StateCommunication(const StateCommunication&) = delete;
    StateCommunication& operator=(const StateCommunication&) = delete;

    using SegmentSet = util::UnorderedSet<std::uint32_t>;

    // A full snapshot serves players who join later for at most this many steps; a
    // player whose segments go unconfirmed this long starts again from a full state.
    static constexpr std::uint32_t FULL_STATE_AGE = 128;
    // Columns and rows of tile-map segments on either side of a player that a client gets.
    static constexpr std::uint32_t WINDOW_BEFORE = 7;
    static constexpr std::uint32_t WINDOW_SPAN = 14;
    // Players sent to in one step at least; beyond it, a quarter of the players.
    static constexpr std::size_t SENDS_PER_STEP_FLOOR = 4;
    // Steps a player not awaiting a full state waits for a change segment at most.
    static constexpr std::uint32_t LONGEST_WAIT = 7;
    // A guest that asks for a full state gets one at most once in this many steps (about a
    // second); what it asks beyond the one it waits for is refused.
    static constexpr std::uint32_t FULL_STATE_REQUEST_INTERVAL = 64;

    // ---- host ----
    // Once per world update: takes the receipts, collects the snapshot of this step for
    // every realm with a due player (once a step) and sends the due players their segments.
    void sendStates(std::int32_t elapsed, const boost::shared_ptr<World>& world);
    // Sent at once: when the realm's changes of this step were collected already, the full
    // snapshot is of the next step, whose changes are collected early with it.
    void sendFullState(const boost::shared_ptr<World>& world, const boost::shared_ptr<Player>& player);
    std::uint32_t sendSegment(const NetworkId& recipient, DataStream& body, bool full, std::uint8_t count,
                              PacketReliability reliability);
    // The segments of the window around the centre that the client is not known to hold.
    SegmentSet getMissingSegments(const boost::shared_ptr<Realm>& realm, std::uint32_t centre,
                                  const PlayerRealmData& known) const;

    // ---- client ----
    // Handler of the host's segments: the first is applied at once, later ones wait.
    void receiveGameState(const NetworkId& sender, DataStream& stream);
    // Once per world update: the segments that came since, and a full state asked for and
    // not come within FULL_STATE_REQUEST_INTERVAL steps is asked again.
    void applyReceivedStates(std::int32_t elapsed, const boost::shared_ptr<World>& world);
    // Reads one segment from its count byte on.
    void readSegment(DataStream& stream, const boost::shared_ptr<World>& world);
    // Guest: what it holds can no longer be trusted (a state it could not apply, or a full
    // state it never took): it asks the host for a full state, once until one comes, and that
    // replaces all it holds.
    void requestFullState();
    bool wantsFullState() const { return m_wantsFullState; }

    // Reads the state list at the stream's read position: a record count, then per record
    // a partition with the type byte and the type's body. A record not read exactly to
    // its end, or refused by its reader, is logged and the next one follows.
    virtual void readStates(std::uint32_t step, DataStream& stream);

    // ---- the host's snapshots ----
    // The changes of the realm's own entities, and of entities in no realm, since the
    // realm was last collected, appended to its history. The changes of other realms stay
    // for their own collection.
    void collectChanges(const boost::shared_ptr<World>& world, const boost::shared_ptr<Realm>& realm,
                        std::uint32_t step);
    // The whole realm for a client that starts from nothing; takes no change record the
    // next change snapshot needs.
    void collectFullState(const boost::shared_ptr<World>& world, const boost::shared_ptr<Realm>& realm);
    // Number, the position records of every moved entity (clearing their flags), then the
    // records in type order.
    void writeSnapshot(const boost::shared_ptr<World>& world, StateSnapshot& snapshot, const Records& records);
    // The same with position records already written: their u16 count and the records.
    void writeSnapshot(const boost::shared_ptr<World>& world, StateSnapshot& snapshot, const Records& records,
                       const DataStream& positions);

    // Change snapshots of each realm, oldest first.
    util::Map<std::uint32_t, std::deque<StateSnapshot>> history;
    // The newest full snapshot of each realm.
    util::Map<std::uint32_t, StateSnapshot> fullStates;
    // Step of the newest time record of any realm.
    std::uint32_t lastTimeStep = 0;
    util::Map<NetworkId, PlayerData> players;
    bool firstStateRead = false;
    std::vector<ReceivedSegment> received;

    // Replaces any earlier check.
    void setPendingCheck(PendingCheck check) { m_pendingCheck = std::move(check); }
    void clearPendingCheck() { m_pendingCheck = nullptr; }
    bool hasPendingCheck() const { return static_cast<bool>(m_pendingCheck); }
    // A received segment and its closing part have been applied.
    void runPendingCheck();

    // Forgets what was replicated to a player who left.
    void removePlayer(const boost::shared_ptr<Player>& player);

protected:
    boost::shared_ptr<GameManager> m_game;
    // The client connection the state handler was registered on.
    std::weak_ptr<Client> m_client;
    // What the host's handler of full-state requests reaches this through.
    std::shared_ptr<StateCommunication*> m_requestTarget;

private:
    void sendTo(const boost::shared_ptr<World>& world, const boost::shared_ptr<Player>& player, PlayerData& data,
                std::uint32_t current);
    // Takes the outcome of the player's newest record that has one: the tile-map segment of
    // a confirmed one, NONE otherwise.
    std::uint32_t takeReceipts(PlayerData& data, Server& server);
    // Picks the players of this step's change segments from the due candidates.
    void scheduleDue(std::uint32_t current);
    // The step the realm's next change snapshot is taken for: one a step, so the next
    // step's once this one's was taken.
    std::uint32_t nextCollection(std::uint32_t realmUid, std::uint32_t current) const;
    // The full snapshot of the realm at the step, replacing its cached one.
    void collectFullState(const boost::shared_ptr<World>& world, const boost::shared_ptr<Realm>& realm,
                          std::uint32_t step);
    // Host: a guest asked for a full state again; it is sent by the step's sends, unless the
    // one on its way had not reached the guest when it asked.
    void handleFullStateRequest(const NetworkId& sender, DataStream& stream);
    // Whether the player asked for a full state that may go now.
    static bool mayAnswer(const PlayerData& data, std::uint32_t current);
    // Guest: a full state that replaces what it holds; its first snapshot is applied at once.
    void takeFullState(DataStream& stream, const boost::shared_ptr<World>& world);
    // The realm's change snapshots from the step on (at most 255) appended; their count.
    std::uint8_t writeChanges(std::uint32_t realmUid, std::uint32_t from, DataStream& body);
    // The change segment without tiles of the realm from the step on, made once a step.
    DataStream& sharedSegment(std::uint32_t realmUid, std::uint32_t from);
    // The message of a segment: its body compressed behind the id, the full flag and the count.
    static DataStream segmentMessage(DataStream& body, bool full, std::uint8_t count);
    std::uint32_t sendMessage(const NetworkId& recipient, DataStream& message, PacketReliability reliability);
    // A message sent to more than one player, each from its start.
    std::uint32_t sendShared(const NetworkId& recipient, DataStream& message, PacketReliability reliability);
    // Takes or drops the receipt of a record leaving the pending list.
    void forget(const SentSegment& record);
    // The tile-map segment under the player's entity.
    static std::uint32_t segmentOf(const boost::shared_ptr<Realm>& realm, const boost::shared_ptr<Player>& player);

    // The changes of entities in no realm made up to one step: packed once, copied into
    // the snapshot of every realm collected from then on.
    struct Unplaced {
        std::uint64_t sequence = 0;
        GameStateData::IdSet created;
        GameStateData::IdSet destroyed;
        util::Map<std::uint32_t, boost::python::list> added;
        util::Map<std::uint32_t, GameStateData::CidSet> removed;
        std::uint32_t updateCount = 0;
        DataStream updates;
        std::uint32_t positionCount = 0;
        DataStream positions;
    };

    // Takes the journal of entities in no realm once per step; false when it was taken.
    bool takeUnplaced(std::uint32_t step, Unplaced& taken);
    // The changes of one entity in no realm, met in the walk.
    static void takeUnplacedEntity(std::uint32_t id, Entity& entity, Unplaced& taken);
    // Keeps what was taken, when there is anything.
    void keepUnplaced(Unplaced& taken);
    // Its render component moved or turned since a snapshot told it.
    static bool hasMoved(const Entity& entity);
    // Forgets what every realm with players has taken.
    void pruneUnplaced(const boost::shared_ptr<World>& world);

    // The parts of a change snapshot.
    struct Collected;
    // Takes the realm's ids from the manager's lists of created and destroyed entities and of
    // added and removed components.
    void takeJournals(const boost::shared_ptr<Realm>& realm, Collected& collected);
    // Packs the realm's changed components and lists its moved entities (m_moved); takes the
    // changes of entities in no realm when they are being taken.
    void walkChanged(const boost::shared_ptr<Realm>& realm, bool takingUnplaced, Unplaced& unplaced,
                     Collected& collected);
    // Adds what entities in no realm did since the realm last took it.
    void takeUnplacedSince(const boost::shared_ptr<World>& world, const boost::shared_ptr<Realm>& realm,
                           Collected& collected);
    static void addEntityRecords(const Collected& collected, Records& records);
    // The records of the realm's tiles, automata, entity layers, biomes and time.
    void addRealmRecords(const boost::shared_ptr<Realm>& realm, std::uint32_t step, Records& records);
    // The position records of the moved entities, as many as the count carries, clearing their flags.
    DataStream writeMoved(const Collected& collected);

    PendingCheck m_pendingCheck;
    // The players given a change record in this step, in id order once sorted: a lookup of
    // each among all players cost a host of many a walk per send.
    std::vector<boost::shared_ptr<Player>> m_due;
    // A player due for a change segment in this step, before the step's bounds are applied.
    struct Candidate {
        boost::shared_ptr<Player> player;
        PlayerData* data = nullptr;
        RealmStateInfo* info = nullptr;
        boost::shared_ptr<Realm> realm;
        std::uint32_t oldest = 0;
        // Its place in the player list.
        std::size_t order = 0;
    };
    std::vector<Candidate> m_candidates;
    // The step each realm's changes were last collected for, by realm uid.
    util::Map<std::uint32_t, std::uint32_t> m_collectedSteps;
    // Gives the candidate a record of this step: it is sent to in this step's sends.
    void serve(const Candidate& candidate, std::uint32_t current);
    struct SharedSegment {
        std::uint32_t realmUid = 0;
        // The step of its first snapshot.
        std::uint32_t start = 0;
        DataStream message;
    };
    // The change segments made in this step's sends; emptied when a snapshot is collected.
    std::vector<SharedSegment> m_shared;
    // The message of each realm's cached full snapshot without tiles, made when first sent.
    util::Map<std::uint32_t, DataStream> m_fullMessages;
    // Realms whose changes were collected after their cached full snapshot.
    util::Map<std::uint32_t, bool> m_changedSinceFull;
    // The newest snapshot step the client received or applied.
    std::uint32_t m_newestStep = 0;
    // Guest: it asked for a full state again; the next one replaces all it holds.
    bool m_wantsFullState = false;
    // Guest: the step it last asked at.
    std::uint32_t m_askedStep = 0;
    // Guest: the wait for a full state was logged.
    bool m_toldWaiting = false;
    // Guest: the full snapshot being applied; a record of it that fails asks for no other.
    bool m_applyingFull = false;
    // Guest: the components (entity id, type id) whose unpack raised, met once each.
    std::set<std::pair<std::uint32_t, std::uint16_t>> m_failedComponents;
    std::deque<Unplaced> m_unplaced;
    std::uint64_t m_nextSequence = 1;
    bool m_tookUnplaced = false;
    std::uint32_t m_unplacedStep = 0;
    // The newest unplaced sequence each realm has taken, by realm uid.
    util::Map<std::uint32_t, std::uint64_t> m_realmSequences;
    // The step of each realm's newest time record.
    util::Map<std::uint32_t, std::uint32_t> m_timeSteps;

    // Lists of the full snapshot, emptied and refilled by each.
    std::vector<FullStateEntry> m_fullEntries;
    // Its create and update entries, written in one turn per entity for the records to
    // append, and where every MAX_ENTRIES-th create entry starts.
    DataStream m_fullCreated;
    DataStream m_fullUpdated;
    std::vector<std::uint32_t> m_createParts;
    util::Map<LayerType, std::vector<std::uint32_t>> m_fullLayers;
    util::Map<LayerType, std::vector<std::uint8_t>> m_fullInLayer;
    // The cid set of a full entry for each order an entity lists its cids in: a set
    // iterates, and so packs, by how it was filled.
    util::Map<std::vector<std::uint16_t>, GameStateData::CidSet> m_cidOrders;
    std::vector<std::uint16_t> m_cidScratch;
    // The moved entities of the change snapshot being made.
    std::vector<boost::shared_ptr<Entity>> m_moved;
    // Bytes of the last change snapshot.
    std::uint32_t m_changeSize = 0;
};

}  // namespace vd
