// The guest's readers of its host's messages, through the handlers its world registers
// on the client connection: the first byte is the message id, the rest its body. With
// FUZZ_STATES_ONLY every input is a state segment, read first as the guest's first full
// state and then, once one was taken, as a later segment the world update applies.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "vd/core/GameManager.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/GameStateData.h"
#include "vd/world/Realm.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/World.h"

using namespace vd;

namespace {

boost::shared_ptr<World> s_world;

void makeWorld()
{
    boost::shared_ptr<GameManager> game = GameManager::get();
    s_world = World::make(game, 1, "Guest");
    // The realms draw nothing: no lighting texture or shader for them.
    NetworkManager::setStandalone(true);
    for (std::uint32_t uid : {1u, 2u}) {
        s_world->addRealm(Realm::create(game, uid, uid == 1 ? "First" : "Second",
                                        RealmSize(PixelVector(4096, 1024)), s_world->time, 100));
    }
    NetworkManager::setStandalone(false);
}

// A state segment as the host writes it: steps of empty snapshots, then tiles of realm 1.
std::string segment(bool full, const std::vector<std::uint32_t>& steps, bool tiles)
{
    boost::shared_ptr<StateCommunication> replication = s_world->getStateCommunication();
    DataStream body;
    for (std::uint32_t step : steps) {
        StateSnapshot made;
        made.number = step;
        replication->writeSnapshot(s_world, made, {});
        body.append(made.data);
    }
    body.writeBool(tiles);
    if (tiles) {
        const boost::shared_ptr<Realm> realm = s_world->getRealm(1);
        realm->getLayers()->getTileLayer(LayerType::Ground)->tiles[3][1][2].id = 11;
        GameStateData::writeTiles(realm, {3}, body);
        GameStateData::writeAutomata(realm, {3}, body);
    }
    body.compress();
    DataStream message(static_cast<std::uint8_t>(GAME_STATE));
    message.writeBool(full);
    message.writeUint8(static_cast<std::uint8_t>(steps.size()));
    message.append(body.data(), body.size());
    return fuzz::bytesOf(message);
}

}  // namespace

void fuzzSetUp()
{
    NetworkManager::setStandalone(false);
    // Nobody answers there: the messages come from the fuzzer.
    GameManager::get()->getNetworkManager()->setupClient("127.0.0.1", 9, "");
    makeWorld();
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds = {segment(true, {10}, false), segment(true, {10, 11}, true),
                                      segment(false, {12}, true), std::string{char(GAME_STATE), 1, 0, 0, 1}};
#ifdef FUZZ_STATES_ONLY
    for (std::string& seed : seeds) {
        seed.erase(0, 1);
    }
#endif
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
#ifdef FUZZ_STATES_ONLY
    const std::uint8_t id = GAME_STATE;
    DataStream stream = fuzz::streamOf(data, size);
#else
    if (size == 0) {
        return 0;
    }
    const std::uint8_t id = data[0];
    // The transport makes its notices itself; a peer's bytes never carry one.
    if (id < ID_USER_PACKET_ENUM) {
        return 0;
    }
    DataStream stream = fuzz::streamOf(data + 1, size - 1);
#endif
    if (!World::get()) {
        makeWorld();
    }
    std::shared_ptr<Client> client = GameManager::get()->getNetworkManager()->getClient();
    // As the connection's receive loop does: an engine exception is logged and passes.
    try {
        client->handlePacket(client->getServerId(), id, stream);
    } catch (const std::exception&) {
    }
    if (boost::shared_ptr<World> world = World::get()) {
        world->getStateCommunication()->applyReceivedStates(0, world);
    }
    return 0;
}
