#include "vd/network/Transport.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include <enet/enet.h>
#include <enet/time.h>

#include "vd/foundation/Log.h"
#include "vd/network/Hmac.h"
#include "vd/network/Message.h"
#include "vd/network/ResendPacer.h"

namespace vd {

namespace {

constexpr std::uint8_t PROTOCOL_VERSION = 1;
constexpr std::size_t CHANNEL_COUNT = 1 + 2 * Transport::ORDERING_CHANNELS;
constexpr enet_uint8 CONTROL_CHANNEL = 0;
// Room for handshakes in progress beside a full server.
constexpr std::size_t PENDING_SLOTS = 16;
// A flood must not keep one update from returning.
constexpr int MAXIMUM_EVENTS_PER_UPDATE = 4096;
// A host's socket room for what arrives between two updates, per slot: every client's
// acknowledgements of one step land together, and ENet's 256 KB dropped those of a few
// hundred clients, their segments with them.
constexpr std::size_t RECEIVE_BUFFER_PER_SLOT = 16 * 1024;

enum Control : std::uint8_t { CONTROL_HELLO = 1, CONTROL_AUTH = 2, CONTROL_ACCEPT = 3, CONTROL_RECEIPT = 4 };
constexpr std::size_t HELLO_LENGTH = 2 + 8 + 16;
constexpr std::size_t AUTH_LENGTH = 2 + 8 + 32;
constexpr std::size_t RECEIPT_LENGTH = 1 + 4;

constexpr std::uint8_t HEADER_RECEIPT = 1;

const char AUTH_CONTEXT[] = "vorn transport auth";

// The transport reaches into ENet's peers and what its host received (the intercept below),
// which ENet keeps to itself, as the resend pacer does: another version may lay them out or
// use them otherwise. Check that every use still holds before allowing a new one.
static_assert(ENET_VERSION == ENET_VERSION_CREATE(1, 3, 17), "the transport's resends were written against ENet 1.3.17");

// The connect flag of the transport whose socket this thread is servicing: the socket's
// intercept notes there that a connect arrived. Each transport owns its flag, so nothing the
// intercept reaches outlives the transport that set it.
thread_local bool* t_connectArrived = nullptr;

// A host's answer to a connect is resent with ENet's doubled waits, and until ENet has the
// peer's acknowledgement of it, ENet ignores what else the peer sends: when the answer or its
// acknowledgement was lost a few times, the peer gave up first. Whatever comes from a peer
// that is still connecting shows it is there, so the answer goes again after the
// retransmission time: a repeated connect (before the peer had the answer) or a datagram to
// its slot (after). A forged address, whose owner never speaks, gets ENet's few resends only,
// and no peer gets the answer more often than it asks.
int ENET_CALLBACK noticeConnectingPeer(ENetHost* host, ENetEvent*)
{
    const std::uint8_t* data = host->receivedData;
    const std::size_t length = host->receivedDataLength;
    if (length < sizeof(enet_uint16)) {
        return 0;
    }
    enet_uint16 header = 0;
    std::memcpy(&header, data, sizeof(header));
    header = ENET_NET_TO_HOST_16(header);
    const auto fromPeer = [host](const ENetPeer& peer) {
        return peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT && peer.address.host == host->receivedAddress.host &&
               peer.address.port == host->receivedAddress.port;
    };
    const std::size_t slot = header & ENET_PROTOCOL_MAXIMUM_PEER_ID;
    if (slot != ENET_PROTOCOL_MAXIMUM_PEER_ID) {
        if (slot < host->peerCount && fromPeer(host->peers[slot])) {
            ResendPacer::hasten(host->peers[slot], ResendPacer::retransmissionTime(host->peers[slot]));
        }
        return 0;
    }
    const std::size_t at = (header & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0 ? sizeof(ENetProtocolHeader) : sizeof(enet_uint16);
    if ((header & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) != 0 || length < at + sizeof(ENetProtocolConnect) ||
        (data[at + offsetof(ENetProtocolCommandHeader, command)] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT) {
        return 0;
    }
    if (t_connectArrived) {
        *t_connectArrived = true;
    }
    enet_uint32 connectId = 0;
    std::memcpy(&connectId, data + at + offsetof(ENetProtocolConnect, connectID), sizeof(connectId));
    for (std::size_t i = 0; i < host->peerCount; ++i) {
        if (fromPeer(host->peers[i]) && host->peers[i].connectID == connectId) {
            ResendPacer::hasten(host->peers[i], ResendPacer::retransmissionTime(host->peers[i]));
            break;
        }
    }
    return 0;
}

std::string s_listenAddress;
std::uint32_t s_timeout = Transport::DEFAULT_TIMEOUT_MS;
Transport::Clock s_clock;
Transport::SendFilter s_sendFilter;

std::uint64_t now()
{
    if (s_clock) {
        return s_clock();
    }
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void initializeEnet()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (enet_initialize() != 0) {
            VD_ERROR("Could not initialize ENet");
        }
    });
}

std::uint64_t randomId()
{
    std::uint64_t value;
    do {
        randomBytes(&value, sizeof(value));
    } while (value == NetworkId::UNASSIGNED_VALUE);
    return value;
}

void putUint32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void putUint64(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::uint32_t getUint32(const std::uint8_t* in)
{
    return std::uint32_t{in[0]} << 24 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 8 | in[3];
}

std::uint64_t getUint64(const std::uint8_t* in)
{
    return std::uint64_t{getUint32(in)} << 32 | getUint32(in + 4);
}

Sha256Digest authProof(const std::string& password, const std::uint8_t* nonce, std::uint64_t serverId, std::uint64_t clientId)
{
    std::vector<std::uint8_t> message(AUTH_CONTEXT, AUTH_CONTEXT + sizeof(AUTH_CONTEXT));
    message.insert(message.end(), nonce, nonce + 16);
    putUint64(message, serverId);
    putUint64(message, clientId);
    return hmacSha256(password, message.data(), message.size());
}

std::string addressText(const ENetAddress& address)
{
    char host[64] = {};
    if (enet_address_get_host_ip(&address, host, sizeof(host)) != 0) {
        return "?";
    }
    return std::string(host) + ":" + std::to_string(address.port);
}

std::uint8_t noticeForReason(std::uint32_t reason)
{
    switch (reason) {
    case Transport::REASON_INVALID_PASSWORD:
        return ID_INVALID_PASSWORD;
    case Transport::REASON_FULL:
        return ID_NO_FREE_INCOMING_CONNECTIONS;
    case Transport::REASON_ID_IN_USE:
        return ID_ALREADY_CONNECTED;
    case Transport::REASON_VERSION:
        return ID_INCOMPATIBLE_PROTOCOL_VERSION;
    default:
        return ID_CONNECTION_ATTEMPT_FAILED;
    }
}

const char* noticeText(std::uint8_t notice)
{
    switch (notice) {
    case ID_INVALID_PASSWORD:
        return "the password was refused";
    case ID_NO_FREE_INCOMING_CONNECTIONS:
        return "the host is full";
    case ID_ALREADY_CONNECTED:
        return "the host refused the network id";
    case ID_INCOMPATIBLE_PROTOCOL_VERSION:
        return "the host speaks another protocol version";
    default:
        return "no answer from the host";
    }
}

}  // namespace

// ---- queued packets ----

Transport::Queued::Queued(Queued&& other) noexcept
    : sender(other.sender), packet(std::exchange(other.packet, nullptr)), offset(other.offset), bytes(std::move(other.bytes))
{
}

Transport::Queued& Transport::Queued::operator=(Queued&& other) noexcept
{
    if (this != &other) {
        if (packet) {
            enet_packet_destroy(packet);
        }
        sender = other.sender;
        packet = std::exchange(other.packet, nullptr);
        offset = other.offset;
        bytes = std::move(other.bytes);
    }
    return *this;
}

Transport::Queued::~Queued()
{
    if (packet) {
        enet_packet_destroy(packet);
    }
}

const std::uint8_t* Transport::Queued::data() const
{
    return packet ? packet->data + offset : bytes.data();
}

std::size_t Transport::Queued::length() const
{
    return packet ? packet->dataLength - offset : bytes.size();
}

// ---- set-up ----

Transport::Transport() : m_id(randomId())
{
    initializeEnet();
}

Transport::~Transport()
{
    shutdown(LAST_GOODBYE_MS);
}

void Transport::setListenAddress(const std::string& address) { s_listenAddress = address; }

void Transport::setTimeout(std::uint32_t ms) { s_timeout = ms; }

std::uint32_t Transport::getTimeout() { return s_timeout; }

void Transport::setClock(Clock clock) { s_clock = std::move(clock); }

void Transport::setSendFilter(SendFilter filter) { s_sendFilter = std::move(filter); }

bool Transport::startup(unsigned maxConnections, std::uint16_t port)
{
    if (m_host) {
        VD_ERROR("The network transport is already running");
        return false;
    }
    maxConnections = std::clamp(maxConnections, 1u, MAXIMUM_CONNECTIONS);
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = port;
    if (!s_listenAddress.empty() && enet_address_set_host_ip(&address, s_listenAddress.c_str()) != 0) {
        VD_ERROR("Could not start the network transport: bad listen address " << printable(s_listenAddress));
        return false;
    }
    std::size_t slots = maxConnections + (maxConnections > 1 ? PENDING_SLOTS : 0);
    m_host = enet_host_create(&address, slots, CHANNEL_COUNT, 0, 0);
    if (!m_host) {
        VD_ERROR("Could not start the network transport on port " << port);
        return false;
    }
    m_host->maximumPacketSize = MAXIMUM_PACKET_SIZE + 8;
    m_host->duplicatePeers = MAXIMUM_CONNECTIONS_PER_ADDRESS;
    m_host->intercept = noticeConnectingPeer;
    if (maxConnections > 1 && slots * RECEIVE_BUFFER_PER_SLOT > ENET_HOST_RECEIVE_BUFFER_SIZE) {
        // The system may grant less; what it grants is still more than ENet's.
        enet_socket_set_option(m_host->socket, ENET_SOCKOPT_RCVBUF, static_cast<int>(slots * RECEIVE_BUFFER_PER_SLOT));
    }
    return true;
}

std::uint16_t Transport::getPort() const
{
    return m_host ? m_host->address.port : 0;
}

void Transport::setMaximumIncomingConnections(unsigned count)
{
    m_maxIncoming = std::min(count, MAXIMUM_CONNECTIONS);
}

void Transport::setIncomingPassword(const std::string& password)
{
    m_password = password;
}

bool Transport::connect(const std::string& host, std::uint16_t port, const std::string& password)
{
    if (!m_host) {
        VD_ERROR("Could not connect to " << printable(host) << ":" << port << ": the network transport is not running");
        return false;
    }
    if (port == 0 || password.size() > MAXIMUM_PASSWORD_LENGTH) {
        VD_ERROR("Could not connect to " << printable(host) << ":" << port << ": " << (port == 0 ? "no port" : "password too long"));
        return false;
    }
    ENetAddress address{};
    address.port = port;
    if (enet_address_set_host(&address, host.c_str()) != 0) {
        // A typing mistake that the joining player is shown, not a fault of the program.
        VD_WARN("Could not connect to " << printable(host) << ":" << port << ": unknown address");
        return false;
    }
    ENetPeer* peer = enet_host_connect(m_host, &address, CHANNEL_COUNT, 0);
    if (!peer) {
        VD_ERROR("Could not connect to " << printable(host) << ":" << port << ": no free connection");
        return false;
    }
    enet_peer_timeout(peer, ENET_PEER_TIMEOUT_LIMIT, CONNECT_TIMEOUT_MS, CONNECT_TIMEOUT_MS);
    auto remote = std::make_unique<Remote>();
    remote->peer = peer;
    remote->state = Remote::State::Connecting;
    remote->since = now();
    peer->data = remote.get();
    m_remotes[peer] = std::move(remote);
    m_connectPassword = password;
    return true;
}

// ---- sending ----

std::uint32_t Transport::packetFlags(PacketReliability reliability)
{
    switch (reliability) {
    case UNRELIABLE:
    case UNRELIABLE_WITH_ACK_RECEIPT:
        return ENET_PACKET_FLAG_UNSEQUENCED | ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
    case UNRELIABLE_SEQUENCED:
        return ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;
    default:
        return ENET_PACKET_FLAG_RELIABLE;
    }
}

std::uint32_t Transport::nextReceipt()
{
    std::uint32_t number = m_nextReceipt++;
    if (m_nextReceipt == 0) {
        m_nextReceipt = 1;
    }
    return number;
}

Transport::Remote* Transport::findAuthenticated(const NetworkId& id) const
{
    auto found = m_byId.find(id.g);
    return found == m_byId.end() ? nullptr : found->second;
}

std::uint32_t Transport::send(const std::uint8_t* data, std::size_t length, PacketPriority priority,
                              PacketReliability reliability, std::int8_t channel, const NetworkId& recipient, bool broadcast)
{
    if (!m_host) {
        return 0;
    }
    if (!data || length == 0 || length > MAXIMUM_PACKET_SIZE) {
        VD_ERROR("Refused to send a packet of " << length << " bytes");
        return 0;
    }
    if (reliability > RELIABLE_ORDERED_WITH_ACK_RECEIPT || priority > LOW_PRIORITY) {
        VD_ERROR("Refused to send a packet with reliability " << int(reliability) << " and priority " << int(priority));
        return 0;
    }
    if (channel < 0 || channel >= ORDERING_CHANNELS) {
        VD_ERROR("Refused to send a packet on ordering channel " << int(channel));
        return 0;
    }
    const bool receipt = isReceiptReliability(reliability);

    if (!broadcast && recipient == m_id) {
        std::uint32_t number = nextReceipt();
        // Our own packets follow the rule for peers': notices come only from here.
        if (data[0] >= ID_USER_PACKET_ENUM) {
            Queued queued;
            queued.sender = m_id;
            queued.bytes.assign(data, data + length);
            m_queue.push_back(std::move(queued));
        }
        if (receipt) {
            finishReceipt(number, true, m_id);
        }
        return number;
    }

    std::vector<Remote*> targets;
    if (broadcast) {
        for (const auto& [id, remote] : m_byId) {
            targets.push_back(remote);
        }
    } else {
        Remote* remote = findAuthenticated(recipient);
        if (!remote) {
            return 0;
        }
        targets.push_back(remote);
    }

    std::uint32_t number = nextReceipt();
    if (s_sendFilter && s_sendFilter(recipient, broadcast, data, length, reliability, channel)) {
        if (receipt) {
            PendingReceipt dropped;
            dropped.about = broadcast ? NetworkId::unassigned() : recipient;
            dropped.deadline = now() + UNRELIABLE_RECEIPT_TIMEOUT_MS;
            holdReceipt(number, std::move(dropped));
        }
        return number;
    }
    std::uint8_t header[5] = {0};
    std::size_t headerLength = 1;
    if (receipt) {
        header[0] = HEADER_RECEIPT;
        header[1] = static_cast<std::uint8_t>(number >> 24);
        header[2] = static_cast<std::uint8_t>(number >> 16);
        header[3] = static_cast<std::uint8_t>(number >> 8);
        header[4] = static_cast<std::uint8_t>(number);
        headerLength = 5;
    }
    ENetPacket* packet = enet_packet_create(nullptr, headerLength + length, packetFlags(reliability));
    if (!packet) {
        VD_ERROR("Out of memory for a packet of " << length << " bytes");
        return 0;
    }
    std::memcpy(packet->data, header, headerLength);
    std::memcpy(packet->data + headerLength, data, length);
    const enet_uint8 enetChannel =
        static_cast<enet_uint8>(1 + 2 * channel + (isReliable(reliability) ? 0 : 1));

    PendingReceipt pending;
    pending.about = broadcast ? NetworkId::unassigned() : recipient;
    m_unflushed = true;
    for (Remote* remote : targets) {
        if (enet_peer_send(remote->peer, enetChannel, packet) == 0) {
            pending.waiting.push_back(remote);
        } else {
            pending.lost = true;
        }
    }
    if (packet->referenceCount == 0) {
        enet_packet_destroy(packet);
    }
    if (!broadcast && pending.waiting.empty()) {
        return 0;
    }
    if (receipt) {
        if (pending.waiting.empty()) {
            finishReceipt(number, !pending.lost, pending.about);
        } else {
            if (!isReliable(reliability)) {
                pending.deadline = now() + UNRELIABLE_RECEIPT_TIMEOUT_MS;
            }
            holdReceipt(number, std::move(pending));
        }
    }
    if (priority == IMMEDIATE_PRIORITY) {
        enet_host_flush(m_host);
        m_unflushed = false;
    }
    return number;
}

void Transport::sendControl(Remote& remote, const std::vector<std::uint8_t>& bytes, bool reliable)
{
    ENetPacket* packet =
        enet_packet_create(bytes.data(), bytes.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
    m_unflushed = true;
    if (packet && enet_peer_send(remote.peer, CONTROL_CHANNEL, packet) != 0) {
        enet_packet_destroy(packet);
    }
}

bool Transport::ping(const NetworkId& id)
{
    Remote* remote = findAuthenticated(id);
    if (!remote) {
        return false;
    }
    enet_peer_ping(remote->peer);
    m_unflushed = true;
    return true;
}

bool Transport::disconnect(const NetworkId& id)
{
    Remote* remote = findAuthenticated(id);
    if (!remote) {
        return false;
    }
    refuse(*remote, REASON_GOODBYE);
    return true;
}

int Transport::getLastPing(const NetworkId& id) const
{
    Remote* remote = findAuthenticated(id);
    return remote ? static_cast<int>(remote->peer->roundTripTime) : -1;
}

void Transport::flush()
{
    // Each flush walks every slot of the host: only for what was queued since the socket
    // was last serviced.
    if (m_host && m_unflushed) {
        enet_host_flush(m_host);
        m_unflushed = false;
    }
}

// ---- receiving ----

void Transport::update()
{
    if (!m_host) {
        return;
    }
    ENetEvent event;
    // Servicing sends what is queued.
    m_unflushed = false;
    for (int i = 0; i < MAXIMUM_EVENTS_PER_UPDATE && m_host; ++i) {
        int result = service(event, 0);
        if (result < 0) {
            VD_ERROR("The network transport failed to service its socket");
            break;
        }
        if (result == 0) {
            break;
        }
        handleEvent(event);
    }
    expire();
    if (m_host) {
        dropHalfOpen();
        for (const auto& [peer, remote] : m_remotes) {
            paceResends(*remote);
        }
    }
}

void Transport::paceResends(Remote& remote)
{
    ENetPeer& peer = *remote.peer;
    if (remote.state != Remote::State::Authenticated) {
        // A handshake and a goodbye have deadlines of their own: a lost datagram goes again
        // after the peer's retransmission time each time (500 ms until a round trip was measured).
        ResendPacer::hasten(peer, ResendPacer::retransmissionTime(peer));
        return;
    }
    remote.pacer.pace(peer, s_timeout);
}

int Transport::service(ENetEvent& event, std::uint32_t waitMs)
{
    bool* outer = std::exchange(t_connectArrived, &m_connectArrived);
    const int result = enet_host_service(m_host, &event, waitMs);
    t_connectArrived = outer;
    return result;
}

void Transport::dropHalfOpen()
{
    // A connection starts only with a connect, which the socket's intercept notes, and one
    // known to be half-open times out only with time: the slots need a walk only after a
    // connect, and a round trip of a full host's peers walks none.
    const bool connects = std::exchange(m_connectArrived, false);
    if (!connects && m_halfOpen.empty()) {
        return;
    }
    const std::uint64_t time = now();
    std::size_t dropped = 0;
    std::string from;
    const auto look = [&](ENetPeer* peer) {
        // Only a host's peers pass through this state; the transport knows them once it ends.
        if (peer->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
            if (!m_halfOpen.empty()) {
                m_halfOpen.erase(peer);
            }
            return;
        }
        auto [entry, added] = m_halfOpen.try_emplace(peer, HalfOpen{peer->connectID, time});
        if (!added && entry->second.connectId != peer->connectID) {
            entry->second = HalfOpen{peer->connectID, time};
        } else if (!added && time - entry->second.since > HALF_OPEN_TIMEOUT_MS) {
            from = addressText(peer->address);
            // Nothing is sent back: the address may not be the sender's own.
            enet_peer_reset(peer);
            m_halfOpen.erase(entry);
            ++dropped;
        }
    };
    if (connects) {
        for (std::size_t i = 0; i < m_host->peerCount; ++i) {
            look(&m_host->peers[i]);
        }
    } else {
        std::vector<ENetPeer*> known;
        known.reserve(m_halfOpen.size());
        for (const auto& entry : m_halfOpen) {
            known.push_back(entry.first);
        }
        for (ENetPeer* peer : known) {
            look(peer);
        }
    }
    if (dropped > 0) {
        VD_WARN("Dropped " << dropped << " connection(s) that did not finish connecting within "
                           << HALF_OPEN_TIMEOUT_MS << " ms (the last from " << from << ")");
    }
}

bool Transport::receive(Packet& packet)
{
    m_current.reset();
    if (m_queue.empty()) {
        packet = Packet{};
        return false;
    }
    m_current.emplace(std::move(m_queue.front()));
    m_queue.pop_front();
    packet.sender = m_current->sender;
    packet.data = m_current->data();
    packet.length = m_current->length();
    return true;
}

void Transport::deallocatePacket(Packet& packet)
{
    m_current.reset();
    packet = Packet{};
}

void Transport::handleEvent(ENetEvent& event)
{
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
        handleConnect(event.peer);
        break;
    case ENET_EVENT_TYPE_DISCONNECT:
        handleDisconnect(event.peer, event.data);
        break;
    case ENET_EVENT_TYPE_RECEIVE: {
        auto found = m_remotes.find(event.peer);
        if (found == m_remotes.end()) {
            enet_packet_destroy(event.packet);
        } else if (event.channelID == CONTROL_CHANNEL) {
            handleControl(*found->second, event.packet->data, event.packet->dataLength);
            enet_packet_destroy(event.packet);
        } else {
            handleData(*found->second, event.packet);
        }
        break;
    }
    default:
        break;
    }
}

void Transport::handleConnect(ENetPeer* peer)
{
    auto found = m_remotes.find(peer);
    if (found != m_remotes.end()) {
        // Our own connection attempt reached the host: wait for its greeting. Until the host
        // has our answer to its connect, it acknowledges nothing of ours; that answer may be
        // lost and sent again for as long as the handshake may take.
        found->second->state = Remote::State::AwaitingHello;
        found->second->since = now();
        enet_peer_timeout(peer, ENET_PEER_TIMEOUT_LIMIT, HANDSHAKE_TIMEOUT_MS, HANDSHAKE_TIMEOUT_MS);
        return;
    }
    if (m_maxIncoming == 0) {
        enet_peer_disconnect(peer, REASON_FULL);
        m_unflushed = true;
        return;
    }
    auto remote = std::make_unique<Remote>();
    remote->peer = peer;
    remote->incoming = true;
    remote->state = Remote::State::AwaitingAuth;
    remote->since = now();
    randomBytes(remote->nonce, sizeof(remote->nonce));
    peer->data = remote.get();
    enet_peer_timeout(peer, ENET_PEER_TIMEOUT_LIMIT, HANDSHAKE_TIMEOUT_MS, HANDSHAKE_TIMEOUT_MS);

    std::vector<std::uint8_t> hello{CONTROL_HELLO, PROTOCOL_VERSION};
    putUint64(hello, m_id.g);
    hello.insert(hello.end(), remote->nonce, remote->nonce + sizeof(remote->nonce));
    Remote& stored = *remote;
    m_remotes[peer] = std::move(remote);
    sendControl(stored, hello);
}

void Transport::handleDisconnect(ENetPeer* peer, std::uint32_t reason)
{
    auto found = m_remotes.find(peer);
    if (found == m_remotes.end()) {
        return;
    }
    std::unique_ptr<Remote> remote = std::move(found->second);
    m_remotes.erase(found);
    peer->data = nullptr;

    if (remote->state == Remote::State::Authenticated) {
        m_byId.erase(remote->id.g);
        --m_authenticated;
        // Nothing more will be confirmed by this peer.
        std::vector<std::uint32_t> numbers;
        for (const auto& [number, pending] : m_receipts) {
            if (std::find(pending.waiting.begin(), pending.waiting.end(), remote.get()) != pending.waiting.end()) {
                numbers.push_back(number);
            }
        }
        std::sort(numbers.begin(), numbers.end());
        for (std::uint32_t number : numbers) {
            resolveReceipt(number, remote.get(), false);
        }
        // A peer that timed out is gone just as surely as one that said goodbye; the notice's
        // one byte tells whether it said it was closing.
        VD_INFO("Peer " << remote->id.toString() << " disconnected (" << addressText(peer->address) << ")");
        const std::uint8_t closing = reason == REASON_CLOSING ? 1 : 0;
        pushNotice(ID_DISCONNECTION_NOTIFICATION, remote->id, &closing, 1);
    } else if (!remote->incoming) {
        std::uint8_t notice = remote->failure ? remote->failure : noticeForReason(reason);
        VD_WARN("Could not connect to " << addressText(peer->address) << ": " << noticeText(notice));
        pushNotice(notice, NetworkId::unassigned());
    }
}

void Transport::handleControl(Remote& remote, const std::uint8_t* data, std::size_t length)
{
    if (length == 0 || remote.state == Remote::State::Closing) {
        return;
    }
    switch (data[0]) {
    case CONTROL_HELLO:
        handleHello(remote, data, length);
        return;
    case CONTROL_AUTH:
        handleAuth(remote, data, length);
        return;
    case CONTROL_ACCEPT:
        if (!remote.incoming && remote.state == Remote::State::AwaitingAccept && length == 1) {
            authenticate(remote);
            return;
        }
        if (remote.state == Remote::State::Authenticated && length == 1) {
            return;  // already taken as accepted by an earlier message
        }
        break;
    case CONTROL_RECEIPT:
        if (remote.state == Remote::State::Authenticated && length == RECEIPT_LENGTH) {
            resolveReceipt(getUint32(data + 1), &remote, true);
            return;
        }
        break;
    default:
        break;
    }
    VD_WARN("Dropped a malformed control message from " << addressText(remote.peer->address));
    refuse(remote, REASON_PROTOCOL);
}

void Transport::handleHello(Remote& remote, const std::uint8_t* data, std::size_t length)
{
    if (remote.incoming || remote.state != Remote::State::AwaitingHello) {
        refuse(remote, REASON_PROTOCOL);
        return;
    }
    if (length < 2 || data[1] != PROTOCOL_VERSION) {
        refuse(remote, REASON_VERSION);
        return;
    }
    if (length != HELLO_LENGTH) {
        refuse(remote, REASON_PROTOCOL);
        return;
    }
    std::uint64_t serverId = getUint64(data + 2);
    if (serverId == NetworkId::UNASSIGNED_VALUE || serverId == m_id.g) {
        refuse(remote, REASON_ID_IN_USE);
        return;
    }
    remote.id = NetworkId(serverId, remote.peer->incomingPeerID);
    Sha256Digest proof = authProof(m_connectPassword, data + 10, serverId, m_id.g);
    std::fill(m_connectPassword.begin(), m_connectPassword.end(), '\0');
    m_connectPassword.clear();

    std::vector<std::uint8_t> auth{CONTROL_AUTH, PROTOCOL_VERSION};
    putUint64(auth, m_id.g);
    auth.insert(auth.end(), proof.begin(), proof.end());
    sendControl(remote, auth);
    remote.state = Remote::State::AwaitingAccept;
    remote.since = now();
}

void Transport::handleAuth(Remote& remote, const std::uint8_t* data, std::size_t length)
{
    if (!remote.incoming || remote.state != Remote::State::AwaitingAuth) {
        refuse(remote, REASON_PROTOCOL);
        return;
    }
    if (length < 2 || data[1] != PROTOCOL_VERSION) {
        refuse(remote, REASON_VERSION);
        return;
    }
    if (length != AUTH_LENGTH) {
        refuse(remote, REASON_PROTOCOL);
        return;
    }
    std::uint64_t clientId = getUint64(data + 2);
    if (!m_password.empty()) {
        Sha256Digest expected = authProof(m_password, remote.nonce, m_id.g, clientId);
        if (!equalDigests(expected.data(), data + 10)) {
            VD_INFO("Refused a connection from " << addressText(remote.peer->address) << ": wrong password");
            refuse(remote, REASON_INVALID_PASSWORD);
            return;
        }
    }
    if (clientId == NetworkId::UNASSIGNED_VALUE || clientId == m_id.g || m_byId.count(clientId) != 0) {
        VD_INFO("Refused a connection from " << addressText(remote.peer->address) << ": network id in use");
        refuse(remote, REASON_ID_IN_USE);
        return;
    }
    if (m_authenticated >= m_maxIncoming) {
        VD_INFO("Refused a connection from " << addressText(remote.peer->address) << ": no free connection");
        refuse(remote, REASON_FULL);
        return;
    }
    remote.id = NetworkId(clientId, remote.peer->incomingPeerID);
    sendControl(remote, {CONTROL_ACCEPT});
    authenticate(remote);
}

void Transport::authenticate(Remote& remote)
{
    remote.state = Remote::State::Authenticated;
    m_byId[remote.id.g] = &remote;
    ++m_authenticated;
    enet_peer_timeout(remote.peer, ENET_PEER_TIMEOUT_LIMIT, s_timeout, s_timeout);
    // ENet reads a round trip longer than the last as congestion and then drops unreliable
    // packets before they reach the wire. A host's round trips grow with its own update, so
    // a busy host dropped most state segments of some players on a clean link; replication
    // answers loss itself, from its receipts.
    remote.peer->packetThrottleDeceleration = 0;
    remote.peer->packetThrottle = remote.peer->packetThrottleLimit;
    // ENet starts from a 500 ms round trip and moves an eighth of the way to each one it
    // measures, its variance growing meanwhile: for a guest's first few dozen reliable
    // messages a lost one was sent again only after about a second, a dig's hit with it. The
    // handshake's last exchange was one round trip (greeting to answer on the host, answer to
    // acceptance on a client): the estimate starts there, as ENet's own first one would.
    const std::uint64_t measured = now() - remote.since;
    if (measured > 0 && measured < remote.peer->roundTripTime) {
        remote.peer->roundTripTime = static_cast<enet_uint32>(measured);
        remote.peer->roundTripTimeVariance = static_cast<enet_uint32>((measured + 1) / 2);
    }
    if (remote.incoming) {
        VD_INFO("Peer " << remote.id.toString() << " connected from " << addressText(remote.peer->address));
        pushNotice(ID_NEW_INCOMING_CONNECTION, remote.id);
    } else {
        pushNotice(ID_CONNECTION_REQUEST_ACCEPTED, remote.id);
    }
}

void Transport::refuse(Remote& remote, Reason reason)
{
    if (remote.state == Remote::State::Closing) {
        return;
    }
    m_unflushed = true;
    if (remote.state == Remote::State::Authenticated) {
        // Keep the books of an established peer until its disconnection arrives.
        enet_peer_disconnect(remote.peer, reason);
        return;
    }
    if (!remote.incoming) {
        remote.failure = noticeForReason(reason);
    }
    remote.state = Remote::State::Closing;
    enet_peer_disconnect(remote.peer, reason);
}

void Transport::handleData(Remote& remote, ENetPacket* packet)
{
    Queued queued;
    queued.packet = packet;
    if (remote.state != Remote::State::Authenticated) {
        // A host sends data only to peers it accepted: its acceptance is on the way.
        if (remote.incoming || remote.state != Remote::State::AwaitingAccept) {
            return;
        }
        authenticate(remote);
    }
    const std::uint8_t* data = packet->data;
    std::size_t length = packet->dataLength;
    if (length < 1 || (data[0] & ~HEADER_RECEIPT) != 0) {
        return;
    }
    std::size_t offset = 1;
    std::uint32_t number = 0;
    if (data[0] & HEADER_RECEIPT) {
        if (length < 5) {
            return;
        }
        number = getUint32(data + 1);
        offset = 5;
    }
    if (length <= offset || data[offset] < ID_USER_PACKET_ENUM) {
        if (!remote.warned) {
            remote.warned = true;
            VD_WARN("Dropped a packet from peer " << remote.id.toString() << " with reserved id "
                                                 << (length > offset ? int(data[offset]) : -1));
        } else {
            VD_DEBUG("Dropped a packet with a reserved id from peer " << remote.id.toString());
        }
        return;
    }
    if (offset == 5) {
        std::vector<std::uint8_t> ack{CONTROL_RECEIPT};
        putUint32(ack, number);
        // The receipt of an unreliable packet may be lost as the packet may: the sender then
        // counts it lost, as it would the packet. Sent unreliable, it costs the sender no
        // acknowledgement of its own, one datagram per packet on a host serving many.
        sendControl(remote, ack, (packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0);
    }
    queued.sender = remote.id;
    queued.offset = offset;
    m_queue.push_back(std::move(queued));
}

// ---- receipts ----

void Transport::resolveReceipt(std::uint32_t number, Remote* from, bool delivered)
{
    auto found = m_receipts.find(number);
    if (found == m_receipts.end()) {
        return;
    }
    PendingReceipt& pending = found->second;
    auto waiting = std::find(pending.waiting.begin(), pending.waiting.end(), from);
    if (waiting == pending.waiting.end()) {
        return;  // not this peer's to confirm
    }
    pending.waiting.erase(waiting);
    pending.lost = pending.lost || !delivered;
    if (pending.waiting.empty()) {
        bool acknowledged = !pending.lost;
        NetworkId about = pending.about;
        m_receipts.erase(found);
        finishReceipt(number, acknowledged, about);
    }
}

void Transport::finishReceipt(std::uint32_t number, bool delivered, const NetworkId& about)
{
    // The number in machine order after the id, as the engine reads it.
    std::uint8_t bytes[4];
    std::memcpy(bytes, &number, 4);
    pushNotice(delivered ? ID_SND_RECEIPT_ACKED : ID_SND_RECEIPT_LOSS, about, bytes, 4);
}

void Transport::holdReceipt(std::uint32_t number, PendingReceipt&& pending)
{
    if (pending.deadline != 0) {
        m_deadlines.emplace(pending.deadline, number);
    }
    m_receipts[number] = std::move(pending);
}

void Transport::expire()
{
    const std::uint64_t time = now();
    while (!m_deadlines.empty() && m_deadlines.top().first <= time) {
        const auto [deadline, number] = m_deadlines.top();
        m_deadlines.pop();
        auto found = m_receipts.find(number);
        // Settled already, or the number came round again for a later send.
        if (found == m_receipts.end() || found->second.deadline != deadline) {
            continue;
        }
        const NetworkId about = found->second.about;
        m_receipts.erase(found);
        finishReceipt(number, false, about);
    }
    // Only peers still in their handshake can run out of time here.
    if (m_remotes.size() == m_authenticated) {
        return;
    }
    for (auto& [peer, remote] : m_remotes) {
        if (remote->state != Remote::State::Authenticated && remote->state != Remote::State::Closing &&
            remote->state != Remote::State::Connecting && time - remote->since > HANDSHAKE_TIMEOUT_MS) {
            refuse(*remote, REASON_PROTOCOL);
        }
    }
}

void Transport::pushNotice(std::uint8_t id, const NetworkId& sender, const std::uint8_t* extra, std::size_t extraLength)
{
    Queued queued;
    queued.sender = sender;
    queued.bytes.push_back(id);
    if (extra) {
        queued.bytes.insert(queued.bytes.end(), extra, extra + extraLength);
    }
    m_queue.push_back(std::move(queued));
}

// ---- shutdown ----

std::uint32_t Transport::goodbyeTime() const
{
    std::uint64_t slowest = 0;
    for (const auto& [peer, remote] : m_remotes) {
        if (peer->state == ENET_PEER_STATE_CONNECTED || peer->state == ENET_PEER_STATE_DISCONNECT_LATER) {
            slowest = std::max(slowest, ResendPacer::retransmissionTime(*peer));
        }
    }
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(slowest * GOODBYE_RETRANSMISSIONS, GOODBYE_LEAST_MS, GOODBYE_MOST_MS));
}

void Transport::leave(std::uint32_t waitMs)
{
    if (!m_host) {
        return;
    }
    const std::uint64_t deadline = now() + waitMs;
    if (m_leaving) {
        m_goodbyeDeadline = std::min(m_goodbyeDeadline, deadline);
        return;
    }
    m_leaving = true;
    m_goodbyeDeadline = deadline;
    // The goodbye waits for what is still queued for a peer (the world's last save): a peer
    // drops the messages it has not taken yet when a goodbye arrives.
    for (auto it = m_remotes.begin(); it != m_remotes.end();) {
        enet_peer_disconnect_later(it->first, REASON_CLOSING);
        // A peer that was never connected is dropped at once, without an event.
        it = it->first->state == ENET_PEER_STATE_DISCONNECTED ? m_remotes.erase(it) : std::next(it);
    }
    // The goodbyes leave now, even when there is no time to wait for answers.
    enet_host_flush(m_host);
}

bool Transport::serviceGoodbye(std::uint32_t waitMs)
{
    if (!m_host) {
        return false;
    }
    const std::uint64_t time = now();
    if (m_leaving && !m_remotes.empty() && time < m_goodbyeDeadline) {
        for (const auto& remote : m_remotes) {
            ResendPacer::hasten(*remote.first, ResendPacer::retransmissionTime(*remote.first));
        }
        ENetEvent event;
        int result = service(event, static_cast<std::uint32_t>(std::min<std::uint64_t>(m_goodbyeDeadline - time, waitMs)));
        for (int i = 0; result > 0 && i < MAXIMUM_EVENTS_PER_UPDATE; ++i) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                m_remotes.erase(event.peer);
            }
            result = service(event, 0);
        }
        if (result >= 0 && !m_remotes.empty()) {
            return true;
        }
    }
    // Whoever has not answered in time gets the goodbye now, its last messages or not.
    for (const auto& remote : m_remotes) {
        enet_peer_disconnect(remote.first, REASON_CLOSING);
    }
    enet_host_flush(m_host);
    closeHost();
    return false;
}

void Transport::shutdown(std::uint32_t blockMs)
{
    leave(blockMs);
    while (serviceGoodbye(10)) {
    }
}

void Transport::closeHost()
{
    m_current.reset();
    m_queue.clear();
    m_receipts.clear();
    m_deadlines = {};
    m_byId.clear();
    m_remotes.clear();
    m_halfOpen.clear();
    m_connectArrived = false;
    m_unflushed = false;
    m_leaving = false;
    m_authenticated = 0;
    std::fill(m_connectPassword.begin(), m_connectPassword.end(), '\0');
    m_connectPassword.clear();
    enet_host_destroy(m_host);
    m_host = nullptr;
}

}  // namespace vd
