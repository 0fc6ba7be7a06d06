#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>

#include "util/Map.h"
#include "vd/network/NetworkId.h"
#include "vd/network/PacketTypes.h"

namespace vd {

class DataStream;
class Transport;

// Runs for one message id with the sender and the stream positioned after the id byte.
using MessageHandler = std::function<void(const NetworkId& sender, DataStream& stream)>;
// Hands a message to a linked connection in the same process.
using LocalLink = std::function<void(const NetworkId& sender, std::uint8_t messageId, DataStream& stream)>;
// Sees a message of its id before the handler does; true takes it, to be dispatched later.
using MessageHold = std::function<bool(const NetworkId& sender, DataStream& stream)>;

// One end of the message transport: a transport peer (none in process), one handler per
// message id, the outcomes of sends with a receipt, and an optional in-process link.
class Connection {
public:
    // Outcomes nobody takes are dropped, oldest first, beyond this many.
    static constexpr std::size_t MAXIMUM_RECEIPTS = 16384;

    explicit Connection(bool local);
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Handles every packet the transport holds; errors are logged and never stop it.
    virtual void receive();
    // Sends what was queued since, acknowledges what arrived and sends again what was lost,
    // keeping what arrived for the next receive.
    void service();
    // Takes the answers to the goodbyes of guests that left, without waiting for any.
    static void serviceLeaving();
    // Ends the goodbyes still going, each within Transport::LAST_GOODBYE_MS, their answers
    // taken together: the program's cleanup calls it, so that none is left for the end of
    // the process.
    static void finishLeaving();
    virtual void handlePacket(const NetworkId& sender, std::uint8_t messageId, DataStream& stream);
    // Channel first, priority last. The transport's receipt number, 0 when not sent.
    virtual std::uint32_t send(const NetworkId& recipient, DataStream& packet, std::int8_t channel,
                               PacketReliability reliability, PacketPriority priority);
    virtual std::uint32_t broadcast(DataStream& packet, std::int8_t channel, PacketReliability reliability,
                                    PacketPriority priority);
    virtual void setLocalLink(const LocalLink& link);

    // Replaces any earlier handler of the id.
    void registerHandler(std::uint8_t messageId, MessageHandler callback);
    void unregister(std::uint8_t messageId);
    bool hasHandler(std::uint8_t messageId) const;
    // Messages of the id that have a handler go to the hold first; empty removes it.
    void setHold(std::uint8_t messageId, MessageHold hold);
    // Runs the id's handler now, as on arrival, whether or not a hold took the message;
    // false when the id has none.
    bool dispatch(const NetworkId& sender, std::uint8_t messageId, DataStream& stream);

    bool hasReceipt(std::uint32_t receipt) const;
    // The outcome (true acknowledged, false lost), taken out. Callers test hasReceipt first.
    bool getReceipt(std::uint32_t receipt);
    // Nobody will ask for this receipt: its outcome, now or when it comes, is dropped.
    void forgetReceipt(std::uint32_t receipt);

    // Ends a remote peer's connection, as when it leaves; false in process or for a peer
    // the transport does not know.
    bool disconnect(const NetworkId& peer);

    bool isLocal() const { return m_local; }
    // In process, or the transport is running.
    bool isStarted() const;
    // The transport's own id; unassigned in process.
    NetworkId getId() const;
    Transport* getPeer() const { return m_peer.get(); }

protected:
    // Keeps a transport saying goodbye until its peers answered or its time is up.
    static void keepLeaving(std::unique_ptr<Transport> transport);
    void expectReceipt(std::uint32_t receipt, PacketReliability reliability);
    void recordReceipt(std::uint32_t receipt, bool delivered);

    std::unique_ptr<Transport> m_peer;
    bool m_local;
    util::Map<std::uint32_t, bool> m_receipts;
    util::Map<std::uint16_t, MessageHandler> m_handlers;
    LocalLink m_localLink;

private:
    // Sent with a receipt reliability and not yet answered: only these get an outcome.
    std::set<std::uint32_t> m_expected;
    util::Map<std::uint8_t, MessageHold> m_holds;
    // Outcomes in the order they arrived, for dropping the oldest.
    std::deque<std::uint32_t> m_receiptOrder;
};

// MessageHandler, NetworkId, PacketPriority, PacketReliability and NetworkConnection.
void exportConnection();

}  // namespace vd
