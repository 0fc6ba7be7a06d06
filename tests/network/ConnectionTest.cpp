#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/Python.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/network/Transport.h"

using namespace vd;
using vd::test::StandaloneFlag;
using vd::test::LogCapture;
using vd::test::pumpUntil;

namespace {

const auto* const loopback = ::testing::AddGlobalTestEnvironment(new vd::test::LoopbackEnvironment);

struct Seen {
    NetworkId sender;
    std::uint8_t id = 0;
    std::uint32_t value = 0;
};

// Records every message of the given ids, with the first field after the id.
void record(Connection& connection, std::vector<Seen>& into, std::initializer_list<std::uint8_t> ids)
{
    for (std::uint8_t id : ids) {
        connection.registerHandler(id, [&into, id](const NetworkId& sender, DataStream& stream) {
            into.push_back({sender, id, stream.readUint32()});
        });
    }
}

std::size_t countOf(const std::vector<Seen>& seen, std::uint8_t id)
{
    std::size_t n = 0;
    for (const auto& s : seen) {
        n += s.id == id;
    }
    return n;
}

DataStream message(std::uint8_t id, std::uint32_t value = 0)
{
    DataStream stream(id);
    stream.writeUint32(value);
    return stream;
}

// Exposes the receipt book for tests.
struct ReceiptProbe : Connection {
    ReceiptProbe() : Connection(true) {}
    using Connection::expectReceipt;
    using Connection::recordReceipt;
};

}  // namespace

// ---- in process ----

TEST(Connection, OneHandlerPerIdAndUnregisterDrops)
{
    Server server(0, "", true);
    Client client("127.0.0.1", 0, "", true);
    std::vector<std::string> calls;
    server.registerHandler(ITEM_USE, [&](const NetworkId&, DataStream&) { calls.push_back("first"); });
    server.registerHandler(ITEM_USE, [&](const NetworkId&, DataStream&) { calls.push_back("second"); });
    client.setLocalLink([&](const NetworkId& sender, std::uint8_t id, DataStream& stream) {
        server.handlePacket(sender, id, stream);
    });
    DataStream use(ITEM_USE);
    EXPECT_EQ(client.send(use, 0, RELIABLE, MEDIUM_PRIORITY), 0u);
    server.unregister(ITEM_USE);
    DataStream again(ITEM_USE);
    client.send(again, 0, RELIABLE, MEDIUM_PRIORITY);
    EXPECT_EQ(calls, std::vector<std::string>{"second"});
}

TEST(Connection, InProcessConnectionsHaveNoTransport)
{
    Server server(0, "", true);
    EXPECT_EQ(server.getPeer(), nullptr);
    EXPECT_TRUE(server.isStarted());
    EXPECT_TRUE(server.getId().isUnassigned());
    server.receive();
    DataStream packet(150);
    EXPECT_EQ(server.send(NetworkId(5), packet, 0, RELIABLE, MEDIUM_PRIORITY), 0u);
    EXPECT_EQ(server.broadcast(packet, 0, RELIABLE, MEDIUM_PRIORITY), 0u);
}

TEST(Connection, HandlerMayUnregisterItself)
{
    Server server(0, "", true);
    int calls = 0;
    server.registerHandler(150, [&](const NetworkId&, DataStream&) {
        ++calls;
        server.unregister(150);
    });
    DataStream packet(150);
    packet.readUint8();
    server.handlePacket(NetworkId(), 150, packet);
    server.handlePacket(NetworkId(), 150, packet);
    EXPECT_EQ(calls, 1);
}

// A hold sees a handled message first: what it takes reaches the handler only through a
// later dispatch, with the stream as it was held.
TEST(Connection, AHoldTakesMessagesForALaterDispatch)
{
    struct Case {
        const char* name;
        bool handled;
        bool held;
        bool taking;
        std::size_t seenByHold;
        std::size_t handledAtOnce;
    };
    const Case cases[] = {
        {"taken", true, true, true, 1, 0},
        {"passed on", true, true, false, 1, 1},
        {"no hold", true, false, false, 0, 1},
        {"no handler: never held", false, true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(0, "", true);
        std::vector<Seen> seen;
        if (c.handled) {
            record(server, seen, {PLAYER_INPUT});
        }
        std::vector<DataStream> taken;
        if (c.held) {
            server.setHold(PLAYER_INPUT, [&](const NetworkId&, DataStream& stream) {
                taken.push_back(stream);
                return c.taking;
            });
        }
        DataStream packet = message(PLAYER_INPUT, 42);
        packet.readUint8();
        server.handlePacket(NetworkId(7), PLAYER_INPUT, packet);
        EXPECT_EQ(taken.size(), c.seenByHold);
        EXPECT_EQ(seen.size(), c.handledAtOnce);
        seen.clear();
        for (DataStream& stream : taken) {
            EXPECT_EQ(server.dispatch(NetworkId(7), PLAYER_INPUT, stream), c.handled);
        }
        if (c.handled && c.held) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].sender, NetworkId(7));
            EXPECT_EQ(seen[0].value, 42u);
        }
    }
}

TEST(Connection, AnEmptyHoldPassesMessagesOnAgain)
{
    Server server(0, "", true);
    std::vector<Seen> seen;
    record(server, seen, {PLAYER_INPUT});
    server.setHold(PLAYER_INPUT, [](const NetworkId&, DataStream&) { return true; });
    server.setHold(PLAYER_INPUT, MessageHold());
    DataStream packet = message(PLAYER_INPUT, 5);
    packet.readUint8();
    server.handlePacket(NetworkId(7), PLAYER_INPUT, packet);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(server.dispatch(NetworkId(7), ITEM_USE, packet));
}

TEST(Connection, ReceiptBookKeepsOnlyWhatWasAskedForAndStaysBounded)
{
    ReceiptProbe probe;
    probe.recordReceipt(7, true);  // nobody sent 7 with a receipt
    EXPECT_FALSE(probe.hasReceipt(7));
    probe.expectReceipt(8, RELIABLE);  // no receipt reliability
    probe.recordReceipt(8, true);
    EXPECT_FALSE(probe.hasReceipt(8));

    probe.expectReceipt(9, RELIABLE_WITH_ACK_RECEIPT);
    probe.recordReceipt(9, true);
    probe.recordReceipt(9, false);  // the later outcome replaces the earlier one
    ASSERT_TRUE(probe.hasReceipt(9));
    EXPECT_FALSE(probe.getReceipt(9));
    EXPECT_FALSE(probe.hasReceipt(9));
    probe.recordReceipt(9, true);  // taken already: not asked for again
    EXPECT_FALSE(probe.hasReceipt(9));

    // Outcomes nobody takes do not pile up: the oldest go first.
    const std::uint32_t total = Connection::MAXIMUM_RECEIPTS * 3;
    for (std::uint32_t n = 100; n < 100 + total; ++n) {
        probe.expectReceipt(n, UNRELIABLE_WITH_ACK_RECEIPT);
        probe.recordReceipt(n, true);
        if (n % 2 == 0) {
            probe.getReceipt(n);  // a caller that takes some of them
        }
    }
    EXPECT_FALSE(probe.hasReceipt(101));
    EXPECT_TRUE(probe.hasReceipt(100 + total - 1));
    std::size_t held = 0;
    for (std::uint32_t n = 100; n < 100 + total; ++n) {
        held += probe.hasReceipt(n);
    }
    EXPECT_LE(held, Connection::MAXIMUM_RECEIPTS);
}

// ---- a host over UDP ----

struct Host : ::testing::Test {
    StandaloneFlag windowed{false};
    NetworkManager manager;
    std::shared_ptr<Server> server;
    std::vector<std::shared_ptr<Client>> clients;

    void SetUp() override
    {
        ASSERT_TRUE(manager.setupServer(0, "hunter2"));
        server = manager.getServer();
        ASSERT_NE(server->getPort(), 0);
    }

    std::shared_ptr<Client> addClient(const std::string& password)
    {
        clients.push_back(std::make_shared<Client>("127.0.0.1", server->getPort(), password, false));
        return clients.back();
    }

    void pump()
    {
        manager.update(16);
        for (auto& client : clients) {
            client->receive();
        }
    }

    bool until(const std::function<bool()>& done, int ms = 3000)
    {
        return pumpUntil([this] { pump(); }, done, ms);
    }
};

TEST_F(Host, ThreeClientsExchangeMessagesWithReceipts)
{
    std::vector<Seen> atHost;
    record(*server, atHost, {ID_NEW_INCOMING_CONNECTION, ID_DISCONNECTION_NOTIFICATION, 150, 151});
    std::vector<std::shared_ptr<Client>> members{addClient("hunter2"), addClient("hunter2"), addClient("hunter2")};
    auto intruder = addClient("*******");
    int refused = 0;
    intruder->registerHandler(ID_INVALID_PASSWORD, [&](const NetworkId&, DataStream&) { ++refused; });
    std::map<Client*, std::vector<Seen>> atClient;
    for (auto& client : clients) {
        record(*client, atClient[client.get()], {160, 161});
    }
    std::vector<Seen> atOwnPlayer;
    record(*manager.getClient(), atOwnPlayer, {161});

    ASSERT_TRUE(until([&] {
        return countOf(atHost, ID_NEW_INCOMING_CONNECTION) == 3 && intruder->hasFailed() &&
               std::all_of(members.begin(), members.end(), [](auto& c) { return c->isConnected(); });
    }));
    EXPECT_EQ(refused, 1);
    EXPECT_FALSE(intruder->isConnected());
    EXPECT_EQ(intruder->getFailure(), ConnectFailure::PASSWORD_REFUSED);
    DataStream knock = message(150);
    EXPECT_EQ(intruder->send(knock, 0, RELIABLE, MEDIUM_PRIORITY), 0u);
    for (auto& client : members) {
        EXPECT_EQ(client->getServerId(), manager.getId());
    }

    // Clients to host: reliable in order, unreliable with receipts, on one channel.
    std::map<Client*, std::vector<std::uint32_t>> clientReceipts;
    for (auto& client : members) {
        for (std::uint32_t i = 0; i < 20; ++i) {
            DataStream ordered = message(150, i);
            EXPECT_NE(client->send(ordered, 1, RELIABLE_ORDERED, MEDIUM_PRIORITY), 0u);
            DataStream loose = message(151, i);
            std::uint32_t receipt = client->send(loose, 1, UNRELIABLE_WITH_ACK_RECEIPT, HIGH_PRIORITY);
            EXPECT_NE(receipt, 0u);
            clientReceipts[client.get()].push_back(receipt);
        }
    }
    // Host to clients: one message each with a receipt, and one broadcast.
    std::vector<std::uint32_t> hostReceipts;
    for (auto& client : members) {
        DataStream direct = message(160, 7);
        hostReceipts.push_back(server->send(client->getId(), direct, 2, RELIABLE_ORDERED_WITH_ACK_RECEIPT, LOW_PRIORITY));
    }
    DataStream all = message(161, 9);
    server->broadcast(all, 0, RELIABLE, MEDIUM_PRIORITY);
    // The host's own player has it before the broadcast returns, from no one in particular.
    ASSERT_EQ(atOwnPlayer.size(), 1u);
    EXPECT_TRUE(atOwnPlayer[0].sender.isUnassigned());

    ASSERT_TRUE(until([&] {
        bool done = countOf(atHost, 150) == 60;
        for (auto& client : members) {
            for (std::uint32_t receipt : clientReceipts[client.get()]) {
                done = done && client->hasReceipt(receipt);
            }
            done = done && atClient[client.get()].size() == 2;
        }
        for (std::uint32_t receipt : hostReceipts) {
            done = done && server->hasReceipt(receipt);
        }
        return done;
    }));
    std::map<std::uint64_t, std::uint32_t> next;
    for (const auto& seen : atHost) {
        if (seen.id == 150) {
            EXPECT_EQ(seen.value, next[seen.sender.g]++);
        }
    }
    EXPECT_EQ(next.size(), 3u);
    for (std::uint32_t receipt : hostReceipts) {
        EXPECT_TRUE(server->getReceipt(receipt));
    }
    for (auto& client : members) {
        std::size_t acked = 0;
        for (std::uint32_t receipt : clientReceipts[client.get()]) {
            acked += client->getReceipt(receipt);
        }
        std::size_t arrived = 0;
        for (const auto& seen : atHost) {
            arrived += seen.id == 151 && seen.sender == client->getId();
        }
        EXPECT_EQ(acked, arrived);
        EXPECT_EQ(atClient[client.get()][0].sender, manager.getId());
    }

    // A client that leaves is reported with its id.
    NetworkId leaving = members[2]->getId();
    clients.erase(std::find(clients.begin(), clients.end(), members[2]));
    members[2].reset();
    ASSERT_TRUE(until([&] { return countOf(atHost, ID_DISCONNECTION_NOTIFICATION) == 1; }));
    EXPECT_EQ(atHost.back().sender, leaving);
}

TEST_F(Host, ForgedNoticesFromAPeerNeverReachTheHandlers)
{
    std::vector<Seen> atHost;
    record(*server, atHost,
           {ID_NEW_INCOMING_CONNECTION, ID_DISCONNECTION_NOTIFICATION, ID_SND_RECEIPT_ACKED, 133, 134, 150});
    auto client = addClient("hunter2");
    ASSERT_TRUE(until([&] { return client->isConnected() && countOf(atHost, ID_NEW_INCOMING_CONNECTION) == 1; }));
    // The receipt the host waits for, and forgeries of it and of other notices.
    DataStream wanted = message(150, 1);
    std::uint32_t receipt = server->send(client->getId(), wanted, 0, RELIABLE_WITH_ACK_RECEIPT, MEDIUM_PRIORITY);
    // 133 is the last reserved id, 134 the first of the game's own.
    for (std::uint8_t id : std::initializer_list<std::uint8_t>{ID_SND_RECEIPT_ACKED, ID_SND_RECEIPT_LOSS,
                                                               ID_DISCONNECTION_NOTIFICATION, ID_NEW_INCOMING_CONNECTION,
                                                               ID_CONNECTION_REQUEST_ACCEPTED, 133, 134}) {
        std::uint8_t forged[5] = {id};
        std::memcpy(forged + 1, &receipt, 4);
        client->getPeer()->send(forged, 5, MEDIUM_PRIORITY, RELIABLE, 0, manager.getId(), false);
    }
    DataStream after = message(150, 2);
    client->send(after, 0, RELIABLE, MEDIUM_PRIORITY);
    ASSERT_TRUE(until([&] { return countOf(atHost, 150) == 1 && countOf(atHost, 134) == 1; }));
    EXPECT_EQ(countOf(atHost, 133), 0u);
    // Only the genuine acknowledgement arrives, once the client really got the message.
    EXPECT_EQ(countOf(atHost, ID_NEW_INCOMING_CONNECTION), 1u);
    EXPECT_EQ(countOf(atHost, ID_DISCONNECTION_NOTIFICATION), 0u);
    EXPECT_EQ(countOf(atHost, ID_SND_RECEIPT_ACKED), 0u);
    ASSERT_TRUE(until([&] { return server->hasReceipt(receipt); }));
    EXPECT_TRUE(server->getReceipt(receipt));
}

TEST_F(Host, KilledClientIsReportedLikeOneThatLeft)
{
    struct Restore {
        std::uint32_t saved = Transport::getTimeout();
        ~Restore() { Transport::setTimeout(saved); }
    } restore;
    Transport::setTimeout(1000);
    std::vector<Seen> atHost;
    record(*server, atHost, {ID_NEW_INCOMING_CONNECTION, ID_DISCONNECTION_NOTIFICATION});
    const std::uint16_t port = server->getPort();

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        Client client("127.0.0.1", port, "hunter2", false);
        bool ok = pumpUntil([&] { client.receive(); }, [&] { return client.isConnected(); }, 5000);
        char byte = ok ? 1 : 0;
        (void)!write(ready[1], &byte, 1);
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char byte = 0;
    bool signalled = until([&] {
        pollfd fd{ready[0], POLLIN, 0};
        return poll(&fd, 1, 0) == 1 && read(ready[0], &byte, 1) == 1;
    }, 5000);
    close(ready[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(signalled && byte == 1);
    ASSERT_TRUE(until([&] { return countOf(atHost, ID_NEW_INCOMING_CONNECTION) == 1; }));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(until([&] { return countOf(atHost, ID_DISCONNECTION_NOTIFICATION) == 1; }, 4000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(atHost.back().sender, atHost.front().sender);
}

TEST_F(Host, OwnPlayerTalksToTheHostInProcess)
{
    auto own = manager.getClient();
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->isLocal());
    std::vector<Seen> atHost;
    record(*server, atHost, {ITEM_USE});
    DataStream use = message(ITEM_USE, 5);
    EXPECT_EQ(own->send(use, 0, RELIABLE, MEDIUM_PRIORITY), 0u);
    // Handled inside the send, under the host's own id, which is the local player's.
    ASSERT_EQ(atHost.size(), 1u);
    EXPECT_EQ(atHost[0].sender, server->getId());
    EXPECT_EQ(atHost[0].sender, manager.getId());
    EXPECT_EQ(atHost[0].value, 5u);

    // The host answers its own player: delivered at once, and the receipt comes back
    // with the transport's loop.
    std::vector<Seen> atOwnPlayer;
    record(*own, atOwnPlayer, {CHARACTER_GRABBED});
    DataStream grabbed = message(CHARACTER_GRABBED, 3);
    std::uint32_t receipt =
        server->send(manager.getId(), grabbed, 1, RELIABLE_ORDERED_WITH_ACK_RECEIPT, MEDIUM_PRIORITY);
    ASSERT_EQ(atOwnPlayer.size(), 1u);
    EXPECT_EQ(atOwnPlayer[0].sender, manager.getId());
    EXPECT_NE(receipt, 0u);
    EXPECT_FALSE(server->hasReceipt(receipt));
    manager.update(16);
    ASSERT_TRUE(server->hasReceipt(receipt));
    EXPECT_TRUE(server->getReceipt(receipt));
}

TEST_F(Host, ErrorsInHandlersAreLoggedAndTheLoopGoesOn)
{
    std::vector<std::uint32_t> handled;
    server->registerHandler(150, [&](const NetworkId&, DataStream& stream) {
        std::uint32_t value = stream.readUint32();
        if (value == 1) {
            BOOST_THROW_EXCEPTION(FileReadError() << boost::errinfo_api_function("test"));
        }
        if (value == 2) {
            throw std::runtime_error("plain failure");
        }
        handled.push_back(value);
    });
    boost::python::dict ns = vd::test::runScript(
        "from vardo.network import MessageHandler\n"
        "def fail(sender, stream):\n"
        "    raise ValueError('script failure')\n"
        "handler = MessageHandler.create(fail)\n");
    server->registerHandler(151, boost::python::extract<MessageHandler>(ns["handler"])());
    // Everything goes through the transport's loop back to the host itself.
    for (std::uint32_t value : {0u, 1u, 2u, 3u}) {
        DataStream packet = message(150, value);
        server->getPeer()->send(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(), MEDIUM_PRIORITY,
                                RELIABLE, 0, server->getId(), false);
    }
    DataStream scripted = message(151);
    server->getPeer()->send(reinterpret_cast<const std::uint8_t*>(scripted.data()), scripted.size(), MEDIUM_PRIORITY,
                            RELIABLE, 0, server->getId(), false);
    DataStream last = message(150, 4);
    server->getPeer()->send(reinterpret_cast<const std::uint8_t*>(last.data()), last.size(), MEDIUM_PRIORITY, RELIABLE,
                            0, server->getId(), false);
    LogCapture log;
    server->receive();
    EXPECT_EQ(handled, (std::vector<std::uint32_t>{0, 3, 4}));
    auto errors = log.find("Encountered an error while processing a packet: ");
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& record : errors) {
        EXPECT_EQ(record.level, log4cplus::INFO_LOG_LEVEL);
        EXPECT_EQ(record.file, "Connection");
        EXPECT_EQ(record.line, 57);
    }
    EXPECT_NE(errors[1].message.find("plain failure"), std::string::npos);
    auto scriptErrors = log.find("Failed to receive packet: ");
    ASSERT_EQ(scriptErrors.size(), 1u);
    EXPECT_NE(scriptErrors[0].message.find("script failure"), std::string::npos);
}

TEST_F(Host, ChannelAndPriorityReachTheTransportInTheirPlaces)
{
    auto client = addClient("hunter2");
    ASSERT_TRUE(until([&] { return client->isConnected(); }));
    std::vector<Seen> atClient;
    record(*client, atClient, {150});
    LogCapture log;
    DataStream packet = message(150, 1);
    // Channel 40 does not exist; priority Low does.
    EXPECT_EQ(server->send(client->getId(), packet, 40, RELIABLE, LOW_PRIORITY), 0u);
    EXPECT_EQ(server->broadcast(packet, -1, RELIABLE, LOW_PRIORITY), 0u);
    ASSERT_EQ(log.find("ordering channel").size(), 2u);
    EXPECT_NE(log.find("ordering channel")[0].message.find("channel 40"), std::string::npos);
    // Immediate leaves at once: only the receiving side is pumped.
    DataStream urgent = message(150, 2);
    EXPECT_NE(server->send(client->getId(), urgent, Transport::ORDERING_CHANNELS - 1, RELIABLE, IMMEDIATE_PRIORITY), 0u);
    ASSERT_TRUE(pumpUntil([&] { client->receive(); }, [&] { return atClient.size() == 1; }));
    EXPECT_EQ(atClient[0].value, 2u);
}

TEST(ClientFailure, EachNoticeOfAFailedConnectKeepsItsReasonAndTheFirstStays)
{
    struct Case {
        std::uint8_t notice;
        ConnectFailure reason;
    };
    for (const Case& c : {Case{ID_CONNECTION_REQUEST_ACCEPTED, ConnectFailure::NONE},
                          Case{ID_CONNECTION_ATTEMPT_FAILED, ConnectFailure::NO_ANSWER},
                          Case{ID_INVALID_PASSWORD, ConnectFailure::PASSWORD_REFUSED},
                          Case{ID_INCOMPATIBLE_PROTOCOL_VERSION, ConnectFailure::OTHER_VERSION},
                          Case{ID_NO_FREE_INCOMING_CONNECTIONS, ConnectFailure::HOST_FULL},
                          Case{ID_ALREADY_CONNECTED, ConnectFailure::REFUSED}}) {
        SCOPED_TRACE(static_cast<int>(c.notice));
        Client client("127.0.0.1", 0, "", true);
        DataStream notice;
        client.handlePacket(NetworkId::unassigned(), c.notice, notice);
        EXPECT_EQ(client.getFailure(), c.reason);
        EXPECT_EQ(client.hasFailed(), c.reason != ConnectFailure::NONE);
        // A later notice of the same attempt does not hide the first reason.
        client.handlePacket(NetworkId::unassigned(), ID_CONNECTION_ATTEMPT_FAILED, notice);
        if (c.reason != ConnectFailure::NONE) {
            EXPECT_EQ(client.getFailure(), c.reason);
        }
    }
    // A client whose transport cannot even start: no port to connect to.
    Client unstarted("127.0.0.1", 0, "", false);
    EXPECT_EQ(unstarted.getFailure(), ConnectFailure::NOT_STARTED);
    // An address that names no host is the player's typing mistake, which the menu shows:
    // a warning, not an error of the program.
    LogCapture log;
    Client mistyped("", 24641, "", false);
    EXPECT_EQ(mistyped.getFailure(), ConnectFailure::NOT_STARTED);
    const auto told = log.find("unknown address");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].level, log4cplus::WARN_LOG_LEVEL);
}

// The guest's frames are the transport's clock, 16 ms each. A frame looks at the clock a few
// times; a close that waits inside a frame looks again and again, and each look past the few
// costs the frame another frame's time, so a wait shows in the count and still ends.
struct FrameClock {
    static constexpr std::uint64_t FRAME_MS = 16;
    static constexpr int LOOKS_PER_FRAME = 8;
    std::uint64_t frames = 0;
    int looks = 0;

    FrameClock()
    {
        Transport::setClock([this] {
            if (++looks > LOOKS_PER_FRAME) {
                ++frames;
                looks = 0;
            }
            return frames * FRAME_MS;
        });
    }
    ~FrameClock() { Transport::setClock({}); }
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    void next()
    {
        ++frames;
        looks = 0;
    }
};

namespace {

// A host on UDP that tells when a guest joined and records each goodbye it hears.
struct GoodbyeHost {
    GoodbyeHost()
    {
        server->registerHandler(ID_NEW_INCOMING_CONNECTION, [this](const NetworkId&, DataStream&) { joined = true; });
        server->registerHandler(ID_DISCONNECTION_NOTIFICATION,
                                [this](const NetworkId&, DataStream& stream) { goodbyes.push_back(stream.readUint8()); });
    }
    GoodbyeHost(const GoodbyeHost&) = delete;
    GoodbyeHost& operator=(const GoodbyeHost&) = delete;

    std::shared_ptr<Server> server = std::make_shared<Server>(0, "", false);
    bool joined = false;
    std::vector<std::uint8_t> goodbyes;
};

}  // namespace

// A guest leaves a host that no longer answers: the leave costs its frame nothing, the next
// frames come one after another, and the goodbye goes on with them, so the host, heard from
// again, learns that the guest left. The guest's close waited within its frame for the host's
// answer, up to 5 s on a slow link.
TEST(GuestLeaving, AGuestLeavingASilentHostLosesNoFrames)
{
    GoodbyeHost host;
    NetworkManager guest;
    ASSERT_TRUE(guest.setupClient("127.0.0.1", host.server->getPort(), ""));
    const auto guestFrame = [&] {
        guest.update(16);
        guest.service();
    };
    ASSERT_TRUE(pumpUntil(
        [&] {
            host.server->receive();
            guestFrame();
        },
        [&] { return host.joined && guest.getClient()->isConnected(); }, 5000));

    // The host stops answering: it no longer looks at its socket.
    FrameClock clock;
    clock.next();
    const std::uint64_t leaving = clock.frames;
    guest.reset();
    EXPECT_EQ(clock.frames, leaving) << "the leave waited " << clock.frames - leaving << " frames";
    constexpr int SILENT_FRAMES = 3;
    for (int frame = 0; frame < SILENT_FRAMES; ++frame) {
        clock.next();
        guestFrame();
    }
    EXPECT_EQ(clock.frames, leaving + SILENT_FRAMES);
    EXPECT_TRUE(pumpUntil(
        [&] {
            clock.next();
            guestFrame();
            host.server->receive();
        },
        [&] { return !host.goodbyes.empty(); }, 3000));
    EXPECT_EQ(host.goodbyes, std::vector<std::uint8_t>{1}) << "the guest said it was closing";
}

namespace {

// Never destroyed: the host stays silent to the end of the process, and a leak check still
// finds it.
Server* s_silentHost = nullptr;

// A process hosts, a guest of its own joins over UDP and leaves, the host stops answering,
// and the process ends while the guest's goodbye is still going, after the program's cleanup
// or without it.
[[noreturn]] void endWhileAGoodbyeGoes(bool cleanup)
{
    auto host = std::make_unique<Server>(0, "", false);
    auto guest = std::make_unique<Client>("127.0.0.1", host->getPort(), "", false);
    bool joined = false;
    host->registerHandler(ID_NEW_INCOMING_CONNECTION, [&](const NetworkId&, DataStream&) { joined = true; });
    // The goodbyes are looked at first in every frame, as NetworkManager::service does.
    const bool connected = pumpUntil(
        [&] {
            Connection::serviceLeaving();
            host->receive();
            guest->receive();
        },
        [&] { return joined && guest->isConnected(); }, 5000);
    if (!connected) {
        std::fprintf(stderr, "the guest did not join\n");
        std::_Exit(2);
    }
    guest.reset();
    s_silentHost = host.release();
    if (cleanup) {
        Connection::finishLeaving();
    }
    std::exit(0);
}

}  // namespace

// The goodbyes still going live in the connection's list until the end of the process, so a
// transport's close may run among the static destructors: it must touch nothing destroyed
// before the list (it erased from a set of hosts that was). The sanitizer's build checks
// the end of the child process; the program's cleanup ends the goodbyes itself.
TEST(GuestLeaving, AGoodbyeStillGoingAtTheEndLeavesTheProcessClean)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool cleanup : {false, true}) {
        SCOPED_TRACE(cleanup ? "after the cleanup" : "without the cleanup");
        EXPECT_EXIT(endWhileAGoodbyeGoes(cleanup), testing::ExitedWithCode(0), "");
    }
}

// The cleanup ends a goodbye that a silent host holds within the time it is given, and it
// leaves as a goodbye: the host, heard from again, learns that the guest closed.
TEST(GuestLeaving, TheCleanupEndsAGoodbyeAndTheHostStillHearsIt)
{
    GoodbyeHost host;
    auto guest = std::make_unique<Client>("127.0.0.1", host.server->getPort(), "", false);
    ASSERT_TRUE(pumpUntil(
        [&] {
            host.server->receive();
            guest->receive();
        },
        [&] { return host.joined && guest->isConnected(); }, 5000));
    // A goodbye as long as a slow link gets: the cleanup must not wait for all of it.
    FrameClock clock;
    guest.reset();
    const std::uint64_t before = clock.frames;
    Connection::finishLeaving();
    const std::uint64_t waited = (clock.frames - before) * FrameClock::FRAME_MS;
    // The frame it started in and the one it ended in may each add one.
    EXPECT_LE(waited, Transport::LAST_GOODBYE_MS + 2 * FrameClock::FRAME_MS);
    EXPECT_TRUE(pumpUntil([&] { host.server->receive(); }, [&] { return !host.goodbyes.empty(); }, 3000));
    EXPECT_EQ(host.goodbyes, std::vector<std::uint8_t>{1}) << "the guest said it was closing";
}
