#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Subsystem.h"
#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"

namespace vd {

class Client;
class DataStream;
class GameManager;
class Player;
class Server;

// Keeps the live NPCs per content, drives their cores on the host, records which NPC
// each player talks to, and keeps the price table the world file stores.
class NpcSystem : public Subsystem {
public:
    using NpcList = std::vector<boost::shared_ptr<Entity>>;
    using NpcMap = util::Map<std::uint32_t, NpcList>;
    using InteractionMap = util::Map<std::uint32_t, boost::shared_ptr<Entity>>;
    using PriceMap = util::Map<std::string, std::int32_t>;
    // The player of a network id; throws when there is none.
    using PlayerFinder = std::function<boost::shared_ptr<Player>(const NetworkId&)>;

    // The price table's count is one byte.
    static constexpr std::size_t MAX_PRICES = 255;

    explicit NpcSystem(const boost::shared_ptr<GameManager>& game);

    // A script error in the definition's onCreate leaves the component unmade.
    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    // Host only.
    void update(std::uint32_t frameTime) override;
    // Interactions and prices stay.
    void clear() override;

    NpcList get(std::uint32_t contentId) const;
    // False, calling nothing, when the player already talks to this NPC.
    bool interact(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Entity>& npc);
    // A client also tells the host.
    void dismiss(const boost::shared_ptr<Player>& player);
    boost::shared_ptr<Entity> getInteraction(const boost::shared_ptr<Player>& player) const;

    // Refuses a new name beyond the table's limit with a script ValueError.
    void setPrice(const std::string& name, std::int32_t price);
    // An unknown name is entered with 0 while there is room for it.
    std::int32_t getPrice(const std::string& name);
    const PriceMap& getPrices() const { return m_prices; }
    void writePrices(DataStream& stream) const;
    void readPrices(DataStream& stream);
    // Sends NPC_SHOW_HOME_UI with the price table to the player; host only.
    void sendPrices(const boost::shared_ptr<Player>& player) const;

    void handleNetworkReset(std::shared_ptr<Server> server, std::shared_ptr<Client> client);
    // The world tells the system how to find the sender of NPC_DISMISS.
    void setPlayerFinder(PlayerFinder finder) { m_findPlayer = std::move(finder); }

    static void handleHomeCrystalInteraction(const boost::shared_ptr<Player>& player,
                                             const boost::shared_ptr<Entity>& entity, const Vector& position);

private:
    void addToList(const boost::shared_ptr<Entity>& entity);
    void endInteraction(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Entity>& npc);
    void handleDismissMessage(const NetworkId& sender, DataStream& stream);

    // Weak: the game manager holds its systems.
    boost::weak_ptr<GameManager> m_game;
    NpcMap m_npcs;
    InteractionMap m_interactions;
    PriceMap m_prices;
    PlayerFinder m_findPlayer;
};

template <>
struct SubsystemKey<NpcSystem> {
    static constexpr const char* value = "npc";
};

// Registers NpcList and NpcSystem into the current scope.
void exportNpcSystem();

}  // namespace vd
