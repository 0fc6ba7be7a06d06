/*
 * Checks what a tile component derives from its definition (opacity, frames, compatibility) and
 * how a tile system creates, registers and forgets components. Most tests go through
 * TileKinds::add, which builds an entity with a render component, has the system attach the tile
 * component and returns it. The tests of refusal and copying call create directly, because they
 * need an unusual entity or definition. Definitions reach the system as Python objects, so a
 * failed conversion leaves a Python error that the test has to clear.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "terrain/TileKinds.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Random.h"

namespace bp = boost::python;
using namespace vd;
using vd::test::LogCapture;
using vd::test::TileKinds;

namespace {

// The frames a kind answers for one frame over many draws.
std::set<int> framesOf(TileComponent& kind, std::uint16_t frame)
{
    std::set<int> seen;
    // With three equally likely frames, 200 draws miss one with a chance of about (2/3)^200, so
    // the set can be compared exactly: a missing frame fails as surely as an unexpected one.
    for (int draw = 0; draw < 200; ++draw) {
        seen.insert(kind.getRandomFrame(frame));
    }
    return seen;
}

TileDefinition with(std::int16_t variants, std::int16_t priority, bool standard, bool simple)
{
    TileDefinition definition;
    definition.variants = variants;
    definition.priority = priority;
    definition.standard = standard;
    definition.simple = simple;
    return definition;
}

}  // namespace

TEST(TileKindTest, OpacityDefaultsByLayerUnlessSet)
{
    TileKinds kinds;
    auto unset = kinds.add(1, TileDefinition());
    EXPECT_EQ(unset->getOpacity(8), 12);
    EXPECT_EQ(unset->getOpacity(4), 4);
    // Zero is a set value, not a missing one: it must win over the layer's default, 12 or 4 above.
    TileDefinition clear;
    clear.opacity = 0;
    auto glass = kinds.add(2, clear);
    EXPECT_EQ(glass->getOpacity(8), 0);
    EXPECT_EQ(glass->getOpacity(4), 0);
}

TEST(TileKindTest, FramesFollowTheKindsLayout)
{
    Random::seed(11);
    TileKinds kinds;
    struct Case {
        TileDefinition definition;
        std::uint16_t frame;
        std::set<int> expected;
    };
    // A group answers for its leading frame: 7 draws from {7, 8, 9}, while 8 sits inside that
    // group without leading it and comes back unchanged. The empty group has no leading frame and
    // must not stop the search from reaching {12}.
    TileDefinition grouped = with(3, 500, false, false);
    grouped.addVariant({7, 8, 9});
    grouped.addVariant({});
    grouped.addVariant({12});
    // Simple kinds ignore the frame passed in and draw from 0 up to the variant count, with 0 when
    // there are no variants. Other standard kinds add a whole number of steps to the frame: 20 at
    // priority 500 (5, 25, 45) and 16 at priority 0 (5, 21, 37).
    const std::vector<Case> cases = {
        {with(3, 0, true, true), 9, {0, 1, 2}},
        {with(0, 0, true, true), 9, {0}},
        {with(3, 500, true, false), 5, {5, 25, 45}},
        {with(3, 0, true, false), 5, {5, 21, 37}},
        {with(1, 500, true, false), 5, {5}},
        {with(2, 500, true, false), 5, {5, 25}},
        {grouped, 7, {7, 8, 9}},
        {grouped, 12, {12}},
        {grouped, 8, {8}},
    };
    std::uint32_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(id);
        auto kind = kinds.add(id++, c.definition);
        EXPECT_EQ(framesOf(*kind, c.frame), c.expected);
    }
}

TEST(TileKindTest, KindsWithThreeVariantsAllStartFromTheSameRows)
{
    TileKinds kinds;
    auto first = kinds.add(1, TileDefinition(), "dirt");
    // Draws elsewhere do not disturb a kind's own generator.
    Random::seed(3);
    Random::get(0, 100);
    // Created after the shared generator was reseeded and advanced, so equal draws show that a
    // kind's starting state does not come from it.
    auto second = kinds.add(2, TileDefinition(), "stone");
    std::vector<int> a;
    std::vector<int> b;
    for (int draw = 0; draw < 30; ++draw) {
        a.push_back(first->getRandomFrame(0));
        b.push_back(second->getRandomFrame(0));
    }
    EXPECT_EQ(a, b);
    // Rules out a trivial match, such as both kinds repeating one frame.
    EXPECT_EQ(std::set<int>(a.begin(), a.end()), (std::set<int>{0, 20, 40}));
}

TEST(TileKindTest, CompatibilityMatchesNameOrGroupIgnoringCase)
{
    TileKinds kinds;
    TileDefinition definition;
    definition.groups.append("Soil");
    auto dirt = kinds.add(1, definition, "dirt");
    bp::list none;
    EXPECT_TRUE(dirt->isCompatible(none));
    EXPECT_TRUE(dirt->isCompatible(bp::eval("['rock', 'DIRT']")));
    EXPECT_TRUE(dirt->isCompatible(bp::eval("['sOIL']")));
    // Whole names only: 'dir' is shorter than the name and 'soils' longer than the group.
    EXPECT_FALSE(dirt->isCompatible(bp::eval("['dir', 'soils', 'rock']")));
    // A change inside the shared list reaches the component.
    definition.groups.append("loam");
    EXPECT_TRUE(dirt->isCompatible(bp::eval("['LOAM']")));
    EXPECT_THROW(dirt->isCompatible(bp::eval("[3]")), bp::error_already_set);
    // The thrown exception leaves Python's error indicator set; left there, it could surface in a
    // later, unrelated Python call.
    PyErr_Clear();
}

TEST(TileKindTest, TheSystemRegistersTheFirstEntityOfEachContent)
{
    TileKinds kinds;
    auto first = kinds.add(70000, TileDefinition(), "dirt");
    // Ids above 16 bits: registered under the full id, the component keeps the low bits.
    EXPECT_EQ(first->getTileId(), 70000u - 65536u);
    EXPECT_EQ(kinds.system->getTile(70000), first);
    // The low bits alone, 4464, are not a key.
    EXPECT_FALSE(kinds.system->getTile(70000 - 65536));

    auto second = kinds.add(70000, TileDefinition(), "dirt");
    EXPECT_NE(second, first);
    EXPECT_EQ(kinds.system->getTile(70000), first);
    EXPECT_EQ(kinds.system->getTileEntity(70000), kinds.entities[0]);
    EXPECT_EQ(kinds.system->getComponents().size(), 2u);

    // Removal takes the component off the list, but the lookup by content id still answers with it
    // until clear.
    kinds.system->remove(kinds.entities[0]);
    EXPECT_EQ(kinds.system->getComponents().size(), 1u);
    EXPECT_EQ(kinds.system->getTile(70000), first);

    EXPECT_FALSE(kinds.system->getTile(0));
    EXPECT_FALSE(kinds.system->getTileEntity(12));
    kinds.system->clear();
    EXPECT_FALSE(kinds.system->getTile(70000));
}

TEST(TileKindTest, ALookupBeforeAKindIsAddedDoesNotKeepItUnregistered)
{
    TileKinds kinds;
    // A miss must leave nothing behind that the first-wins registration would take for an existing
    // entry.
    EXPECT_FALSE(kinds.system->getTile(5));
    EXPECT_FALSE(kinds.system->getTileEntity(5));
    auto late = kinds.add(5, TileDefinition(), "late");
    EXPECT_EQ(kinds.system->getTile(5), late);
}

TEST(TileKindTest, AnEntityWithoutARenderComponentGetsNoTileComponent)
{
    TileKinds kinds;
    // Built by hand because TileKinds::entity adds a render component.
    auto content = boost::make_shared<Content>(4, "kinds", "mods/kinds/bare.ce");
    auto bare = boost::make_shared<Entity>("bare", 0, content);
    LogCapture log;
    // The refusal carries its reason; the entity manager logs it with the content's path.
    try {
        kinds.system->create(bare, "tile", bp::object(TileDefinition()));
        FAIL() << "no refusal";
    } catch (const ComponentOrderError& error) {
        const std::string* reason = boost::get_error_info<tag_content_info>(error);
        ASSERT_TRUE(reason);
        EXPECT_EQ(*reason, "Entity containing TileComponent is missing RenderComponent.");
    }
    EXPECT_TRUE(log.records().empty());
    // A refused creation leaves no trace on the entity, in the component list or in either lookup.
    EXPECT_FALSE(bare->has("tile"));
    EXPECT_TRUE(kinds.system->getComponents().empty());
    EXPECT_FALSE(kinds.system->getTile(4));
    EXPECT_FALSE(kinds.system->getTileEntity(4));

    // Only a Tile definition makes a tile component.
    auto drawn = TileKinds::entity(6, "drawn");
    EXPECT_THROW(kinds.system->create(drawn, "tile", bp::object(3)), bp::error_already_set);
    PyErr_Clear();
    EXPECT_FALSE(drawn->has("tile"));
}

TEST(TileKindTest, TheKindKeepsItsOwnCopyOfTheDefinition)
{
    bp::dict ns = vd::test::runScript(
        "from vardo.component import Tile\n"
        "from vardo.world.realm import Layer\n"
        "tile = Tile(layer=Layer.Ground, durability=40)\n"
        "tile.groups.append('soil')\n"
        "tile.addVariant(variant=[3, 4])\n"
        "tile.canPlace = len\n");
    TileKinds kinds;
    auto entity = TileKinds::entity(3, "mud");
    kinds.system->create(entity, "tile", ns["tile"]);
    auto mud = entity->getComponent<TileComponent>();
    ASSERT_TRUE(mud);
    EXPECT_EQ(mud->getLayer(), LayerType::Ground);
    EXPECT_EQ(mud->durability(), 40);
    EXPECT_EQ(mud->getName(), "mud");
    EXPECT_EQ(mud->getDefinition().variantGroups, (std::vector<std::vector<std::uint16_t>>{{3, 4}}));
    // Later writes reach the script's definition, not the component; the groups list is shared.
    bp::exec("tile.durability = 5\ntile.groups.append('clay')\n", ns, ns);
    EXPECT_EQ(mud->durability(), 40);
    // The script's 'soil' plus the 'clay' appended after creation.
    EXPECT_EQ(bp::len(mud->getGroups()), 2);
    // Compares object identity: the component hands back the very callable the script assigned.
    EXPECT_EQ(mud->canPlace().ptr(), bp::object(ns["tile"].attr("canPlace")).ptr());
}
