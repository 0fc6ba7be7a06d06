/*
 * Keeps one connection to a server and follows its state from the transport's notices. The
 * constructor starts the attempt and returns without an answer; the outcome arrives through
 * receive, which hands each packet to handlePacket, where it sets the server id, the connected
 * flag or the failure. The same packet then goes on to the base class, so registered handlers see
 * these notices too. On destruction the transport is handed over to finish its goodbye without
 * this object.
 */
#include "vd/network/Client.h"

#include <boost/python.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/network/Message.h"
#include "vd/network/Transport.h"

namespace bp = boost::python;

namespace vd {

Client::Client(const std::string& address, std::uint16_t port, const std::string& password, bool local)
    : Connection(local)
{
    // A local client has no transport: it sends through the local link alone, and this constructor
    // records no failure for it.
    if (local) {
        return;
    }
    m_peer = std::make_unique<Transport>();
    if (!m_peer->startup(1, 0) || !m_peer->connect(address, port, password)) {
        // The transport logged why.
        fail(ConnectFailure::NOT_STARTED);
    }
}

Client::~Client()
{
    // A guest's goodbye goes on over its next frames: a host that no longer answers held the
    // window for the whole wait. A host waits for its guests, which keep its last forms.
    if (m_peer) {
        // The deadline is set before the hand-over, which empties m_peer. The base destructor runs
        // afterwards, finds no transport and so skips its own shutdown.
        m_peer->leave(m_peer->goodbyeTime());
        keepLeaving(std::move(m_peer));
    }
}

void Client::handlePacket(const NetworkId& sender, std::uint8_t messageId, DataStream& stream)
{
    switch (messageId) {
    case ID_CONNECTION_REQUEST_ACCEPTED:
        m_serverId = sender;
        m_connected = true;
        if (m_peer) {
            m_peer->ping(m_serverId);
        }
        break;
    case ID_DISCONNECTION_NOTIFICATION:
    case ID_CONNECTION_LOST:
        // A notice about another peer must not end this connection. The server id is kept after
        // the end.
        if (sender == m_serverId) {
            m_connected = false;
        }
        break;
    case ID_CONNECTION_ATTEMPT_FAILED:
        fail(ConnectFailure::NO_ANSWER);
        break;
    case ID_ALREADY_CONNECTED:
        fail(ConnectFailure::REFUSED);
        break;
    case ID_NO_FREE_INCOMING_CONNECTIONS:
        fail(ConnectFailure::HOST_FULL);
        break;
    case ID_INVALID_PASSWORD:
        fail(ConnectFailure::PASSWORD_REFUSED);
        break;
    case ID_INCOMPATIBLE_PROTOCOL_VERSION:
        fail(ConnectFailure::OTHER_VERSION);
        break;
    default:
        break;
    }
    Connection::handlePacket(sender, messageId, stream);
}

// With NOT_STARTED set by the constructor, for example, a later failed-attempt notice leaves
// NOT_STARTED in place.
void Client::fail(ConnectFailure failure)
{
    // A later notice of the same attempt does not hide why it failed first.
    if (m_failure == ConnectFailure::NONE) {
        m_failure = failure;
    }
}

// A local client gets 0 here even when the local link took the packet, so 0 alone does not mean it
// was lost.
std::uint32_t Client::send(DataStream& packet, std::int8_t channel, PacketReliability reliability, PacketPriority priority)
{
    return send(m_serverId, packet, channel, reliability, priority);
}

namespace {

std::uint32_t scriptClientSend(Client& client, DataStream& packet, int channel, PacketReliability reliability,
                               PacketPriority priority)
{
    // Checked while still an int: a cast would quietly turn channel 200 into -56.
    if (channel < -128 || channel > 127) {
        PyErr_SetString(PyExc_ValueError, "channel must fit in a signed byte");
        bp::throw_error_already_set();
    }
    return client.send(packet, static_cast<std::int8_t>(channel), reliability, priority);
}

std::uint32_t scriptClientSendTo(Client& client, const NetworkId& recipient, DataStream& packet, int channel,
                                 PacketReliability reliability, PacketPriority priority)
{
    if (channel < -128 || channel > 127) {
        PyErr_SetString(PyExc_ValueError, "channel must fit in a signed byte");
        bp::throw_error_already_set();
    }
    return client.send(recipient, packet, static_cast<std::int8_t>(channel), reliability, priority);
}

}  // namespace

// exportConnection must have run before: the base class has to be registered, and the default
// reliability and priority are converted to Python objects as soon as they are named here.
void exportClient()
{
    bp::enum_<ConnectFailure>("ConnectFailure")
        .value("NONE", ConnectFailure::NONE)
        .value("NOT_STARTED", ConnectFailure::NOT_STARTED)
        .value("NO_ANSWER", ConnectFailure::NO_ANSWER)
        .value("PASSWORD_REFUSED", ConnectFailure::PASSWORD_REFUSED)
        .value("OTHER_VERSION", ConnectFailure::OTHER_VERSION)
        .value("HOST_FULL", ConnectFailure::HOST_FULL)
        .value("REFUSED", ConnectFailure::REFUSED);

    // Both forms of send live on the class, so the one without a recipient does not
    // hide the other.
    bp::class_<Client, bp::bases<Connection>, std::shared_ptr<Client>, boost::noncopyable>("Client", bp::no_init)
        .def("send", &scriptClientSendTo,
             (bp::arg("recipient"), bp::arg("packet"), bp::arg("channel") = 0, bp::arg("reliability") = RELIABLE,
              bp::arg("priority") = MEDIUM_PRIORITY))
        .def("send", &scriptClientSend,
             (bp::arg("packet"), bp::arg("channel") = 0, bp::arg("reliability") = RELIABLE,
              bp::arg("priority") = MEDIUM_PRIORITY))
        .def("isConnected", &Client::isConnected)
        .def("hasFailed", &Client::hasFailed)
        .def("getFailure", &Client::getFailure);
}

}  // namespace vd
