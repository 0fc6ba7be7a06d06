/*
 * Checks components, the generic system that files and updates them, the table of built-in kinds
 * and the global text offsets and random seed. The first fixture sets the global step counter to 7
 * before each test and back to 0 afterwards, and the step a component saves under follows from it.
 * The second registers two factories with a fresh system, so a test can create components by key
 * and read back what was recorded. Script-backed components are made in Python and watched through
 * a weak reference.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <boost/function/function_base.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/Components.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/core/BasicSystem.h"
#include "vd/core/ComponentKinds.h"
#include "vd/core/EngineGlobals.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"

namespace bp = boost::python;
using vd::test::ValueComponent;

namespace {

// The step counter is shared by the whole process, so TearDown must put it back to 0 or later
// tests would start at step 7. Host rights are not part of the fixture: a test that needs them
// holds a HostRole for its own scope.
class DirtyTest : public testing::Test {
protected:
    void SetUp() override { vd::test::StepCounter::set(7); }
    void TearDown() override { vd::test::StepCounter::set(0); }

    boost::shared_ptr<vd::Entity> entity = boost::make_shared<vd::Entity>("tree", 300, nullptr);
    boost::shared_ptr<ValueComponent> component = boost::make_shared<ValueComponent>("bark", 40);
};

// The entity learns of a change by the component's number, 40, while the component keeps its own
// flag. Cleaning the entity clears both.
TEST_F(DirtyTest, HostMarksOncePerChangeAfterSavingThePreviousStep)
{
    vd::test::HostRole host;
    entity->add(component);
    EXPECT_TRUE(component->isDirty());
    entity->clean();
    EXPECT_FALSE(component->isDirty());
    EXPECT_EQ(component->saves, std::vector<std::uint32_t>{7});
    EXPECT_TRUE(entity->getDirty().empty());

    // Two calls in a row leave one save, because the second finds the flag already set. The save
    // carries the step before the current one, 7 - 1 = 6, and is appended to the 7 that was there.
    component->dirty();
    component->dirty();
    EXPECT_TRUE(component->isDirty());
    EXPECT_EQ(component->saves, (std::vector<std::uint32_t>{7, 6}));
    EXPECT_EQ(entity->getDirty(), vd::Entity::DirtySet{40});
}

TEST_F(DirtyTest, ClientChangesNothing)
{
    entity->add(component);
    entity->clean();
    component->saves.clear();
    // This guards the test itself: if an earlier test left the process as host, the expectations
    // below would fail for the wrong reason.
    ASSERT_FALSE(vd::NetworkManager::isHost());
    component->dirty();
    EXPECT_FALSE(component->isDirty());
    EXPECT_TRUE(component->saves.empty());
    EXPECT_TRUE(entity->getDirty().empty());
}

// The previous step is computed in unsigned 32-bit arithmetic, so at step 0 it wraps: 0 - 1
// becomes 4294967295.
TEST_F(DirtyTest, StepZeroSavesTheLastStepNumberAndAGoneEntityIsNotTold)
{
    vd::test::HostRole host;
    vd::test::StepCounter::set(0);
    entity->add(component);
    component->clean();
    // The fixture holds the entity, so dropping its pointer destroys it while the component lives
    // on. The component does not own its parent, and marking it dirty must cope with finding none.
    entity.reset();
    component->saves.clear();
    component->dirty();
    EXPECT_TRUE(component->isDirty());
    EXPECT_EQ(component->saves, std::vector<std::uint32_t>{4294967295u});
    EXPECT_EQ(component->getParent(), nullptr);
}

// Unlike dirty(), fullDirty() only sets the flag. It keeps no earlier state and does not enter the
// component in the entity's dirty set, even on the host.
TEST_F(DirtyTest, FullDirtySavesNothingAndTellsNobody)
{
    vd::test::HostRole host;
    entity->add(component);
    entity->clean();
    component->saves.clear();
    component->fullDirty();
    EXPECT_TRUE(component->isDirty());
    EXPECT_TRUE(component->saves.empty());
    EXPECT_TRUE(entity->getDirty().empty());
}

TEST(Component, ScriptComponentsKeepTheirScriptObjectWithoutACycle)
{
    auto entity = boost::make_shared<vd::Entity>("tree", 300, nullptr);
    bp::dict ns = vd::test::runScript("import weakref\n"
                                      "class Leaf(vardo.component.Component):\n"
                                      "    TYPE, CID, VERSION = 'leaf', 1001, 1\n"
                                      "leaf = Leaf()\n"
                                      "alive = weakref.ref(leaf)\n");
    // Handing over the shared pointer lets the script call add() on this very entity, so the
    // component it stores is the Leaf made by the script.
    ns["entity"] = bp::object(entity);
    bp::exec("entity.add(leaf)", ns, ns);
    boost::shared_ptr<vd::Component> held = entity->get("leaf");
    entity->remove("leaf");
    // From here the references go one by one: the entity's went with remove(), the script's goes
    // when its name is rebound to None, and then held. Only self is left to keep the Python object
    // alive.
    boost::shared_ptr<vd::Component> self = held->shared_from_this();
    ns["leaf"] = bp::object();
    held.reset();
    // The engine's pointer keeps the script object, and hands back that very object.
    EXPECT_TRUE(bp::extract<bool>(bp::object(self) == ns["alive"]())());
    EXPECT_EQ(self->getType(), "leaf");
    // With the last engine pointer gone the weak reference must turn up dead. If the component and
    // its script object owned each other, it would still be alive here.
    self.reset();
    EXPECT_TRUE(ns["alive"]().is_none());
}

// The third constructor argument is the version, and unpack() takes no version from its caller, so
// the 3 recorded below has to come from the component.
TEST(Component, UnpackReadsWithTheKindsOwnVersion)
{
    ValueComponent component("bark", 40, 3);
    vd::DataStream stream;
    stream.writeInt32(12);
    component.unpack(stream);
    EXPECT_EQ(component.value, 12);
    EXPECT_EQ(component.versions, std::vector<std::uint16_t>{3});
}

class BasicSystemTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* key : {"trigger", "bag"}) {
            // The key is captured by value because the loop variable changes. It points to a
            // string literal, so it stays valid for as long as the factory does. The factory adds
            // the component to the entity itself and returns the same one for the system to
            // record.
            system.registerComponent(key, [key](boost::shared_ptr<vd::Entity> entity, const std::string&, bp::object) {
                auto component = boost::make_shared<ValueComponent>(key, std::string(key) == "bag" ? 8 : 7);
                entity->add(component);
                return boost::shared_ptr<vd::Component>(component);
            });
        }
    }

    // The result is a reference, so an entity without an entry gets a static empty list instead of
    // a temporary. A lookup with find() also adds no entry, which would disturb what the tests
    // check.
    const vd::BasicSystem::ComponentList& recorded(const boost::shared_ptr<vd::Entity>& entity)
    {
        static const vd::BasicSystem::ComponentList none;
        auto found = system.getComponents().find(entity);
        return found == system.getComponents().end() ? none : found->second;
    }

    vd::BasicSystem system;
    boost::shared_ptr<vd::Entity> entity = boost::make_shared<vd::Entity>("tree", 300, nullptr);
    // Number 0 sets this entity apart: create() still gives it the component but does not record
    // it for updates, whereas number 300 is recorded.
    boost::shared_ptr<vd::Entity> prototype = boost::make_shared<vd::Entity>("tree", 0, nullptr);
};

TEST_F(BasicSystemTest, CreateRecordsComponentsOfLiveEntitiesOnly)
{
    system.create(entity, "trigger", bp::object());
    system.create(prototype, "trigger", bp::object());
    EXPECT_EQ(recorded(entity).size(), 1u);
    EXPECT_TRUE(prototype->has("trigger"));
    EXPECT_TRUE(recorded(prototype).empty());

    system.clear();
    EXPECT_TRUE(recorded(entity).empty());
    system.create(entity, "bag", bp::object());
    EXPECT_EQ(recorded(entity).size(), 1u);
}

TEST_F(BasicSystemTest, AddAppendsEveryServedKindInKeyOrderEachTime)
{
    system.create(prototype, "trigger", bp::object());
    system.create(prototype, "bag", bp::object());
    // add() does record an entity numbered 0, and it does not look for what is already there, so
    // the second call doubles the list. The components come by key, bag before trigger, although
    // trigger was created first.
    system.add(prototype);
    system.add(prototype);
    std::vector<std::string> keys;
    for (const auto& component : recorded(prototype)) {
        keys.push_back(component->getType());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"bag", "trigger", "bag", "trigger"}));
}

TEST_F(BasicSystemTest, AComponentRemovingItselfDuringUpdateLeavesThePassIntact)
{
    system.create(entity, "trigger", bp::object());
    system.create(entity, "bag", bp::object());
    auto trigger = boost::static_pointer_cast<ValueComponent>(entity->get("trigger"));
    auto bag = boost::static_pointer_cast<ValueComponent>(entity->get("bag"));
    // The callback changes the list the system is walking. The bag comes after the trigger, so it
    // would be skipped, or reached through a stale position, if the pass ran over the live list.
    trigger->onUpdate = [&] { system.removeComponent(entity, trigger); };
    system.update(16);
    EXPECT_EQ(bag->updates.size(), 1u);
    system.update(16);
    EXPECT_EQ(trigger->updates.size(), 1u);
    EXPECT_EQ(bag->updates.size(), 2u);

    // Removing a whole entry mid-pass, or what is not recorded, is harmless.
    auto other = boost::make_shared<vd::Entity>("rock", 301, nullptr);
    system.create(other, "bag", bp::object());
    // Here whole entries vanish during the pass, including the one being updated. The two removals
    // after the pass then name things that are already gone.
    bag->onUpdate = [&] { system.remove(other); system.remove(entity); };
    system.update(16);
    system.removeComponent(entity, bag);
    system.remove(entity);
    EXPECT_TRUE(recorded(entity).empty());
    EXPECT_TRUE(recorded(other).empty());
}

// An unknown key leads to an empty boost::function, and calling one throws bad_function_call. The
// failed attempt must not make the key look registered, nor leave an entry for the entity.
TEST_F(BasicSystemTest, AnUnregisteredKeyRaisesTheEmptyFactoryErrorAndStaysEmpty)
{
    EXPECT_THROW(system.create(entity, "combat", bp::object()), boost::bad_function_call);
    EXPECT_FALSE(system.hasFactory("combat"));
    EXPECT_TRUE(recorded(entity).empty());
}

TEST(ComponentKinds, TheBuiltInTableAndTheRegistry)
{
    const auto& kinds = vd::builtinComponentKinds();
    std::set<std::string> keys;
    std::uint16_t previous = 0;
    for (const vd::ComponentKind& kind : kinds) {
        // Strictly rising numbers from 1 to 33 without 24 leave room for 32 kinds, and the 32
        // distinct keys counted below use up that room. So no number but 24 is free, and none is
        // used twice.
        EXPECT_GT(kind.cid, previous);
        EXPECT_NE(kind.cid, 24);
        EXPECT_LE(kind.cid, 33);
        previous = kind.cid;
        keys.insert(kind.key);
    }
    EXPECT_EQ(keys.size(), 32u);
    int generic = 0;
    for (const vd::ComponentKind& kind : kinds) {
        generic += std::string(kind.system) == "basic";
    }
    EXPECT_EQ(generic, 14);
    EXPECT_EQ(vd::builtinSystemNames().front().keys.size(), 14u);

    vd::EntityManager entities(nullptr, nullptr);
    bp::object component = bp::import("vardo.component");
    // The second round shows that reset() forgets the names and the script numbers: the first
    // request gets FIRST_SCRIPT_CID again and the next one 1002, rather than counting on from the
    // round before.
    for (int registration = 0; registration < 2; ++registration) {
        entities.reset();
        vd::registerBuiltinComponentTypes(entities, component);
        EXPECT_EQ(entities.getComponentType(33), "reserves");
        EXPECT_EQ(entities.getComponentId("tile"), 28);
        EXPECT_THROW(entities.getComponentType(24), std::out_of_range);
        EXPECT_TRUE(entities.getDefinition(std::uint16_t{2}) == component.attr("Event"));
        EXPECT_EQ(entities.requestCid("bloom", bp::object()), vd::FIRST_SCRIPT_CID);
        EXPECT_EQ(entities.requestCid("wilt", bp::object()), 1002);
    }
}

TEST(EngineGlobals, TextOffsetsWalkTheNeighboursAndReturn)
{
    namespace g = vd::globals;
    // The offsets are steps from the previous position, not from the origin, so they are summed.
    // After (-1, -1), a step of (1, 0) lands on (0, -1). The walk ends at (-1, 0), so the return
    // step has to be (1, 0).
    std::pair<int, int> at{0, 0};
    std::vector<std::pair<int, int>> visited;
    for (auto [dx, dy] : g::TEXT_OUTLINE_OFFSETS) {
        at = {at.first + dx, at.second + dy};
        visited.push_back(at);
    }
    EXPECT_EQ(visited, (std::vector<std::pair<int, int>>{
                           {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}}));
    at = {at.first + g::TEXT_OUTLINE_RETURN.first, at.second + g::TEXT_OUTLINE_RETURN.second};
    EXPECT_EQ(at, std::make_pair(0, 0));

    at = {0, 0};
    visited.clear();
    for (auto [dx, dy] : g::TEXT_SHADOW_OFFSETS) {
        at = {at.first + dx, at.second + dy};
        visited.push_back(at);
    }
    EXPECT_EQ(visited, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {0, 1}}));
    // The shadow walk stops at (0, 1), which makes its return step (0, -1).
    at = {at.first + g::TEXT_SHADOW_RETURN.first, at.second + g::TEXT_SHADOW_RETURN.second};
    EXPECT_EQ(at, std::make_pair(0, 0));
}

TEST(EngineGlobals, TileGeneratorsStartFromTheDefaultSeed)
{
    // Each copy has its own state, so both draw the same first number and neither draw advances
    // the template. That is why the template still equals a newly seeded generator afterwards.
    boost::random::mt19937 first = vd::globals::TILE_GENERATOR_TEMPLATE;
    boost::random::mt19937 second = vd::globals::TILE_GENERATOR_TEMPLATE;
    EXPECT_EQ(first(), second());
    EXPECT_EQ(vd::globals::TILE_GENERATOR_TEMPLATE, boost::random::mt19937(5489u));
}

}  // namespace
