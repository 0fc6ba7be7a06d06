/*
 * Runs trigger components frame by frame against a small Python trap content and checks which
 * script functions were called, and in what order. The script notes each call in its state
 * dictionary, which the tests also use to steer it: they set a flag, run a frame and then read the
 * calls. An entity must be built before the state is touched, since building it is what runs the
 * script.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "entity/ModsTree.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/core/BasicSystem.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/TriggerComponent.h"

namespace bp = boost::python;

namespace {

using vd::test::LogCapture;
using vd::test::ModsTree;

// A trap content: its trigger fires while state['fire'] is set, its check expires it once
// state['expire'] is set; every call is noted in state['calls'].
const char* const TRAP =
    "import vardo\n"
    "from vardo.component import Trigger\n"
    "state = {'fire': False, 'expire': False, 'calls': [], 'boom': False}\n"
    "def trig(d):\n"
    "    d['calls'].append('trigger')\n"
    "    if d['boom']:\n"
    "        raise ValueError('broken spring')\n"
    "    return d['fire']\n"
    "def spring(d):\n"
    "    d['calls'].append('spring')\n"
    "def expired(d):\n"
    "    d['calls'].append('expired')\n"
    "    return d['expire']\n"
    "trap = Trigger(trig, [spring], CHECK, state)\n"
    "class _Trap:\n"
    "    name = 'trap'\n"
    "    components = [trap]\n"
    "    _onCreate = None\n"
    "    _onDestroy = None\n"
    "vardo.game.entity.associate(_Trap())\n";

// Game and entity managers are obtained through GameManager::get, so entities and components are
// cleared both before and after each test to keep one test's triggers out of the next one's
// frames.
class TriggerTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_game = vd::GameManager::get();
        m_entities = m_game->getEntityManager();
        m_entities->reset();
        m_game->registerCoreSubsystems();
        // Makes the type name "trigger" known, so that building an entity from the script's
        // definitions can find the factory.
        m_game->registerComponent("trigger", &vd::createTriggerComponent);
    }

    void TearDown() override
    {
        m_entities->reset();
        m_game->getBasicSystem()->clear();
    }

    // An entity of the trap content; check is the script text of its checkExpired.
    boost::shared_ptr<vd::Entity> trap(std::uint32_t id, const std::string& check = "expired")
    {
        // The content is made on the first call and reused, so entities of one test share it.
        // check therefore counts only on that first call.
        if (!m_content) {
            std::string text = TRAP;
            // Replaces the five letters of the placeholder: with "None" the script line becomes
            // Trigger(trig, [spring], None, state).
            text.replace(text.find("CHECK"), 5, check);
            m_tree.write("mods/traps/things/trap.ce", text);
            m_content = boost::make_shared<vd::Content>(5, "traps", "mods/traps/things/trap.ce");
        }
        return m_entities->buildEntity(id, m_content, bp::list());
    }

    // Looked up afresh on each use, as the name exists in the main namespace only after the trap
    // script has run.
    bp::object state() { return vd::test::mainNamespace()["state"]; }

    // Returns the noted calls joined by commas and empties the list, so each reading covers just
    // the frames since the previous one. The list is cleared in place because the script appends
    // to that same object.
    std::string calls()
    {
        bp::object list = state()["calls"];
        std::string text = bp::extract<std::string>(bp::str(",").attr("join")(list));
        list.attr("clear")();
        return text;
    }

    void frame() { m_game->getBasicSystem()->update(16); }

    ModsTree m_tree;
    boost::shared_ptr<vd::GameManager> m_game;
    boost::shared_ptr<vd::EntityManager> m_entities;
    boost::shared_ptr<vd::Content> m_content;
};

// Follows one trigger through its life. Each frame calls the trigger function, then the actions if
// it returned true, then the expiry check in either case.
TEST_F(TriggerTest, FiresItsActionsAndRemovesItselfWhenExpired)
{
    auto entity = trap(300);
    ASSERT_TRUE(entity->has("trigger"));
    EXPECT_EQ(entity->get("trigger")->getCid(), 7);

    frame();
    EXPECT_EQ(calls(), "trigger,expired");  // not fired, still checked

    state()["fire"] = true;
    frame();
    EXPECT_EQ(calls(), "trigger,spring,expired");

    // An action added by an action runs in the same frame.
    bp::exec("def more(d):\n"
             "    d['calls'].append('more')\n"
             "def grow(d):\n"
             "    d['calls'].append('grow')\n"
             "    trap.actions.append(more)\n"
             "trap.actions.append(grow)\n",
             vd::test::mainNamespace(), vd::test::mainNamespace());
    frame();
    EXPECT_EQ(calls(), "trigger,spring,grow,more,expired");

    // Turned off so that the last frame shows expiry alone, and shows that a trigger needn't fire
    // in order to expire.
    state()["fire"] = false;
    state()["expire"] = true;
    frame();
    EXPECT_EQ(calls(), "trigger,expired");
    // Removal must reach the lookup by name, the lookup by component id 7 and the list of the
    // basic system. An entry left in the last would still be called on the next frame.
    EXPECT_FALSE(entity->has("trigger"));
    EXPECT_FALSE(entity->has(std::uint16_t(7)));
    frame();
    EXPECT_EQ(calls(), "");
    EXPECT_TRUE(m_game->getBasicSystem()->getComponents().get(entity).empty());
}

// With None there is nothing to ask about expiry, so each frame adds just "trigger" and the
// component is never removed.
TEST_F(TriggerTest, WithoutCheckItStaysForEver)
{
    auto entity = trap(300, "None");
    for (int i = 0; i < 3; ++i) {
        frame();
    }
    EXPECT_EQ(calls(), "trigger,trigger,trigger");
    EXPECT_TRUE(entity->has("trigger"));
}

// The stone gets its trigger straight from the basic system instead of through a content. Both
// triggers use the same definition and state, so one flag expires both and their calls land in one
// list.
TEST_F(TriggerTest, OnAnEntityAScriptMadeTheExpiredTriggerIsCalledNoMore)
{
    trap(300);  // the trap's script, for its definition and state
    bp::exec("import vardo\n"
             "stone = vardo.Entity('stone', 400, None)\n"
             "vardo.game.getSubsystem('basic').create(stone, 'trigger', trap)\n",
             vd::test::mainNamespace(), vd::test::mainNamespace());
    state()["expire"] = true;
    // The first frame calls and removes both. The second must add nothing, or the list would be
    // longer than two pairs.
    frame();
    frame();
    // The trap's and the stone's, each checked once.
    EXPECT_EQ(calls(), "trigger,expired,trigger,expired");
}

// trig notes its call before raising, so each failing frame leaves "trigger" and skips both the
// actions and the check. The error is logged once per frame, and the component works normally
// again once the flag is cleared.
TEST_F(TriggerTest, ScriptErrorIsLoggedAndTheTriggerStays)
{
    auto entity = trap(300);
    state()["boom"] = true;
    LogCapture log;
    frame();
    frame();
    const auto records = log.find("Failed to update trigger: ");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, 30000);
    EXPECT_NE(records[0].message.find("broken spring"), std::string::npos);
    EXPECT_EQ(calls(), "trigger,trigger");

    state()["boom"] = false;
    state()["fire"] = true;
    frame();
    EXPECT_EQ(calls(), "trigger,spring,expired");
    EXPECT_TRUE(entity->has("trigger"));
}

// Each entity has its own component object, but data refers to one Python dictionary. Comparing
// ptr() tests identity, where equal contents would not be enough, so a change made through one
// trap is seen by the other.
TEST_F(TriggerTest, EntitiesOfOneContentShareTheDataObject)
{
    auto first = trap(300);
    auto second = trap(301);
    auto a = boost::static_pointer_cast<vd::TriggerComponent>(first->get("trigger"));
    auto b = boost::static_pointer_cast<vd::TriggerComponent>(second->get("trigger"));
    EXPECT_EQ(a->data.ptr(), b->data.ptr());
    EXPECT_EQ(a->data.ptr(), state().ptr());
    EXPECT_NE(a, b);
}

// Fake answers getType with 'trigger', which leads to the trigger factory, but it isn't a Trigger.
// The factory has to look at the object itself, and the refusal is logged while the entity stays
// without the component.
TEST_F(TriggerTest, FactoryRefusesAnotherDefinition)
{
    auto entity = boost::make_shared<vd::Entity>("plain", 302, boost::shared_ptr<vd::Content>());
    bp::list definitions;
    definitions.append(vd::test::runScript("class Fake:\n"
                                           "    def getType(self):\n"
                                           "        return 'trigger'\n"
                                           "fake = Fake()\n")["fake"]);
    LogCapture log;
    m_entities->createComponents(entity, definitions);
    EXPECT_FALSE(entity->has("trigger"));
    EXPECT_EQ(log.find("Failed to create component").size(), 1u);
}

}  // namespace
