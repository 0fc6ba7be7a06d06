// The host's readers of its guests' messages, through the handlers its world and the
// core package register on the server connection. The world is hosted as the menu hosts
// a new one. Each input is one message: a byte choosing one of four peers (its value modulo
// four) and how many of the host's steps pass before the message (the rest of the value), the
// message id, its body. Arrivals and departures of the peers are the transport's notices,
// which the fuzzer may send with an empty body. The host steps once more after the message,
// so that its states go out. Between inputs the peers are put back as they started: the
// first two joined as players, their full states acknowledged and their first reports taken,
// the other two connected and not yet admitted. So every input meets both a player and a
// character's arrival, and what a player's earlier inputs earned it (refusals toward a
// cut-off) is gone.
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/python.hpp>

#include "FuzzSupport.h"
#include "support/CharacterKit.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/FileManager.h"
#include "vd/foundation/Vec2.h"
#include "vd/items/GrabbedItem.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/world/Realm.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"

using namespace vd;

namespace {

constexpr std::uint8_t PEERS = 4;
// Peers below this one play; the others have connected only.
constexpr std::uint8_t PLAYING = 2;
const char* const WORLD_NAME = "Arena";

// What the last input reached: the players present after it and what the host sent.
std::vector<std::uint8_t> s_sent;
std::string s_reached;
// The peers the host admitted: it sent them their own character.
std::set<NetworkId> s_admitted;
// The host's clock, in microseconds: it moves only with the steps an input runs.
std::int64_t s_clock = 0;

NetworkId peer(std::uint8_t index)
{
    return NetworkId(1000 + index % PEERS);
}

void deliver(std::uint8_t from, std::uint8_t id, DataStream& stream)
{
    std::shared_ptr<Server> server = GameManager::get()->getNetworkManager()->getServer();
    // As the connection's receive loop does: an engine exception is logged and passes.
    try {
        server->handlePacket(peer(from), id, stream);
    } catch (const std::exception&) {
    }
    // The region loads a character's arrival waits for finish.
    FileManager& files = *GameManager::get()->getFileManager();
    files.flush();
    files.update();
}

// One frame of the host for one input step: its clock moves a step, the step runs (the
// realm's physics), the world updates and sends its states, and what the game destroyed goes.
void step()
{
    const boost::shared_ptr<GameManager> game = GameManager::get();
    s_clock += StateManager::STEP_MICROSECONDS;
    game->getStateManager()->update(game);
    if (boost::shared_ptr<World> world = World::get()) {
        world->update(TIMESTEP_TIME);
    }
    game->getEntityManager()->update(TIMESTEP_TIME);
    FileManager& files = *game->getFileManager();
    files.flush();
    files.update();
}

// A character as the menu makes one that has no file yet: no world records, no saved
// components, the core package's block of a new character.
DataStream character(const std::string& name)
{
    return test::characterInfo(name, {}, "adventurer", [](DataStream& out) {
        out.writeUint8(1);
        boost::python::import("core.host").attr("write_new_character")(boost::ref(out));
    });
}

void join(std::uint8_t index)
{
    DataStream message = character("Peer" + std::to_string(index));
    message.readUint8();
    deliver(index, CHARACTER_INFO, message);
}

// As the receipt of the player's full state does on a host with a transport (the link in
// process has no receipts): the wait for it ends, and what it held is known to be there.
void acknowledge(std::uint8_t index)
{
    boost::shared_ptr<StateCommunication> states = World::get()->getStateCommunication();
    if (!states) {
        return;
    }
    auto found = states->players.find(peer(index));
    if (found == states->players.end() || found->second.pending.empty()) {
        return;
    }
    PlayerData& data = found->second;
    const SentSegment confirmed = data.pending.back();
    if (!confirmed.full) {
        return;
    }
    data.awaitingFullState = false;
    data.pending.clear();
    data.realms[data.realmUid].lastAckedSegment = confirmed.tileSegment;
}

// As a guest does from its first step on: it reports where its body stands, no key held, so
// that a report of the input has the steps before it to its credit.
void reportStanding(std::uint8_t index)
{
    boost::shared_ptr<Player> player = World::get()->findPlayer(peer(index));
    if (!player || !player->entity) {
        return;
    }
    DataStream report(static_cast<std::uint8_t>(PLAYER_INPUT));
    report.writeUint32(StateManager::getCurrent());
    report.writeUint8(0);
    report.writeVector(player->entity->getPosition());
    report.readUint8();
    deliver(index, PLAYER_INPUT, report);
}

bool playing(std::uint8_t index)
{
    boost::shared_ptr<World> world = World::get();
    return world && world->findPlayer(peer(index)) && s_admitted.count(peer(index)) > 0;
}

// Every peer leaves, which forgets what it was refused, and the players and whoever came
// in as one connect again.
void restorePeers()
{
    boost::shared_ptr<World> world = World::get();
    for (std::uint8_t index = 0; index < PEERS; ++index) {
        const bool present = world->findPlayer(peer(index)) != nullptr;
        DataStream gone;
        deliver(index, ID_DISCONNECTION_NOTIFICATION, gone);
        if (present || index < PLAYING) {
            DataStream back;
            deliver(index, ID_NEW_INCOMING_CONNECTION, back);
        }
        s_admitted.erase(peer(index));
        if (index < PLAYING) {
            join(index);
            acknowledge(index);
            reportStanding(index);
        }
    }
}

void makeWorld()
{
    // As the menu hosts a new world: the core package's session, its terrain shaped.
    boost::python::object host = boost::python::import("core.host");
    host.attr("begin_session")(WORLD_NAME);
    host.attr("expect_new_world")(WORLD_NAME);
    World::create(GameManager::get(), WORLD_NAME, TileVector(512, 256));
    host.attr("forget_new_world")(WORLD_NAME);
    // As once the host's own player has loaded it: the world updates and replicates.
    World::get()->setLoaded(true);
    // As on the program's host, destroyed entities leave the manager in its update.
    GameManager::get()->getEntityManager()->initialize();
    for (std::uint8_t index = 0; index < PEERS; ++index) {
        DataStream empty;
        deliver(index, ID_NEW_INCOMING_CONNECTION, empty);
    }
    restorePeers();
}

std::string message(std::uint8_t from, const DataStream& body)
{
    return std::string(1, static_cast<char>(from)) + fuzz::bytesOf(body);
}

}  // namespace

void fuzzSetUp()
{
    NetworkManager::setStandalone(true);
    StateManager::setClock([] { return s_clock; });
    GameManager::get()->getStateManager()->reset(GameManager::get());
    std::shared_ptr<NetworkManager> network = GameManager::get()->getNetworkManager();
    network->setupPassthrough();
    // What the host sends goes nowhere.
    network->getServer()->setLocalLink([](const NetworkId& to, std::uint8_t id, DataStream&) {
        s_sent.push_back(id);
        if (id == CHARACTER_CREATE) {
            s_admitted.insert(to);
        }
    });
    makeWorld();
    for (std::uint8_t index = 0; index < PLAYING; ++index) {
        if (!playing(index)) {
            throw std::runtime_error("the character of peer " + std::to_string(index) + " was not admitted");
        }
    }
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    // A new character arriving, and one with no script blocks.
    seeds.push_back(message(PLAYING, character("Ann")));
    const DataStream bare = test::characterInfo("Bo", {}, "adventurer");
    seeds.push_back(message(PLAYING + 1, bare));

    // A player walking right where it stands, asking for a full state, crafting.
    const Vector at = World::get()->findPlayer(peer(0))->entity->getPosition();
    DataStream input(static_cast<std::uint8_t>(PLAYER_INPUT));
    input.writeUint32(1);
    input.writeUint8(2);
    input.writeVector(at);
    seeds.push_back(message(0, input));
    DataStream request(static_cast<std::uint8_t>(FULL_STATE_REQUEST));
    seeds.push_back(message(0, request));
    // The same after as many steps as the host waits before it answers again.
    seeds.push_back(message(static_cast<std::uint8_t>(PEERS * (StateCommunication::FULL_STATE_REQUEST_INTERVAL - 1)), request));
    // Ten steps after the join: standing, and a walk to the right as far as ten steps go.
    for (const float walked : {0.0f, 30.0f}) {
        DataStream later(static_cast<std::uint8_t>(PLAYER_INPUT));
        later.writeUint32(StateManager::getCurrent() + 10);
        later.writeUint8(2);
        later.writeVector(at + Vector(walked, 0));
        seeds.push_back(message(PEERS * 10, later));
    }
    DataStream craft(static_cast<std::uint8_t>(ITEM_CRAFT));
    craft.writeUint32(1);
    seeds.push_back(message(1, craft));

    DataStream use(static_cast<std::uint8_t>(ITEM_USE));
    use.writeUint16(0);
    use.writeVector(at + Vector(16, 32));
    use.writeUint8(0);
    use.writeBool(false);
    use.writeBool(false);
    seeds.push_back(message(0, use));

    DataStream swap(static_cast<std::uint8_t>(ITEM_SWAP_WITH_GRAB));
    swap.writeUint8(GrabbedItem::BAG);
    swap.writeUint32(World::get()->findPlayer(peer(0))->entity->getId());
    swap.writeUint32(0);
    swap.writeUint32(0);
    seeds.push_back(message(0, swap));

    DataStream resolution(static_cast<std::uint8_t>(RESOLUTION_CHANGED));
    resolution.writePixelVector(PixelVector(1920, 1080));
    seeds.push_back(message(1, resolution));
    seeds.push_back(std::string{1, char(ID_DISCONNECTION_NOTIFICATION)});
    seeds.push_back(std::string{1, char(ID_NEW_INCOMING_CONNECTION)});
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::uint8_t id = data[1];
    const bool notice = id == ID_NEW_INCOMING_CONNECTION || id == ID_DISCONNECTION_NOTIFICATION;
    // The transport makes its notices itself; a peer's bytes never carry one.
    if (id < ID_USER_PACKET_ENUM && !(notice && size == 2)) {
        return 0;
    }
    if (!World::get()) {
        makeWorld();
    }
    // The players' reports earn the steps that pass before them.
    for (int i = 0; i < data[0] / PEERS; ++i) {
        step();
    }
    // As the connection hands it over: the id read, the body after it.
    DataStream stream = fuzz::streamOf(data + 1, size - 1);
    stream.readUint8();
    s_sent.clear();
    deliver(data[0], id, stream);
    boost::shared_ptr<World> world = World::get();
    if (!world) {
        s_reached = "no world";
        return 0;
    }
    step();
    s_reached = "step " + std::to_string(StateManager::getCurrent()) + ", players";
    for (const boost::shared_ptr<Player>& present : world->players) {
        s_reached += " " + present->info.name;
    }
    s_reached += ", sent";
    for (std::uint8_t sent : s_sent) {
        s_reached += " " + std::to_string(sent);
    }
    restorePeers();
    return 0;
}

std::string fuzzReached()
{
    return s_reached;
}
