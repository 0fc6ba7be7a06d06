/*
 * Checks how an entity keeps its components and turns them into bytes and back. An entity built by
 * tree() is written in the save form, the full network form or the change form, the bytes are
 * compared with hand-made hex, and another entity reads them. ValueComponent records the value and
 * the versions it was given, so a test sees what reached it. The later tests cover lookup by key
 * and type id, destruction and its listeners, and positions inside a looping realm.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/Components.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "util/KeyError.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/core/GameManager.h"
#include "vd/world/Realm.h"

namespace bp = boost::python;
using vd::Entity;
using vd::test::ValueComponent;

namespace {

std::string bytesOf(const vd::DataStream& stream) { return std::string(stream.data(), stream.size()); }

std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    // The loop variable is unsigned so that a byte from 0x80 up does not turn negative and index
    // before the table. The byte 0x2a gives digits[2] and digits[10], so "2a".
    for (unsigned char c : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Appends by size and not up to a terminator, so zero bytes inside the string reach the stream.
vd::DataStream streamOf(const std::string& bytes)
{
    vd::DataStream stream;
    stream.append(bytes.data(), bytes.size());
    return stream;
}

// "tree" (id 300) with bark (type id 40, version 2, value 0x01020304) and leaf (41, 1, 5).
boost::shared_ptr<Entity> tree(std::int32_t bark = 0x01020304, std::int32_t leaf = 5, std::uint16_t barkVersion = 2)
{
    auto entity = boost::make_shared<Entity>("tree", 300, nullptr);
    entity->add(boost::make_shared<ValueComponent>("bark", 40, barkVersion, bark));
    entity->add(boost::make_shared<ValueComponent>("leaf", 41, 1, leaf));
    return entity;
}

// The cast is unchecked: the key must name a ValueComponent or a class derived from it. A missing
// key throws KeyError from get.
ValueComponent& part(const boost::shared_ptr<Entity>& entity, const std::string& key)
{
    return static_cast<ValueComponent&>(*entity->get(key));
}

// Name length and name, one byte for the component count, then a partition for each component: its
// length, the key with its own length, the version in two bytes and the value, all big-endian. The
// length 0x0e is 14 = 4 + 4 for the key, 2 for the version and 4 for the value; its own four bytes
// are not counted.
const char* SAVE_FORM = "00 00 00 04 74 72 65 65 02 "
                        "00 00 00 0e 00 00 00 04 62 61 72 6b 00 02 01 02 03 04 "
                        "00 00 00 0e 00 00 00 04 6c 65 61 66 00 01 00 00 00 05";
// The network form has no name, key or version: after the count each partition holds its length,
// the type id in two bytes and the value. 6 = 2 + 4, and 00 28 is type id 40.
const char* FULL_FORM = "02 00 00 00 06 00 28 01 02 03 04 00 00 00 06 00 29 00 00 00 05";
const char* CHANGE_FORM = "01 00 00 00 06 00 29 00 00 00 05";

TEST(EntityForms, RoundTripsMatchTheHandMadeBytes)
{
    auto source = tree();
    vd::DataStream saved;
    vd::DataStream full;
    vd::DataStream change;
    source->write(saved);
    source->pack(full);
    source->packComponents(vd::Entity::DirtySet{41}, change);
    EXPECT_EQ(hex(bytesOf(saved)), SAVE_FORM);
    EXPECT_EQ(hex(bytesOf(full)), FULL_FORM);
    EXPECT_EQ(hex(bytesOf(change)), CHANGE_FORM);

    // The save form hands the stored version to a kind that is at version 3 now.
    auto target = tree(0, 0, 3);
    target->setName("sapling");
    target->read(saved);
    EXPECT_EQ(target->getName(), "tree");
    EXPECT_EQ(part(target, "bark").value, 0x01020304);
    EXPECT_EQ(part(target, "bark").versions, std::vector<std::uint16_t>{2});
    EXPECT_EQ(part(target, "leaf").value, 5);
    EXPECT_TRUE(saved.good());

    auto replica = tree(0, 0, 3);
    replica->unpack(full);
    EXPECT_EQ(part(replica, "bark").value, 0x01020304);
    // The network form carries no version, so unpack hands over the component's current one, 3,
    // where the save form gave the stored 2.
    EXPECT_EQ(part(replica, "bark").versions, std::vector<std::uint16_t>{3});
    // Set back to 0 so that the 5 below can only come from the change form, not from the full
    // unpack before it.
    part(replica, "leaf").value = 0;
    replica->unpack(change);
    EXPECT_EQ(part(replica, "leaf").value, 5);
    EXPECT_TRUE(full.good() && change.good());
}

TEST(EntityForms, EmptyEntitiesAndEmptySets)
{
    auto entity = boost::make_shared<Entity>("ash", 0, nullptr);
    vd::DataStream saved;
    vd::DataStream full;
    vd::DataStream change;
    entity->write(saved);
    entity->pack(full);
    tree()->packComponents(vd::Entity::DirtySet(), change);
    EXPECT_EQ(hex(bytesOf(saved)), "00 00 00 03 61 73 68 00");
    EXPECT_EQ(hex(bytesOf(full)), "00");
    EXPECT_EQ(hex(bytesOf(change)), "00");
}

TEST(EntityForms, FullPackMarksEveryComponentWithoutTouchingTheDirtySet)
{
    auto entity = tree();
    // add puts type ids in the dirty set, so it has to be emptied first; otherwise the last check
    // could not tell whether pack had filled it.
    entity->clean();
    vd::DataStream full;
    entity->pack(full);
    EXPECT_TRUE(part(entity, "bark").isDirty());
    EXPECT_TRUE(part(entity, "leaf").isDirty());
    EXPECT_TRUE(entity->getDirty().empty());
}

// Reads only two of the four bytes it wrote.
class ShortReader : public ValueComponent {
public:
    using ValueComponent::ValueComponent;
    // Takes 0x0102 of the bytes 01 02 03 04 and leaves 03 04 behind. The entity must go on at the
    // partition's end, or the next component would start in the middle of this value.
    void read(vd::DataStream& stream, std::uint16_t) override { value = stream.readInt16(); }
};

TEST(EntityForms, SaveFormReaderStepsOverWhatItCannotRead)
{
    // Written with an extra kind "knot" that the reader lacks, between bark and leaf.
    auto source = tree();
    source->add(boost::make_shared<ValueComponent>("knot", 42, 1, 9));
    vd::DataStream saved;
    source->write(saved);

    auto target = boost::make_shared<Entity>("tree", 300, nullptr);
    target->add(boost::make_shared<ShortReader>("bark", 40));
    target->add(boost::make_shared<ValueComponent>("leaf", 41));
    vd::test::LogCapture log;
    target->read(saved);
    EXPECT_EQ(part(target, "leaf").value, 5);
    auto warnings = log.find("Failed to read component (bark) for <Entity(id=300, contentId=0, name='tree')>");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log4cplus::WARN_LOG_LEVEL);
    // A key the reader lacks is skipped without a log line, while an unknown type id in the
    // network form is logged as an error.
    EXPECT_TRUE(log.find("knot").empty());

    // An exhausted stream: empty partitions are stepped over, nothing is read.
    vd::DataStream empty = streamOf(std::string("\x00\x00\x00\x00\x03", 5));
    target->read(empty);
    EXPECT_FALSE(empty.good());
    EXPECT_EQ(part(target, "leaf").value, 5);
}

TEST(EntityForms, NetworkReaderRefusesKindsTheEntityLacks)
{
    // A peer names type id 42, which this entity does not have, before leaf.
    vd::DataStream stream = streamOf(std::string("\x02"
                                                 "\x00\x00\x00\x06\x00\x2a\x00\x00\x00\x07"
                                                 "\x00\x00\x00\x06\x00\x29\x00\x00\x00\x05",
                                                 21));
    auto entity = tree(0, 0);
    vd::test::LogCapture log;
    entity->unpack(stream);
    EXPECT_EQ(part(entity, "leaf").value, 5);
    auto errors = log.find("Failed to read component (42) for tree (300)");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, log4cplus::ERROR_LOG_LEVEL);

    // A short read is stepped over by its length.
    auto shortBark = boost::make_shared<Entity>("tree", 300, nullptr);
    shortBark->add(boost::make_shared<ShortReader>("bark", 40));
    shortBark->add(boost::make_shared<ValueComponent>("leaf", 41));
    vd::DataStream full;
    tree()->pack(full);
    log.clear();
    shortBark->unpack(full);
    EXPECT_EQ(log.find("Failed to read component (40) for tree (300)").size(), 1u);
    EXPECT_EQ(part(shortBark, "leaf").value, 5);
}

TEST(EntityForms, ChangeFormLeavesOutKindsTheEntityLacks)
{
    auto entity = tree();
    vd::DataStream change;
    vd::test::LogCapture log;
    entity->packComponents(vd::Entity::DirtySet{41, 77}, change);
    // Two ids are asked for but the count byte is 01: it counts the components written, not the
    // size of the set, so a reader does not expect a partition that never comes.
    EXPECT_EQ(hex(bytesOf(change)), CHANGE_FORM);
    EXPECT_EQ(log.find("Cannot pack component (77)").size(), 1u);
}

TEST(Entity, ComponentsByKeyAndTypeIdStayInStep)
{
    auto entity = boost::make_shared<Entity>("tree", 300, nullptr);
    auto first = boost::make_shared<ValueComponent>("bark", 40);
    auto second = boost::make_shared<ValueComponent>("bark", 40);
    entity->add(first);
    entity->add(second);
    EXPECT_EQ(entity->get("bark"), second);
    EXPECT_EQ(entity->get(std::uint16_t{40}), second);
    EXPECT_EQ(entity->getDirty(), vd::Entity::DirtySet{40});
    EXPECT_EQ(second->getParent(), entity);

    // Another key under the same type id displaces the first under both names.
    entity->add(boost::make_shared<ValueComponent>("rind", 40));
    EXPECT_FALSE(entity->has("bark"));
    // "bark" has to leave the key map when "rind" takes type id 40; if it stayed, the maps would
    // differ in size and the old component would be reachable by key only.
    EXPECT_EQ(entity->getComponents().size(), entity->getComponentsById().size());

    entity->remove("rind");
    EXPECT_FALSE(entity->has(std::uint16_t{40}));
    EXPECT_TRUE(entity->getDirty().empty());
    EXPECT_THROW(entity->get("rind"), vd::util::KeyError);
    entity->remove("rind");

    entity->add(first);
    entity->clean();
    EXPECT_TRUE(entity->getDirty().empty());
    EXPECT_FALSE(first->isDirty());
}

TEST(Entity, RemovingADefinitionIgnoresLetterCase)
{
    bp::dict ns = vd::test::runScript("class Def:\n"
                                      "    def __init__(self, key): self.key = key\n"
                                      "    def getType(self): return self.key\n");
    auto entity = boost::make_shared<Entity>("tree", 300, nullptr);
    entity->add(boost::make_shared<ValueComponent>("Render", 5));
    for (const char* key : {"render", "moss", "RENDER"}) {
        entity->addDefinition(ns["Def"](key));
    }
    entity->removeDefinition("Render");
    EXPECT_FALSE(entity->has("Render"));
    ASSERT_EQ(bp::len(entity->getDefinitions()), 1);
    EXPECT_EQ(std::string(bp::extract<std::string>(entity->getDefinitions()[0].attr("key"))), "moss");
}

// The forms store the component count in one byte, so 255 is the most they can tell; 256 would
// wrap to 0. The limit is on the number of components, not on type ids, which have two bytes.
TEST(Entity, TheTwoHundredFiftySixthComponentIsRefused)
{
    auto entity = boost::make_shared<Entity>("hoard", 300, nullptr);
    for (std::uint16_t cid = 1; cid <= 255; ++cid) {
        entity->add(boost::make_shared<ValueComponent>("kind" + std::to_string(cid), cid));
    }
    vd::test::LogCapture log;
    entity->add(boost::make_shared<ValueComponent>("one too many", 1001));
    EXPECT_FALSE(entity->has("one too many"));
    EXPECT_EQ(log.find("at most 255 components").size(), 1u);
    // Replacing a kind it has is still allowed.
    entity->add(boost::make_shared<ValueComponent>("kind7", 7, 1, 70));
    EXPECT_EQ(part(entity, "kind7").value, 70);

    vd::DataStream saved;
    entity->write(saved);
    auto copy = boost::make_shared<Entity>("", 300, nullptr);
    copy->add(boost::make_shared<ValueComponent>("kind7", 7));
    copy->read(saved);
    EXPECT_EQ(part(copy, "kind7").value, 70);
}

TEST(Entity, DestroyTellsEveryListenerOnceNewestFirst)
{
    auto entity = boost::make_shared<Entity>("tree", 300, nullptr);
    // The context pointer brings state into lambdas that capture nothing, so a Listener must stay
    // at its address while connected. Declared after the entity, the listeners and their handles
    // go before it.
    struct Listener {
        std::vector<std::string>* calls;
        Entity::DestroyListeners::Handle handle;
    };
    std::vector<std::string> calls;
    Listener first{&calls, {}};
    Listener second{&calls, {}};
    first.handle = entity->getDestroyListeners().add(
        [](void* context, const boost::shared_ptr<Entity>& who, bool unload) {
            static_cast<Listener*>(context)->calls->push_back("first " + std::to_string(who->getId()) +
                                                              (unload ? " unload" : ""));
        },
        &first);
    second.handle = entity->getDestroyListeners().add(
        [](void* context, const boost::shared_ptr<Entity>&, bool) {
            auto* listener = static_cast<Listener*>(context);
            listener->calls->push_back("second");
            // Releases its own handle from inside the call. The walk over the listeners must
            // survive that and still reach the first one.
            listener->handle.release();
        },
        &second);
    bp::dict ns = vd::test::runScript("calls = []\ndef told(entity, unload): calls.append((entity.id, unload))\n");
    entity->getOnDestroyed().listen(ns["told"]);

    entity->destroy(true);
    // The second destroy reaches no listener: they hear only the first call, with its unload value
    // of true.
    entity->destroy(false);
    EXPECT_TRUE(entity->isDestroyed());
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "first 300 unload"}));
    EXPECT_FALSE(second.handle.connected());
    EXPECT_TRUE(first.handle.connected());
    EXPECT_EQ(bp::len(ns["calls"]), 1);
    EXPECT_TRUE(bp::extract<bool>(ns["calls"][0] == bp::make_tuple(300, true))());
}

TEST(Entity, ReleaseDestroysComponentsInKeyOrder)
{
    std::vector<std::string> destroyed;
    {
        auto entity = boost::make_shared<Entity>("tree", 300, nullptr);
        std::uint16_t cid = 41;
        // Added as leaf 41, bark 42 and root 43, so the expected order bark, leaf, root fits
        // neither the order of adding nor the type ids.
        for (const char* key : {"leaf", "bark", "root"}) {
            auto component = boost::make_shared<ValueComponent>(key, cid++);
            component->onDestroy = [&destroyed, key] { destroyed.push_back(key); };
            entity->add(component);
        }
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"bark", "leaf", "root"}));
}

TEST(Entity, SetsAndComparisonsGoByIdWhatEverTheObject)
{
    vd::EntitySet set;
    set.add(boost::make_shared<Entity>("a", 300, nullptr));
    set.add(boost::make_shared<Entity>("b", 300, nullptr));
    set.add(boost::make_shared<Entity>("c", 301, nullptr));
    // The second entity with id 300 counts as a duplicate, though it is another object with
    // another name.
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.has(boost::make_shared<Entity>("d", 301, nullptr)));
    set.remove(boost::make_shared<Entity>("e", 300, nullptr));
    EXPECT_EQ(set.size(), 1u);
}

TEST(Entity, PositionGoesThroughTheRenderComponent)
{
    auto entity = boost::make_shared<Entity>("tree", 300, nullptr);
    entity->setPosition(vd::Vector(5.0f, 6.0f));
    // Without a render component there is nowhere to keep a position: the value set is dropped and
    // the origin comes back.
    EXPECT_EQ(entity->getPosition(), vd::Vector(0.0f, 0.0f));
    EXPECT_EQ(entity->getComponent<vd::PhysicsComponent>(), nullptr);

    auto render = boost::make_shared<vd::RenderComponent>();
    entity->addRender(render);
    EXPECT_EQ(entity->getRender(), render);
    entity->setPosition(vd::Vector(-250.0f, 10.0f));
    EXPECT_EQ(entity->getPosition(), vd::Vector(-250.0f, 10.0f));

    auto realm = boost::make_shared<vd::Realm>(vd::GameManager::get(), 1, "Home", vd::RealmSize(vd::PixelVector(100, 50)));
    entity->setRealm(realm);
    EXPECT_EQ(entity->loopWidth(), 100u);
    entity->setPosition(vd::Vector(-30.0f, 10.0f));
    // In a realm 100 wide, x wraps into the loop: -30 + 100 = 70. Without a realm, -250 stayed as
    // it was.
    EXPECT_EQ(entity->getPosition(), vd::Vector(70.0f, 10.0f));
    EXPECT_EQ(render->getPreviousPosition(), vd::Vector(-250.0f, 10.0f));

    auto physics = boost::make_shared<vd::PhysicsComponent>();
    entity->add(physics);
    EXPECT_EQ(entity->getComponent<vd::PhysicsComponent>(), physics);
    entity->setInitialPosition(vd::Vector(150.0f, 4.0f));
    EXPECT_EQ(entity->getPosition(), vd::Vector(50.0f, 4.0f));
    // The physics component keeps the position as given, 150, while the entity reports 150 - 100 =
    // 50.
    EXPECT_EQ(physics->getPreviousPosition(), vd::Vector(150.0f, 4.0f));

    realm.reset();
    // The entity does not keep its realm alive: once the realm is released here it counts as
    // having none, and the loop width falls back to 0.
    EXPECT_FALSE(entity->hasRealm());
    EXPECT_EQ(entity->loopWidth(), 0u);
}

}  // namespace
