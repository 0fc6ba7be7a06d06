// The particle system's messages as a client receives them, over the in-process link and
// over UDP on 127.0.0.1, and what a client makes of them, bad ones included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <SFML/Graphics/Image.hpp>

#include "support/Links.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vd/core/Role.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/ParticleEmitter.h"
#include "vd/render/ParticleSystem.h"
#include "vd/render/RenderSystem.h"
#include "vd/render/Texture.h"

namespace fs = boost::filesystem;
using namespace vd;
using vd::test::InProcessLink;
using vd::test::Link;
using vd::test::Peer;
using vd::test::UdpLink;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Byte-exact expectations, written field by field as the message table gives them.
struct Expect {
    // Grows at the end only, so the order of the chained calls is the order of the fields on the
    // wire.
    Bytes bytes;
    Expect& u8(std::uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    // Integers go high byte first: 2500 is 0x09C4 and is appended as 0x09, then 0xC4. u32 builds
    // on this with the upper half first.
    Expect& u16(std::uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
    Expect& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    // Floats are copied as they lie in memory, with no byte swap, unlike the integers. On a
    // little-endian machine 10.5f (0x41280000) becomes 00 00 28 41.
    Expect& f32(float v)
    {
        std::uint8_t raw[4];
        std::memcpy(raw, &v, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
        return *this;
    }
    Expect& color(sf::Color c) { return u8(c.r).u8(c.g).u8(c.b).u8(c.a); }
};

// Copies the contents out, so the result stays valid after the stream is gone and can be compared
// as a plain vector.
Bytes bytesOf(const DataStream& stream)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(stream.data());
    return Bytes(data, data + stream.size());
}

// While it lives the process plays the given role.
class PlayedRole {
public:
    // The initialiser saves the old role before the body overwrites it, and the destructor puts it
    // back. Nested scopes therefore unwind correctly, also when a failed ASSERT returns early.
    explicit PlayedRole(bool host) : m_host(role::isHost()) { role::setHost(host); }
    ~PlayedRole() { role::setHost(m_host); }

private:
    bool m_host;
};

// Each field gets its own recognisable values so that swapped fields show up in the bytes.
// sampleForm spells out the same values by hand: a change here needs the same change there.
boost::shared_ptr<ParticleEmitter> sampleEmitter()
{
    auto e = boost::make_shared<ParticleEmitter>(7, 3200, Vector(10.5f, -4.f), 5000, 40);
    e->amount = 3;
    e->particleLife = Range<std::int32_t>(100, 200);
    e->particlePosition = Range<Vector>(Vector(-1, -2), Vector(3, 4));
    e->rotationStart = Range<float>(0, 90);
    e->rotationChange = Range<float>(10, 20);
    e->scaleStart = Range<Vector>(Vector(1, 1), Vector(2, 2));
    e->scaleChange = Range<Vector>(Vector(0, 0), Vector(0.5f, 0.5f));
    e->colorStart = Range<sf::Color>(sf::Color(255, 0, 0), sf::Color(255, 128, 0));
    e->colorEnd = Range<sf::Color>(sf::Color(0, 0, 255, 0), sf::Color(0, 0, 255, 128));
    e->velocityStart = Range<Vector>(Vector(0, -1), Vector(0, -2));
    e->velocityChange = Range<Vector>(Vector(0.5f, 0), Vector(1, 0));
    // Two rectangles without a texture. They stay in the emitter, so a later setTexture on a
    // sample adds to these two.
    e->setTexture(nullptr, {PixelRect(0, 0, 8, 8), PixelRect(8, 0, 8, 8)});
    return e;
}

// The emitter stream form of sampleEmitter with the given id.
Expect sampleForm(std::uint16_t id)
{
    Expect e;
    // After the two-byte id come the constructor arguments, but not in their order: 5000 is
    // written before the position, and 40 follows only after the rectangles.
    e.u16(id).u32(7).u32(3200).u32(5000).f32(10.5f).f32(-4.f);
    e.u32(0);  // no texture: an empty path
    // One count byte, then four 32-bit integers per rectangle: (0, 0, 8, 8) and (8, 0, 8, 8).
    e.u8(2).u32(0).u32(0).u32(8).u32(8).u32(8).u32(0).u32(8).u32(8);
    // The last constructor argument, then the amount, then the attached entity, where 0 means
    // none.
    e.u32(40).u32(3).u32(0);
    e.u32(100).u32(200);
    // A range of vectors is written as the whole lower end and then the whole upper end: x, y, x,
    // y.
    e.f32(-1).f32(-2).f32(3).f32(4);
    e.f32(0).f32(90).f32(10).f32(20);
    e.f32(1).f32(1).f32(2).f32(2);
    e.f32(0).f32(0).f32(0.5f).f32(0.5f);
    // Four colours of four bytes each: both ends of colorStart, then both ends of colorEnd, alpha
    // last in each.
    e.color(sf::Color(255, 0, 0)).color(sf::Color(255, 128, 0));
    e.color(sf::Color(0, 0, 255, 0)).color(sf::Color(0, 0, 255, 128));
    e.f32(0).f32(-1).f32(0).f32(-2);
    e.f32(0.5f).f32(0).f32(1).f32(0);
    return e;
}

// Compares pointers, not contents: two emitters built with equal values count as different.
bool holds(const RenderSystem& render, const boost::shared_ptr<Renderable>& renderable)
{
    for (const auto& held : render.getRenderables()) {
        if (held == renderable) {
            return true;
        }
    }
    return false;
}

// A pure client's particle system, fed what a peer received.
struct ClientSide {
    // Members are built in the order they are declared, and system takes network and render in its
    // initialiser, so both have to stay above it.
    std::shared_ptr<NetworkManager> network = std::make_shared<NetworkManager>();
    boost::shared_ptr<RenderSystem> render = boost::make_shared<RenderSystem>(false);
    ParticleSystem system{network, render};
    std::shared_ptr<Client> client = std::make_shared<Client>("", 0, "", true);

    // A null server next to a client is what makes this a pure client, the one case in which the
    // reset registers the message handler. Without this call deliver would reach no particle
    // handler.
    ClientSide() { system.handleNetworkReset(nullptr, client); }

    // Handles one raw message the way the connection would: the first byte picks the handler and
    // the stream goes on with the operation byte behind it. The bytes must not be empty, as the id
    // is read unconditionally.
    void deliver(const Bytes& bytes)
    {
        // Host and client share one process here, so the role is switched for this call only. It
        // is back to the former one when deliver returns, and the host's next add or remove sends
        // again.
        PlayedRole role(false);
        DataStream stream;
        stream.append(bytes.data(), bytes.size());
        const std::uint8_t id = stream.readUint8();
        client->handlePacket(NetworkId(), id, stream);
    }
    void deliver(const Expect& expect) { deliver(expect.bytes); }

    bool renders(const boost::shared_ptr<Renderable>& renderable) const { return holds(*render, renderable); }
};

class ParticleMessagesTest : public testing::Test {
protected:
    // The link is a local of the test body, so it is already destroyed when the network is reset
    // here.
    void TearDown() override { network->reset(); }

    // Host side and the client fed with what the peer got, message by message.
    void run(Link& link)
    {
        Peer& peer = link.connect("watcher");
        auto hostRender = boost::make_shared<RenderSystem>(false);
        ParticleSystem host(network, hostRender);
        ClientSide client;
        // Gives a copy of the nth particle message, counted from 1, skipping empty packets and
        // other ids. If it does not arrive, the failure is recorded and an empty vector comes
        // back, so later comparisons fail instead of reading foreign bytes.
        auto nth = [&](std::size_t n) {
            EXPECT_TRUE(link.waitFor(peer, PARTICLE_SYSTEM, n));
            std::size_t seen = 0;
            for (const Bytes& bytes : peer.got) {
                // The counter stands last in the condition, so it goes up only for a particle
                // message.
                if (!bytes.empty() && bytes[0] == PARTICLE_SYSTEM && ++seen == n) {
                    return bytes;
                }
            }
            return Bytes();
        };

        auto sample = sampleEmitter();
        host.add(sample);
        EXPECT_EQ(sample->emitterId, 0);
        Expect add;
        // Message id, operation and emitter kind take one byte each, then the priority takes four.
        // With priority 0 the particle system itself draws the emitter.
        add.u8(PARTICLE_SYSTEM).u8(PARTICLE_ADD).u8(EMITTER_PLAIN).u32(0);
        const Bytes form = sampleForm(0).bytes;
        add.bytes.insert(add.bytes.end(), form.begin(), form.end());
        const Bytes got = nth(1);
        EXPECT_EQ(got, add.bytes);
        client.deliver(got);
        ASSERT_EQ(client.system.getEntries().size(), 1u);
        // A reference into the client's list, so it is read only up to the next delivery, which
        // adds an entry.
        const auto& copy = client.system.getEntries()[0];
        EXPECT_TRUE(copy.drawnBySystem);
        EXPECT_EQ(copy.emitter->emitterId, 0);
        EXPECT_EQ(copy.emitter->getRealmUid(), 7u);
        EXPECT_FALSE(copy.emitter->getTexture());
        EXPECT_EQ(copy.emitter->getCoords().size(), 2u);
        EXPECT_EQ(copy.emitter->lastEmission, 0u);
        // Writing the received emitter once more has to give the host's bytes again: a field lost
        // or changed on reading would show here even if no getter above covers it.
        DataStream again;
        copy.emitter->write(again);
        EXPECT_EQ(bytesOf(again), sampleForm(0).bytes);

        // Any other priority has the render system draw the emitter on both sides.
        auto high = sampleEmitter();
        host.add(high, 2500);
        EXPECT_EQ(high->emitterId, 1);
        EXPECT_EQ(high->priority, 2500u);
        const Bytes second = nth(2);
        // Guards the iterators in the next check, which reach up to offset 7.
        ASSERT_GT(second.size(), 7u);
        // The priority starts behind the three leading bytes, at offsets 3 to 6: 2500 is
        // 0x000009C4.
        EXPECT_EQ(Bytes(second.begin() + 3, second.begin() + 7), Bytes({0, 0, 0x09, 0xC4}));
        client.deliver(second);
        ASSERT_EQ(client.system.getEntries().size(), 2u);
        // Held by value: this pointer keeps the emitter alive after the client drops it, so that
        // the end of the run can still ask whether the render system holds it.
        const auto highCopy = client.system.getEntries()[1].emitter;
        EXPECT_FALSE(client.system.getEntries()[1].drawnBySystem);
        EXPECT_TRUE(client.renders(highCopy));
        EXPECT_EQ(highCopy->priority, 2500u);

        host.remove(sample);
        EXPECT_EQ(nth(3), Expect().u8(PARTICLE_SYSTEM).u8(PARTICLE_REMOVE).u16(0).bytes);
        client.deliver(nth(3));
        ASSERT_EQ(client.system.getEntries().size(), 1u);
        EXPECT_EQ(client.system.getEntries()[0].emitter, highCopy);

        // An emitter the host does not hold is named all the same.
        auto stranger = sampleEmitter();
        // Neither side has an emitter 77. The host still sends the removal, and the client leaves
        // its one remaining entry alone.
        stranger->emitterId = 77;
        host.remove(stranger);
        EXPECT_EQ(nth(4), Expect().u8(PARTICLE_SYSTEM).u8(PARTICLE_REMOVE).u16(77).bytes);
        client.deliver(nth(4));
        EXPECT_EQ(client.system.getEntries().size(), 1u);

        // Clearing also takes the emitter with its own priority out of both render systems. The
        // message is just the id and the operation.
        host.clear();
        EXPECT_FALSE(holds(*hostRender, high));
        EXPECT_EQ(nth(5), Expect().u8(PARTICLE_SYSTEM).u8(PARTICLE_CLEAR).bytes);
        client.deliver(nth(5));
        EXPECT_TRUE(client.system.getEntries().empty());
        EXPECT_FALSE(client.renders(highCopy));
    }

    std::shared_ptr<NetworkManager> network = std::make_shared<NetworkManager>();
};

TEST_F(ParticleMessagesTest, AddRemoveAndClearInProcess)
{
    InProcessLink link(*network);
    run(link);
}

TEST_F(ParticleMessagesTest, AddRemoveAndClearOverUdp)
{
    UdpLink link(*network);
    run(link);
}

TEST_F(ParticleMessagesTest, HostRefusesMoreRectanglesThanTheCountByteHolds)
{
    InProcessLink link(*network);
    Peer& peer = link.connect("watcher");
    ParticleSystem host(network, boost::make_shared<RenderSystem>(false));
    auto e = sampleEmitter();
    // setTexture adds to the two rectangles of the sample: 2 + 253 = 255, the largest count that
    // fits in one byte.
    e->setTexture(nullptr, std::vector<PixelRect>(253, PixelRect(0, 0, 1, 1)));
    ASSERT_EQ(e->getCoords().size(), 255u);
    host.add(e);
    EXPECT_EQ(peer.count(PARTICLE_SYSTEM), 1u);

    auto big = sampleEmitter();
    // One more makes 2 + 254 = 256, which a byte would turn into 0.
    big->setTexture(nullptr, std::vector<PixelRect>(254, PixelRect(0, 0, 1, 1)));
    test::LogCapture log;
    // The refusal has to come before anything is stored or sent: the list still has one entry and
    // the peer one message.
    EXPECT_THROW(host.add(big), BasicException);
    EXPECT_EQ(host.getEntries().size(), 1u);
    EXPECT_EQ(peer.count(PARTICLE_SYSTEM), 1u);
    EXPECT_EQ(log.find("texture rectangles").size(), 1u);

    // Nothing is sent from a client, so nothing is refused there.
    PlayedRole client(false);
    host.add(big);
    EXPECT_EQ(host.getEntries().size(), 2u);
}

TEST(ParticleIdsTest, IdsWrapBefore65534AndSkipThoseInUse)
{
    PlayedRole host(true);
    ParticleSystem system(std::make_shared<NetworkManager>(), boost::make_shared<RenderSystem>(false));
    // Every add takes the next id even though the one before is free again, so a number of rounds
    // moves the counter on by just that many.
    auto cycle = [&](int times) {
        for (int i = 0; i < times; ++i) {
            auto e = boost::make_shared<ParticleEmitter>();
            system.add(e);
            system.remove(e);
        }
    };
    // Uses up the ids 0 to 65532, which leaves 65533 as the last one before the wrap.
    cycle(65533);
    auto last = boost::make_shared<ParticleEmitter>();
    system.add(last);
    EXPECT_EQ(last->emitterId, 65533);
    auto wrapped = boost::make_shared<ParticleEmitter>();
    system.add(wrapped);
    EXPECT_EQ(wrapped->emitterId, 0);

    // Round again with 65533 and 0 still live: both are passed over.
    cycle(65532);
    auto next = boost::make_shared<ParticleEmitter>();
    system.add(next);
    EXPECT_EQ(next->emitterId, 1);
}

TEST(ParticleSystemTest, UpdatesRetiresAndDrawsThroughTheRenderSystem)
{
    PlayedRole client(false);
    auto render = boost::make_shared<RenderSystem>(false);
    ParticleSystem system(std::make_shared<NetworkManager>(), render);
    auto once = boost::make_shared<ParticleEmitter>(0, 0, Vector(), 100, 0);
    once->amount = 1;
    // Both ends are equal, so the particle lives exactly 50. Updates of 0 and 30 leave the emitter
    // listed; the next 30 makes 60 and it is retired, although the 100 given to its constructor
    // has not passed.
    once->particleLife = Range<std::int32_t>(50, 50);
    system.add(once, 2500);
    EXPECT_TRUE(holds(*render, once));
    system.update(0);
    EXPECT_EQ(system.getCount(), 1u);
    system.update(30);
    EXPECT_EQ(system.getEntries().size(), 1u);
    // Finished by itself: out of the list and of the render system, with no message.
    system.update(30);
    EXPECT_TRUE(system.getEntries().empty());
    EXPECT_FALSE(holds(*render, once));
}

TEST(ParticleSystemTest, AnEmitterAddedTwiceRunsTwiceAndLeavesOneEntryAtATime)
{
    PlayedRole client(false);
    ParticleSystem system(std::make_shared<NetworkManager>(), boost::make_shared<RenderSystem>(false));
    auto e = boost::make_shared<ParticleEmitter>(0, 0, Vector(), 1000, 10);
    e->amount = 1;
    e->particleLife = Range<std::int32_t>(1000, 1000);
    system.add(e);
    system.add(e);
    // Both entries point to the same emitter, so one update advances it twice, and each pass emits
    // its amount of 1. The remove that follows takes away only one of the entries.
    system.update(10);
    EXPECT_EQ(e->getCount(), 2u);
    system.remove(e);
    EXPECT_EQ(system.getEntries().size(), 1u);
}

TEST(ParticleSystemTest, ResetRegistersOnlyOnAPureClientAndOncePerConnection)
{
    ParticleSystem system(std::make_shared<NetworkManager>(), boost::make_shared<RenderSystem>(false));
    auto server = std::make_shared<Server>(0, "", true);
    auto passthrough = std::make_shared<Client>("", 0, "", true);
    // With a server present the process is the host, and its own client must not apply particle
    // messages. Both pointers null, as after a disconnect, has to be accepted as well.
    system.handleNetworkReset(server, passthrough);
    EXPECT_FALSE(passthrough->hasHandler(PARTICLE_SYSTEM));
    system.handleNetworkReset(nullptr, nullptr);

    // The constructor has already done one reset with this client, so the two below make three. A
    // handler registered each time would turn the single add into three entries.
    ClientSide side;
    // A script hooking the reset as well: still one emitter per add.
    side.system.handleNetworkReset(nullptr, side.client);
    side.system.handleNetworkReset(nullptr, side.client);
    Expect add;
    add.u8(PARTICLE_SYSTEM).u8(PARTICLE_ADD).u8(EMITTER_PLAIN).u32(0);
    const Bytes form = sampleForm(4).bytes;
    add.bytes.insert(add.bytes.end(), form.begin(), form.end());
    side.deliver(add);
    EXPECT_EQ(side.system.getEntries().size(), 1u);
}

// A small valid add message with the same layout as sampleForm. The path is a 32-bit length
// followed by its characters without a terminator, and each rectangle adds 16 bytes.
Expect addForm(const std::string& path, std::uint8_t rectangles = 0, std::uint32_t attached = 0)
{
    Expect e;
    e.u8(PARTICLE_SYSTEM).u8(PARTICLE_ADD).u8(EMITTER_PLAIN).u32(0);
    e.u16(3).u32(0).u32(0).u32(1000).f32(0).f32(0);
    e.u32(static_cast<std::uint32_t>(path.size()));
    e.bytes.insert(e.bytes.end(), path.begin(), path.end());
    e.u8(rectangles);
    for (std::uint8_t i = 0; i < rectangles; ++i) {
        e.u32(0).u32(0).u32(4).u32(4);
    }
    e.u32(10).u32(1).u32(attached);
    e.u32(100).u32(100);
    // Position, rotation start and change, scale start and change.
    for (int i = 0; i < 16; ++i) {
        // Sixteen floats: four for the position, two each for rotation start and change, four each
        // for scale start and change.
        e.f32(0);
    }
    for (int i = 0; i < 16; ++i) {
        // Four colours of four bytes, all opaque white.
        e.u8(255);
    }
    for (int i = 0; i < 8; ++i) {
        // Velocity start and change, four floats each.
        e.f32(0);
    }
    return e;
}

TEST(ParticleClientTest, BadAddFormsAddNothing)
{
    test::LogCapture log;
    ClientSide side;
    const Bytes whole = addForm("", 1).bytes;
    side.deliver(whole);
    ASSERT_EQ(side.system.getEntries().size(), 1u);
    // One byte short anywhere leaves the emitter out.
    side.deliver(Bytes(whole.begin(), whole.end() - 1));
    // Eight bytes end in the middle of the emitter id, which starts at offset 7.
    side.deliver(Bytes(whole.begin(), whole.begin() + 8));
    // A count that promises more rectangles than the message holds.
    Bytes lying = whole;
    // The sum is the offset of the rectangle count: header 3, priority 4, id 2, three integers,
    // position 8, path length 4, together 33. It holds only because the path is empty. A count of
    // 200 would need 3200 bytes of rectangles.
    lying[3 + 4 + 2 + 4 + 4 + 4 + 8 + 4] = 200;
    side.deliver(lying);
    EXPECT_EQ(side.system.getEntries().size(), 1u);
    // One record for each of the two shortened messages and one for the wrong count.
    EXPECT_EQ(log.find("ends early").size(), 3u);

    // A physics emitter cannot be made here; unknown operations pass.
    Bytes physics = whole;
    // Offset 2 is the emitter kind, behind the message id and the operation.
    physics[2] = EMITTER_PHYSICS;
    side.deliver(physics);
    side.deliver(Expect().u8(PARTICLE_SYSTEM).u8(9).bytes);
    side.deliver(Expect().u8(PARTICLE_SYSTEM).u8(PARTICLE_REMOVE).u16(999).bytes);
    // A removal that lacks its id must be survived too, without touching the entry that is there.
    side.deliver(Expect().u8(PARTICLE_SYSTEM).u8(PARTICLE_REMOVE).bytes);
    EXPECT_EQ(side.system.getEntries().size(), 1u);
}

TEST(ParticleClientTest, TexturesComeOnlyFromFilesUnderMods)
{
    // The relative paths below are meant for this folder, so it is set up before the first
    // directory is created.
    test::TempFolder folder;
    fs::create_directories("mods/fx");
    sf::Image image;
    image.create(4, 2, sf::Color::White);
    ASSERT_TRUE(image.saveToFile("mods/fx/spark.png"));
    ASSERT_TRUE(image.saveToFile("outside.png"));
    test::LogCapture log;
    ClientSide side;
    side.deliver(addForm("mods/fx/spark.png"));
    // In turn a path that climbs out of mods, an absolute one, a relative one outside mods, and a
    // file missing inside it. outside.png really exists, so the first three are not turned down
    // for want of a file.
    for (const std::string& path : {std::string("mods/../outside.png"), (fs::current_path() / "outside.png").string(),
                                    std::string("outside.png"), std::string("mods/fx/missing.png")}) {
        side.deliver(addForm(path));
    }
    const auto& entries = side.system.getEntries();
    // A refused texture costs only the texture: all five emitters are added.
    ASSERT_EQ(entries.size(), 5u);
    ASSERT_TRUE(entries[0].emitter->getTexture());
    EXPECT_EQ(entries[0].emitter->getTexture()->getSize(), PixelVector(4, 2));
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_FALSE(entries[i].emitter->getTexture()) << i;
    }
    EXPECT_EQ(log.find("Refused a particle texture").size(), 4u);
}

TEST(ParticleClientTest, AnUnknownAttachedEntityLeavesTheEmitterUnattached)
{
    ClientSide side;
    // No entity has the id 123456. The emitter is added all the same, with a null attachment.
    side.deliver(addForm("", 0, 123456));
    ASSERT_EQ(side.system.getEntries().size(), 1u);
    EXPECT_FALSE(side.system.getEntries()[0].emitter->getAttachedEntity());
}

}  // namespace
