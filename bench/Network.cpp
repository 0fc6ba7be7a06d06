// Host and client on loopback UDP: message round trips and reliable throughput.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include "vd/foundation/DataStream.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/Server.h"
#include "vd/network/Transport.h"

namespace {

constexpr std::uint8_t PING = 200;
constexpr std::uint8_t PONG = 201;
constexpr std::uint8_t BULK = 202;

// Pumps until done, false after ms milliseconds.
template <class Pump, class Done>
bool pumpWhile(Pump pump, Done done, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        pump();
    }
    return true;
}

// A connected pair; every wait is bounded.
struct Pair {
    std::unique_ptr<vd::Server> server;
    std::unique_ptr<vd::Client> client;

    bool open()
    {
        vd::Transport::setListenAddress("127.0.0.1");
        server = std::make_unique<vd::Server>(0, "", false);
        if (server->getPort() == 0) {
            return false;
        }
        client = std::make_unique<vd::Client>("127.0.0.1", server->getPort(), "", false);
        return pumpUntil([&] { return client->isConnected(); }, 5000);
    }

    template <class Done>
    bool pumpUntil(Done done, int ms = 2000)
    {
        return pumpWhile([this] {
            server->receive();
            client->receive();
        }, done, ms);
    }
};

void BM_RoundTrip(benchmark::State& state)
{
    Pair pair;
    if (!pair.open()) {
        state.SkipWithError("could not connect on loopback");
        return;
    }
    vd::Server& server = *pair.server;
    server.registerHandler(PING, [&](const vd::NetworkId& sender, vd::DataStream& stream) {
        vd::DataStream pong(PONG);
        pong.writeUint32(stream.readUint32());
        server.send(sender, pong, 0, vd::RELIABLE_ORDERED, vd::IMMEDIATE_PRIORITY);
    });
    std::uint32_t answered = 0;
    pair.client->registerHandler(PONG, [&](const vd::NetworkId&, vd::DataStream& stream) { answered = stream.readUint32(); });
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        vd::DataStream ping(PING);
        ping.writeUint32(++sequence);
        pair.client->send(ping, 0, vd::RELIABLE_ORDERED, vd::IMMEDIATE_PRIORITY);
        if (!pair.pumpUntil([&] { return answered == sequence; })) {
            state.SkipWithError("no answer within 2 s");
            break;
        }
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RoundTrip)->UseRealTime()->MinTime(1.0);

void BM_ReliableThroughput(benchmark::State& state)
{
    Pair pair;
    if (!pair.open()) {
        state.SkipWithError("could not connect on loopback");
        return;
    }
    const int batch = static_cast<int>(state.range(0));
    std::int64_t received = 0;
    pair.client->registerHandler(BULK, [&](const vd::NetworkId&, vd::DataStream&) { ++received; });
    vd::DataStream bulk(BULK);
    for (int i = 1; i < 1024; ++i) {
        bulk.writeUint8(static_cast<std::uint8_t>(i));
    }
    const vd::NetworkId clientId = pair.client->getId();
    std::int64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            pair.server->send(clientId, bulk, 1, vd::RELIABLE_ORDERED, vd::MEDIUM_PRIORITY);
        }
        sent += batch;
        if (!pair.pumpUntil([&] { return received == sent; }, 5000)) {
            state.SkipWithError("messages missing after 5 s");
            break;
        }
    }
    // What ENet carries per message: the stream's 1,024 bytes and the transport's header byte.
    state.SetBytesProcessed(received * (static_cast<std::int64_t>(bulk.size()) + 1));
    state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReliableThroughput)->Arg(64)->Arg(512)->UseRealTime()->MinTime(1.0);

// ENet alone with the engine's host shape: a host of 255 clients and its 16 spare slots,
// 65 channels (control, then a reliable and an unreliable one per ordering channel), and a
// client of one slot; every wait is bounded. The anchors of the benchmarks above.
constexpr std::size_t ENGINE_SLOTS = 255 + 16;
constexpr std::size_t ENGINE_CHANNELS = 1 + 2 * vd::Transport::ORDERING_CHANNELS;
// Ordering channel 1, reliable, as the engine's data channels are numbered.
constexpr enet_uint8 RELIABLE_CHANNEL_1 = 3;

struct RawPair {
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    ENetPeer* toServer = nullptr;
    ENetPeer* toClient = nullptr;
    std::int64_t clientReceived = 0;
    // The first word of the client's last packet, for the round trip.
    std::uint32_t clientLast = 0;
    // The server answers each packet with the same bytes, as the engine's handler does.
    bool echo = false;

    ~RawPair()
    {
        if (client) {
            enet_host_destroy(client);
        }
        if (server) {
            enet_host_destroy(server);
        }
    }

    bool open()
    {
        static const bool initialized = enet_initialize() == 0;
        if (!initialized) {
            return false;
        }
        ENetAddress address{};
        enet_address_set_host(&address, "127.0.0.1");
        address.port = 0;
        server = enet_host_create(&address, ENGINE_SLOTS, ENGINE_CHANNELS, 0, 0);
        client = enet_host_create(nullptr, 1, ENGINE_CHANNELS, 0, 0);
        if (!server || !client) {
            return false;
        }
        ENetAddress target{};
        enet_address_set_host(&target, "127.0.0.1");
        target.port = server->address.port;
        toServer = enet_host_connect(client, &target, ENGINE_CHANNELS, 0);
        return toServer && pumpUntil([&] { return toClient != nullptr && toServer->state == ENET_PEER_STATE_CONNECTED; }, 5000);
    }

    static std::uint32_t firstWord(const ENetPacket* packet)
    {
        std::uint32_t word = 0;
        std::memcpy(&word, packet->data, std::min<std::size_t>(packet->dataLength, 4));
        return word;
    }

    // Each side's whole queue, as the engine's receive takes it.
    void pump()
    {
        ENetEvent event;
        while (enet_host_service(server, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                toClient = event.peer;
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                if (echo) {
                    enet_peer_send(toClient, RELIABLE_CHANNEL_1,
                                   enet_packet_create(event.packet->data, event.packet->dataLength, ENET_PACKET_FLAG_RELIABLE));
                    enet_host_flush(server);
                }
                enet_packet_destroy(event.packet);
            }
        }
        while (enet_host_service(client, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                ++clientReceived;
                clientLast = firstWord(event.packet);
                enet_packet_destroy(event.packet);
            }
        }
    }

    template <class Done>
    bool pumpUntil(Done done, int ms)
    {
        return pumpWhile([this] { pump(); }, done, ms);
    }
};

// The anchor of BM_RoundTrip: a reliable ping answered by a reliable pong, each flushed as
// the engine flushes an immediate send.
void BM_RawEnetRoundTrip(benchmark::State& state)
{
    RawPair pair;
    if (!pair.open()) {
        state.SkipWithError("could not connect on loopback");
        return;
    }
    pair.echo = true;
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        enet_peer_send(pair.toServer, RELIABLE_CHANNEL_1, enet_packet_create(&sequence, 4, ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(pair.client);
        if (!pair.pumpUntil([&] { return pair.clientLast == sequence; }, 2000)) {
            state.SkipWithError("no answer within 2 s");
            break;
        }
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawEnetRoundTrip)->UseRealTime()->MinTime(1.0);

// The anchor of BM_ReliableThroughput: the same 1025-byte reliable messages on the same
// channel through ENet alone, with the same pumping, so the ratio is what the transport
// and the data stream add.
void BM_RawEnetThroughput(benchmark::State& state)
{
    RawPair pair;
    if (!pair.open()) {
        state.SkipWithError("could not connect on loopback");
        return;
    }
    const int batch = static_cast<int>(state.range(0));
    std::uint8_t payload[1025];
    for (int i = 0; i < 1025; ++i) {
        payload[i] = static_cast<std::uint8_t>(i);
    }
    std::int64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            enet_peer_send(pair.toClient, RELIABLE_CHANNEL_1, enet_packet_create(payload, sizeof payload, ENET_PACKET_FLAG_RELIABLE));
        }
        sent += batch;
        if (!pair.pumpUntil([&] { return pair.clientReceived == sent; }, 5000)) {
            state.SkipWithError("messages missing after 5 s");
            break;
        }
    }
    state.SetBytesProcessed(pair.clientReceived * static_cast<std::int64_t>(sizeof payload));
    state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(pair.clientReceived), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawEnetThroughput)->Arg(64)->Arg(512)->UseRealTime()->MinTime(1.0);

}  // namespace
