#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "vd/network/NetworkId.h"
#include "vd/network/PacketTypes.h"
#include "vd/network/ResendPacer.h"

struct _ENetHost;
struct _ENetPeer;
struct _ENetPacket;
struct _ENetEvent;

namespace vd {

// The one user of ENet: a UDP peer with the shape the connections expect. It runs on
// the caller's thread: `update` services the socket, `receive` hands out what arrived.
//
// Every remote peer passes a handshake on the control channel before anything else of
// it is accepted: the host sends its id and a nonce, the peer answers with its own id
// and an HMAC of the nonce under the password, and the host accepts or refuses it.
// Engine packets travel on the data channels behind a small header that can carry a
// receipt number; the receiver acknowledges those on the control channel.
class Transport {
public:
    // Engine ordering channels; each has a reliable and an unreliable ENet channel so
    // unreliable traffic never waits behind reliable messages of the same channel.
    static constexpr int ORDERING_CHANNELS = 32;
    static constexpr std::size_t MAXIMUM_PACKET_SIZE = 16u << 20;
    static constexpr std::size_t MAXIMUM_PASSWORD_LENGTH = 256;
    static constexpr unsigned MAXIMUM_CONNECTIONS = 255;
    // About 12 connection attempts 500 ms apart: how long a host may stay silent.
    static constexpr std::uint32_t CONNECT_TIMEOUT_MS = 6000;
    // Once the host answered, each step of the handshake, and the connect's own end on the
    // host, may take this long: ENet waits twice as long before each resend of a lost
    // datagram (0.5, 1.5, 3.5, 7.5 s), and a slow lossy link needed the fifth send now and
    // then, which came after 5 s.
    static constexpr std::uint32_t HANDSHAKE_TIMEOUT_MS = 10000;
    // An incoming connection that has not finished ENet's own connect by then is dropped:
    // requests that are never completed must not hold the host's slots.
    static constexpr std::uint32_t HALF_OPEN_TIMEOUT_MS = HANDSHAKE_TIMEOUT_MS;
    // Connections, finished or not, that one IP address may hold at once (ENet allows 4095).
    // As many as the slots kept beside a full server, so one address never fills the rest.
    static constexpr std::size_t MAXIMUM_CONNECTIONS_PER_ADDRESS = 16;
    static constexpr std::uint32_t DEFAULT_TIMEOUT_MS = 10000;
    // An established peer's reliable messages go again at least this many times within its
    // timeout, however often they were lost: ENet's doubled waits left a slow lossy link three
    // sends within 10 s, and a guest that lost one message thrice was dropped while joining.
    static constexpr std::uint32_t TIMEOUT_RESENDS = 8;
    // An unreliable send with a receipt counts as lost after this long without an answer.
    static constexpr std::uint32_t UNRELIABLE_RECEIPT_TIMEOUT_MS = 1000;
    // A closing peer waits for its peers' acknowledgements of its last messages and goodbye
    // (see goodbyeTime) for as many of a peer's retransmission times: room for a few sends of
    // each, resent without doubled waits.
    static constexpr std::uint32_t GOODBYE_RETRANSMISSIONS = 8;
    static constexpr std::uint32_t GOODBYE_LEAST_MS = 100;
    static constexpr std::uint32_t GOODBYE_MOST_MS = 5000;
    // A goodbye still going when its transport is destroyed, or when the program ends, gets
    // at most this long more.
    static constexpr std::uint32_t LAST_GOODBYE_MS = 100;

    // Disconnect reasons carried by a refusal.
    enum Reason : std::uint32_t {
        REASON_GOODBYE = 0,
        REASON_INVALID_PASSWORD = 1,
        REASON_ID_IN_USE = 2,
        REASON_FULL = 3,
        REASON_PROTOCOL = 4,
        REASON_VERSION = 5,
        // The peer closes its connections as its program stops: not lost, left.
        REASON_CLOSING = 6,
    };

    // One received packet: an engine message or a notice of the transport. Valid until
    // the next `receive` or `deallocatePacket`.
    struct Packet {
        NetworkId sender;
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
    };

    using Clock = std::function<std::uint64_t()>;
    // Sees each packet bound for the wire, true to drop it there.
    using SendFilter = std::function<bool(const NetworkId& recipient, bool broadcast, const std::uint8_t* data,
                                          std::size_t length, PacketReliability reliability, std::int8_t channel)>;

    Transport();
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Opens the socket: `port` 0 lets the system choose. A server also needs
    // setMaximumIncomingConnections. False (and a logged error) when it cannot.
    bool startup(unsigned maxConnections, std::uint16_t port);
    bool isActive() const { return m_host != nullptr; }
    // The local port, 0 when not started.
    std::uint16_t getPort() const;

    void setMaximumIncomingConnections(unsigned count);
    // Peers must prove this password; an empty one lets every peer in.
    void setIncomingPassword(const std::string& password);

    // Starts connecting; the outcome arrives as a notice (16 accepted, 17 failed, 24 wrong
    // password, 20 full, 18 id in use, 25 other version). False when it cannot even start.
    bool connect(const std::string& host, std::uint16_t port, const std::string& password);

    // Sends to one authenticated peer, to every one (`broadcast`), or back into the own
    // queue (`recipient` is the own id). The receipt number, 0 when refused. The three
    // receipt reliabilities each get exactly one notice 14 or 15 with that number.
    std::uint32_t send(const std::uint8_t* data, std::size_t length, PacketPriority priority,
                       PacketReliability reliability, std::int8_t channel, const NetworkId& recipient, bool broadcast);

    // Services the socket: sends what is queued and takes in what arrived.
    void update();
    // Sends what is queued without waiting for the next update.
    void flush();
    // The next packet, false when none is waiting. Gives back the previous one.
    bool receive(Packet& packet);
    void deallocatePacket(Packet& packet);

    bool ping(const NetworkId& peer);
    // Ends an authenticated peer's connection; its disconnection notice follows as for a
    // peer that left. False for a peer it does not know.
    bool disconnect(const NetworkId& peer);
    // The last round trip time to an authenticated peer, -1 when unknown.
    int getLastPing(const NetworkId& peer) const;
    // Says goodbye to every peer once it acknowledged what was sent to it, waits up to
    // blockMs for them, closes the socket: whoever has not answered by then gets the goodbye
    // at once, its last messages or not.
    void shutdown(std::uint32_t blockMs);
    // The same goodbye without the wait: `leave` starts it (an earlier deadline of a goodbye
    // already started stands), and each serviceGoodbye takes the answers that came, waiting
    // up to waitMs for them, until it closes the socket as shutdown does; false once closed.
    void leave(std::uint32_t waitMs);
    bool serviceGoodbye(std::uint32_t waitMs);
    // How long a closing peer waits for its peers (GOODBYE_RETRANSMISSIONS of the slowest
    // one's retransmission time, from GOODBYE_LEAST_MS to GOODBYE_MOST_MS): on a slow lossy
    // link a lost last message is sent again, and no silent peer holds a close for long.
    std::uint32_t goodbyeTime() const;

    NetworkId getMyId() const { return m_id; }
    // Peers that passed the handshake.
    unsigned getConnectionCount() const { return m_authenticated; }

    // ENet's packet flags for a reliability.
    static std::uint32_t packetFlags(PacketReliability reliability);

    // Where servers listen and clients bind: "" for every interface.
    static void setListenAddress(const std::string& address);
    // How long an established peer may stay silent before it counts as gone.
    static void setTimeout(std::uint32_t ms);
    static std::uint32_t getTimeout();
    // The clock of the transport's own deadlines, in milliseconds; empty restores it.
    static void setClock(Clock clock);
    // Tests lose packets with it; empty (the default) sends everything. A dropped packet
    // counts as sent: a receipt it carried comes back lost once an unreliable one would.
    static void setSendFilter(SendFilter filter);

private:
    struct Remote {
        enum class State { Connecting, AwaitingHello, AwaitingAuth, AwaitingAccept, Authenticated, Closing };
        _ENetPeer* peer = nullptr;
        State state = State::Connecting;
        bool incoming = false;
        NetworkId id;
        std::uint8_t nonce[16] = {};
        std::uint64_t since = 0;
        // Set when this side gave up on a connection it was making: the notice to give.
        std::uint8_t failure = 0;
        bool warned = false;
        ResendPacer pacer;
    };

    struct PendingReceipt {
        std::vector<Remote*> waiting;
        bool lost = false;
        std::uint64_t deadline = 0;  // 0: only a disconnection loses it
        NetworkId about;
    };

    // A packet waiting to be received: a peer's ENet packet past its header, or bytes
    // the transport made itself.
    struct Queued {
        NetworkId sender;
        _ENetPacket* packet = nullptr;
        std::size_t offset = 0;
        std::vector<std::uint8_t> bytes;

        Queued() = default;
        Queued(Queued&& other) noexcept;
        Queued& operator=(Queued&& other) noexcept;
        ~Queued();
        const std::uint8_t* data() const;
        std::size_t length() const;
    };

    void handleEvent(_ENetEvent& event);
    void handleConnect(_ENetPeer* peer);
    void handleDisconnect(_ENetPeer* peer, std::uint32_t reason);
    void handleControl(Remote& remote, const std::uint8_t* data, std::size_t length);
    void handleData(Remote& remote, _ENetPacket* packet);
    void handleHello(Remote& remote, const std::uint8_t* data, std::size_t length);
    void handleAuth(Remote& remote, const std::uint8_t* data, std::size_t length);
    void authenticate(Remote& remote);
    void refuse(Remote& remote, Reason reason);
    void sendControl(Remote& remote, const std::vector<std::uint8_t>& bytes, bool reliable = true);
    void resolveReceipt(std::uint32_t number, Remote* from, bool delivered);
    void finishReceipt(std::uint32_t number, bool delivered, const NetworkId& about);
    // Keeps a receipt until its peers answer; one with a deadline is also queued by it.
    void holdReceipt(std::uint32_t number, PendingReceipt&& pending);
    void expire();
    void dropHalfOpen();
    void pushNotice(std::uint8_t id, const NetworkId& sender, const std::uint8_t* extra = nullptr, std::size_t extraLength = 0);
    std::uint32_t nextReceipt();
    Remote* findAuthenticated(const NetworkId& id) const;
    // Shortens ENet's doubled waits before the peer's resends where a deadline needs more sends.
    void paceResends(Remote& remote);
    // ENet's service of the socket, waiting up to waitMs for an event; a connect it meets is noted.
    int service(_ENetEvent& event, std::uint32_t waitMs);
    void closeHost();

    NetworkId m_id;
    _ENetHost* m_host = nullptr;
    unsigned m_maxIncoming = 0;
    unsigned m_authenticated = 0;
    std::string m_password;
    std::string m_connectPassword;
    std::uint32_t m_nextReceipt = 1;

    std::unordered_map<_ENetPeer*, std::unique_ptr<Remote>> m_remotes;
    // Incoming connections still in ENet's connect: since when, for which connect id.
    struct HalfOpen {
        std::uint32_t connectId = 0;
        std::uint64_t since = 0;
    };
    std::unordered_map<_ENetPeer*, HalfOpen> m_halfOpen;
    std::unordered_map<std::uint64_t, Remote*> m_byId;
    std::unordered_map<std::uint32_t, PendingReceipt> m_receipts;
    // The receipts with a deadline, soonest first (then by number), so that an update looks
    // only at those that are due. An entry whose receipt was settled meanwhile is skipped.
    using Deadline = std::pair<std::uint64_t, std::uint32_t>;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> m_deadlines;
    std::deque<Queued> m_queue;
    std::optional<Queued> m_current;
    // Something was queued for ENet since the socket was last serviced or flushed.
    bool m_unflushed = false;
    // A connect reached the socket since dropHalfOpen last looked.
    bool m_connectArrived = false;
    // Saying goodbye (see leave) until this time of the clock.
    bool m_leaving = false;
    std::uint64_t m_goodbyeDeadline = 0;
};

}  // namespace vd
