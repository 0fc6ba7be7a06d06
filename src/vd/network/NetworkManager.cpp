/*
 * Switches the process between hosting, joining a remote host and passthrough by replacing a
 * client and a server pointer and setting role flags that live outside the object. A set-up builds
 * the connections, links an in-process pair where there is one, sets the role and raises onReset
 * last, so that listeners find everything in place. From then on update runs the handlers of
 * arrived messages, while service moves traffic without running them.
 */
#include "vd/network/NetworkManager.h"

#include <boost/python.hpp>

#include "vd/core/Role.h"
#include "vd/foundation/Assert.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/ScriptError.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/Server.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Each side hands its messages to the other's handlers; neither keeps the other alive.
void link(const std::shared_ptr<Client>& client, const std::shared_ptr<Server>& server)
{
    // Strong pointers here would form a cycle, client to link to server to link to client, and
    // neither would ever be destroyed. The lock keeps the target alive for the length of the call;
    // once the target is gone, messages for it are silently dropped.
    std::weak_ptr<Server> weakServer = server;
    client->setLocalLink([weakServer](const NetworkId& sender, std::uint8_t id, DataStream& stream) {
        if (auto target = weakServer.lock()) {
            target->handlePacket(sender, id, stream);
        }
    });
    std::weak_ptr<Client> weakClient = client;
    server->setLocalLink([weakClient](const NetworkId& sender, std::uint8_t id, DataStream& stream) {
        if (auto target = weakClient.lock()) {
            target->handlePacket(sender, id, stream);
        }
    });
}

}  // namespace

NetworkManager::NetworkManager() = default;

NetworkManager::~NetworkManager()
{
    reset();
}

bool NetworkManager::isHost() { return role::isHost(); }

bool NetworkManager::isPassthrough() { return role::isPassthrough(); }

bool NetworkManager::isStandalone() { return role::isStandalone(); }

void NetworkManager::setStandalone(bool standalone) { role::setStandalone(standalone); }

bool NetworkManager::setupServer(std::uint16_t port, const std::string& password)
{
    // The old server lets go of its port before the new one takes it.
    m_server.reset();
    // The port is free by now only if m_server held the last reference: a script that kept the
    // object from getServer keeps the old transport with it.
    m_server = std::make_shared<Server>(port, password, false);
    if (!role::isStandalone()) {
        m_client = std::make_shared<Client>("127.0.0.1", 0, "", true);
        // An in-process client has no transport to learn this id from. setupPassthrough skips the
        // step, as its server has no transport id either.
        m_client->setServerId(m_server->getId());
        link(m_client, m_server);
    }
    // Set before the event is raised: a listener that calls getServer would otherwise fail its
    // isHost check.
    role::setHost(true);
    raiseReset();
    return m_server->isStarted();
}

bool NetworkManager::setupClient(const std::string& address, std::uint16_t port, const std::string& password)
{
    m_client.reset();
    m_client = std::make_shared<Client>(address, port, password, false);
    m_server.reset();
    role::setHost(false);
    raiseReset();
    return !m_client->hasFailed();
}

void NetworkManager::setupPassthrough()
{
    // Nothing is reset first, unlike in setupServer: an in-process server takes no port, so the
    // old connections may live until these assignments replace them.
    m_client = std::make_shared<Client>("127.0.0.1", 0, "", true);
    m_server = std::make_shared<Server>(0, "", true);
    link(m_client, m_server);
    role::setPassthrough(true);
    role::setHost(true);
    raiseReset();
}

NetworkId NetworkManager::getId() const
{
    if (role::isPassthrough()) {
        return NetworkId::unassigned();
    }
    // The server goes first because a host with a window has both, and its in-process client has
    // no transport id to give.
    if (m_server) {
        return m_server->getId();
    }
    if (m_client) {
        return m_client->getId();
    }
    return NetworkId::unassigned();
}

std::shared_ptr<Client> NetworkManager::getClient() const
{
    return m_client;
}

std::shared_ptr<Server> NetworkManager::getServer() const
{
    ENGINE_ASSERT(isHost(), "isHost()");
    return m_server;
}

void NetworkManager::update(std::uint32_t)
{
    // Copies: a handler may replace the connections while they receive.
    if (std::shared_ptr<Client> client = m_client) {
        client->receive();
    }
    // Read only after the client's handlers ran: if one of them called setupClient, m_server is
    // null here and nothing more is received; if one set up a new server, that one receives in
    // this same pass.
    if (std::shared_ptr<Server> server = m_server) {
        server->receive();
    }
}

void NetworkManager::service()
{
    // A guest that left is still saying goodbye.
    Connection::serviceLeaving();
    // After a reset both pointers are null and only the goodbyes above are serviced, so calling
    // this still matters without a connection.
    if (std::shared_ptr<Client> client = m_client) {
        client->service();
    }
    if (std::shared_ptr<Server> server = m_server) {
        server->service();
    }
}

void NetworkManager::reset()
{
    m_server.reset();
    m_client.reset();
    role::setHost(false);
    role::setPassthrough(false);
}

void NetworkManager::raiseReset()
{
    // Handlers registered on the old connections do not carry over, so listeners register theirs
    // on the pointers passed here. After setupClient the server is null.
    m_onReset.invoke(m_server, m_client);
}

// ---- script interface ----

namespace {

// Scripts get an exception where engine code would fail its assertion.
std::shared_ptr<Server> scriptGetServer(const NetworkManager& manager)
{
    if (!NetworkManager::isHost()) {
        PyErr_SetString(PyExc_RuntimeError, "isHost()");
        // Turns the Python error set above into a C++ exception, which Boost.Python hands to the
        // calling script as a RuntimeError.
        bp::throw_error_already_set();
    }
    return manager.getServer();
}

}  // namespace

void exportNetworkManager()
{
    // Scripts cannot construct a manager (no_init), and noncopyable is needed because the copy
    // constructor is deleted. The onReset reference keeps its manager alive, since the event is a
    // member of it.
    bp::class_<NetworkManager, std::shared_ptr<NetworkManager>, boost::noncopyable>("NetworkManager", bp::no_init)
        .def("isHost", &NetworkManager::isHost)
        .staticmethod("isHost")
        .def("isPassthrough", &NetworkManager::isPassthrough)
        .staticmethod("isPassthrough")
        .def("isStandalone", &NetworkManager::isStandalone)
        .staticmethod("isStandalone")
        .def("setStandalone", &NetworkManager::setStandalone, bp::arg("standalone"))
        .staticmethod("setStandalone")
        .def("setupServer", &NetworkManager::setupServer, (bp::arg("port"), bp::arg("password")))
        .def("setupClient", &NetworkManager::setupClient, (bp::arg("address"), bp::arg("port"), bp::arg("password")))
        .def("setupPassthrough", &NetworkManager::setupPassthrough)
        .def("getId", &NetworkManager::getId)
        .def("getClient", &NetworkManager::getClient)
        .def("getServer", &scriptGetServer)
        .def("update", &NetworkManager::update, bp::arg("frameTime"))
        .def("reset", &NetworkManager::reset)
        .add_property("onReset", bp::make_function(&NetworkManager::getOnReset, bp::return_internal_reference<>()))
        .def("__setattr__", &strictSetattr);

    // Listed by hand, so a new id reaches scripts only once it is added here. GAME_STATE,
    // WORLD_SAVED, REGION_REQUEST and FULL_STATE_REQUEST have no entry. export_values also puts
    // the names directly into the enclosing Python scope.
    bp::enum_<Message>("Message")
        .value("CHAT_PLAYER", CHAT_PLAYER)
        .value("CHAT_SYSTEM", CHAT_SYSTEM)
        .value("WORLD_INFO", WORLD_INFO)
        .value("CHARACTER_INFO", CHARACTER_INFO)
        .value("CHARACTER_INFO_LIST", CHARACTER_INFO_LIST)
        .value("CHARACTER_CREATE", CHARACTER_CREATE)
        .value("CHARACTER_DESTROY", CHARACTER_DESTROY)
        .value("CHARACTER_MOVE", CHARACTER_MOVE)
        .value("CHARACTER_GRABBED", CHARACTER_GRABBED)
        .value("LOAD_COMPLETE", LOAD_COMPLETE)
        .value("PLAYER_INPUT", PLAYER_INPUT)
        .value("PLAYER_POSITION", PLAYER_POSITION)
        .value("PLAYER_RESERVE", PLAYER_RESERVE)
        .value("RESOLUTION_CHANGED", RESOLUTION_CHANGED)
        .value("ITEM_CRAFT", ITEM_CRAFT)
        .value("ITEM_RESEARCH", ITEM_RESEARCH)
        .value("ITEM_DROP_GRAB", ITEM_DROP_GRAB)
        .value("ITEM_USE", ITEM_USE)
        .value("ITEM_INTERACT", ITEM_INTERACT)
        .value("ITEM_SET_TOOLBAR", ITEM_SET_TOOLBAR)
        .value("ITEM_ACTIVE_TOOLBAR", ITEM_ACTIVE_TOOLBAR)
        .value("ITEM_RETURN_GRAB", ITEM_RETURN_GRAB)
        .value("ITEM_SWAP_WITH_GRAB", ITEM_SWAP_WITH_GRAB)
        .value("ITEM_SPLIT", ITEM_SPLIT)
        .value("ITEM_INVENTORY_EQUIP", ITEM_INVENTORY_EQUIP)
        .value("ITEM_UNEQUIP", ITEM_UNEQUIP)
        .value("INVENTORY_INTERACT", INVENTORY_INTERACT)
        .value("INVENTORY_CLOSE", INVENTORY_CLOSE)
        .value("NPC_INTERACT", NPC_INTERACT)
        .value("NPC_DISMISS", NPC_DISMISS)
        .value("NPC_SHOW_HOME_UI", NPC_SHOW_HOME_UI)
        .value("COMBAT_ATTACK", COMBAT_ATTACK)
        .value("SHOW_COMBAT_NUMBER", SHOW_COMBAT_NUMBER)
        .value("PARTICLE_SYSTEM", PARTICLE_SYSTEM)
        .value("AUDIO_SYSTEM", AUDIO_SYSTEM)
        .value("TALENT_PURCHASE_SKILL", TALENT_PURCHASE_SKILL)
        .value("TRAVEL", TRAVEL)
        .value("TRAVEL_ATTUNE", TRAVEL_ATTUNE)
        .value("TRAVEL_SELECT", TRAVEL_SELECT)
        .value("TRAVEL_SHOW_UI", TRAVEL_SHOW_UI)
        .value("RESEARCH_INTERACT", RESEARCH_INTERACT)
        .value("RESEARCH_DATA", RESEARCH_DATA)
        .export_values();
}

}  // namespace vd
