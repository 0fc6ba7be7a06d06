// Host and client on loopback UDP: message round trips and reliable throughput.
#include <chrono>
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
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            server->receive();
            client->receive();
        }
        return true;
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

// The anchor: the same 1025-byte reliable messages on channel 1 through ENet alone, with the
// same pumping, so the ratio is what the adapter and the data stream add.
void BM_RawEnetThroughput(benchmark::State& state)
{
    if (enet_initialize() != 0) {
        state.SkipWithError("enet_initialize failed");
        return;
    }
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    ENetHost* server = enet_host_create(&address, 1, 2, 0, 0);
    ENetHost* client = enet_host_create(nullptr, 1, 2, 0, 0);
    if (!server || !client) {
        state.SkipWithError("could not open loopback hosts");
        return;
    }
    ENetAddress target{};
    enet_address_set_host(&target, "127.0.0.1");
    target.port = server->address.port;
    ENetPeer* toServer = enet_host_connect(client, &target, 2, 0);
    ENetPeer* toClient = nullptr;
    std::int64_t received = 0;
    auto pump = [&] {
        ENetEvent event;
        while (enet_host_service(server, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                toClient = event.peer;
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(event.packet);
            }
        }
        while (enet_host_service(client, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                ++received;
                enet_packet_destroy(event.packet);
            }
        }
    };
    auto pumpUntil = [&](auto done, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            pump();
        }
        return true;
    };
    if (!pumpUntil([&] { return toClient != nullptr && toServer->state == ENET_PEER_STATE_CONNECTED; }, 5000)) {
        state.SkipWithError("could not connect on loopback");
    } else {
        const int batch = static_cast<int>(state.range(0));
        std::uint8_t payload[1025];
        for (int i = 0; i < 1025; ++i) {
            payload[i] = static_cast<std::uint8_t>(i);
        }
        std::int64_t sent = 0;
        for (auto _ : state) {
            for (int i = 0; i < batch; ++i) {
                enet_peer_send(toClient, 1, enet_packet_create(payload, sizeof payload, ENET_PACKET_FLAG_RELIABLE));
            }
            sent += batch;
            if (!pumpUntil([&] { return received == sent; }, 5000)) {
                state.SkipWithError("messages missing after 5 s");
                break;
            }
        }
        state.SetBytesProcessed(received * static_cast<std::int64_t>(sizeof payload));
        state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
    }
    enet_host_destroy(client);
    enet_host_destroy(server);
}
BENCHMARK(BM_RawEnetThroughput)->Arg(64)->Arg(512)->UseRealTime()->MinTime(1.0);

}  // namespace
