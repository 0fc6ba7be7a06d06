// The network layer as scripts use it, with a manager the test hands them.
#include <memory>
#include <string>

#include <boost/python.hpp>
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "vd/foundation/ScriptError.h"
#include "vd/network/Client.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"

namespace bp = boost::python;
using namespace vd;
using vd::test::LogCapture;

namespace {

struct Scripted : ::testing::Test {
    bool savedStandalone = NetworkManager::isStandalone();
    std::shared_ptr<NetworkManager> manager = std::make_shared<NetworkManager>();
    bp::dict ns;

    void SetUp() override
    {
        ns["__builtins__"] = bp::import("builtins");
        ns["manager"] = bp::object(manager);
        run("from vardo.network import *\nfrom vardo.io import DataStream\n");
    }

    void TearDown() override
    {
        manager->reset();
        NetworkManager::setStandalone(savedStandalone);
    }

    void run(const std::string& code)
    {
        try {
            bp::exec(code.c_str(), ns, ns);
        } catch (const bp::error_already_set&) {
            FAIL() << getPythonError();
        }
    }
};

}  // namespace

TEST_F(Scripted, PassthroughLinksClientAndServerInProcess)
{
    run(R"(
resets = []
manager.onReset.listen(lambda server, client: resets.append((server, client)))
manager.setupPassthrough()
assert NetworkManager.isHost() and NetworkManager.isPassthrough()
assert manager.getId() == NetworkId()
assert len(resets) == 1
server, client = resets[0]
assert isinstance(server, Server) and isinstance(client, Client)
assert manager.getServer() is not None and manager.getClient() is not None

seen = []
def on_use(sender, stream):
    seen.append((sender, stream.readUint16(), stream.readFloat()))
server.register(ITEM_USE, MessageHandler.create(on_use))
packet = DataStream()
packet.writeUint8(Message.ITEM_USE)
packet.writeUint16(3)
packet.writeFloat(1.5)
assert client.send(packet) == 0
assert seen == [(NetworkId(), 3, 1.5)]

# A plain callable does as well; the server's broadcast reaches the client from no one.
heard = []
client.register(CHAT_SYSTEM, lambda sender, stream: heard.append((sender, stream.readString())))
chat = DataStream()
chat.writeUint8(CHAT_SYSTEM)
chat.writeString("hello")
assert server.broadcast(chat, channel=0, reliability=Reliable, priority=Immediate) == 0
assert heard == [(NetworkId(), "hello")]
client.unregister(CHAT_SYSTEM)
chat2 = DataStream()
chat2.writeUint8(CHAT_SYSTEM)
server.broadcast(chat2)
assert len(heard) == 1
server.receive()
manager.update(16)
)");
    EXPECT_FALSE(manager->getServer()->getPeer());
}

TEST_F(Scripted, ResetDropsEverythingWithoutTellingListeners)
{
    run(R"(
manager.setupPassthrough()
calls = []
manager.onReset.listen(lambda s, c: calls.append(1))
manager.reset()
assert manager.getClient() is None
assert not NetworkManager.isHost() and not NetworkManager.isPassthrough()
assert calls == []
try:
    manager.getServer()
    raise AssertionError("getServer without a host role")
except RuntimeError:
    pass
for target in (manager, ):
    try:
        target.somethingNew = 1
        raise AssertionError("new attribute accepted")
    except (TypeError, AttributeError):
        pass
)");
}

TEST_F(Scripted, StandaloneHostHasOnlyAServerAndAClientSeesNone)
{
    NetworkManager::setStandalone(true);
    Server target(0, "", false);
    ASSERT_NE(target.getPort(), 0);
    ns["port"] = target.getPort();
    run(R"(
resets = []
manager.onReset.listen(lambda server, client: resets.append((server, client)))
assert manager.setupServer(0, b"")
assert NetworkManager.isHost() and manager.getClient() is None
assert resets[-1][1] is None and isinstance(resets[-1][0], Server)
assert manager.getId() != NetworkId()
try:
    manager.getServer().somethingNew = 1
    raise AssertionError("new attribute accepted")
except (TypeError, AttributeError):
    pass

assert manager.setupClient("127.0.0.1", port, "")
assert not NetworkManager.isHost()
assert resets[-1][0] is None and isinstance(resets[-1][1], Client)
client = manager.getClient()
assert not client.isConnected()
)");
    bool connected = vd::test::pumpUntil(
        [&] {
            manager->update(16);
            target.receive();
        },
        [&] { return manager->getClient()->isConnected(); });
    ASSERT_TRUE(connected);
    EXPECT_EQ(manager->getClient()->getServerId(), target.getId());
    EXPECT_EQ(manager->getId(), manager->getClient()->getId());
}

TEST_F(Scripted, FailuresToStartAreReported)
{
    Server taken(0, "", false);
    ns["port"] = taken.getPort();
    LogCapture log;
    run(R"(
assert not manager.setupServer(port, "")
assert not manager.getServer().isStarted()
assert not manager.setupClient("127.0.0.1", 0, "")
assert manager.getClient().hasFailed()
)");
    EXPECT_EQ(log.find("Could not start the network transport").size(), 1u);
    EXPECT_EQ(log.find("Could not connect").size(), 1u);
}

TEST_F(Scripted, FailingScriptHandlerIsLoggedAndTheNextRuns)
{
    LogCapture log;
    run(R"(
manager.setupPassthrough()
server = manager.getServer()
client = manager.getClient()
def broken(sender, stream):
    raise KeyError("broken handler")
got = []
server.register(150, MessageHandler.create(broken))
server.register(151, MessageHandler.create(lambda s, d: got.append(d.readUint8())))
for id in (150, 151):
    p = DataStream()
    p.writeUint8(id)
    p.writeUint8(42)
    client.send(p)
assert got == [42]
try:
    server.register(300, lambda s, d: None)
    raise AssertionError("id 300 accepted")
except ValueError:
    pass
try:
    MessageHandler.create(5)
    raise AssertionError("a number accepted as handler")
except TypeError:
    pass
)");
    auto errors = log.find("Failed to receive packet: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("broken handler"), std::string::npos);
}

TEST_F(Scripted, NetworkIdsCompareByValue)
{
    ns["high"] = NetworkId(0x0000000100000002ull, 7);
    ns["same"] = NetworkId(0x0000000100000002ull, 9);
    ns["low"] = NetworkId(5);
    run(R"(
assert NetworkId.toUint32(high) == 3
assert high == same and not (high != same) and hash(high) == hash(same)
assert low < high and high > low and not (high < low)
assert NetworkId() > high
assert high != NetworkId() and high != None
assert len({high, same, low}) == 2
)");
}
