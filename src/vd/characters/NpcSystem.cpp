/*
 * Keeps three tables: live NPC entities by content id, the NPC a player talks to by the id of the
 * player's entity, and prices by name. An NPC is listed through create, which builds its script
 * core, or through add when the component is already there; the host's update then runs the cores.
 * An interaction begins in interact and ends in endInteraction, reached by a switch to another
 * NPC, by dismiss, or on the host by an NPC_DISMISS message. That message is served only after
 * handleNetworkReset has registered its handler and a player finder is set. Prices have one byte
 * form, written by writePrices and taken by readPrices.
 */
#include "vd/characters/NpcSystem.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/characters/NpcComponent.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Entities without content share key 0. Adding and removing both take their key from here, so they
// look in the same list as long as the entity keeps its content.
std::uint32_t contentIdOf(const Entity& entity)
{
    boost::shared_ptr<Content> content = entity.getContent();
    return content ? content->getId() : 0;
}

// Null stands for a null entity, an absent component and a component of another type under the
// CID, so callers test one result only.
boost::shared_ptr<NpcComponent> npcOf(const boost::shared_ptr<Entity>& entity)
{
    if (!entity || !entity->has(NpcComponent::CID)) {
        return nullptr;
    }
    return boost::dynamic_pointer_cast<NpcComponent>(entity->get(NpcComponent::CID));
}

// Interactions are keyed by the player's entity, not by the player object; a player without an
// entity has key 0.
std::uint32_t playerKey(const Player& player) { return player.entity ? player.entity->getId() : 0; }

}  // namespace

NpcSystem::NpcSystem(const boost::shared_ptr<GameManager>& game) : m_game(game) {}

void NpcSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    // Throws when the script object is no NpcDefinition, before anything is built.
    const NpcDefinition npc = bp::extract<const NpcDefinition&>(definition);
    auto component = boost::make_shared<NpcComponent>();
    // The script runs while the component is not yet on the entity, so onCreate must use the
    // component it is handed instead of looking it up. An error here skips both the add and the
    // listing.
    component->setCore(npc.onCreate(bp::object(entity), bp::object(component)));
    entity->add(component);
    addToList(entity);
}

void NpcSystem::add(boost::shared_ptr<Entity> entity)
{
    // Covers entities that come with their component already in place; create lists its own.
    if (entity->has(std::string("npc"))) {
        addToList(entity);
    }
}

void NpcSystem::addToList(const boost::shared_ptr<Entity>& entity)
{
    // A content's own entity is a pattern for others. Left out of the list, it never has its core
    // updated, although create does give it a component.
    if (!entity->isContentEntity()) {
        m_npcs[contentIdOf(*entity)].push_back(entity);
    }
}

void NpcSystem::remove(boost::shared_ptr<Entity> entity)
{
    auto list = m_npcs.find(contentIdOf(*entity));
    if (list == m_npcs.end()) {
        return;
    }
    NpcList& npcs = list->second;
    for (auto at = npcs.begin(); at != npcs.end(); ++at) {
        // Entities are compared by id. The loop must end after the erase, which invalidates its
        // iterator.
        if ((*at)->getId() == entity->getId()) {
            npcs.erase(at);
            return;
        }
    }
}

void NpcSystem::update(std::uint32_t frameTime)
{
    if (!NetworkManager::isHost()) {
        return;
    }
    // Cores may make or destroy NPCs while they run; those made wait for the next pass.
    const NpcMap npcs = m_npcs;
    // The copy shares ownership of its entities, so one that a core drops from m_npcs during the
    // pass can still be asked whether it is destroyed.
    for (const auto& [contentId, list] : npcs) {
        for (const boost::shared_ptr<Entity>& entity : list) {
            if (entity->isDestroyed()) {
                continue;
            }
            boost::shared_ptr<NpcComponent> npc = npcOf(entity);
            if (!npc) {
                continue;
            }
            // A component starts with None as its core, so an NPC that never got one is destroyed
            // here, like one whose onCreate returned None.
            if (npc->getCore().is_none()) {
                entity->destroy(false);
                continue;
            }
            // Caught per NPC: one failing core does not keep the others from their update.
            try {
                npc->getCore().attr("update")(frameTime);
            } catch (const bp::error_already_set&) {
                VD_WARN("Error while updating npc: " << getPythonError());
            }
        }
    }
}

void NpcSystem::clear() { m_npcs.clear(); }

NpcSystem::NpcList NpcSystem::get(std::uint32_t contentId) const
{
    auto found = m_npcs.find(contentId);
    // Returned by value, so a caller may create or destroy NPCs while walking the result.
    return found == m_npcs.end() ? NpcList() : found->second;
}

void NpcSystem::endInteraction(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Entity>& npc)
{
    // Erased before the script runs, so a core that asks for the interaction or dismisses again
    // finds none and cannot recurse. The erase also drops the map's pointer, which is why callers
    // pass their own copy of it.
    m_interactions.erase(playerKey(*player));
    boost::shared_ptr<NpcComponent> component = npcOf(npc);
    if (!component) {
        return;
    }
    bp::object core = component->getCore();
    try {
        // The method is optional for a core.
        if (hasattr(core, "dismiss")) {
            core.attr("dismiss")(bp::object(player));
        }
    } catch (const bp::error_already_set&) {
        VD_WARN("Failed to load content components: " << getPythonError());
    }
}

bool NpcSystem::interact(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Entity>& npc)
{
    const std::uint32_t key = playerKey(*player);
    auto found = m_interactions.find(key);
    if (found != m_interactions.end()) {
        if (found->second->getId() == npc->getId()) {
            return false;
        }
        // Copied out because endInteraction erases the entry that found points to.
        boost::shared_ptr<Entity> previous = found->second;
        endInteraction(player, previous);
    }
    // Stored last, after the previous core's dismiss, so nothing that script does can replace the
    // new entry. The new NPC's core is not called.
    m_interactions[key] = npc;
    return true;
}

void NpcSystem::dismiss(const boost::shared_ptr<Player>& player)
{
    if (!NetworkManager::isHost()) {
        boost::shared_ptr<GameManager> game = m_game.lock();
        std::shared_ptr<NetworkManager> network = game ? game->getNetworkManager() : nullptr;
        std::shared_ptr<Client> client = network ? network->getClient() : nullptr;
        if (client) {
            DataStream message;
            // The message is the type byte alone; the host knows the player by the sender.
            message.writeUint8(NPC_DISMISS);
            client->send(message, 0, RELIABLE, MEDIUM_PRIORITY);
        }
    }
    // Runs on client and host alike, so a client ends its own record without waiting for an
    // answer.
    auto found = m_interactions.find(playerKey(*player));
    if (found != m_interactions.end()) {
        boost::shared_ptr<Entity> npc = found->second;
        endInteraction(player, npc);
    }
}

boost::shared_ptr<Entity> NpcSystem::getInteraction(const boost::shared_ptr<Player>& player) const
{
    auto found = m_interactions.find(playerKey(*player));
    return found == m_interactions.end() ? nullptr : found->second;
}

void NpcSystem::setPrice(const std::string& name, std::int32_t price)
{
    // Only new names count against the limit: with 255 names entered, a known one can still change
    // its price, while a 256th is refused.
    if (m_prices.count(name) == 0 && m_prices.size() >= MAX_PRICES) {
        raiseScriptError(PyExc_ValueError, "The price table holds at most 255 names: " + name + " is not entered");
    }
    m_prices[name] = price;
}

std::int32_t NpcSystem::getPrice(const std::string& name)
{
    auto found = m_prices.find(name);
    if (found != m_prices.end()) {
        return found->second;
    }
    // In a full table the unknown name still costs 0 but is not entered.
    if (m_prices.size() < MAX_PRICES) {
        m_prices[name] = 0;
    }
    return 0;
}

void NpcSystem::writePrices(DataStream& stream) const
{
    // The cast loses nothing, since each way into the table stops at 255 names.
    stream.writeUint8(static_cast<std::uint8_t>(m_prices.size()));
    for (const auto& [name, price] : m_prices) {
        stream.writeString(name);
        // A negative price survives the trip: -1 is written as 4294967295 and readPrices casts it
        // back to -1.
        stream.writeUint32(static_cast<std::uint32_t>(price));
    }
}

void NpcSystem::readPrices(DataStream& stream)
{
    const std::uint8_t count = stream.readUint8();
    // Entries are merged into the table, so names the stream does not mention keep their price.
    for (std::uint8_t entry = 0; entry < count && stream.good(); ++entry) {
        const std::string name = stream.readString();
        const std::uint32_t price = stream.readUint32();
        // Checked before storing, so an entry cut off by the stream's end is not entered.
        if (!stream.good()) {
            break;
        }
        if (m_prices.count(name) == 0 && m_prices.size() >= MAX_PRICES) {
            VD_ERROR(recordText("Refused a price beyond the table's 255 names: ", name));
            // Goes on instead of stopping, because later entries may name known prices and must be
            // read past in any case.
            continue;
        }
        m_prices[name] = static_cast<std::int32_t>(price);
    }
}

void NpcSystem::sendPrices(const boost::shared_ptr<Player>& player) const
{
    boost::shared_ptr<GameManager> game = m_game.lock();
    std::shared_ptr<NetworkManager> network = game ? game->getNetworkManager() : nullptr;
    std::shared_ptr<Server> server = network ? network->getServer() : nullptr;
    if (!server) {
        VD_ERROR("Cannot send the price table: this process is not the host");
        return;
    }
    DataStream message;
    message.writeUint8(NPC_SHOW_HOME_UI);
    writePrices(message);
    server->send(player->networkId, message, 0, RELIABLE, MEDIUM_PRIORITY);
}

void NpcSystem::handleDismissMessage(const NetworkId& sender, DataStream&)
{
    if (!m_findPlayer) {
        VD_ERROR("Cannot dismiss an NPC: no world finds the players");
        return;
    }
    // On the host dismiss sends nothing, so the message is not echoed.
    if (boost::shared_ptr<Player> player = m_findPlayer(sender)) {
        dismiss(player);
    }
}

void NpcSystem::handleNetworkReset(std::shared_ptr<Server> server, std::shared_ptr<Client>)
{
    if (!server) {
        return;
    }
    // The handler stays with the server; a weak pointer keeps it from prolonging the system's
    // life, and a message after that does nothing.
    boost::weak_ptr<Subsystem> self = shared_from_this();
    server->registerHandler(NPC_DISMISS, [self](const NetworkId& sender, DataStream& stream) {
        if (boost::shared_ptr<Subsystem> system = self.lock()) {
            boost::static_pointer_cast<NpcSystem>(system)->handleDismissMessage(sender, stream);
        }
    });
}

void NpcSystem::handleHomeCrystalInteraction(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Entity>&,
                                             const Vector&)
{
    // A static function has no system of its own, so it asks the global game manager for it.
    GameManager::get()->getSubsystem<NpcSystem>()->sendPrices(player);
}

void exportNpcSystem()
{
    using bp::arg;
    using N = NpcSystem;
    // The true switches off element proxies: indexing gives the shared pointer itself.
    bp::class_<N::NpcList>("NpcList").def(bp::vector_indexing_suite<N::NpcList, true>());

    bp::class_<N, boost::shared_ptr<N>, bp::bases<Subsystem>, boost::noncopyable>("NpcSystem", bp::no_init)
        .def("get", &N::get, (arg("self"), arg("npcContentId")), "A copy of the live NPCs of the content.")
        .def("interact", &N::interact, (arg("self"), arg("player"), arg("npc")),
             "Records the player talking to the NPC; false when it already does.")
        .def("dismiss", &N::dismiss, (arg("self"), arg("player")), "Ends the player's interaction.")
        .def("setPrice", &N::setPrice, (arg("self"), arg("name"), arg("price")), "Sets a price.")
        .def("getPrice", &N::getPrice, (arg("self"), arg("name")), "A price; an unknown name is entered with 0.")
        .def("getInteraction", &N::getInteraction, (arg("self"), arg("player")),
             "The NPC the player talks to, or None.")
        .def("handleNetworkReset", &N::handleNetworkReset,
             (arg("self"), arg("server") = bp::object(), arg("client") = bp::object()),
             "Listens to the network manager's onReset: the host takes NPC_DISMISS.")
        .def("handleHomeCrystalInteraction", &N::handleHomeCrystalInteraction,
             (arg("player"), arg("entity"), arg("position")), "Sends the price table to the player.")
        .staticmethod("handleHomeCrystalInteraction");
}

}  // namespace vd
