#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/noncopyable.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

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
class NetworkManager;
class Player;
class Realm;
class RealmLoader;
class StateCommunication;
class TileLayer;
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

    // The realm is left out: scripts do not see it.
    bool operator==(const WorldPlayerData& other) const
    {
        return position == other.position && homePoint == other.homePoint;
    }
};

using WorldPlayerDataList = std::vector<WorldPlayerData>;

// The one world the process plays: its realms, clock, players and their records, its
// folder under "worlds". Always held by a shared pointer; other code reaches it through
// World::get. Main thread only.
class World : public boost::enable_shared_from_this<World>, private boost::noncopyable {
public:
    using Realms = util::Map<std::uint32_t, boost::shared_ptr<Realm>>;
    using PlayerList = std::vector<boost::shared_ptr<Player>>;
    using HandlerMap = util::Map<std::string, boost::python::object>;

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
    // Scripts find the current world as the global "world"; then "world_created".
    static void announce(const boost::shared_ptr<GameManager>& game);

    void initialize();
    // The frame's work once the world is loaded.
    void update(std::int32_t elapsed);

    // Host only: the world file "data", then every loaded region; "world_saved" and the
    // clients' notice follow once every file is written, never after a failed write.
    void save(bool asynchronous);
    // Reads "data" from the world's folder.
    void loadData();
    void loadData(DataStream& stream);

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
    // A WARN record and BasicException when no player has the id.
    boost::shared_ptr<Player> getPlayer(const NetworkId& id) const;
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

    bool isLoaded() const { return m_loaded; }
    void setLoaded(bool loaded) { m_loaded = loaded; }

    // Listener of "exit_game": saves at once.
    void _handleGameExit();

    // ---- hosting ----
    // A peer connected: it gets the packages, the world's name and uid and the realms.
    void handleConnectionRequest(const NetworkId& sender, DataStream& stream);
    // The host saved: the local player saves its character.
    void handleWorldSaved(const NetworkId& sender, DataStream& stream);
    void handleCharacterGrabbed(const NetworkId& sender, DataStream& stream);
    // Host: mirrors a remote player's grabbed item to that player's client.
    void _handleGrabbedChange(const boost::shared_ptr<Player>& changed, const GrabbedItem& previous,
                              const GrabbedItem& current);

    // ---- arrival ----
    // Host: a peer's character. A peer whose character cannot be read whole is not kept.
    void handleCharacterInfo(const NetworkId& sender, DataStream& stream);
    void handleResolutionChanged(const NetworkId& sender, DataStream& stream);
    // Client: the other players, at admission and whenever one arrives later.
    void handleCharacterInfoList(const NetworkId& sender, DataStream& stream);
    // Client: the local player's own character; the world is loaded then.
    void handleCharacterCreate(const NetworkId& sender, DataStream& stream);
    boost::shared_ptr<Player> addPlayer(const NetworkId& id);
    // First visit: a record for the player; true when the regions around it are present.
    bool spawnPlayer(const boost::shared_ptr<Player>& spawned, bool host);
    // Host: a remote player whose regions are present gets the state and the players.
    void admitPlayer(const boost::shared_ptr<Player>& admitted);
    // The local player is in place: the world starts running.
    void finishLoading();

    // ---- regions ----
    // Host: asks for the missing regions around the player; true when none was missing.
    bool loadStartupRegions(const boost::shared_ptr<Player>& arriving, bool host);
    void checkHostStartupRegions(const boost::shared_ptr<Player>& arriving);
    void checkClientStartupRegions(const boost::shared_ptr<Player>& arriving);
    // Makes the area around the position present, then calls the callback. Every request
    // gets its answer, also when several wait at once. A position outside the realm is
    // refused with an ERROR record.
    void requestRegion(const boost::shared_ptr<Realm>& target, const Vector& position,
                       const boost::python::object& callback);
    // Answers the waiting region requests whose area is present now.
    void checkRegionRequests();

    // ---- moves and departure ----
    // Layer 0 keeps the entity's layer.
    void move(const boost::shared_ptr<Entity>& entity, const boost::shared_ptr<Realm>& target, int layer);
    void move(const boost::shared_ptr<Entity>& entity, std::uint32_t realmUid, int layer);
    void move(const boost::shared_ptr<Player>& moved, const boost::shared_ptr<Realm>& target);
    void removePlayer(const NetworkId& id);
    // Host: a peer left or timed out.
    void handleDisconnection(const NetworkId& sender, DataStream& stream);
    // Client: the host is gone.
    void handleServerDisconnection(const NetworkId& sender, DataStream& stream);
    void handleCharacterDestroy(const NetworkId& sender, DataStream& stream);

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
    // A listener this world added to an event it does not own.
    struct Subscription {
        // The event, or null once its owner is gone.
        std::function<Event*()> event;
        boost::python::object listener;
    };

    void listen(std::function<Event*()> event, const boost::python::object& listener);
    void listenNamed(const std::string& eventName, const boost::python::object& listener);
    // Takes back every listener this world and its realms added elsewhere.
    void withdrawListeners();
    // Undoes make for a world whose making failed: nothing of it stays published.
    static void discard(const boost::shared_ptr<World>& world);
    void announceSaved(bool asynchronous);

    bool m_loaded = false;
    std::shared_ptr<NetworkManager> m_networkManager;
    boost::shared_ptr<StateCommunication> m_stateCommunication;
    Realms m_realms;
    // A region request waiting for its area: on the host for the realm's loader, on a
    // client for the replicated ground of the layer.
    struct RegionRequest {
        boost::weak_ptr<Realm> realm;
        boost::weak_ptr<TileLayer> layer;
        Vector position;
        boost::python::object callback;
    };

    // The handlers of the world's messages on the connections of the present role.
    void registerHandlers();
    // Takes a player who could not arrive out of the world again.
    void discardPlayer(const boost::shared_ptr<Player>& discarded);
    // The player's record here, or none.
    WorldPlayerData* findRecord(const Player& owner);
    // Whether a present player other than the given one holds the record.
    bool isRecordTaken(std::uint32_t record, const Player& asking) const;
    void sendCharacterInfo(const boost::shared_ptr<Player>& listed, DataStream& stream);
    // Client: reads one player entry; false when the rest of the list cannot be read.
    bool readCharacterEntry(DataStream& stream);
    // Every load of a region of the realm looks after the arrivals and requests waiting here.
    void watchRegionLoads(const boost::shared_ptr<Realm>& holder);
    // Runs the waiting checks while a region of a realm finishes loading: its loader
    // announces it before it counts it as loaded.
    void checkWaiting(std::uint32_t realmUid, std::uint32_t region);
    // Whether the loader of the realm holds every nearby region of the position.
    bool areRegionsPresent(const Realm& holder, const Vector& position) const;
    bool isRegionPresent(const Realm& holder, const RealmLoader& loader, std::uint32_t region) const;
    bool areStartupRegionsLoaded(const Player& arriving) const;

    WorldPlayerDataList m_playerData;
    std::vector<RegionRequest> m_regionRequests;
    // Players waiting for their startup regions: true for the host's own.
    std::map<boost::shared_ptr<Player>, bool> m_arriving;
    std::set<std::uint32_t> m_watchedRealms;
    // The region whose load is being announced, counted as loaded while it is.
    struct FinishingRegion {
        std::uint32_t realm = 0;
        std::uint32_t region = 0;
        bool active = false;
    } m_finishing;
    // The handlers on the connections hold this, not the world: they do nothing once the
    // world is gone.
    std::shared_ptr<World*> m_handlerTarget;
    HandlerMap m_playerWriters;
    HandlerMap m_playerReaders;
    std::vector<Subscription> m_subscriptions;
};

// Registers World, WorldPlayerData, WorldPlayerDataList, SegmentList, PlayerList and the
// functions getNearbyEnemies, toDegrees and toRadians into the current scope.
void exportWorld();

}  // namespace vd
