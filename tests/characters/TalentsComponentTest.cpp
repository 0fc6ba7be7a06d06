/*
 * Checks a component that holds an entity's talents and their skills, from its saved and
 * replicated forms to the script hooks of the skills. Most tests start from the same two talents,
 * and expected bytes are put together by small helpers. In the saved form a talent's size goes
 * ahead of its data, so a reader can step over one it does not know; in the replicated form an
 * unknown talent ends the component's part. The later tests reach skills from outside, through
 * tool items that refer to them by name and through hooks that record their calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/Components.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/characters/Player.h"
#include "vd/characters/TalentsComponent.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/Item.h"

namespace bp = boost::python;

namespace {

using vd::DataStream;
using vd::SkillDefinition;
using vd::SkillType;
using vd::Talent;
using vd::TalentDefinition;
using vd::TalentsComponent;
using vd::TalentsDefinition;

bp::list listOf(std::initializer_list<int> values)
{
    bp::list list;
    for (int value : values) {
        list.append(value);
    }
    return list;
}

// Talents "mining" (levels 100, 200, 300; skills "dig" and "smelt") and "combat" (one level).
TalentsDefinition twoTalents()
{
    TalentDefinition mining("mining", "", listOf({100, 200, 300}));
    mining.skills.emplace_back("dig", SkillType::Active, "", listOf({2, 3}));
    mining.skills.emplace_back("smelt", SkillType::Passive, "", listOf({1}));
    TalentsDefinition definition;
    definition.talents.push_back(mining);
    definition.talents.emplace_back("combat", "", listOf({50}));
    return definition;
}

std::string bytesOf(const DataStream& stream) { return std::string(stream.data(), stream.size()); }

std::string be32(std::uint32_t value)
{
    DataStream stream;
    stream.writeUint32(value);
    return bytesOf(stream);
}

std::string text(const std::string& value) { return be32(static_cast<std::uint32_t>(value.size())) + value; }

TEST(TalentsComponentTest, WriteFormHoldsEveryTalentByNameInAPartition)
{
    TalentsComponent talents(twoTalents());
    // The first level takes 100 points, so 150 points reach level 2 with 50 left over.
    talents.get("mining")->gainPoints(150);
    DataStream stream;
    talents.write(stream);
    // A talent's data is its level, the points left over, all points gained and the number of
    // skills, then each skill's name and level.
    const std::string combat = be32(1) + be32(0) + be32(0) + be32(0);
    const std::string mining = be32(2) + be32(50) + be32(150) + be32(2) + text("dig") + be32(0) + text("smelt") +
                               be32(0);
    // Names go out in sorted order, combat first although mining is defined first. The size ahead
    // of each talent's data is 16 bytes for combat and 40 for mining.
    EXPECT_EQ(bytesOf(stream), std::string("\x02", 1) + text("combat") + be32(combat.size()) + combat +
                                   text("mining") + be32(mining.size()) + mining);
    // Written talents count as sent.
    DataStream packed;
    talents.pack(packed);
    EXPECT_EQ(bytesOf(packed), std::string("\0", 1));
}

TEST(TalentsComponentTest, MoreTalentsThanOneByteCountsAreRefused)
{
    TalentsDefinition definition;
    // 255 is the largest count that the single byte in front of the talents can hold.
    for (int index = 0; index < 255; ++index) {
        definition.talents.emplace_back("t" + std::to_string(index), "", listOf({1}));
    }
    TalentsComponent full(definition);
    EXPECT_EQ(full.getTalents().size(), 255u);

    definition.talents.emplace_back("one too many", "", listOf({1}));
    try {
        TalentsComponent refused(definition);
        ADD_FAILURE() << "256 talents were accepted";
    } catch (const bp::error_already_set&) {
        EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
        // The refusal leaves a Python error pending, which would otherwise surface in a later
        // Python call.
        PyErr_Clear();
    }
}

TEST(TalentsComponentTest, ALevelOutsideTheContentsLevelsIsBroughtIntoRange)
{
    TalentsComponent talents(twoTalents());
    boost::shared_ptr<Talent> mining = talents.get("mining");
    struct Case {
        std::int32_t received;
        std::int32_t stored;
    };
    // mining has three levels, so a received level below 1 becomes 1 and one above 3 becomes 3.
    for (Case c : {Case{0, 1}, Case{-7, 1}, Case{4, 3}, Case{2147483647, 3}, Case{2, 2}, Case{3, 3}, Case{1, 1}}) {
        DataStream stream;
        stream.writeInt32(c.received);
        stream.writeInt32(0);
        stream.writeInt32(0);
        stream.writeUint32(0);
        mining->read(stream);
        EXPECT_EQ(mining->level.get(), c.stored) << c.received;
        EXPECT_NO_THROW(mining->getPointsToLevel()) << c.received;
    }
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(TalentsComponentTest, ReadSkipsUnknownTalentsAndStopsAtTheEndOfTheData)
{
    vd::test::LogCapture log;
    TalentsComponent source(twoTalents());
    source.get("mining")->gainPoints(120);
    DataStream saved;
    source.write(saved);

    // The content lost "combat" since.
    TalentsDefinition shrunk = twoTalents();
    shrunk.talents.pop_back();
    TalentsComponent loaded(shrunk);
    // combat comes first in the data, so reaching mining depends on the unknown talent being
    // skipped by its size.
    loaded.read(saved, 1);
    EXPECT_EQ(loaded.get("mining")->level.get(), 2);
    // stored keeps all points gained, 120, not the 20 left over after the first level.
    EXPECT_EQ(loaded.get("mining")->stored.get(), 120);
    EXPECT_EQ(log.find("Failed to unpack talent because it does not exist: combat").size(), 1u);

    // A count the data does not hold.
    DataStream cut;
    cut.writeUint8(200);
    cut.writeString("mining");
    // diverge and converge wrap the talent's data with its size, the form read expects after the
    // name. The count of 200 then has a single talent behind it.
    cut.diverge();
    source.get("mining")->write(cut);
    cut.converge();
    TalentsComponent other(twoTalents());
    other.read(cut, 1);
    EXPECT_EQ(other.get("mining")->level.get(), 2);
    EXPECT_FALSE(cut.good());
}

// An entity with talents and a second component after them in its network form.
struct Hero {
    Hero()
    {
        entity = boost::make_shared<vd::Entity>("hero", 300, boost::shared_ptr<vd::Content>());
        talents = boost::make_shared<TalentsComponent>(twoTalents());
        after = boost::make_shared<vd::test::ValueComponent>("zz", 40);
        entity->add(talents);
        entity->add(after);
    }

    boost::shared_ptr<vd::Entity> entity;
    boost::shared_ptr<TalentsComponent> talents;
    boost::shared_ptr<vd::test::ValueComponent> after;
};

TEST(TalentsComponentTest, AnUnknownTalentInAReplicatedStateSkipsOnlyTheTalentsComponent)
{
    vd::test::LogCapture log;
    // The sender knows a talent the receiver does not, and sorts before the known ones.
    TalentsDefinition more = twoTalents();
    more.talents.emplace_back("alchemy", "", listOf({10}));
    Hero sender;
    sender.entity->remove(sender.talents);
    sender.talents = boost::make_shared<TalentsComponent>(more);
    sender.entity->add(sender.talents);
    sender.talents->get("mining")->gainPoints(100);
    sender.after->value = 7;
    DataStream stream;
    sender.entity->pack(stream);

    Hero receiver;
    stream.rewind();
    // Unlike read, which steps over an unknown talent, unpack does not go on past one; the entity
    // confines the loss to this component.
    receiver.entity->unpack(stream);
    EXPECT_EQ(log.find("Failed to unpack talent because it does not exist: alchemy").size(), 1u);
    // Talents after the unknown one are not read; the next component is.
    EXPECT_EQ(receiver.talents->get("mining")->level.get(), 1);
    EXPECT_EQ(receiver.after->value, 7);
}

TEST(TalentsComponentTest, ToolItemsFindTheirSkillThroughThePlayersTalents)
{
    auto player = boost::make_shared<vd::Player>();
    auto contents = vd::GameManager::get()->getContentStash();
    auto entities = vd::GameManager::get()->getEntityManager();
    Hero hero;
    // A packed skill reference is looked up through the player's entity, so this must be set
    // before unpack.
    player->entity = hero.entity;
    boost::shared_ptr<Talent> mining = hero.talents->get("mining");

    vd::ToolItem dig(mining, mining->get("dig"));
    ASSERT_TRUE(dig.isSkill());
    EXPECT_TRUE(dig.isValid());
    DataStream stream;
    dig.pack(stream, contents);
    // No content (id 0), not unique, a 32-bit quantity 0, then the skill reference.
    EXPECT_EQ(bytesOf(stream), be32(0) + std::string("\0\0\0\0\0\x01", 6) + text("mining") + text("dig"));

    vd::ToolItem read;
    stream.rewind();
    read.unpack(stream, contents, entities, player);
    EXPECT_TRUE(read.isSkill());
    // The reference resolves to the hero's own skill object, not to a copy.
    EXPECT_EQ(read.skill, mining->get("dig"));
    EXPECT_TRUE(read == dig);
    EXPECT_FALSE(read == vd::ToolItem(mining, mining->get("smelt")));
    EXPECT_FALSE(read == vd::ToolItem());

    auto reference = [](const std::string& talent, const std::string& skill) {
        DataStream stream;
        stream.writeUint32(0);
        stream.writeBool(false);
        stream.writeUint32(0);
        stream.writeBool(true);
        stream.writeString(talent);
        stream.writeString(skill);
        return stream;
    };
    // A talent the player lacks leaves the entry as it was.
    DataStream lacking = reference("cooking", "bake");
    read.unpack(lacking, contents, entities, player);
    EXPECT_TRUE(read == dig);
    // A skill the talent lacks leaves no skill.
    DataStream gone = reference("mining", "bake");
    // The two failures differ: an unknown talent keeps the old skill, but once the talent is found
    // the skill is replaced, here with none.
    read.unpack(gone, contents, entities, player);
    EXPECT_FALSE(read.isSkill());
    EXPECT_FALSE(read.isValid());
}

TEST(TalentsComponentTest, SkillsAreSwitchedOffAllAndOnWhenLearnt)
{
    // Each hook records its name and the level it was called with; the player is ignored.
    bp::dict ns = vd::test::runScript("calls = []\n"
                                      "def hook(name):\n"
                                      "    return lambda level, player: calls.append('%s:%d' % (name, level))\n");
    TalentsDefinition definition = twoTalents();
    definition.talents[0].skills[0].onActivate = ns["hook"]("on-dig");
    definition.talents[0].skills[0].onDeactivate = ns["hook"]("off-dig");
    definition.talents[0].skills[1].onDeactivate = ns["hook"]("off-smelt");
    // A second talent of the same name: in order, but not by name.
    const TalentDefinition again = definition.talents[0];
    definition.talents.push_back(again);
    // This changes the copy and not the first talent, so a recorded on-dig must come from the
    // first.
    definition.talents.back().skills[0].onActivate = bp::object();
    TalentsComponent talents(definition);
    EXPECT_EQ(talents.getOrdered().size(), 3u);
    EXPECT_EQ(talents.getTalents().size(), 2u);
    // By name the later definition wins, index 2 in the order; the first stays reachable through
    // getOrdered.
    EXPECT_EQ(talents.get("mining"), talents.getOrdered()[2]);

    auto player = boost::make_shared<vd::Player>();
    talents.getOrdered()[0]->get("dig")->setLevel(2);
    // Switching off goes through the talents in order and asks for no level, so skills at level 0
    // are called too.
    talents.deactivateSkills(player);
    bp::object calls = ns["calls"];
    EXPECT_EQ(bp::extract<std::string>(bp::str(",").attr("join")(calls))(),
              "off-dig:2,off-smelt:0,off-dig:0,off-smelt:0");
    calls.attr("clear")();
    // The first dig is at level 2 and has a hook; the other skills are at level 0 and have none,
    // so one call is left.
    talents.activateSkills(player);
    EXPECT_EQ(bp::extract<std::string>(bp::str(",").attr("join")(calls))(), "on-dig:2");
}

}  // namespace
