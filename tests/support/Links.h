#pragma once

// Links that carry messages between a host's server connection and peers standing in for
// remote players: in process, or over real UDP on 127.0.0.1.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Loopback.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/network/Transport.h"

namespace vd::test {

// What a peer received, each message whole with its id byte.
struct Peer {
    std::string name;
    NetworkId id;
    std::vector<std::vector<std::uint8_t>> got;

    std::size_t count(std::uint8_t message) const
    {
        std::size_t n = 0;
        for (const auto& bytes : got) {
            n += !bytes.empty() && bytes[0] == message;
        }
        return n;
    }

    // The last message of the id, positioned after its id byte.
    DataStream last(std::uint8_t message) const
    {
        DataStream stream;
        for (const auto& bytes : got) {
            if (!bytes.empty() && bytes[0] == message) {
                stream.clear();
                stream.append(bytes.data(), bytes.size());
            }
        }
        stream.readUint8();
        return stream;
    }

    void record(const DataStream& stream)
    {
        got.emplace_back(reinterpret_cast<const std::uint8_t*>(stream.data()),
                         reinterpret_cast<const std::uint8_t*>(stream.data()) + stream.size());
    }
};

// Carries messages between the host's server connection and the peers.
class Link {
public:
    virtual ~Link() = default;
    virtual Peer& connect(const std::string& name) = 0;
    virtual void send(Peer& from, const DataStream& message) = 0;
    virtual void disconnect(Peer& peer) = 0;
    virtual void pump() = 0;
    // Waits (bounded) until the peer holds that many messages of the id.
    bool waitFor(const Peer& peer, std::uint8_t message, std::size_t count = 1)
    {
        return pumpUntil([this] { pump(); }, [&] { return peer.count(message) >= count; }, 5000);
    }

protected:
    std::deque<Peer> m_peers;
};

// The in-process link: every send of the host's server reaches the peer it names.
class InProcessLink : public Link {
public:
    explicit InProcessLink(NetworkManager& network)
    {
        network.setupPassthrough();
        m_server = network.getServer();
        m_server->setLocalLink([this](const NetworkId& to, std::uint8_t, DataStream& stream) {
            for (Peer& peer : m_peers) {
                if (to.isUnassigned() || peer.id == to) {
                    peer.record(stream);
                }
            }
        });
    }

    Peer& connect(const std::string& name) override
    {
        m_peers.push_back(Peer{name, NetworkId(1000 + m_peers.size()), {}});
        notice(m_peers.back(), ID_NEW_INCOMING_CONNECTION);
        return m_peers.back();
    }

    void send(Peer& from, const DataStream& message) override
    {
        DataStream copy(message);
        copy.rewind();
        const std::uint8_t id = copy.readUint8();
        deliver(from, id, copy);
    }

    void disconnect(Peer& peer) override { notice(peer, ID_DISCONNECTION_NOTIFICATION); }
    void notice(Peer& peer, std::uint8_t id)
    {
        DataStream empty(id);
        empty.readUint8();
        deliver(peer, id, empty);
    }
    // As the connection's receive loop does, an error of a handler is logged and passes.
    void deliver(Peer& from, std::uint8_t id, DataStream& stream)
    {
        try {
            m_server->handlePacket(from.id, id, stream);
        } catch (const std::exception& error) {
            VD_INFO("Encountered an error while processing a packet: " << error.what());
        }
    }
    void pump() override {}

private:
    std::shared_ptr<Server> m_server;
};

// Real UDP on 127.0.0.1: each peer is a client connection of its own.
class UdpLink : public Link {
public:
    explicit UdpLink(NetworkManager& network) : m_network(network)
    {
        Transport::setListenAddress("127.0.0.1");
        network.setupServer(0, "");
        m_port = network.getServer()->getPort();
    }

    Peer& connect(const std::string& name) override
    {
        m_peers.push_back(Peer{name, NetworkId(), {}});
        Peer& peer = m_peers.back();
        auto client = std::make_shared<Client>("127.0.0.1", m_port, "", false);
        for (std::uint8_t id : {WORLD_INFO, CHAT_SYSTEM, CHARACTER_CREATE, CHARACTER_DESTROY, WORLD_SAVED,
                                CHARACTER_GRABBED, CHARACTER_INFO_LIST, PARTICLE_SYSTEM}) {
            client->registerHandler(id, [&peer](const NetworkId&, DataStream& stream) { peer.record(stream); });
        }
        m_clients[&peer] = client;
        EXPECT_TRUE(pumpUntil([this] { pump(); }, [&] { return client->isConnected(); }, 5000));
        peer.id = client->getId();
        return peer;
    }

    void send(Peer& from, const DataStream& message) override
    {
        DataStream copy(message);
        m_clients.at(&from)->send(copy, 0, RELIABLE, MEDIUM_PRIORITY);
    }

    // The connection ends as a closed game ends it.
    void disconnect(Peer& peer) override { m_clients.erase(&peer); }

    void pump() override
    {
        m_network.update(0);
        pumpPeers();
    }

    // Only the peers' side: the host's connection is left to its own frames.
    void pumpPeers()
    {
        for (auto& entry : m_clients) {
            entry.second->receive();
        }
    }

private:
    NetworkManager& m_network;
    std::uint16_t m_port = 0;
    std::map<Peer*, std::shared_ptr<Client>> m_clients;
};

}  // namespace vd::test
