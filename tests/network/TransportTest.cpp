/*
 * Runs the network transport over loopback sockets and checks the messages, notices, receipts and
 * refusals that come out of it. Most tests build on the Net fixture, which holds one host and a
 * growing list of clients and services them in turn, so waiting means pumping until a condition
 * holds or a time limit passes. Where a test needs a peer that breaks the handshake, RawPeer or
 * RawHost speaks ENet directly and builds the control messages byte by byte. The clock and the
 * send filter are static in Transport and so shared by all endpoints; a test that replaces them
 * has to put them back before it ends.
 */
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include <enet/enet.h>
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "vd/network/Hmac.h"
#include "vd/network/Message.h"
#include "vd/network/Transport.h"

using namespace vd;
using vd::test::Endpoint;
using vd::test::LogCapture;
using vd::test::pumpUntil;

namespace {

// Registered during static initialization, because GoogleTest wants its environments before the
// tests are run. The framework takes ownership of the object and deletes it.
const auto* const loopback = ::testing::AddGlobalTestEnvironment(new vd::test::LoopbackEnvironment);

// Writes the high half of each byte first, so 0xba becomes "ba". The digits are lower case to
// match the expected strings below, which are compared as text.
std::string hex(const Sha256Digest& digest)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The first byte is the message id that receivers go by, the rest is filler. The size must be at
// least 1, as byte 0 is written without a check.
std::vector<std::uint8_t> message(std::uint8_t id, std::size_t size = 8)
{
    std::vector<std::uint8_t> bytes(size, 0x5a);
    bytes[0] = id;
    return bytes;
}

// Sends to one receiver at medium priority, with the broadcast flag off. The result is the number
// that a later receipt notice carries; the tests read 0 as a refusal.
std::uint32_t send(Endpoint& from, const NetworkId& to, const std::vector<std::uint8_t>& bytes,
                   PacketReliability reliability = RELIABLE, std::int8_t channel = 0)
{
    return from.transport.send(bytes.data(), bytes.size(), MEDIUM_PRIORITY, reliability, channel, to, false);
}

// A receipt notice is its id byte followed by the four-byte number in the machine's own byte
// order, so it must hold at least 5 bytes. The number starts at the odd offset 1, hence memcpy and
// not a cast pointer.
std::uint32_t receiptOf(const vd::test::Received& notice)
{
    std::uint32_t number = 0;
    std::memcpy(&number, notice.bytes.data() + 1, 4);
    return number;
}

// Gives the transport back its own clock and no send filter.
struct RestoreFilterAndClock {
    // A failed ASSERT returns from the test early, and a destructor runs on that path too. The
    // fixture's endpoints outlive the test body, so without this they could still call a clock or
    // filter that refers to the test's dead locals.
    ~RestoreFilterAndClock()
    {
        Transport::setSendFilter({});
        Transport::setClock({});
    }
};

// A host and clients, pumped together.
struct Net : ::testing::Test {
    Endpoint host;
    // Held by pointer so that an Endpoint keeps its address when the vector grows. References
    // handed out by addClient() stay valid while further clients are added.
    std::vector<std::unique_ptr<Endpoint>> clients;

    // A failed ASSERT in here leaves this function but not the calling test, which then runs on
    // against a host that is not ready.
    void startHost(const std::string& password = "", unsigned maxIncoming = 255)
    {
        // Port 0 lets the system pick a free port, so tests do not fight over a fixed one. Clients
        // later ask the host for the real number, which is why it must not read back as 0.
        ASSERT_TRUE(host.transport.startup(255, 0));
        host.transport.setMaximumIncomingConnections(maxIncoming);
        host.transport.setIncomingPassword(password);
        ASSERT_NE(host.transport.getPort(), 0);
    }

    // Just begins the attempt. Whether the host lets the client in shows up later as a notice,
    // once both sides have been pumped. EXPECT is used because an ASSERT cannot return from a
    // function with a result.
    Endpoint& addClient(const std::string& password = "")
    {
        clients.push_back(std::make_unique<Endpoint>());
        Endpoint& client = *clients.back();
        EXPECT_TRUE(client.transport.startup(1, 0));
        EXPECT_TRUE(client.transport.connect("127.0.0.1", host.transport.getPort(), password));
        return client;
    }

    // One round of work. The host goes first, so what a client sends in this round reaches the
    // host in the next one at the earliest, and a handshake takes several rounds.
    void pumpAll()
    {
        host.pump();
        for (auto& client : clients) {
            client->pump();
        }
    }

    // Returns whether the condition came true within the limit. Given a condition that is never
    // true and a short limit, it simply pumps for that long, which gives an unwanted message the
    // chance to turn up before a test checks that it did not. The limit keeps running while a test
    // holds the transport's clock still.
    bool until(const std::function<bool()>& done, int ms = 3000)
    {
        return pumpUntil([this] { pumpAll(); }, done, ms);
    }

    // Waits for the client's acceptance notice and not for the host's notice of the new
    // connection. A test that counts the latter has to wait for it separately.
    Endpoint& connected(const std::string& password = "")
    {
        Endpoint& client = addClient(password);
        EXPECT_TRUE(until([&] { return client.count(ID_CONNECTION_REQUEST_ACCEPTED) == 1; }));
        return client;
    }
};

}  // namespace

// Checks the hash and the keyed hash against fixed digests, so a fault in them shows up here by
// itself and not as a puzzling refusal in the handshake tests, which depend on both.
TEST(PasswordProof, Sha256AndHmacMatchPublishedVectors)
{
    EXPECT_EQ(hex(sha256("abc", 3)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256("", 0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 1000 bytes are 15 full blocks of 64 and 40 left over, so this covers the step from block to
    // block as well as the padding of a partly filled last one.
    std::string longInput(1000, 'a');
    EXPECT_EQ(hex(sha256(longInput.data(), longInput.size())),
              "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
    // RFC 4231, cases 1, 2 and 6 (a key longer than one block).
    std::string key1(20, '\x0b');
    EXPECT_EQ(hex(hmacSha256(key1, "Hi There", 8)), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    const char* what = "what do ya want for nothing?";
    EXPECT_EQ(hex(hmacSha256("Jefe", what, std::strlen(what))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    std::string key6(131, '\xaa');
    const char* big = "Test Using Larger Than Block-Size Key - Hash Key First";
    EXPECT_EQ(hex(hmacSha256(key6, big, std::strlen(big))),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");

    // Keys on each side of the block size, and exactly one block: used as they are.
    EXPECT_EQ(hex(hmacSha256(std::string(64, '\x0c'), "Hi There", 8)),
              "423db8a45c2a4db49b0fcc25fcc79357abfc09a58820579959a57e9c7611ecf0");
    // The key bytes count up from 0 to 64. The first one is a zero, so a key that was read as a C
    // string would come out empty and give a different digest.
    std::string counting;
    for (int i = 0; i < 65; ++i) {
        counting += static_cast<char>(i);
    }
    EXPECT_EQ(hex(hmacSha256(counting.substr(0, 63), "x", 1)),
              "fb5f49d0867564e7dcea4ad21ec4ad1654761f4c5878694d9c1f7fa1309edf8e");
    EXPECT_EQ(hex(hmacSha256(counting.substr(0, 64), what, std::strlen(what))),
              "5431cc41830bee7889a6b5d04b33877387ea9b8170759f4dca4323cfb5725508");
    // 65 bytes is the shortest key that no longer fits the block, so it is hashed down to 32 bytes
    // first. The two prefixes above, 63 and 64 bytes long, stay on the other side of that limit.
    EXPECT_EQ(hex(hmacSha256(counting, "x", 1)), "839c2a8225cd27fb5d7ed3f6dc9a67cc7210572d15a39a276bf53b59d64033f0");

    Sha256Digest digest = sha256("abc", 3);
    Sha256Digest same = digest;
    EXPECT_TRUE(equalDigests(digest.data(), same.data()));
    // A single flipped bit in the first, a middle or the last of the 32 bytes must be noticed. A
    // comparison that stopped short would let the change at 31 through.
    for (std::size_t at : {0, 15, 31}) {
        Sha256Digest other = digest;
        other[at] ^= 1;
        EXPECT_FALSE(equalDigests(digest.data(), other.data())) << at;
    }
}

TEST(PasswordProof, HmacMatchesTheRemainingRfc4231Vectors)
{
    // Cases 3, 4 and 7: data that is no text, a key counting up, a long key with long data.
    const std::string data3(50, '\xdd');
    // Bytes such as 0xdd are negative where char is signed. They must enter the hash as plain
    // octets; widening them with their sign would change the digest.
    EXPECT_EQ(hex(hmacSha256(std::string(20, '\xaa'), data3.data(), data3.size())),
              "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe");
    std::string key4;
    for (int i = 1; i <= 25; ++i) {
        key4 += static_cast<char>(i);
    }
    const std::string data4(50, '\xcd');
    EXPECT_EQ(hex(hmacSha256(key4, data4.data(), data4.size())),
              "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b");
    const std::string data7 =
        "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
        "hashed before being used by the HMAC algorithm.";
    EXPECT_EQ(hex(hmacSha256(std::string(131, '\xaa'), data7.data(), data7.size())),
              "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2");
}

// ENet sends the fragments of an oversized unreliable packet reliably unless the packet carries
// the unreliable-fragment flag. Without that flag a large unreliable message would be resent on
// loss like a reliable one.
TEST(TransportFlags, UnreliableStaysUnreliableWhenFragmented)
{
    for (auto reliability : {UNRELIABLE, UNRELIABLE_SEQUENCED, UNRELIABLE_WITH_ACK_RECEIPT}) {
        std::uint32_t flags = Transport::packetFlags(reliability);
        EXPECT_EQ(flags & ENET_PACKET_FLAG_RELIABLE, 0u) << int(reliability);
        EXPECT_NE(flags & ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT, 0u) << int(reliability);
    }
    // Unsequenced packets may be delivered in any order. UNRELIABLE permits that, while
    // UNRELIABLE_SEQUENCED relies on ENet dropping a packet that arrives behind a newer one, so it
    // must not have the flag.
    EXPECT_NE(Transport::packetFlags(UNRELIABLE) & ENET_PACKET_FLAG_UNSEQUENCED, 0u);
    EXPECT_EQ(Transport::packetFlags(UNRELIABLE_SEQUENCED) & ENET_PACKET_FLAG_UNSEQUENCED, 0u);
    // The comparison is for equality and not for one bit, so a stray extra flag fails too. ENet
    // does not support the unsequenced flag on reliable packets.
    for (auto reliability : {RELIABLE, RELIABLE_ORDERED, RELIABLE_SEQUENCED, RELIABLE_WITH_ACK_RECEIPT,
                             RELIABLE_ORDERED_WITH_ACK_RECEIPT}) {
        EXPECT_EQ(Transport::packetFlags(reliability), std::uint32_t{ENET_PACKET_FLAG_RELIABLE}) << int(reliability);
    }
}

// Each side learns the other's id from the sender of its own notice: the client from the
// acceptance, the host from the new connection. Later sends address peers by these ids.
TEST_F(Net, HandshakeExchangesIds)
{
    startHost("open sesame");
    Endpoint& client = connected("open sesame");
    ASSERT_TRUE(until([&] { return host.count(ID_NEW_INCOMING_CONNECTION) == 1; }));
    EXPECT_EQ(client.first(ID_CONNECTION_REQUEST_ACCEPTED)->sender, host.transport.getMyId());
    EXPECT_EQ(host.first(ID_NEW_INCOMING_CONNECTION)->sender, client.transport.getMyId());
    EXPECT_EQ(host.transport.getConnectionCount(), 1u);
    EXPECT_NE(host.transport.getMyId(), client.transport.getMyId());
    EXPECT_FALSE(host.transport.getMyId().isUnassigned());
}

TEST_F(Net, WrongPasswordIsRefusedAndNeverLogged)
{
    // The capture starts before the host is given its password, so a leak while the password is
    // being set would be caught as well as one during the refusals.
    LogCapture log;
    startHost("right horse");
    Endpoint& wrong = addClient("battery staple");
    Endpoint& none = addClient("");
    ASSERT_TRUE(until([&] { return wrong.count(ID_INVALID_PASSWORD) == 1 && none.count(ID_INVALID_PASSWORD) == 1; }));
    EXPECT_EQ(wrong.count(ID_CONNECTION_REQUEST_ACCEPTED), 0u);
    EXPECT_EQ(host.count(ID_NEW_INCOMING_CONNECTION), 0u);
    EXPECT_EQ(host.transport.getConnectionCount(), 0u);
    // The refused client cannot reach the host.
    auto bytes = message(150);
    EXPECT_EQ(send(wrong, host.transport.getMyId(), bytes), 0u);
    // One record for each refused client, the one with another password and the one that gave
    // none.
    EXPECT_EQ(log.find("wrong password").size(), 2u);
    // Goes through all captured records, not just the refusals, and looks for the host's password
    // as well as the one that was offered.
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message.find("right horse"), std::string::npos);
        EXPECT_EQ(record.message.find("battery staple"), std::string::npos);
    }
}

TEST_F(Net, EmptyHostPasswordLetsEveryoneIn)
{
    startHost("");
    // The two clients give different passwords, and connected() checks that each is accepted. The
    // count is waited for after that, because the host's view may lag behind the clients'.
    connected("anything");
    connected("");
    EXPECT_TRUE(until([&] { return host.transport.getConnectionCount() == 2; }));
}

// startHost() still starts the transport with room for 255, so it is the limit on incoming
// connections that turns the second client away. That client is told so with a notice of its own
// and does not have to wait for a timeout.
TEST_F(Net, FullHostRefusesFurtherPeers)
{
    startHost("", 1);
    connected();
    Endpoint& late = addClient();
    ASSERT_TRUE(until([&] { return late.count(ID_NO_FREE_INCOMING_CONNECTIONS) == 1; }));
    EXPECT_EQ(host.transport.getConnectionCount(), 1u);
}

TEST_F(Net, ReliableAndUnreliableOnSeparateChannels)
{
    startHost();
    Endpoint& client = connected();
    const NetworkId hostId = host.transport.getMyId();
    // The ordered messages carry their index in byte 1. An unreliable message goes out between
    // each pair on the same ordering channel, so a transport that let the two kinds disturb each
    // other's order would be found out.
    for (std::uint8_t i = 0; i < 50; ++i) {
        auto bytes = message(150);
        bytes[1] = i;
        EXPECT_NE(send(client, hostId, bytes, RELIABLE_ORDERED, 1), 0u);
        EXPECT_NE(send(client, hostId, message(151), UNRELIABLE_SEQUENCED, 1), 0u);
    }
    // Larger than one datagram, still unreliable: fragments, not a reliable send.
    EXPECT_NE(send(client, hostId, message(152, 20000), UNRELIABLE, 2), 0u);
    // The wait leaves out id 151, because those messages may be lost without breaking any promise.
    // Further down it is enough that some of them came through.
    ASSERT_TRUE(until([&] { return host.count(150) == 50 && host.count(152) == 1; }));
    // Advances on id 150 alone. With exactly 50 such messages, each matching the next index from 0
    // to 49, a gap, a repeat or a swap cannot pass.
    std::uint8_t expected = 0;
    for (const auto& r : host.got) {
        if (r.id() == 150) {
            EXPECT_EQ(r.bytes[1], expected++);
            EXPECT_EQ(r.sender, client.transport.getMyId());
        }
    }
    EXPECT_GT(host.count(151), 0u);
    EXPECT_EQ(host.first(152)->bytes.size(), 20000u);
}

TEST_F(Net, SendRefusesBadArguments)
{
    startHost();
    Endpoint& client = connected();
    const NetworkId hostId = host.transport.getMyId();
    // Started after the connection is up, so the count at the end covers just the sends below.
    LogCapture log;
    auto bytes = message(150);
    // -1 and ORDERING_CHANNELS are the nearest values outside the valid channels on either side;
    // the highest usable one is ORDERING_CHANNELS - 1.
    EXPECT_EQ(send(client, hostId, bytes, RELIABLE, -1), 0u);
    EXPECT_EQ(send(client, hostId, bytes, RELIABLE, Transport::ORDERING_CHANNELS), 0u);
    EXPECT_EQ(send(client, hostId, bytes, static_cast<PacketReliability>(8)), 0u);
    EXPECT_EQ(send(client, NetworkId::unassigned(), bytes), 0u);
    EXPECT_EQ(send(client, NetworkId(12345), bytes), 0u);
    EXPECT_EQ(client.transport.send(bytes.data(), 0, MEDIUM_PRIORITY, RELIABLE, 0, hostId, false), 0u);
    // All six calls return 0, yet four of them leave this log record. The test fixes the total, so
    // a change in which refusals are logged has to be matched here.
    EXPECT_EQ(log.find("Refused to send").size(), 4u);
}

// Follows four sends through to their notices. Three ask for a receipt and each must get exactly
// one, while the plain reliable send returns a number but no notice.
TEST_F(Net, ReceiptsAreAcknowledgedOncePerNumber)
{
    startHost();
    Endpoint& a = connected();
    Endpoint& b = connected();
    const NetworkId aId = a.transport.getMyId();
    std::uint32_t reliable = send(host, aId, message(150), RELIABLE_ORDERED_WITH_ACK_RECEIPT, 1);
    std::uint32_t unreliable = send(host, aId, message(150), UNRELIABLE_WITH_ACK_RECEIPT, 1);
    std::uint32_t plain = send(host, aId, message(150), RELIABLE, 1);
    auto bytes = message(151);
    // With the broadcast flag set, the unassigned id is a legal target and leaves no client out.
    // The same id without the flag is refused, as SendRefusesBadArguments checks.
    std::uint32_t all = host.transport.send(bytes.data(), bytes.size(), LOW_PRIORITY, RELIABLE_WITH_ACK_RECEIPT, 0,
                                            NetworkId::unassigned(), true);
    ASSERT_NE(reliable, 0u);
    ASSERT_NE(unreliable, 0u);
    ASSERT_NE(plain, 0u);
    ASSERT_TRUE(until([&] { return host.count(ID_SND_RECEIPT_ACKED) == 3; }));
    // There are three notices, and their numbers must form this set of three, so none was reported
    // twice. The broadcast reached two clients but still settles with a single notice for its one
    // number.
    std::set<std::uint32_t> acked;
    for (const auto& r : host.got) {
        if (r.id() == ID_SND_RECEIPT_ACKED) {
            acked.insert(receiptOf(r));
        }
    }
    EXPECT_EQ(acked, (std::set<std::uint32_t>{reliable, unreliable, all}));
    EXPECT_EQ(b.count(151), 1u);
    // Nothing more arrives for them later.
    until([] { return false; }, 100);
    EXPECT_EQ(host.count(ID_SND_RECEIPT_ACKED) + host.count(ID_SND_RECEIPT_LOSS), 3u);
}

TEST_F(Net, UnconfirmedUnreliableReceiptIsLostAfterItsTime)
{
    std::uint64_t fake = 1000000;
    // From here on the transport's time moves only when the test changes the variable, so a
    // receipt cannot run out because the machine is slow.
    Transport::setClock([&] { return fake; });
    // Declared after the clock's variable and therefore destroyed before it, so the transport
    // drops the function while the reference it holds is still good.
    struct Restore {
        ~Restore() { Transport::setClock({}); }
    } restore;
    startHost();
    Endpoint& client = connected();
    std::uint32_t number = send(host, client.transport.getMyId(), message(150), UNRELIABLE_WITH_ACK_RECEIPT);
    // Puts the packet on its way before time moves. The client is deliberately not pumped, so no
    // acknowledgement can come back ahead of the deadline.
    host.transport.flush();
    // Exactly the timeout and no more: a receipt is already due at that moment, not one
    // millisecond later.
    fake += Transport::UNRELIABLE_RECEIPT_TIMEOUT_MS;
    host.pump();
    ASSERT_EQ(host.count(ID_SND_RECEIPT_LOSS), 1u);
    EXPECT_EQ(receiptOf(*host.first(ID_SND_RECEIPT_LOSS)), number);
    // The late acknowledgement is ignored.
    until([&] { return client.count(150) == 1; });
    // Gives the client's acknowledgement time to travel back. Its number has been reported as lost
    // already, and a second notice would tell the sender two different things about one message.
    until([] { return false; }, 100);
    EXPECT_EQ(host.count(ID_SND_RECEIPT_ACKED), 0u);
}

TEST_F(Net, AFilteredPacketIsLostOnTheWayWithItsReceipt)
{
    std::uint64_t fake = 1000000;
    Transport::setClock([&] { return fake; });
    std::vector<std::uint8_t> offered;
    // The filter returns true for a packet that is to be dropped. It also notes the id of each
    // packet it is shown, which lets the test check at the end what was put before it.
    Transport::setSendFilter([&](const NetworkId&, bool, const std::uint8_t* data, std::size_t, PacketReliability,
                                 std::int8_t) {
        offered.push_back(data[0]);
        return data[0] == 150;
    });
    RestoreFilterAndClock restore;
    startHost();
    Endpoint& client = connected();
    const NetworkId to = client.transport.getMyId();
    // Dropped with either kind of receipt; the packet behind them and one to the own id pass.
    const std::uint32_t unreliable = send(host, to, message(150), UNRELIABLE_WITH_ACK_RECEIPT, 1);
    const std::uint32_t reliable = send(host, to, message(150), RELIABLE_ORDERED_WITH_ACK_RECEIPT, 1);
    const std::uint32_t next = send(host, to, message(151), UNRELIABLE_WITH_ACK_RECEIPT, 1);
    send(host, host.transport.getMyId(), message(150));
    // A dropped packet still gets its number. The sender cannot tell the drop from an ordinary
    // send until the receipt comes out as lost.
    ASSERT_NE(unreliable, 0u);
    ASSERT_NE(reliable, 0u);
    // The packet behind the two dropped ones arrives and is acknowledged, so a drop does not hold
    // up what follows on the same channel.
    ASSERT_TRUE(until([&] { return client.count(151) == 1 && host.count(ID_SND_RECEIPT_ACKED) == 1; }));
    EXPECT_EQ(receiptOf(*host.first(ID_SND_RECEIPT_ACKED)), next);
    EXPECT_EQ(host.count(150), 1u);
    // No loss is reported yet, because the clock has stood still since the sends. A drop is not
    // announced at once; it has to wait for the timeout like a packet lost on the network.
    EXPECT_EQ(host.count(ID_SND_RECEIPT_LOSS), 0u);

    fake += Transport::UNRELIABLE_RECEIPT_TIMEOUT_MS;
    host.pump();
    std::set<std::uint32_t> lost;
    for (const auto& r : host.got) {
        if (r.id() == ID_SND_RECEIPT_LOSS) {
            lost.insert(receiptOf(r));
        }
    }
    // The reliable send is given up after the same time as the unreliable one. It never reached
    // ENet's resending, so nothing else would settle its receipt.
    EXPECT_EQ(lost, (std::set<std::uint32_t>{unreliable, reliable}));
    EXPECT_EQ(client.count(150), 0u);
    // Three messages with id 150 were sent but two were offered to the filter. The third went to
    // the host's own id, which passes the filter by.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), 150), 2);
}

TEST_F(Net, UnansweredReceiptsAreLostWhenDueInTheOrderSent)
{
    std::uint64_t fake = 1000000;
    Transport::setClock([&] { return fake; });
    Transport::setSendFilter([](const NetworkId&, bool, const std::uint8_t* data, std::size_t, PacketReliability,
                                std::int8_t) { return data[0] == 150; });
    RestoreFilterAndClock restore;
    startHost();
    Endpoint& client = connected();
    const NetworkId to = client.transport.getMyId();
    // Collects the numbers in the order of their notices. A vector is used and not a set, since
    // that order is part of what is being checked.
    auto lost = [&] {
        std::vector<std::uint32_t> numbers;
        for (const auto& r : host.got) {
            if (r.id() == ID_SND_RECEIPT_LOSS) {
                numbers.push_back(receiptOf(r));
            }
        }
        return numbers;
    };
    // Two due at once, then one answered before its time and one due 300 ms later.
    const std::uint32_t first = send(host, to, message(150), UNRELIABLE_WITH_ACK_RECEIPT, 1);
    const std::uint32_t second = send(host, to, message(150), UNRELIABLE_WITH_ACK_RECEIPT, 1);
    fake += 300;
    const std::uint32_t answered = send(host, to, message(151), UNRELIABLE_WITH_ACK_RECEIPT, 1);
    const std::uint32_t third = send(host, to, message(150), UNRELIABLE_WITH_ACK_RECEIPT, 1);
    // The fake clock stays put during this wait, so the acknowledgement arrives well before its
    // deadline however long the real exchange takes.
    ASSERT_TRUE(until([&] { return host.count(ID_SND_RECEIPT_ACKED) == 1; }));
    EXPECT_EQ(receiptOf(*host.first(ID_SND_RECEIPT_ACKED)), answered);

    struct Case {
        std::uint64_t at;  // after the first sends
        std::vector<std::uint32_t> lost;
    };
    // The clock has moved on by 300 since the first two sends, so subtracting that gives the
    // moment they were made, from which the cases below count.
    const std::uint64_t sent = fake - 300;
    const std::uint32_t timeout = Transport::UNRELIABLE_RECEIPT_TIMEOUT_MS;
    // The first two are due at the timeout, the third at timeout + 300, so at timeout + 299 it is
    // still open. The times must rise from case to case, because notices pile up in the host's
    // list and each case expects the earlier losses again. The answered number was due together
    // with the third and must not appear in any of them.
    for (const Case& c : {Case{timeout - 1, {}}, Case{timeout, {first, second}}, Case{timeout + 299, {first, second}},
                          Case{timeout + 300, {first, second, third}}, Case{timeout + 5000, {first, second, third}}}) {
        fake = sent + c.at;
        host.pump();
        EXPECT_EQ(lost(), c.lost) << "at " << c.at << " ms";
    }
    EXPECT_EQ(host.count(ID_SND_RECEIPT_ACKED), 1u);
}

TEST_F(Net, ReceiptsToAVanishedPeerAreLost)
{
    startHost();
    Endpoint& client = connected();
    const NetworkId clientId = client.transport.getMyId();
    // The host has to know the client before it can send to its id; the client's own acceptance
    // notice does not show that.
    ASSERT_TRUE(until([&] { return host.count(ID_NEW_INCOMING_CONNECTION) == 1; }));
    std::uint32_t number = send(host, clientId, message(150), RELIABLE_WITH_ACK_RECEIPT);
    // The client goes away with no pump after the send, so the receipt is still open when its
    // goodbye reaches the host.
    client.transport.shutdown(0);
    ASSERT_TRUE(until([&] { return host.count(ID_DISCONNECTION_NOTIFICATION) == 1; }));
    // Checked without another wait: the loss has to be there by the time the disconnection notice
    // is seen, so an application learns the fate of its message no later than that of the peer.
    ASSERT_EQ(host.count(ID_SND_RECEIPT_LOSS), 1u);
    EXPECT_EQ(receiptOf(*host.first(ID_SND_RECEIPT_LOSS)), number);
    EXPECT_EQ(host.first(ID_DISCONNECTION_NOTIFICATION)->sender, clientId);
}

TEST_F(Net, SendingToOwnIdLoopsBack)
{
    startHost();
    const NetworkId self = host.transport.getMyId();
    std::uint32_t number = send(host, self, message(160), RELIABLE_ORDERED_WITH_ACK_RECEIPT);
    // A notice id is never taken from a packet, not even our own.
    send(host, self, message(ID_SND_RECEIPT_ACKED));
    // One pump of the host is enough, as no other endpoint takes part. The list must then hold
    // exactly the message and, after it, its receipt; the second send leaves nothing behind.
    host.pump();
    ASSERT_EQ(host.got.size(), 2u);
    EXPECT_EQ(host.got[0].id(), 160);
    EXPECT_EQ(host.got[0].sender, self);
    EXPECT_EQ(host.got[1].id(), ID_SND_RECEIPT_ACKED);
    EXPECT_EQ(receiptOf(host.got[1]), number);
}

TEST_F(Net, ForgedNoticeFromPeerIsDropped)
{
    startHost();
    Endpoint& client = connected();
    const NetworkId hostId = host.transport.getMyId();
    LogCapture log;
    // Laid out just like a real notice, the id and then a four-byte number, so if it got through,
    // the host would take it for the receipt of one of its own sends.
    std::vector<std::uint8_t> forged{ID_SND_RECEIPT_ACKED, 1, 0, 0, 0};
    send(client, hostId, forged);
    send(client, hostId, message(ID_DISCONNECTION_NOTIFICATION, 1));
    send(client, hostId, message(ID_NEW_INCOMING_CONNECTION, 1), RELIABLE_WITH_ACK_RECEIPT);
    // This id is held back like those of the notices, although the test has no named constant for
    // it.
    send(client, hostId, message(133, 3));
    // Serves as a marker. It is reliable and goes out last on the same channel, so once it has
    // arrived the forged messages before it have been dealt with and their absence means
    // something.
    send(client, hostId, message(155));
    ASSERT_TRUE(until([&] { return host.count(155) == 1; }));
    EXPECT_EQ(host.count(ID_SND_RECEIPT_ACKED), 0u);
    EXPECT_EQ(host.count(ID_DISCONNECTION_NOTIFICATION), 0u);
    EXPECT_EQ(host.count(ID_NEW_INCOMING_CONNECTION), 1u);  // the real one
    EXPECT_EQ(host.count(133), 0u);
    std::size_t warnings = 0;  // one per peer, not a flood
    // Counts the records at warning level alone; further drops from the same peer may be logged at
    // another level without failing the test.
    for (const auto& record : log.find("reserved id")) {
        warnings += record.level == log4cplus::WARN_LOG_LEVEL;
    }
    EXPECT_EQ(warnings, 1u);
    // Forged ids cost the peer its messages but not its connection.
    EXPECT_EQ(host.transport.getConnectionCount(), 1u);
}

// ---- peers that break the handshake: raw ENet ----

namespace {

// A client without the transport's manners: it sends what control bytes it is told to and keeps
// what comes back. The caller has to pump it along with the host, or neither the connection nor
// the greeting gets anywhere.
struct RawPeer {
    ENetHost* host = nullptr;
    // Belongs to the ENet host above and goes away with it, so it is not freed separately.
    ENetPeer* peer = nullptr;
    // Messages from channel 0, in order of arrival. The first is the host's greeting; a second
    // one, the single byte 3, means that the peer was let in. What arrives on other channels goes
    // into the list below.
    std::vector<std::vector<std::uint8_t>> control;
    std::vector<std::vector<std::uint8_t>> data;
    bool disconnected = false;
    // The code the other side gave when it disconnected. It has a meaning only once the flag above
    // is set.
    std::uint32_t reason = 0;

    explicit RawPeer(std::uint16_t port)
    {
        ENetAddress local{};
        enet_address_set_host_ip(&local, "127.0.0.1");
        // The local port stays 0, so the system picks one. The call asks for one peer and 65
        // channels, with no limit on bandwidth.
        host = enet_host_create(&local, 1, 65, 0, 0);
        ENetAddress remote{};
        enet_address_set_host_ip(&remote, "127.0.0.1");
        remote.port = port;
        // This only prepares the connection request; it goes out with the first pump.
        peer = enet_host_connect(host, &remote, 65, 0);
    }
    // ENet drops its peers here without telling the other side. A host that had accepted this peer
    // therefore goes on counting it for a while, which the connection counts at the end of several
    // tests rely on.
    ~RawPeer() { enet_host_destroy(host); }

    void pump()
    {
        ENetEvent event;
        // A timeout of 0 means that the loop takes what is there and does not block, so both ends
        // can be pumped in turn.
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                (event.channelID == 0 ? control : data)
                    .emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                // A received packet belongs to the receiver. Its bytes have been copied into the
                // list by now, so it can be released.
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                disconnected = true;
                reason = event.data;
            }
        }
    }

    void sendRaw(enet_uint8 channel, std::vector<std::uint8_t> bytes)
    {
        // ENet copies the bytes into the packet, so the vector may go as soon as this returns. The
        // flush sends it right away without waiting for the next pump.
        enet_peer_send(peer, channel, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(host);
    }

    // Answers the greeting with a chosen id and proof (by default an empty-password one)
    // in a protocol version (by default the one spoken).
    void authAs(std::uint64_t id, const Sha256Digest& proof = {}, std::uint8_t version = 1)
    {
        std::vector<std::uint8_t> auth{2, version};
        // The id goes out highest byte first: 0x5eed000000000010 begins with 5e ed and ends with
        // 10. With the two bytes before it and the 32 of the proof the message comes to 42 bytes.
        for (int shift = 56; shift >= 0; shift -= 8) {
            auth.push_back(static_cast<std::uint8_t>(id >> shift));
        }
        auth.insert(auth.end(), proof.begin(), proof.end());
        sendRaw(0, auth);
    }
};

// The proof a client answers the greeting with: HMAC-SHA-256 under the password of the
// context text with its terminating zero, the greeting's nonce, the host's id and its own.
Sha256Digest proofFor(const std::string& password, const std::vector<std::uint8_t>& hello, std::uint64_t clientId)
{
    const char context[] = "vorn transport auth";
    // sizeof counts the closing zero, so the context gives 20 bytes and not 19.
    std::vector<std::uint8_t> signedBytes(context, context + sizeof(context));
    // In the greeting, bytes 2 to 9 are the host's id and 10 to 25 the nonce, so it must hold at
    // least 26 bytes. The nonce is signed first although it stands last there; in the other order
    // the host would compute a different proof. In total 20 + 16 + 8 + 8 = 52 bytes are signed.
    signedBytes.insert(signedBytes.end(), hello.begin() + 10, hello.begin() + 26);
    signedBytes.insert(signedBytes.end(), hello.begin() + 2, hello.begin() + 10);
    for (int shift = 56; shift >= 0; shift -= 8) {
        signedBytes.push_back(static_cast<std::uint8_t>(clientId >> shift));
    }
    return hmacSha256(password, signedBytes.data(), signedBytes.size());
}

// A host that speaks raw ENet: it greets whoever connects with the bytes it is given.
struct RawHost {
    ENetHost* host = nullptr;
    std::uint16_t port = 0;
    // Kept as a member because it is sent later, from pump(), when a connection comes in.
    std::vector<std::uint8_t> greeting;
    std::vector<std::vector<std::uint8_t>> control;
    bool disconnected = false;
    std::uint32_t reason = 0;

    explicit RawHost(std::vector<std::uint8_t> hello) : greeting(std::move(hello))
    {
        ENetAddress local{};
        enet_address_set_host_ip(&local, "127.0.0.1");
        host = enet_host_create(&local, 1, 65, 0, 0);
        // The host was bound to port 0, so the number the system chose has to be read back from
        // the socket before a client can be pointed at it.
        enet_socket_get_address(host->socket, &local);
        port = local.port;
    }
    ~RawHost() { enet_host_destroy(host); }

    void pump()
    {
        ENetEvent event;
        while (enet_host_service(host, &event, 0) > 0) {
            // The host speaks first: a client sends its auth only in answer to this greeting.
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                enet_peer_send(event.peer, 0,
                               enet_packet_create(greeting.data(), greeting.size(), ENET_PACKET_FLAG_RELIABLE));
                enet_host_flush(host);
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                if (event.channelID == 0) {
                    control.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                }
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                disconnected = true;
                reason = event.data;
            }
        }
    }
};

}  // namespace

TEST_F(Net, EveryByteOfThePasswordProofCounts)
{
    startHost("right horse");
    // A proof wrong in its first, a middle or its last byte, then the right one.
    for (int flipped : {0, 16, 31, -1}) {
        // Each try needs a connection of its own, since a wrong proof ends the one it came on and
        // the proof depends on the greeting received there.
        RawPeer raw(host.transport.getPort());
        auto step = [&] { pumpAll(); raw.pump(); };
        ASSERT_TRUE(pumpUntil(step, [&] { return !raw.control.empty(); }));
        // Gives each try another id, ending in 11, 21, 30 and 10 in hexadecimal, so none can be
        // refused for an id already in use when it is the proof that is being tested.
        const std::uint64_t id = 0x5eed000000000010ull + static_cast<std::uint64_t>(flipped + 1);
        Sha256Digest proof = proofFor("right horse", raw.control[0], id);
        if (flipped >= 0) {
            proof[static_cast<std::size_t>(flipped)] ^= 0x01;
        }
        raw.authAs(id, proof);
        if (flipped >= 0) {
            ASSERT_TRUE(pumpUntil(step, [&] { return raw.disconnected; })) << flipped;
            EXPECT_EQ(raw.reason, Transport::REASON_INVALID_PASSWORD) << flipped;
        } else {
            // The greeting and then the acceptance make two control messages.
            ASSERT_TRUE(pumpUntil(step, [&] { return raw.control.size() == 2; }));
            EXPECT_EQ(raw.control[1], std::vector<std::uint8_t>{3});
            EXPECT_FALSE(raw.disconnected);
        }
    }
    // The last peer was accepted and then destroyed without a goodbye, so it is still counted. The
    // three refused ones are not.
    EXPECT_EQ(host.transport.getConnectionCount(), 1u);
}

TEST_F(Net, AClientAnswersOnlyAGreetingOfItsOwnVersion)
{
    // One version below, one above and then the one spoken, so a check that merely compared for
    // older or newer would fail one of the first two.
    for (std::uint8_t version : {0, 2, 1}) {
        // Type, version and the host's id, highest byte first, make 10 bytes; the resize adds a
        // 16-byte nonce of filler to reach the full 26.
        std::vector<std::uint8_t> hello{1, version, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
        hello.resize(26, 0x42);
        RawHost raw(hello);
        Endpoint client;
        ASSERT_TRUE(client.transport.startup(1, 0));
        ASSERT_TRUE(client.transport.connect("127.0.0.1", raw.port, ""));
        auto step = [&] { client.pump(); raw.pump(); };
        if (version == 1) {
            ASSERT_TRUE(pumpUntil(step, [&] { return !raw.control.empty(); }));
            // A complete auth: 2 bytes of type and version, 8 of id and 32 of proof.
            EXPECT_EQ(raw.control[0].size(), 42u);
            EXPECT_EQ(raw.control[0][0], 2);
            continue;
        }
        ASSERT_TRUE(pumpUntil(step, [&] { return raw.disconnected; })) << int(version);
        EXPECT_EQ(raw.reason, Transport::REASON_VERSION) << int(version);
        // The client must hang up without having sent an auth, so a host of another version gets
        // no proof from it.
        EXPECT_TRUE(raw.control.empty()) << int(version);
        // The application on the client's side is told too, by a notice that names the version as
        // the cause.
        ASSERT_TRUE(pumpUntil(step, [&] { return client.count(ID_INCOMPATIBLE_PROTOCOL_VERSION) == 1; }));
        EXPECT_EQ(client.count(ID_CONNECTION_REQUEST_ACCEPTED), 0u);
    }
}

TEST_F(Net, AHostAcceptsOnlyAnAuthOfItsOwnVersion)
{
    startHost();
    for (std::uint8_t version : {0, 2, 1}) {
        RawPeer raw(host.transport.getPort());
        auto step = [&] { pumpAll(); raw.pump(); };
        ASSERT_TRUE(pumpUntil(step, [&] { return !raw.control.empty(); }));
        // Adding the version keeps the ids apart, so the refusals cannot come from a repeated id.
        raw.authAs(0x5eed000000000100ull + version, {}, version);
        if (version == 1) {
            ASSERT_TRUE(pumpUntil(step, [&] { return raw.control.size() == 2; }));
            EXPECT_EQ(raw.control[1], std::vector<std::uint8_t>{3});
            continue;
        }
        ASSERT_TRUE(pumpUntil(step, [&] { return raw.disconnected; })) << int(version);
        EXPECT_EQ(raw.reason, Transport::REASON_VERSION) << int(version);
        // Zero is right here because the accepted version stands last in the list; put earlier,
        // its peer would still be counted.
        EXPECT_EQ(host.transport.getConnectionCount(), 0u) << int(version);
    }
}

TEST_F(Net, PeerMayNotClaimATakenOrReservedId)
{
    startHost();
    Endpoint& honest = connected();
    // The host's own id, the value that stands for no id, and the id of a client already
    // connected. Peers are addressed by id, so letting one of these in would make messages to it
    // ambiguous.
    const std::uint64_t taken[] = {host.transport.getMyId().g, NetworkId::UNASSIGNED_VALUE,
                                   honest.transport.getMyId().g};
    for (std::uint64_t id : taken) {
        RawPeer raw(host.transport.getPort());
        auto step = [&] { pumpAll(); raw.pump(); };
        ASSERT_TRUE(pumpUntil(step, [&] { return !raw.control.empty(); }));
        // The greeting's full length: type, version, 8 bytes of id and 16 of nonce.
        EXPECT_EQ(raw.control[0].size(), 26u);
        EXPECT_EQ(raw.control[0][0], 1);
        raw.authAs(id);
        ASSERT_TRUE(pumpUntil(step, [&] { return raw.disconnected; })) << std::hex << id;
        EXPECT_EQ(raw.reason, Transport::REASON_ID_IN_USE);
    }
    // Just the honest client is left, and its arrival is the single one announced.
    EXPECT_EQ(host.transport.getConnectionCount(), 1u);
    EXPECT_EQ(host.count(ID_NEW_INCOMING_CONNECTION), 1u);
}

TEST_F(Net, UnauthenticatedPeerIsIgnoredAndGarbageRefused)
{
    startHost("secret");
    Endpoint& member = connected("secret");
    RawPeer raw(host.transport.getPort());
    auto step = [&] { pumpAll(); raw.pump(); };
    ASSERT_TRUE(pumpUntil(step, [&] { return !raw.control.empty(); }));
    // Data before the handshake is dropped, and broadcasts skip the peer.
    raw.sendRaw(1, {0, 150, 1, 2});
    auto bytes = message(170);
    host.transport.send(bytes.data(), bytes.size(), MEDIUM_PRIORITY, RELIABLE, 0, NetworkId::unassigned(), true);
    // The member's copy shows that the broadcast did go out; the short wait after it leaves time
    // for anything unwanted to arrive.
    ASSERT_TRUE(pumpUntil(step, [&] { return member.count(170) == 1; }));
    pumpUntil(step, [] { return false; }, 100);
    EXPECT_EQ(host.count(150), 0u);
    EXPECT_EQ(raw.control.size(), 1u);
    // A control message of the wrong shape ends the attempt.
    raw.sendRaw(0, {2, 1, 0});
    ASSERT_TRUE(pumpUntil(step, [&] { return raw.disconnected; }));
    // The message opens like an auth but stops after 3 bytes of 42, so it is refused for its shape
    // and not for a wrong password.
    EXPECT_EQ(raw.reason, Transport::REASON_PROTOCOL);
    EXPECT_EQ(host.transport.getConnectionCount(), 1u);
}

TEST_F(Net, GoodbyeReachesTheHostAndTheClient)
{
    startHost();
    Endpoint& a = connected();
    Endpoint& b = connected();
    ASSERT_TRUE(until([&] { return host.count(ID_NEW_INCOMING_CONNECTION) == 2; }));
    a.transport.shutdown(100);
    // This wait still pumps the client that has just shut down, so pumping a stopped transport has
    // to be harmless.
    ASSERT_TRUE(until([&] { return host.count(ID_DISCONNECTION_NOTIFICATION) == 1; }));
    host.transport.shutdown(100);
    ASSERT_TRUE(until([&] { return b.count(ID_DISCONNECTION_NOTIFICATION) == 1; }));
    // The host has shut down by now, so its id is taken from the notice the client got when it was
    // accepted.
    EXPECT_EQ(b.first(ID_DISCONNECTION_NOTIFICATION)->sender, b.first(ID_CONNECTION_REQUEST_ACCEPTED)->sender);
}

TEST(TransportStartup, FailuresAreReportedAndLogged)
{
    Transport first;
    ASSERT_TRUE(first.startup(4, 0));
    LogCapture log;
    Transport second;
    // The first transport holds this port, so binding to it again fails. The second must then be
    // inactive, and its connect below is refused.
    EXPECT_FALSE(second.startup(4, first.getPort()));
    EXPECT_FALSE(second.isActive());
    EXPECT_EQ(log.find("Could not start the network transport").size(), 1u);
    EXPECT_FALSE(second.connect("127.0.0.1", first.getPort(), ""));
    // A transport that is already running refuses to be started again.
    EXPECT_FALSE(first.startup(4, 0));

    Transport client;
    ASSERT_TRUE(client.startup(1, 0));
    EXPECT_FALSE(client.connect("127.0.0.1", 0, ""));
    EXPECT_FALSE(client.connect("127.0.0.1", 9, std::string(Transport::MAXIMUM_PASSWORD_LENGTH + 1, 'x')));
    // Stands for three refused calls: connecting on a transport that never started, connecting to
    // port 0, and a password one character over the limit.
    EXPECT_EQ(log.find("Could not connect").size(), 3u);
}

namespace {

// Builds an auth of the right length, 2 + 8 + 32 = 42 bytes, for the length tests to use as it is,
// cut or stretch. The proof part is mere fill.
std::vector<std::uint8_t> authOf(std::uint64_t id)
{
    std::vector<std::uint8_t> auth{2, 1};
    for (int shift = 56; shift >= 0; shift -= 8) {
        auth.push_back(static_cast<std::uint8_t>(id >> shift));
    }
    auth.resize(2 + 8 + 32, 0);
    return auth;
}

struct LengthCase {
    int extra;  // bytes beside the form's own length
    bool taken;
};
// The exact length comes last because it leaves an accepted peer behind, while the two before it
// must leave none.
const LengthCase LENGTHS[] = {{-1, false}, {1, false}, {0, true}};

}  // namespace

// A control message is taken only at its form's exact length: a byte more or less ends
// the attempt, so no peer's bytes are read past the form or left unread after it.
TEST_F(Net, AnAuthIsTakenOnlyAtItsExactLength)
{
    startHost();
    for (const LengthCase& c : LENGTHS) {
        RawPeer raw(host.transport.getPort());
        auto step = [&] { pumpAll(); raw.pump(); };
        ASSERT_TRUE(pumpUntil(step, [&] { return !raw.control.empty(); }));
        std::vector<std::uint8_t> auth = authOf(0x5eed000000000300ull + static_cast<std::uint64_t>(c.extra + 1));
        // The sum is done in int so that -1 can take a byte away: the three cases send 41, 43 and
        // 42 bytes.
        auth.resize(static_cast<std::size_t>(static_cast<int>(auth.size()) + c.extra), 0);
        raw.sendRaw(0, auth);
        if (c.taken) {
            ASSERT_TRUE(pumpUntil(step, [&] { return raw.control.size() == 2; }));
            EXPECT_EQ(raw.control[1], std::vector<std::uint8_t>{3});
            EXPECT_FALSE(raw.disconnected);
        } else {
            ASSERT_TRUE(pumpUntil(step, [&] { return raw.disconnected; })) << c.extra;
            EXPECT_EQ(raw.reason, Transport::REASON_PROTOCOL) << c.extra;
            // The greeting is still the only control message, so no acceptance slipped out before
            // the refusal.
            EXPECT_EQ(raw.control.size(), 1u) << c.extra;
        }
    }
    EXPECT_EQ(host.transport.getConnectionCount(), 1u);
}

TEST_F(Net, AReceiptIsTakenOnlyAtItsExactLength)
{
    startHost();
    for (const LengthCase& c : LENGTHS) {
        RawPeer raw(host.transport.getPort());
        auto step = [&] { pumpAll(); raw.pump(); };
        ASSERT_TRUE(pumpUntil(step, [&] { return !raw.control.empty(); }));
        // Earlier rounds left their notices in the host's list, so arrivals are measured against
        // this count and not against zero. The receipts below are handled the same way.
        const std::size_t arrivals = host.count(ID_NEW_INCOMING_CONNECTION);
        // The auth is correct in each round; here it is the receipt whose length varies.
        raw.sendRaw(0, authOf(0x5eed000000000400ull + static_cast<std::uint64_t>(c.extra + 1)));
        ASSERT_TRUE(pumpUntil(step, [&] { return host.count(ID_NEW_INCOMING_CONNECTION) == arrivals + 1; }));
        NetworkId rawId;
        // Runs to the end of the list and so keeps the sender of the newest arrival, which is this
        // round's peer.
        for (const auto& got : host.got) {
            if (got.id() == ID_NEW_INCOMING_CONNECTION) {
                rawId = got.sender;
            }
        }
        const std::uint32_t number = send(host, rawId, message(150), RELIABLE_WITH_ACK_RECEIPT, 1);
        ASSERT_TRUE(pumpUntil(step, [&] { return !raw.data.empty(); }));
        // The header byte, the receipt number, the message.
        ASSERT_GE(raw.data[0].size(), 6u);
        std::vector<std::uint8_t> receipt{4};
        // Copies the number from bytes 1 to 4 of the data packet just as it came, so its byte
        // order does not matter here. With the type byte that makes 5, and the cases send 4, 6 and
        // 5 bytes.
        receipt.insert(receipt.end(), raw.data[0].begin() + 1, raw.data[0].begin() + 5);
        receipt.resize(static_cast<std::size_t>(5 + c.extra), 0);
        const std::size_t acked = host.count(ID_SND_RECEIPT_ACKED);
        raw.sendRaw(0, receipt);
        if (c.taken) {
            ASSERT_TRUE(pumpUntil(step, [&] { return host.count(ID_SND_RECEIPT_ACKED) == acked + 1; }));
            // The wait ended on the pump that added this notice, so it is the last entry in the
            // list.
            EXPECT_EQ(receiptOf(host.got.back()), number);
            EXPECT_FALSE(raw.disconnected);
        } else {
            ASSERT_TRUE(pumpUntil(step, [&] { return raw.disconnected; })) << c.extra;
            EXPECT_EQ(raw.reason, Transport::REASON_PROTOCOL) << c.extra;
            EXPECT_EQ(host.count(ID_SND_RECEIPT_ACKED), acked) << c.extra;
        }
    }
}

// A host that greets with the client's own id, or with none, would leave two peers
// sharing one id: the client refuses it and answers only another id.
TEST_F(Net, AClientRefusesAGreetingWithItsOwnId)
{
    enum Greeting { OWN, UNASSIGNED, OTHER };
    for (Greeting greeting : {OWN, UNASSIGNED, OTHER}) {
        Endpoint client;
        ASSERT_TRUE(client.transport.startup(1, 0));
        // The client has to be started before the greeting is built, because the greeting is made
        // from its id.
        const std::uint64_t own = client.transport.getMyId().g;
        // The third id differs from the client's own in its lowest bit alone, so a check that
        // compared just part of the id would wrongly refuse it.
        const std::uint64_t id = greeting == OWN ? own : greeting == UNASSIGNED ? NetworkId::UNASSIGNED_VALUE : own ^ 1;
        std::vector<std::uint8_t> hello{1, 1};
        for (int shift = 56; shift >= 0; shift -= 8) {
            hello.push_back(static_cast<std::uint8_t>(id >> shift));
        }
        hello.resize(26, 0x42);
        RawHost raw(hello);
        ASSERT_TRUE(client.transport.connect("127.0.0.1", raw.port, ""));
        auto step = [&] { client.pump(); raw.pump(); };
        if (greeting == OTHER) {
            ASSERT_TRUE(pumpUntil(step, [&] { return !raw.control.empty(); }));
            EXPECT_EQ(raw.control[0][0], 2);
            continue;
        }
        ASSERT_TRUE(pumpUntil(step, [&] { return raw.disconnected; })) << greeting;
        EXPECT_EQ(raw.reason, Transport::REASON_ID_IN_USE) << greeting;
        // The client hung up without answering, so no auth was sent under the clashing id.
        EXPECT_TRUE(raw.control.empty()) << greeting;
    }
}

// A peer that connects and never answers the greeting holds its slot for the handshake's
// time and not a moment longer.
TEST_F(Net, ASilentPeerIsRefusedWhenTheHandshakeTimeRunsOut)
{
    RestoreFilterAndClock restore;
    std::uint64_t fake = 5000;
    Transport::setClock([&fake] { return fake; });
    startHost();
    RawPeer raw(host.transport.getPort());
    auto step = [&] { pumpAll(); raw.pump(); };
    ASSERT_TRUE(pumpUntil(step, [&] { return !raw.control.empty(); }));
    // The clock has not moved since the peer connected, so this is exactly the allowed time, and
    // the peer must still be there. A receipt, by contrast, is already lost when its timeout is
    // reached.
    fake += Transport::HANDSHAKE_TIMEOUT_MS;
    EXPECT_FALSE(pumpUntil(step, [&] { return raw.disconnected; }, 200));
    // One millisecond past the limit is enough to have the peer refused.
    fake += 1;
    ASSERT_TRUE(pumpUntil(step, [&] { return raw.disconnected; }));
    EXPECT_EQ(raw.reason, Transport::REASON_PROTOCOL);
    EXPECT_EQ(host.transport.getConnectionCount(), 0u);
}
