/*
 * Checks a component that holds an entity's stats: which definitions it accepts, its byte form,
 * and how it reads, marks and restores state. Byte layouts are compared with texts built by hand,
 * and reads are fed from hand-written records, so a change of format shows up here. StatEvents
 * listens to a stat from Python and shows which setters had an effect and in which order. The last
 * tests cover the history of states by step, which a change adds to and restore goes back through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/Components.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/characters/StatsComponent.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace {

using vd::DataStream;
using vd::Stat;
using vd::StatDefinition;
using vd::StatsComponent;
using vd::StatsDefinition;

StatsDefinition definitionOf(std::initializer_list<StatDefinition> stats)
{
    StatsDefinition definition;
    definition.stats.assign(stats);
    return definition;
}

std::string bytesOf(const DataStream& stream) { return std::string(stream.data(), stream.size()); }

std::string floatBytes(float value)
{
    DataStream stream;
    stream.writeFloat(value);
    return bytesOf(stream);
}

// A script recorder of a stat's three events, as "event:figure" texts.
class StatEvents {
public:
    explicit StatEvents(Stat& stat)
    {
        m_ns = vd::test::runScript("calls = []\n"
                                   "def listener(kind):\n"
                                   "    return lambda stat, figure: calls.append('%s:%g' % (kind, figure))\n");
        stat.onChange.listen(m_ns["listener"]("change"));
        stat.onChangeMax.listen(m_ns["listener"]("max"));
        stat.onChangeModifier.listen(m_ns["listener"]("mod"));
    }

    std::string take()
    {
        bp::object calls = m_ns["calls"];
        // One joined text lets the order of the events be compared along with their figures.
        // Clearing the list afterwards makes the next call cover just what came since.
        std::string text = bp::extract<std::string>(bp::str(",").attr("join")(calls));
        calls.attr("clear")();
        return text;
    }

private:
    bp::dict m_ns;
};

// What a script sees when the component refuses its definition.
std::string refusal(const StatsDefinition& definition)
{
    try {
        StatsComponent component(definition);
    } catch (const bp::error_already_set&) {
        // The type is checked first, because getPythonError takes the pending error away; the test
        // below relies on none being left.
        const bool valueError = PyErr_ExceptionMatches(PyExc_ValueError);
        std::string text = vd::getPythonError();
        return valueError ? text : "not a ValueError: " + text;
    }
    return "";
}

TEST(StatsComponentTest, DefinitionsThatBreakTheStatsBoundsAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(refusal(definitionOf({{"hp", "Health", 100.5f, 100, true, true}})), "");
    // NaN compares false with every number, so a plain start > maximum test would let it through.
    // It is refused even for a stat without a maximum.
    EXPECT_NE(refusal(definitionOf({{"hp", "Health", nan, 100, false, true}})), "");
    EXPECT_NE(refusal(definitionOf({{"hp", "Health", 5, nan, false, true}})), "");
    // One bad stat refuses the whole definition.
    EXPECT_NE(refusal(definitionOf({{"a", "A", 1, 2, true, true}, {"hp", "Health", 3, 2, true, true}})), "");
    EXPECT_FALSE(PyErr_Occurred());

    // Start at the cap, or above it without a maximum, is a stat the class can hold.
    EXPECT_EQ(refusal(definitionOf({{"hp", "Health", 100, 100, true, true}})), "");
    EXPECT_EQ(refusal(definitionOf({{"reach", "Reach", 150, 100, false, true}})), "");
    // Infinity is an accepted maximum, unlike NaN, since 5 does lie below it.
    EXPECT_EQ(refusal(definitionOf({{"hp", "Health", 5, std::numeric_limits<float>::infinity(), true, true}})),
              "");
}

TEST(StatsComponentTest, WriteFormIsTheCountThenEveryStatInOrder)
{
    StatsComponent empty(definitionOf({}));
    DataStream none;
    empty.write(none);
    // The length is given because the text is all zero bytes and would otherwise end at the first.
    EXPECT_EQ(bytesOf(none), std::string("\0\0\0\0", 4));

    StatsComponent stats(definitionOf({{"hp", "Health", 80, 100, true, true}, {"reach", "Reach", 5, 9, false, false}}));
    stats.get("hp")->addMod(0.5f);
    DataStream stream;
    stats.write(stream);
    // After its name a stat holds value, raw maximum, cap and modifier. The raw maximum of hp
    // begins at its start value, so 80 comes twice before the cap of 100, and its modifier is 1 +
    // 0.5. For reach the raw maximum equals the cap, 9.
    const std::string expected = std::string("\0\0\0\x02", 4) + std::string("\0\0\0\x02hp", 6) + floatBytes(80) +
                                 floatBytes(80) + floatBytes(100) + floatBytes(1.5f) +
                                 std::string("\0\0\0\x05reach", 9) + floatBytes(5) + floatBytes(9) + floatBytes(9) +
                                 floatBytes(1);
    EXPECT_EQ(bytesOf(stream), expected);
}

TEST(StatsComponentTest, ReadAppliesRecordsThroughTheStatsOwnSetters)
{
    StatsComponent stats(definitionOf({{"hp", "Health", 50, 300, true, true}}));
    boost::shared_ptr<Stat> hp = stats.get("hp");
    StatEvents events(*hp);

    // A value and a maximum both above the current maximum: the maximum goes first.
    DataStream raised;
    raised.writeUint32(2);
    // The unknown stat's four figures must still be consumed, or hp's name would be read from the
    // middle of them.
    raised.writeString("unknown");
    for (float figure : {1.0f, 2.0f, 3.0f, 4.0f}) {
        raised.writeFloat(figure);
    }
    raised.writeString("hp");
    // The third figure, 999, is the sender's cap; the definition's 300 stays in force.
    for (float figure : {180.0f, 200.0f, 999.0f, 2.0f}) {
        raised.writeFloat(figure);
    }
    stats.read(raised, 1);
    EXPECT_EQ(hp->getValue(), 180);
    EXPECT_EQ(hp->getRawMax(), 200);
    EXPECT_EQ(hp->getCap(), 300);
    EXPECT_EQ(hp->getModifier(), 2);
    // 50 is both the value and the raw maximum before the read, while mod carries the new factor
    // 2.
    EXPECT_EQ(events.take(), "max:50,change:50,change:50,mod:2");

    // The same state again changes and raises nothing.
    raised.rewind();
    stats.read(raised, 1);
    EXPECT_EQ(events.take(), "");
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(StatsComponentTest, ReadKeepsTheModifierWhenTheReceivedOneIsNoUsableFactor)
{
    vd::test::LogCapture log;
    StatsComponent stats(definitionOf({{"hp", "Health", 50, 300, true, true}}));
    boost::shared_ptr<Stat> hp = stats.get("hp");
    StatEvents events(*hp);
    auto record = [](float modifier) {
        DataStream stream;
        stream.writeUint32(1);
        stream.writeString("hp");
        // Value and maximum match the current state, so an event would have to come from the
        // modifier.
        stream.writeFloat(50);
        stream.writeFloat(50);
        stream.writeFloat(300);
        stream.writeFloat(modifier);
        return stream;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {-0.25f, std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
        DataStream stream = record(bad);
        stats.read(stream, 1);
        EXPECT_EQ(hp->getModifier(), 1) << bad;
    }
    EXPECT_EQ(events.take(), "");
    EXPECT_EQ(log.find("Refused a stat modifier").size(), 4u);

    // 0 is a factor: the stat then counts for nothing.
    DataStream zero = record(0);
    stats.read(zero, 1);
    EXPECT_EQ(hp->getModifier(), 0);
    EXPECT_EQ(events.take(), "mod:0");
}

TEST(StatsComponentTest, ReadStopsAtTheEndOfTheData)
{
    StatsComponent stats(definitionOf({{"hp", "Health", 50, 300, true, true}, {"mp", "Mana", 9, 9, true, true}}));
    DataStream stream;
    // The count claims 4294967295 stats, so the read has to end when the stream fails, not when
    // the count is used up.
    stream.writeUint32(0xFFFFFFFF);
    stream.writeString("hp");
    for (float figure : {70.0f, 70.0f, 300.0f, 1.0f}) {
        stream.writeFloat(figure);
    }
    // A cut record: its zeros are not the sender's state.
    stream.writeString("mp");
    // One figure of four: the failed stream must be noticed before the record is applied, so mp
    // keeps 9 and 9.
    stream.writeFloat(1);
    stats.read(stream, 1);
    EXPECT_FALSE(stream.good());
    EXPECT_EQ(stats.get("hp")->getValue(), 70);
    EXPECT_EQ(stats.get("mp")->getValue(), 9);
    EXPECT_EQ(stats.get("mp")->getRawMax(), 9);
}

TEST(StatsComponentTest, ChangesMarkTheComponentOnTheHostBeforeTheyHappen)
{
    vd::test::HostRole host;
    vd::test::StepCounter::set(10);
    auto entity = boost::make_shared<vd::Entity>("hero", 300, boost::shared_ptr<vd::Content>());
    auto stats = boost::make_shared<StatsComponent>(definitionOf({{"hp", "Health", 50, 100, true, true}}));
    entity->add(stats);
    // Starts from a clean entity, so the marks found below come from set.
    entity->clean();
    boost::shared_ptr<Stat> hp = stats->get("hp");
    ASSERT_EQ(hp->getHistory().size(), 1u);

    hp->set(20);
    EXPECT_TRUE(stats->isDirty());
    EXPECT_EQ(entity->getDirty().count(StatsComponent::CID), 1u);
    // The step before the change holds the state from before it.
    ASSERT_EQ(hp->getHistory().size(), 2u);
    // The change happens in step 10, so the old value 50 is filed under step 9.
    EXPECT_EQ(hp->getHistory().entries().back().step, 9u);
    EXPECT_EQ(hp->getHistory().entries().back().value.value, 50);

    // A stat kept by a script after its component went marks nothing.
    entity.reset();
    stats.reset();
    hp->set(30);
    EXPECT_EQ(hp->getValue(), 30);
    // The counter is shared state and would carry step 10 into later tests.
    vd::test::StepCounter::set(0);
}

TEST(StatsComponentTest, RestoreStopsAtTheFirstStatWithoutAnOldEnoughState)
{
    StatsComponent stats(definitionOf({{"hp", "Health", 50, 100, true, true}, {"mp", "Mana", 5, 10, true, true}}));
    auto hp = stats.get("hp");
    auto mp = stats.get("mp");
    hp->save(20);
    hp->save(30);
    mp->save(10);
    mp->save(30);
    hp->set(1);
    mp->set(1);
    // No state of hp is as old as step 15: those of 20 and 30 are discarded as too new and the
    // search fails. The state mp saved at step 10 would have done, but hp comes first.
    EXPECT_THROW(stats.restore(15), vd::BasicException);
    EXPECT_TRUE(hp->getHistory().empty());
    EXPECT_EQ(hp->getValue(), 1);
    // Never reached.
    EXPECT_EQ(mp->getValue(), 1);
    EXPECT_EQ(mp->getHistory().size(), 2u);

    stats.save(40);
    mp->set(2);
    // Step 45 falls back to the newest state not after it, the one saved at 40, so mp returns from
    // 2 to 1.
    stats.restore(45);
    EXPECT_EQ(hp->getValue(), 1);
    EXPECT_EQ(mp->getValue(), 1);
}

}  // namespace
