#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"

namespace vd {

class Player;
class Realm;
class RealmLoader;
class TileLayer;
class World;
struct GrabbedItem;
struct WorldPlayerData;

// The world's side of the network: the handlers of the world's messages on the
// connections of the present role, the arrival of players with their startup regions,
// region requests and departures. Owned by its world, which it holds.
class WorldNetwork {
public:
    // Registers the handlers; they do nothing once this is gone.
    explicit WorldNetwork(World& world);
    ~WorldNetwork();
    WorldNetwork(const WorldNetwork&) = delete;
    WorldNetwork& operator=(const WorldNetwork&) = delete;

    // See World::requestRegion.
    void requestRegion(const boost::shared_ptr<Realm>& target, const Vector& position,
                       const boost::python::object& callback);
    // What a save keeps of each remote player with a record here: its entity's save form,
    // taken as the save starts, to be told to that player once the save is on disk.
    using SavedForms = std::vector<std::pair<NetworkId, DataStream>>;
    SavedForms takeSavedForms() const;
    // Host: the save is on disk. The local player saves its character as it is; each
    // remote player gets what the save holds of it (WORLD_SAVED with that form).
    void announceSaved(const SavedForms& forms);
    // The host saved: the local player saves its character, a guest the form the host
    // sent of it when there is one. A form that would not read back whole, with nothing
    // after it, is refused with one ERROR, and the character file stays as it was.
    void handleWorldSaved(const NetworkId& sender, DataStream& stream);
    // Host: mirrors a remote player's grabbed item to that player's client.
    void handleGrabbedChange(const boost::shared_ptr<Player>& changed, const GrabbedItem& current);

private:
    // ---- hosting ----
    // A peer connected: it gets the packages, the world's name and uid and the realms.
    void handleConnectionRequest(const NetworkId& sender, DataStream& stream);
    void handleCharacterGrabbed(const NetworkId& sender, DataStream& stream);
    // Guest: where the host has the guest's own body, for the report of a step.
    void handlePlayerPosition(const NetworkId& sender, DataStream& stream);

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
    // Host, once the regions around it are present: a player whose place lies in solid
    // ground (a world that lost its last minutes, or was edited) goes up to the nearest
    // free place above, or to the start area when there is none.
    void keepOutOfGround(const Player& arriving);
    // Host: a remote player whose regions are present gets the state and the players.
    void admitPlayer(const boost::shared_ptr<Player>& admitted);
    // The local player is in place: the world starts running.
    void finishLoading();
    // Takes a player who could not arrive out of the world again.
    void discardPlayer(const boost::shared_ptr<Player>& discarded);
    // The player's record here, or none.
    WorldPlayerData* findRecord(const Player& owner);
    // Whether a present player other than the given one holds the record.
    bool isRecordTaken(std::uint32_t record, const Player& asking) const;
    // Whether the record is of the asking character, or of none yet; the record must exist.
    bool isOwnRecord(std::uint32_t record, const Player& asking) const;
    // The record a new player gets: a new one, or with the records full the next old one
    // in turn that no present player holds.
    std::uint32_t newRecord(const Player& spawned);
    void sendCharacterInfo(const boost::shared_ptr<Player>& listed, DataStream& stream);
    // Client: reads one player entry; false when the rest of the list cannot be read.
    bool readCharacterEntry(DataStream& stream);

    // ---- regions ----
    // Host: asks for the missing regions around the player; true when none was missing.
    bool loadStartupRegions(const boost::shared_ptr<Player>& arriving, bool host);
    void checkHostStartupRegions(const boost::shared_ptr<Player>& arriving);
    void checkClientStartupRegions(const boost::shared_ptr<Player>& arriving);
    // Answers the waiting region requests whose area is present now.
    void checkRegionRequests();
    // Every load of a region of the realm looks after the arrivals and requests waiting here.
    void watchRegionLoads(const boost::shared_ptr<Realm>& holder);
    // Runs the waiting checks while a region of a realm finishes loading: its loader
    // announces it before it counts it as loaded.
    void checkWaiting(std::uint32_t realmUid, std::uint32_t region);
    // Whether the loader of the realm holds every nearby region of the position.
    bool areRegionsPresent(const Realm& holder, const Vector& position) const;
    bool isRegionPresent(const Realm& holder, const RealmLoader& loader, std::uint32_t region) const;
    bool areStartupRegionsLoaded(const Player& arriving) const;

    // ---- departure ----
    void removePlayer(const NetworkId& id);
    // Host: a peer left or timed out.
    void handleDisconnection(const NetworkId& sender, DataStream& stream);
    // Client: the host is gone, saying it was closing or not (the notice's byte).
    void handleServerDisconnection(const NetworkId& sender, DataStream& stream);
    void handleServerLost(const NetworkId& sender, DataStream& stream);
    // Client: the host is gone; named event "host_left" (closed), then the menu.
    void leaveHost(bool closed);
    void handleCharacterDestroy(const NetworkId& sender, DataStream& stream);

    // The handlers of the world's messages on the connections of the present role.
    void registerHandlers();
    // The local player's character file: with the form the host last saved of it when
    // there is one, else as the player is.
    void saveLocalPlayer();
    // Why the entity save form would not read back as a character file's entity, or empty.
    static std::string savedFormFault(const DataStream& form);

    // A region request waiting for its area: on the host for the realm's loader, on a
    // client for the replicated ground of the layer.
    struct RegionRequest {
        boost::weak_ptr<Realm> realm;
        boost::weak_ptr<TileLayer> layer;
        Vector position;
        boost::python::object callback;
    };
    // The region whose load is being announced, counted as loaded while it is.
    struct FinishingRegion {
        std::uint32_t realm = 0;
        std::uint32_t region = 0;
        bool active = false;
    };

    World& m_world;
    std::vector<RegionRequest> m_regionRequests;
    // Players waiting for their startup regions: true for the host's own.
    std::map<boost::shared_ptr<Player>, bool> m_arriving;
    std::set<std::uint32_t> m_watchedRealms;
    FinishingRegion m_finishing;
    // Where the turn of old records taken over goes on.
    std::uint32_t m_nextReused = 0;
    // Guest: what the host last saved of the local player's entity; empty until a save.
    std::unique_ptr<DataStream> m_confirmed;
    // The handlers on the connections hold this, not the world: they do nothing once the
    // world is gone.
    std::shared_ptr<WorldNetwork*> m_handlerTarget;
};

}  // namespace vd
