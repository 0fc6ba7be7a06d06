// The host's readers of its guests' messages, through the handlers its world registers
// on the server connection. Each input is one message: a byte choosing one of four
// peers, the message id, its body. Arrivals and departures of the peers are the
// transport's notices, which the fuzzer may send with an empty body.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "vd/characters/CharacterInfo.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/foundation/Vec2.h"
#include "vd/items/GrabbedItem.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/world/World.h"

using namespace vd;

namespace {

constexpr std::uint8_t PEERS = 4;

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
}

void makeWorld()
{
    World::create(GameManager::get(), "Arena", TileVector(512, 256));
    for (std::uint8_t index = 0; index < PEERS; ++index) {
        DataStream empty;
        deliver(index, ID_NEW_INCOMING_CONNECTION, empty);
    }
}

std::string message(std::uint8_t from, const DataStream& body)
{
    return std::string(1, static_cast<char>(from)) + fuzz::bytesOf(body);
}

}  // namespace

void fuzzSetUp()
{
    NetworkManager::setStandalone(true);
    std::shared_ptr<NetworkManager> network = GameManager::get()->getNetworkManager();
    network->setupPassthrough();
    // What the host sends goes nowhere.
    network->getServer()->setLocalLink([](const NetworkId&, std::uint8_t, DataStream&) {});
    makeWorld();
}

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    // A character with no records, no script blocks and an 800 x 600 view.
    DataStream character(static_cast<std::uint8_t>(CHARACTER_INFO));
    CharacterInfo info;
    info.name = "Ann";
    info.body = "adventurer";
    info.write(character);
    character.writeUint8(Normal);
    character.writeUint32(0);
    character.writeString("Ann");
    character.writeUint8(0);
    character.writeUint8(0);
    character.writePixelVector(PixelVector(800, 600));
    seeds.push_back(message(0, character));

    DataStream use(static_cast<std::uint8_t>(ITEM_USE));
    use.writeUint16(0);
    use.writeVector(Vector(120, 200));
    use.writeUint8(0);
    use.writeBool(false);
    use.writeBool(false);
    seeds.push_back(message(0, use));

    DataStream swap(static_cast<std::uint8_t>(ITEM_SWAP_WITH_GRAB));
    swap.writeUint8(GrabbedItem::BAG);
    swap.writeUint32(1);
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
    DataStream stream = fuzz::streamOf(data + 2, size - 2);
    deliver(data[0], id, stream);
    return 0;
}
