/*
 * Carries messages between a transport and the handlers registered by message id, and exposes this
 * to Python. Incoming packets go from receive to handlePacket, where a hold may keep them back,
 * and then to dispatch, which calls the handler. Outgoing ones may go to a local link, to the
 * transport or to both, and a send that asks for a receipt has its number remembered until the
 * outcome arrives. Transports that are still saying goodbye sit in one list shared by all
 * connections, which receive moves along, so it has to be called regularly.
 */
#include "vd/network/Connection.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/python.hpp>

#include "vd/foundation/Assert.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/network/Message.h"
#include "vd/network/Transport.h"

namespace bp = boost::python;

namespace vd {

namespace {

// An exception that also derives from boost::exception can carry more than what() tells, such as
// where it was thrown, so it gets the longer text.
std::string exceptionText(const std::exception& error)
{
    if (dynamic_cast<const boost::exception*>(&error) != nullptr) {
        return boost::diagnostic_information(error);
    }
    return error.what();
}

const std::uint8_t* bytesOf(const DataStream& stream)
{
    return reinterpret_cast<const std::uint8_t*>(stream.data());
}

// A function-local static is built on first use and outlives the connections that put transports
// in it. No lock guards it, so its users must share a thread.
std::vector<std::unique_ptr<Transport>>& leavingTransports()
{
    static std::vector<std::unique_ptr<Transport>> leaving;
    return leaving;
}

}  // namespace

Connection::Connection(bool local) : m_local(local) {}

Connection::~Connection()
{
    // Only for a transport that the derived class has not handed to keepLeaving already.
    if (m_peer) {
        m_peer->shutdown(m_peer->goodbyeTime());
    }
}

bool Connection::isStarted() const
{
    return m_local || (m_peer && m_peer->isActive());
}

bool Connection::disconnect(const NetworkId& peer) { return m_peer && m_peer->disconnect(peer); }

NetworkId Connection::getId() const
{
    return m_peer ? m_peer->getMyId() : NetworkId::unassigned();
}

// Unlike receive, this takes no packets out, so no handler is called from here.
void Connection::service()
{
    if (m_peer) {
        m_peer->update();
    }
}

void Connection::keepLeaving(std::unique_ptr<Transport> transport)
{
    // serviceGoodbye answers true while the goodbye still needs time. One that is done at once is
    // not listed and is destroyed on return.
    if (transport->serviceGoodbye(0)) {
        leavingTransports().push_back(std::move(transport));
    }
}

void Connection::serviceLeaving()
{
    auto& leaving = leavingTransports();
    // remove_if calls the test once per element, so each transport is serviced once per pass and
    // dropped as soon as it is done.
    leaving.erase(std::remove_if(leaving.begin(), leaving.end(),
                                 [](const std::unique_ptr<Transport>& transport) { return !transport->serviceGoodbye(0); }),
                  leaving.end());
}

// Blocks until the list is empty. The deadlines are shortened first, so that the loop does not
// wait out the longer goodbyes given before.
void Connection::finishLeaving()
{
    auto& leaving = leavingTransports();
    for (const std::unique_ptr<Transport>& transport : leaving) {
        // An earlier deadline stands.
        transport->leave(Transport::LAST_GOODBYE_MS);
    }
    while (!leaving.empty()) {
        leaving.erase(std::remove_if(leaving.begin(), leaving.end(),
                                     [](const std::unique_ptr<Transport>& transport) { return !transport->serviceGoodbye(1); }),
                      leaving.end());
    }
}

void Connection::receive()
{
    // Comes before the check for a transport, so that a local connection moves the leaving ones
    // along too.
    serviceLeaving();
    if (!m_peer) {
        return;
    }
    m_peer->update();
    Transport::Packet packet;
    while (m_peer->receive(packet)) {
        // The sender and the bytes are copied and the packet is given back before any handling, so
        // an exception below cannot leak it.
        NetworkId sender = packet.sender;
        DataStream stream;
        stream.append(packet.data, packet.length);
        m_peer->deallocatePacket(packet);
        // The try stands inside the loop, so a packet that cannot be processed costs only itself
        // and the next one is still taken. Python errors from a handler do not get here: dispatch
        // logs them.
        try {
            std::uint8_t id = stream.readUint8();
            if (id == ID_SND_RECEIPT_ACKED || id == ID_SND_RECEIPT_LOSS) {
                // The transport writes the number in machine order.
                if (stream.size() >= 5) {
                    std::uint32_t receipt;
                    // One id byte and four receipt bytes make the 5 checked above. data() still
                    // points at the id although it was read, hence the + 1; memcpy is used because
                    // that address need not be aligned for a 32-bit number.
                    std::memcpy(&receipt, stream.data() + 1, 4);
                    recordReceipt(receipt, id == ID_SND_RECEIPT_ACKED);
                }
            } else {
                handlePacket(sender, id, stream);
            }
        } catch (const std::exception& error) {
            mainLogger().log(log4cplus::INFO_LOG_LEVEL,
                             "Encountered an error while processing a packet: " + printable(exceptionText(error)), "Connection", 57);
        }
    }
    // Answers the handlers gave leave now rather than next frame.
    m_peer->flush();
}

void Connection::handlePacket(const NetworkId& sender, std::uint8_t messageId, DataStream& stream)
{
    // A message nobody handles is not worth holding.
    if (!hasHandler(messageId)) {
        return;
    }
    auto hold = m_holds.find(messageId);
    if (hold != m_holds.end()) {
        // The hold may replace itself while it runs.
        MessageHold taking = hold->second;
        // True means the hold took the message, and the handler is not called now. On false the
        // handler gets this same stream, so it reads on from wherever the hold left it.
        if (taking(sender, stream)) {
            return;
        }
    }
    dispatch(sender, messageId, stream);
}

// Calls the handler without asking a hold, so a message that was kept back can be delivered
// through here. The answer tells whether a handler existed, not whether it succeeded: a Python
// error is logged and still gives true.
bool Connection::dispatch(const NetworkId& sender, std::uint8_t messageId, DataStream& stream)
{
    auto found = m_handlers.find(messageId);
    if (found == m_handlers.end()) {
        return false;
    }
    // A handler may unregister or replace itself while it runs.
    MessageHandler handler = found->second;
    try {
        handler(sender, stream);
    } catch (const bp::error_already_set&) {
        logPythonError("Failed to receive packet");
    }
    return true;
}

std::uint32_t Connection::send(const NetworkId& recipient, DataStream& packet, std::int8_t channel,
                               PacketReliability reliability, PacketPriority priority)
{
    // The link stands in for the network when there is no transport, or when the recipient is this
    // very connection.
    if (m_localLink && (!m_peer || m_peer->getMyId() == recipient)) {
        // The link gets the stream as a handler would, with the id already read, so the packet
        // must come in with its read position at the front. The transport still sends the whole
        // message, because bytesOf starts at the first byte and ignores the read position.
        std::uint8_t id = packet.readUint8();
        // Called through a copy, so that the link may replace itself by setLocalLink while it
        // runs.
        LocalLink link = m_localLink;
        link(recipient, id, packet);
    }
    if (m_local || !m_peer) {
        return 0;
    }
    std::uint32_t receipt = m_peer->send(bytesOf(packet), packet.size(), priority, reliability, channel, recipient, false);
    expectReceipt(receipt, reliability);
    return receipt;
}

std::uint32_t Connection::broadcast(DataStream& packet, std::int8_t channel, PacketReliability reliability,
                                    PacketPriority priority)
{
    // Unlike send, this gives the link every broadcast, even when a transport exists; the
    // unassigned id stands for no single recipient.
    if (m_localLink) {
        std::uint8_t id = packet.readUint8();
        LocalLink link = m_localLink;
        link(NetworkId::unassigned(), id, packet);
    }
    if (m_local || !m_peer) {
        return 0;
    }
    std::uint32_t receipt =
        m_peer->send(bytesOf(packet), packet.size(), priority, reliability, channel, NetworkId::unassigned(), true);
    expectReceipt(receipt, reliability);
    return receipt;
}

// An empty link switches local delivery off.
void Connection::setLocalLink(const LocalLink& link)
{
    m_localLink = link;
}

// One handler per id: a second registration replaces the first. Until there is one, handlePacket
// drops the id's messages, even if a hold is set.
void Connection::registerHandler(std::uint8_t messageId, MessageHandler callback)
{
    m_handlers[messageId] = std::move(callback);
}

void Connection::unregister(std::uint8_t messageId)
{
    m_handlers.erase(messageId);
}

bool Connection::hasHandler(std::uint8_t messageId) const
{
    return m_handlers.count(messageId) != 0;
}

// An empty hold removes the one that is set.
void Connection::setHold(std::uint8_t messageId, MessageHold hold)
{
    if (hold) {
        m_holds[messageId] = std::move(hold);
    } else {
        m_holds.erase(messageId);
    }
}

bool Connection::hasReceipt(std::uint32_t receipt) const
{
    return m_receipts.count(receipt) != 0;
}

// Takes the outcome out, so each can be fetched once; ask hasReceipt before every call.
bool Connection::getReceipt(std::uint32_t receipt)
{
    ENGINE_ASSERT(hasReceipt(receipt), "hasReceipt(receipt)");
    auto found = m_receipts.find(receipt);
    bool outcome = found->second;
    m_receipts.erase(found);
    return outcome;
}

// Clears both the waiting number and a recorded outcome, so a notice that arrives later is ignored
// by recordReceipt. The number may stay in m_receiptOrder until that is trimmed.
void Connection::forgetReceipt(std::uint32_t receipt)
{
    m_expected.erase(receipt);
    m_receipts.erase(receipt);
}

void Connection::expectReceipt(std::uint32_t receipt, PacketReliability reliability)
{
    // 0 is no receipt number, and sends without a receipt get no notice, so their numbers would
    // stay in the set for good.
    if (receipt != 0 && isReceiptReliability(reliability)) {
        m_expected.insert(receipt);
    }
}

void Connection::recordReceipt(std::uint32_t receipt, bool delivered)
{
    // Only numbers this connection sent with a receipt get an outcome; a later notice
    // for an outcome still held replaces it.
    if (m_expected.erase(receipt) == 0 && m_receipts.count(receipt) == 0) {
        return;
    }
    m_receipts[receipt] = delivered;
    m_receiptOrder.push_back(receipt);
    // getReceipt and forgetReceipt leave their numbers in the order list, so it can outgrow the
    // map and is rebuilt now and then.
    if (m_receiptOrder.size() > 2 * MAXIMUM_RECEIPTS) {
        // Forget the numbers that were taken already.
        std::deque<std::uint32_t> kept;
        std::set<std::uint32_t> seen;
        // Walks from newest to oldest and keeps each number that still has an outcome once, at its
        // latest place. With the order 5, 7, 5, 9 and 7 already taken, it keeps 9 and the later 5,
        // which push_front leaves as 5, 9.
        for (auto it = m_receiptOrder.rbegin(); it != m_receiptOrder.rend(); ++it) {
            if (m_receipts.count(*it) != 0 && seen.insert(*it).second) {
                kept.push_front(*it);
            }
        }
        m_receiptOrder.swap(kept);
    }
    // Drops the oldest outcomes that nobody fetched. A number that was taken already erases
    // nothing from the map, so the loop simply goes on to the next.
    while (m_receipts.size() > MAXIMUM_RECEIPTS && !m_receiptOrder.empty()) {
        m_receipts.erase(m_receiptOrder.front());
        m_receiptOrder.pop_front();
    }
}

// ---- script interface ----

namespace {

std::int8_t checkedChannel(int channel)
{
    if (channel < -128 || channel > 127) {
        PyErr_SetString(PyExc_ValueError, "channel must fit in a signed byte");
        bp::throw_error_already_set();
    }
    return static_cast<std::int8_t>(channel);
}

// A cast alone would turn -1 into 255 and reach another message's handler.
std::uint8_t checkedMessageId(int messageId)
{
    if (messageId < 0 || messageId > 255) {
        PyErr_SetString(PyExc_ValueError, "message id must be between 0 and 255");
        bp::throw_error_already_set();
    }
    return static_cast<std::uint8_t>(messageId);
}

std::uint32_t scriptSend(Connection& connection, const NetworkId& recipient, DataStream& packet, int channel,
                         PacketReliability reliability, PacketPriority priority)
{
    return connection.send(recipient, packet, checkedChannel(channel), reliability, priority);
}

std::uint32_t scriptBroadcast(Connection& connection, DataStream& packet, int channel, PacketReliability reliability,
                              PacketPriority priority)
{
    return connection.broadcast(packet, checkedChannel(channel), reliability, priority);
}

// The lambda holds its own reference to the callable, so the script need not keep one while the
// handler is registered.
MessageHandler createHandler(const bp::object& callable)
{
    if (!PyCallable_Check(callable.ptr())) {
        PyErr_SetString(PyExc_TypeError, "MessageHandler.create needs a callable");
        bp::throw_error_already_set();
    }
    return [callable](const NetworkId& sender, DataStream& stream) {
        // A copy keeps the read position, and the script's reads leave the engine's alone.
        callable(sender, DataStream(stream));
    };
}

void callHandler(const MessageHandler& handler, const NetworkId& sender, DataStream& stream)
{
    handler(sender, stream);
}

void scriptRegister(Connection& connection, int messageId, const bp::object& callback)
{
    std::uint8_t id = checkedMessageId(messageId);
    // A MessageHandler is callable from Python as well, so it is tried first; wrapping it again
    // would only add a trip through Python.
    bp::extract<const MessageHandler&> handler(callback);
    connection.registerHandler(id, handler.check() ? handler() : createHandler(callback));
}

void scriptUnregister(Connection& connection, int messageId)
{
    connection.unregister(checkedMessageId(messageId));
}

bp::object networkIdEquals(const NetworkId& self, const bp::object& other)
{
    bp::extract<const NetworkId&> id(other);
    if (!id.check()) {
        // NotImplemented lets Python try the other operand and then fall back, so comparing an id
        // with a number gives False instead of an error. It is a shared object, and borrowed adds
        // the reference that the handle will release.
        return bp::object(bp::handle<>(bp::borrowed(Py_NotImplemented)));
    }
    return bp::object(self == id());
}

bp::object networkIdDiffers(const NetworkId& self, const bp::object& other)
{
    bp::extract<const NetworkId&> id(other);
    if (!id.check()) {
        return bp::object(bp::handle<>(bp::borrowed(Py_NotImplemented)));
    }
    return bp::object(self != id());
}

long networkIdHash(const NetworkId& id)
{
    // Folds the upper 32 bits into the lower ones, so that both count where long is narrower than
    // the id. Python reserves a hash of -1 for errors, so that value becomes -2.
    long hash = static_cast<long>(id.g ^ (id.g >> 32));
    return hash == -1 ? -2 : hash;
}

std::string networkIdRepr(const NetworkId& id)
{
    return "NetworkId(" + (id.isUnassigned() ? std::string("unassigned") : id.toString()) + ")";
}

}  // namespace

// The order matters: the defaults RELIABLE and MEDIUM_PRIORITY are converted to Python objects
// while NetworkConnection is being defined, which needs both enums registered before it.
void exportConnection()
{
    bp::class_<MessageHandler>("MessageHandler", bp::no_init)
        .def("create", &createHandler, bp::arg("callable"))
        .staticmethod("create")
        .def("__call__", &callHandler, (bp::arg("sender"), bp::arg("stream")));

    bp::class_<NetworkId>("NetworkId")
        .def("__eq__", &networkIdEquals)
        .def("__ne__", &networkIdDiffers)
        .def(bp::self < bp::self)
        .def(bp::self > bp::self)
        .def("__hash__", &networkIdHash)
        .def("__repr__", &networkIdRepr)
        .def("toUint32", &NetworkId::toUint32, bp::arg("id"))
        .staticmethod("toUint32");

    bp::enum_<PacketPriority>("PacketPriority")
        .value("Immediate", IMMEDIATE_PRIORITY)
        .value("High", HIGH_PRIORITY)
        .value("Medium", MEDIUM_PRIORITY)
        .value("Low", LOW_PRIORITY)
        .export_values();

    bp::enum_<PacketReliability>("PacketReliability")
        .value("Unreliable", UNRELIABLE)
        .value("Unreliable_sequenced", UNRELIABLE_SEQUENCED)
        .value("Reliable", RELIABLE)
        .value("Reliable_ordered", RELIABLE_ORDERED)
        .value("Reliable_sequenced", RELIABLE_SEQUENCED)
        .value("Unreliable_receipt", UNRELIABLE_WITH_ACK_RECEIPT)
        .value("Reliable_receipt", RELIABLE_WITH_ACK_RECEIPT)
        .value("Reliable_ordered_receipt", RELIABLE_ORDERED_WITH_ACK_RECEIPT)
        .export_values();

    bp::class_<Connection, std::shared_ptr<Connection>, boost::noncopyable>("NetworkConnection", bp::no_init)
        .def("send", &scriptSend,
             (bp::arg("recipient"), bp::arg("packet"), bp::arg("channel") = 0, bp::arg("reliability") = RELIABLE,
              bp::arg("priority") = MEDIUM_PRIORITY))
        .def("broadcast", &scriptBroadcast,
             (bp::arg("packet"), bp::arg("channel") = 0, bp::arg("reliability") = RELIABLE,
              bp::arg("priority") = MEDIUM_PRIORITY))
        .def("receive", &Connection::receive)
        .def("register", &scriptRegister, (bp::arg("messageId"), bp::arg("callback")))
        .def("unregister", &scriptUnregister, bp::arg("messageId"))
        .def("isStarted", &Connection::isStarted)
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
