/*
 * Checks the rules for merging two stacks and for a bag without slots. `kind` makes a prototype
 * entity whose item component carries the limit and the unique flag, and the tests wrap it in
 * items of varying quantity. Merging changes both items in place, so source and target are looked
 * at after each call.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/items/ItemComponent.h"

namespace {

// A content's prototype entity whose item component stacks up to `stack`.
boost::shared_ptr<vd::Entity> kind(std::uint32_t id, std::uint32_t stack, bool unique = false)
{
    // The id tells the kinds apart: apple (1) and berry (2) have the same limit, yet do not merge.
    auto content = boost::make_shared<vd::Content>(id, "items", "kind.ce");
    auto entity = boost::make_shared<vd::Entity>("kind", 0, content);
    vd::ItemDefinition definition;
    definition.stack = stack;
    definition.unique = unique;
    entity->add(boost::make_shared<vd::ItemComponent>(definition));
    return entity;
}

TEST(ItemTest, StackItemsMovesWhatTheLimitAllows)
{
    const auto apple = kind(1, 10);
    const auto berry = kind(2, 10);
    struct Case {
        std::uint32_t target, source;
        boost::shared_ptr<vd::Entity> sourceKind;
        bool moved;
        std::uint32_t targetAfter, sourceAfter;
        bool sourceEmptied;
    };
    // With a limit of 10, a target of 5 has room for 5: from a source of 7 it takes 5 and leaves
    // 2. A source used up exactly becomes an empty item.
    const Case cases[] = {
        {5, 7, apple, true, 10, 2, false},
        {5, 3, apple, true, 8, 0, true},
        {5, 5, apple, true, 10, 0, true},
        {10, 4, apple, false, 10, 4, false},
        {5, 3, berry, false, 5, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " + " + std::to_string(c.source));
        vd::Item target(apple, c.target);
        vd::Item source(c.sourceKind, c.source);
        EXPECT_EQ(vd::stackItems(target, source), c.moved);
        EXPECT_EQ(target.quantity, c.targetAfter);
        EXPECT_EQ(source.quantity, c.sourceAfter);
        EXPECT_EQ(!source.isItem(), c.sourceEmptied);
    }
}

TEST(ItemTest, UniqueItemsAndEmptyItemsNeverStack)
{
    // The limit of 10 leaves room for both swords, so only the unique flag can be what refuses
    // them.
    const auto sword = kind(3, 10, true);
    vd::Item held(sword, 1);
    vd::Item other(sword, 1);
    EXPECT_FALSE(vd::stackItems(held, other));
    EXPECT_EQ(held.quantity, 1u);

    vd::Item empty;
    vd::Item apple(kind(1, 10), 4);
    EXPECT_FALSE(vd::stackItems(empty, apple));
    EXPECT_EQ(apple.quantity, 4u);
}

TEST(ItemTest, ABagOfNoSlotsTakesNothing)
{
    const auto apple = kind(1, 10);
    vd::ItemBag bag(0);
    // Without slots a bag counts as full, and both ways of adding return the whole amount as not
    // stored.
    EXPECT_EQ(bag.size(), 0u);
    EXPECT_TRUE(bag.isFull());
    EXPECT_FALSE(bag.canAdd(apple));
    EXPECT_EQ(bag.add(apple, 5), 5u);
    EXPECT_EQ(bag.addToEmptySlot(apple, 5), 5u);
}

}  // namespace
