#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/noncopyable.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"
#include "vd/world/RealmInfo.h"

namespace vd {

class DataStream;
class Entity;
class Event;
class GameManager;
class ItemCommunication;
class NetworkManager;
class Player;
class Realm;
class RealmLoader;
class StateCommunication;
class TileLayer;
class WorldNetwork;
class WorldTime;
struct GrabbedItem;

// A world that cannot be made as asked: a name or folder outside "worlds".
struct InvalidWorld : BasicException {
    explicit InvalidWorld(std::string reason = std::string()) : m_reason(std::move(reason)) {}
    const char* what() const noexcept override { return m_reason.c_str(); }

private:
    std::string m_reason;
};

// A player's record in one world, at the index of the player's uid there.
struct WorldPlayerData {
    std::uint32_t realmUid = 0;
    Vector position;
    Vector homePoint;
    // The name of the character the record is of; none in a record saved before records
    // named theirs, until a character claims it.
    std::optional<std::string> owner;

    // The realm and the owner are left out: scripts do not see them.
    bool operator==(const WorldPlayerData& other) const
    {
        return position == other.position && homePoint == other.homePoint;
    }
};

using WorldPlayerDataList = std::vector<WorldPlayerData>;

// The one world the process plays: its realms, clock, players and their records, its
// folder under "worlds". Always held by a shared pointer; other code reaches it through
// World::get. Its side of the network (the messages of the present role, the arrival
// of players and the region requests) is its WorldNetwork. Main thread only.
class World : public boost::enable_shared_from_this<World>, private boost::noncopyable {
public:
    using Realms = util::Map<std::uint32_t, boost::shared_ptr<Realm>>;
    using PlayerList = std::vector<boost::shared_ptr<Player>>;
    using HandlerMap = util::Map<std::string, boost::python::object>;

    // The most player records a world makes; a guest refuses a record number past them.
    // With this many, a new character takes over an old record no present player holds.
    static constexpr std::uint32_t MAX_PLAYER_RECORDS = 1u << 20;

    World(boost::shared_ptr<GameManager> game, std::uint32_t uid, const std::string& name);
    ~World();

    // ---- the current world ----
    static boost::shared_ptr<World> get();
    // A new world of one realm (uid 1, named like the world) of the size in tiles.
    static boost::shared_ptr<World> create(boost::shared_ptr<GameManager> game, const std::string& name,
                                           const TileVector& size);
    // The client's copy of a host's world, with a realm per record.
    static boost::shared_ptr<World> join(boost::shared_ptr<GameManager> game, std::uint32_t uid,
                                         const std::string& name, const RealmInfoList& realmInfos);
    // The saved world of a folder "worlds"/<name>. Nothing is published when it fails.
    static boost::shared_ptr<World> load(boost::shared_ptr<GameManager> game, const boost::filesystem::path& folder);
    // Unloads the current world; without one, nothing happens.
    static void reset();
    // Runs the registration, makes the world current (replacing any other) and initialises it.
    static boost::shared_ptr<World> make(boost::shared_ptr<GameManager> game, std::uint32_t uid,
                                         const std::string& name);
    static std::uint32_t makeUid(const std::string& name);

    // The frame's work once the world is loaded.
    void update(std::int32_t elapsed);
    // Lets the tracker of the local player's realm check the player's biome; nothing
    // without a local player.
    void updateCurrentBiome();

    // Host only: the world file "data", then every loaded region; "world_saved" and the
    // clients' notice follow once every file is written, never after a failed write.
    void save(bool asynchronous);

    // ---- accessors ----
    // uid 0 raises util::KeyError; an unknown uid gives an empty pointer.
    boost::shared_ptr<Realm> getRealm(std::uint32_t uid) const;
    // The local player's realm, or empty without a local player.
    boost::shared_ptr<Realm> getRealm() const;
    std::vector<boost::shared_ptr<Realm>> getRealms() const;
    const Realms& getRealmMap() const { return m_realms; }
    // Files a realm under its uid; uid 1 also becomes the current realm.
    void addRealm(const boost::shared_ptr<Realm>& realm);

    boost::shared_ptr<Player> getPlayer() const { return player; }
    // The player of the id, or empty.
    boost::shared_ptr<Player> findPlayer(const NetworkId& id) const;
    // A WARN record and BasicException when no player has the id.
    boost::shared_ptr<Player> getPlayer(const NetworkId& id) const;
    // The player of the entity, or empty.
    boost::shared_ptr<Player> getPlayer(const boost::shared_ptr<Entity>& entity) const;
    PlayerList getPlayers() const { return players; }
    boost::shared_ptr<Player> getNewestPlayer() const;
    boost::shared_ptr<WorldTime> getTime() const { return time; }
    WorldPlayerDataList& getPlayerData() { return m_playerData; }

    void addPlayerDataHandlers(const std::string& name, const boost::python::object& reader,
                               const boost::python::object& writer);
    const HandlerMap& getPlayerReaders() const { return m_playerReaders; }
    const HandlerMap& getPlayerWriters() const { return m_playerWriters; }

    // The mouse in world pixels, through the camera of the local player's realm.
    Vector getMousePosition() const;

    // The state replication; the world keeps one from its construction.
    boost::shared_ptr<StateCommunication> getStateCommunication() const { return m_stateCommunication; }
    void setStateCommunication(boost::shared_ptr<StateCommunication> replication)
    {
        m_stateCommunication = std::move(replication);
    }

    WorldNetwork& getNetwork() { return *m_network; }

    // The host's item request handlers; made when the world initialises.
    boost::shared_ptr<ItemCommunication> getItemCommunication() const { return m_itemCommunication; }

    bool isLoaded() const { return m_loaded; }
    void setLoaded(bool loaded) { m_loaded = loaded; }

    // Listener of "exit_game": saves at once.
    void _handleGameExit();
    // Host: mirrors a remote player's grabbed item to that player's client.
    void _handleGrabbedChange(const boost::shared_ptr<Player>& changed, const GrabbedItem& previous,
                              const GrabbedItem& current);

    // Makes the area around the position present, then calls the callback. Every request
    // gets its answer, also when several wait at once. A position outside the realm is
    // refused with an ERROR record.
    void requestRegion(const boost::shared_ptr<Realm>& target, const Vector& position,
                       const boost::python::object& callback);

    // ---- moves ----
    // Layer 0 keeps the entity's layer.
    void move(const boost::shared_ptr<Entity>& entity, const boost::shared_ptr<Realm>& target, int layer);
    void move(const boost::shared_ptr<Entity>& entity, std::uint32_t realmUid, int layer);
    void move(const boost::shared_ptr<Player>& moved, const boost::shared_ptr<Realm>& target);

    boost::shared_ptr<GameManager> game;
    const std::uint32_t uid;
    const std::string name;
    // "worlds"/name.
    boost::filesystem::path path;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<WorldTime> time;
    boost::shared_ptr<Player> player;
    PlayerList players;

private:
    friend class WorldNetwork;

    // A listener this world added to an event it does not own.
    struct Subscription {
        // The event, or null once its owner is gone.
        std::function<Event*()> event;
        boost::python::object listener;
    };

    void initialize();
    // Places the players of `players` by network id again, after a change of the list.
    void indexPlayers();
    // Scripts find the current world as the global "world"; then "world_created".
    static void announce(const boost::shared_ptr<GameManager>& game);
    // Reads "data" from the world's folder.
    void loadData();
    void loadData(DataStream& stream);
    // The section naming the owners of the records from firstRecord on. One of an unknown
    // form, cut short or damaged names no owner, with a WARN record.
    void readRecordOwners(DataStream& data, const boost::filesystem::path& filePath, std::size_t firstRecord);

    void listen(std::function<Event*()> event, const boost::python::object& listener);
    void listenNamed(const std::string& eventName, const boost::python::object& listener);
    // Takes back every listener this world and its realms added elsewhere.
    void withdrawListeners();
    // Undoes make for a world whose making failed: nothing of it stays published.
    static void discard(const boost::shared_ptr<World>& world);
    // Guests are told what the save holds of them (see WorldNetwork::takeSavedForms).
    void announceSaved(bool asynchronous, const std::vector<std::pair<NetworkId, DataStream>>& forms);

    bool m_loaded = false;
    std::shared_ptr<NetworkManager> m_networkManager;
    boost::shared_ptr<StateCommunication> m_stateCommunication;
    Realms m_realms;
    WorldPlayerDataList m_playerData;
    HandlerMap m_playerWriters;
    HandlerMap m_playerReaders;
    std::vector<Subscription> m_subscriptions;
    // Where each network id's player stands in `players`: a hint findPlayer checks, since
    // scripts and tests change the list too, and corrects when it finds the player elsewhere.
    mutable std::unordered_map<NetworkId, std::size_t> m_playerIndex;
    // Made last: its handlers reach the rest of the world.
    std::unique_ptr<WorldNetwork> m_network;
    boost::shared_ptr<ItemCommunication> m_itemCommunication;
};

// Registers World, WorldPlayerData, WorldPlayerDataList, SegmentList, PlayerList and the
// functions getNearbyEnemies, toDegrees and toRadians into the current scope.
void exportWorld();

}  // namespace vd
