// The guest's readers of its host's messages, through the handlers its world registers
// on the client connection: the first byte is the message id, the rest its body. The
// packages are found as the menu finds them, and the guest has joined: its own character
// came with the host's CHARACTER_CREATE, and comes again whenever an input took it away.
// With FUZZ_STATES_ONLY every input is a state segment, read first as the guest's first
// full state and then, once one was taken, as a later segment the world update applies.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include "FuzzSupport.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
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

void deliver(std::uint8_t id, DataStream& stream)
{
    std::shared_ptr<Client> client = GameManager::get()->getNetworkManager()->getClient();
    // As the connection's receive loop does: an engine exception is logged and passes.
    try {
        client->handlePacket(client->getServerId(), id, stream);
    } catch (const std::exception&) {
    }
}

// The host's CHARACTER_CREATE of a new character named Ann in realm 1: its record, entity
// id, realm, home point, character record and entity, as the host packs it.
DataStream characterCreate(std::uint32_t entityId)
{
    boost::shared_ptr<GameManager> game = GameManager::get();
    auto made = boost::make_shared<Player>();
    made->info.name = "Ann";
    made->info.body = "adventurer";
    made->setup(game->getContentStash(), game->getEntityManager(), entityId);
    const Vector home(1032, 640);
    made->entity->setPosition(home);
    DataStream create(static_cast<std::uint8_t>(CHARACTER_CREATE));
    create.writeUint32(0);
    create.writeUint32(made->entity->getId());
    create.writeUint32(1);
    create.writeVector(home);
    made->info.write(create);
    made->entity->pack(create);
    // The id is the host's: free again here for the guest's own copy.
    made->entity->destroy(false);
    game->getEntityManager()->destroy(made->entity);
    return create;
}

void join()
{
    DataStream create = characterCreate(EntityManager::FIRST_PLAYER_ID);
    create.readUint8();
    deliver(CHARACTER_CREATE, create);
}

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
    join();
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
    // As the menu does before a guest joins.
    GameManager::get()->getContentStash()->discover("mods");
    // Each run saves its character afresh.
    boost::filesystem::remove_all("characters");
    makeWorld();
    if (!s_world->player) {
        throw std::runtime_error("the guest's own character was refused");
    }
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds = {segment(true, {10}, false), segment(true, {10, 11}, true),
                                      segment(false, {12}, true), std::string{char(GAME_STATE), 1, 0, 0, 1}};
#ifndef FUZZ_STATES_ONLY
    // The host saved the world: the guest's character as the host saved it, then the notice.
    DataStream form;
    s_world->player->writeEntity(form);
    DataStream saved(static_cast<std::uint8_t>(WORLD_SAVED));
    saved.diverge();
    saved.append(form);
    saved.converge();
    seeds.push_back(fuzz::bytesOf(saved));
    seeds.push_back(std::string{char(WORLD_SAVED)});
    DataStream corrected(static_cast<std::uint8_t>(PLAYER_POSITION));
    corrected.writeUint32(3);
    corrected.writeVector(Vector(1040, 640));
    seeds.push_back(fuzz::bytesOf(corrected));
    seeds.push_back(fuzz::bytesOf(characterCreate(EntityManager::FIRST_PLAYER_ID + 1)));
#endif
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
    // As the connection hands it over: the id read, the body after it.
    DataStream stream(id);
    stream.append(data, size);
#else
    if (size == 0) {
        return 0;
    }
    const std::uint8_t id = data[0];
    // The transport makes its notices itself; a peer's bytes never carry one.
    if (id < ID_USER_PACKET_ENUM) {
        return 0;
    }
    DataStream stream = fuzz::streamOf(data, size);
#endif
    stream.readUint8();
    if (!World::get()) {
        makeWorld();
    }
    deliver(id, stream);
    if (boost::shared_ptr<World> world = World::get()) {
        world->getStateCommunication()->applyReceivedStates(0, world);
        if (!world->player) {
            join();
        }
    }
    return 0;
}

std::string fuzzReached()
{
    boost::shared_ptr<World> world = World::get();
    if (!world || !world->player) {
        return "no player";
    }
    std::string reached = "player " + world->player->info.name;
    boost::system::error_code error;
    const std::uintmax_t saved = boost::filesystem::file_size(world->player->getPath(), error);
    if (!error) {
        reached += ", its file of " + std::to_string(saved) + " bytes";
    }
    return reached;
}
