// One headless player of the replication test, run as a process of its own in a folder
// that holds "mods" and "log.conf":
//   replication_peer host            prints "port <n>", then takes commands on its input
//   replication_peer client <port>   joins with a character, prints "view ..." whenever
//                                    what it sees of the host's crates changes
// Both end when their input closes. The engine's log goes to the same output.
#include <Python.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/mpl/vector.hpp>
#include <boost/python.hpp>

#include "support/CharacterKit.h"
#include "support/Components.h"
#include "vd/characters/CharacterInfo.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/FileManager.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/network/Transport.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerType.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmInfo.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"

// Plays either side of a networked game without a window, steered and observed through lines of
// text on the standard streams. The entry point starts Python, leaves a registration hook in
// __main__ for the content package, then runs the host or the client. Both sides share one loop:
// an engine frame, then a callback that does the role's work and reads the input. The host's
// callback turns commands into changes of crates or into faults on the wire, through a filter that
// sees outgoing packets. The client's callback compares what it now holds with what it last
// printed.
extern "C" PyObject* PyInit_vardo();

namespace bp = boost::python;
namespace fs = boost::filesystem;
using namespace vd;

namespace {

// The value system is registered under this id and the "set" command marks the same id dirty, so
// both must keep using the one constant.
constexpr std::uint16_t VALUE_CID = 40;
// No test needs a peer longer: one left behind by a failed test ends by itself.
constexpr auto LIFETIME = std::chrono::seconds(150);

class PlaceSystem : public Subsystem {
public:
    // The component's name and its Python data are both ignored: an entity gets a default render
    // component whatever the content says.
    void create(boost::shared_ptr<Entity> entity, const std::string&, bp::object) override
    {
        entity->addRender(boost::make_shared<RenderComponent>());
    }
};

// The kit package's registration calls this: the systems of the crates' components.
void registerSystems()
{
    // Python calls this without arguments, so the game has to be fetched here.
    boost::shared_ptr<GameManager> game = GameManager::get();
    game->registerSubsystem(boost::make_shared<PlaceSystem>(), "places", std::vector<std::string>{"render"});
    game->registerSubsystem(boost::make_shared<test::ValueSystem>(VALUE_CID), "values", std::vector<std::string>{"value"});
}

void say(const std::string& line)
{
    // std::endl flushes, so a test reading through a pipe gets each line at once instead of when a
    // buffer fills.
    std::cout << line << std::endl;
}

// Lines of the standard input as they come; false once it is closed.
class Input {
public:
    // Appends complete lines without their newline and never waits. At the end of the input or on
    // a read error it returns false at once, adding nothing to the lines.
    bool read(std::vector<std::string>& lines)
    {
        pollfd waiting{STDIN_FILENO, POLLIN, 0};
        // The zero timeout keeps the frame loop running when nothing is there. A closed pipe also
        // counts as ready, and the read of 0 bytes then tells of the end.
        while (poll(&waiting, 1, 0) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (got <= 0) {
                return false;
            }
            // A read may stop in the middle of a line, so the rest waits here for a later call:
            // "move 7 1" and then "0 5\n" come out as the one line "move 7 10 5".
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
        for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            lines.push_back(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
        return true;
    }

private:
    std::string m_pending;
};

// Null for a null entity, for one without a "value" component, or for a component of another type.
// view() relies on this to skip entities, while "create" uses the result unchecked, so the crate
// content must have the component.
boost::shared_ptr<test::ValueComponent> valueOf(const boost::shared_ptr<Entity>& entity)
{
    if (!entity || !entity->has("value")) {
        return nullptr;
    }
    return boost::dynamic_pointer_cast<test::ValueComponent>(entity->get("value"));
}

// The frame of a windowless game: the parts of the main loop that run without a window.
void frame(GameManager& game, std::uint32_t frameTime)
{
    game.getNetworkManager()->update(frameTime);
    game.getFileManager()->update();
    game.getStateManager()->update(GameManager::get());
    // There is no world on the client until the host's WORLD_INFO has been handled, yet the
    // network has to be updated before that.
    if (boost::shared_ptr<World> world = World::get()) {
        world->update(static_cast<std::int32_t>(frameTime));
    }
    game.getEntityManager()->update(frameTime);
}

// Runs frames about 5 ms apart, `each` after every one, until it answers false.
void run(GameManager& game, const std::function<bool()>& each)
{
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // The time counts from the start of the previous frame, so it includes the callback and
        // the sleep. It is cut to whole milliseconds: 5.7 ms is passed as 5, and the first frame
        // gets about 0.
        frame(game, static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
        last = now;
        // The callback comes first in the condition, so it runs after every frame, even the one
        // that goes past the lifetime.
        if (!each() || now - start > LIFETIME) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---- host ----

class Host {
public:
    explicit Host(boost::shared_ptr<GameManager> game) : m_game(std::move(game)) {}

    int run()
    {
        // Set before the server opens its socket, so that it listens on loopback. Port 0 lets the
        // system pick a free port, which is why the port is read back and printed below.
        Transport::setListenAddress("127.0.0.1");
        if (!m_game->getNetworkManager()->setupServer(0, "")) {
            return 1;
        }
        Transport::setSendFilter([this](const NetworkId& to, bool, const std::uint8_t* data, std::size_t length,
                                        PacketReliability reliability, std::int8_t) {
            return filter(to, data, length, reliability);
        });
        m_world = World::create(m_game, "Relay", TileVector(256, 128));
        m_crate = m_game->getContentStash()->get("crate");
        if (!m_crate) {
            say("error no crate content");
            return 1;
        }
        // Printed once the world and the crate content are there, so a test that waits for this
        // line can send commands straight away.
        say("port " + std::to_string(m_game->getNetworkManager()->getServer()->getPort()));
        Input input;
        ::run(*m_game, [&] {
            // The filter runs inside a send, so it only notes the peer. The additional segment
            // goes out from here, outside that send.
            sendEarly();
            // Held where the test put them: every snapshot carries their places.
            for (const auto& [id, place] : m_places) {
                // An id without an entity, as after "move" with an unknown id, is passed over.
                if (boost::shared_ptr<Entity> crate = m_game->getEntityManager()->get(id)) {
                    crate->setPosition(place);
                }
            }
            std::vector<std::string> lines;
            const bool open = input.read(lines);
            for (const std::string& line : lines) {
                command(line);
            }
            return open;
        });
        // The filter captures this Host, a temporary in main(), so it must be gone before the
        // object is. Removing it before the reset also keeps it out of any sending done there.
        Transport::setSendFilter({});
        m_game->getNetworkManager()->reset();
        return 0;
    }

private:
    // Returning true discards the packet. The first byte is the message's type, so the data must
    // not be empty.
    bool filter(const NetworkId& to, const std::uint8_t* data, std::size_t length, PacketReliability reliability)
    {
        // One "early" command serves one peer: the first WORLD_INFO that goes out disarms it.
        if (m_early && data[0] == WORLD_INFO) {
            m_early = false;
            m_earlyTo.push_back(to);
        }
        // The second byte is the bool written behind the type, false for a change segment, and the
        // length is checked before it is read. Only sends with an ack receipt count, so after
        // "drop 2" the next two such segments are lost, to whichever peer, while the reliable
        // segments built below pass and leave the count alone.
        if (m_drops > 0 && data[0] == GAME_STATE && length > 1 && data[1] == 0 &&
            reliability == UNRELIABLE_WITH_ACK_RECEIPT) {
            --m_drops;
            say("dropped a change segment to " + to.toText());
            return true;
        }
        return false;
    }

    // A change segment before any full state, right behind the world's information.
    void sendEarly()
    {
        for (const NetworkId& to : m_earlyTo) {
            StateSnapshot snapshot;
            snapshot.number = StateManager::getCurrent();
            m_world->getStateCommunication()->writeSnapshot(m_world, snapshot, {});
            DataStream body;
            // Only the body is compressed. The type and the bool stay in front of it in plain
            // form, where filter() looks for them.
            body.append(snapshot.data);
            body.writeBool(false);
            body.compress();
            DataStream message(static_cast<std::uint8_t>(GAME_STATE));
            message.writeBool(false);
            message.writeUint8(1);
            message.append(body.data(), body.size());
            m_game->getNetworkManager()->getServer()->send(to, message, 0, RELIABLE, MEDIUM_PRIORITY);
            say("sent an early change segment to " + to.toText());
        }
        m_earlyTo.clear();
    }

    // Each command gets one reply: "create", "players" and "step" answer with their own line and
    // return, the others fall through to "ok" with the name. That "ok" also comes for an id that
    // has no entity. Numbers left out are read as 0.
    void command(const std::string& line)
    {
        std::istringstream in(line);
        std::string name;
        in >> name;
        EntityManager& entities = *m_game->getEntityManager();
        if (name == "create") {
            float x = 0, y = 0;
            std::int32_t value = 0;
            in >> x >> y >> value;
            boost::shared_ptr<Entity> crate = entities.createEntity(m_crate);
            crate->setLayer(static_cast<int>(LayerType::Back));
            m_world->realm->add(crate);
            crate->setPosition(Vector(x, y));
            valueOf(crate)->value = value;
            // From here on the loop in run() puts the crate back to this place after every frame.
            m_places[crate->getId()] = Vector(x, y);
            say("created " + std::to_string(crate->getId()));
            return;
        }
        std::uint32_t id = 0;
        if (name == "move") {
            float x = 0, y = 0;
            in >> id >> x >> y;
            // Only the wanted place changes here. The loop over the places has already run in this
            // callback, so the crate moves after the next frame, later than the "ok".
            m_places[id] = Vector(x, y);
        } else if (name == "set") {
            std::int32_t value = 0;
            in >> id >> value;
            if (boost::shared_ptr<Entity> crate = entities.get(id)) {
                valueOf(crate)->value = value;
                // The new value is in place before the component is marked as changed.
                crate->markDirty(VALUE_CID);
            }
        } else if (name == "destroy") {
            in >> id;
            m_places.erase(id);
            if (boost::shared_ptr<Entity> crate = entities.get(id)) {
                entities.destroy(crate);
            }
        } else if (name == "players") {
            say("players " + std::to_string(m_world->players.size()));
            return;
        } else if (name == "step") {
            say("step " + std::to_string(StateManager::getCurrent()));
            return;
        } else if (name == "drop") {
            in >> m_drops;
        } else if (name == "early") {
            // Takes effect at the next WORLD_INFO, so it has to come before the client joins.
            m_early = true;
        } else if (name == "corrupt") {
            // Compressed, with a length and bytes that are not LZ4.
            DataStream message(static_cast<std::uint8_t>(GAME_STATE));
            // Starts like a change segment, so a receiver gets as far as the broken body.
            message.writeBool(false);
            message.writeUint8(3);
            message.writeUint8(1);
            message.writeUint32(5000);
            for (int i = 0; i < 40; ++i) {
                message.writeUint8(0xEE);
            }
            // Goes to all peers, and reliably, so the drop counter never takes it.
            m_game->getNetworkManager()->getServer()->broadcast(message, 1, RELIABLE_ORDERED, MEDIUM_PRIORITY);
        } else {
            say("error unknown command " + line);
            return;
        }
        say("ok " + name);
    }

    boost::shared_ptr<GameManager> m_game;
    boost::shared_ptr<World> m_world;
    boost::shared_ptr<Content> m_crate;
    // The wanted place of each crate by entity id: "create" and "move" write it, "destroy" erases
    // it.
    std::map<std::uint32_t, Vector> m_places;
    // How many change segments are still to be dropped.
    int m_drops = 0;
    bool m_early = false;
    // Peers noted by filter() that are owed an early segment; sendEarly() empties the list.
    std::vector<NetworkId> m_earlyTo;
};

// ---- client ----

// What the client holds of the host's crates, one "id:x,y,value" each in id order.
std::string view(EntityManager& entities)
{
    std::ostringstream out;
    out << "view";
    for (const auto& [id, entity] : entities.getEntities()) {
        boost::shared_ptr<test::ValueComponent> value = valueOf(entity);
        // valueOf() accepts null, so the entity may be tested after the call. Anything without a
        // value is left out of the view.
        if (!entity || entity->isDestroyed() || id < EntityManager::FIRST_ENTITY_ID || !value) {
            continue;
        }
        const Vector& at = entity->getPosition();
        // Rounded to whole units, so smaller drifts do not show as a change: a crate 7 at 12.4,
        // 39.8 with value 5 reads "7:12,40,5".
        out << ' ' << id << ':' << std::lround(at.x) << ',' << std::lround(at.y) << ',' << value->value;
    }
    return out.str();
}

int runClient(const boost::shared_ptr<GameManager>& game, std::uint16_t port, const std::string& name)
{
    Transport::setListenAddress("127.0.0.1");
    game->getContentStash()->discover("mods");
    NetworkManager& network = *game->getNetworkManager();
    if (!network.setupClient("127.0.0.1", port, "")) {
        return 1;
    }
    std::shared_ptr<Client> client = network.getClient();
    // The handler is stored in the client itself; a shared pointer in it would keep the client
    // alive for good.
    std::weak_ptr<Client> weakClient = client;
    client->registerHandler(WORLD_INFO, [game, weakClient, name](const NetworkId&, DataStream& stream) {
        std::shared_ptr<Client> client = weakClient.lock();
        if (!client) {
            return;
        }
        // Unpacked only to move the stream on to the world's name. The reads here must keep the
        // order in which the host wrote the fields.
        ContentStash packages;
        packages.unpack(stream);
        const std::string worldName = stream.readString();
        const std::uint32_t uid = stream.readUint32();
        // The count comes from the network, so it is capped before memory is taken: a claimed
        // 4000000000 makes a list of 16.
        RealmInfoList realms(std::min<std::uint32_t>(stream.readUint32(), 16));
        for (RealmInfo& realm : realms) {
            realm.unpack(stream);
        }
        boost::shared_ptr<World> world = World::join(game, uid, worldName, realms);
        // A client with a window has its replication take the host's segments; this
        // windowless one hands them over the same way.
        boost::shared_ptr<StateCommunication> replication = world->getStateCommunication();
        // Registered before the character is sent, so that segments answering the join already
        // find a handler.
        client->registerHandler(GAME_STATE, [replication](const NetworkId& sender, DataStream& segment) {
            replication->receiveGameState(sender, segment);
        });
        DataStream character = vd::test::characterInfo(name);
        client->send(character, 0, RELIABLE, MEDIUM_PRIORITY);
        say("joining " + worldName);
    });
    Input input;
    bool joined = false;
    std::string shown;
    ::run(*game, [&] {
        boost::shared_ptr<World> world = World::get();
        if (!joined && world && world->getPlayer()) {
            joined = true;
            // Printed once, when the player first exists; no view is printed before it.
            say("joined " + std::to_string(world->getPlayer()->entity->getId()));
        }
        if (joined) {
            std::string now = view(*game->getEntityManager());
            // Nothing has been shown at first, so the first view is printed even if it is a bare
            // "view" without crates.
            if (now != shown) {
                shown = now;
                say(now);
            }
        }
        // The client takes no commands: its input is read only to notice that it was closed.
        std::vector<std::string> ignored;
        return input.read(ignored);
    });
    network.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string role = argc > 1 ? argv[1] : "";
    // A client needs both a port and a name, hence more than three arguments with the program's
    // own name counted.
    if (role != "host" && !(role == "client" && argc > 3)) {
        std::cerr << "usage: replication_peer host | client <port> <name>" << std::endl;
        return 2;
    }
    Log::initialize();
    startInterpreter(&PyInit_vardo);
    boost::shared_ptr<GameManager> game;
    int result = 1;
    try {
        bp::import("vardo");
        // Put at the front of the path, so that packages in "mods" are found before others of the
        // same name.
        bp::import("sys").attr("path").attr("insert")(0, (fs::current_path() / "mods").string());
        std::function<void()> hook = &registerSystems;
        // Boost.Python cannot deduce the signature of a std::function, so it is spelled out: the
        // single void is the return type, with no parameters.
        bp::import("__main__").attr("kit_register") =
            bp::make_function(hook, bp::default_call_policies(), boost::mpl::vector1<void>());
        game = GameManager::get();
        // A port that is not a number makes std::stoi throw; the handler below reports it and the
        // result stays 1.
        result = role == "host" ? Host(game).run()
                                : runClient(game, static_cast<std::uint16_t>(std::stoi(argv[2])), argv[3]);
    } catch (const bp::error_already_set&) {
        say("error " + getPythonError());
    } catch (const std::exception& error) {
        say(std::string("error ") + error.what());
    }
    // The interpreter is never finalised: the engine's statics are not torn down after it.
    std::cout.flush();
    // Ends the process without running destructors or exit handlers, and need not flush streams,
    // hence the flush before it.
    std::_Exit(result);
}
