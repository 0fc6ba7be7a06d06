/*
 * Drives a placement system on a hand-set clock and checks two things it keeps apart: the
 * placement components of entities and a record of recent hits per entity id. A component needs a
 * render component first. Hits add up in the record, the third destroys the entity, and a frame
 * update drops a record once ten seconds have passed since its last hit.
 */
#include "vd/physics/PlacementSystem.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Exception.h"
#include "vd/physics/PlacementComponent.h"
#include "vd/render/RenderComponent.h"

using namespace vd;

namespace {

class PlacementSystemTest : public testing::Test {
protected:
    boost::shared_ptr<Entity> make(bool render = true)
    {
        auto made = boost::make_shared<Entity>("vase", ++nextId, nullptr);
        if (render) {
            made->addRender(boost::make_shared<RenderComponent>());
        }
        return made;
    }

    static boost::python::object floorDefinition()
    {
        return boost::python::object(
            PlacementDefinition(PlacementAxis(PlacementAxisType::AXIS_FLOOR, PixelRect(0, 0, 16, 16), LayerType::Item),
                                true, false));
    }

    std::uint64_t time = 1000;
    // Reads the fixture's time on each call, so a test moves the clock by assigning to it.
    PlacementSystem system{[this] { return time; }};
    // Raised before use, so the first entity gets 101. Hit records are keyed by id, so entities
    // must not share one.
    std::uint32_t nextId = 100;
};

TEST_F(PlacementSystemTest, MakesComponentsAfterTheRenderComponent)
{
    auto bare = make(false);
    test::LogCapture log;
    EXPECT_THROW(system.create(bare, "placement", floorDefinition()), ComponentOrderError);
    ASSERT_EQ(log.find("PlacementComponent requires entity to have RenderComponent added first.").size(), 1u);
    EXPECT_EQ(log.find("PlacementComponent requires").front().level, log4cplus::WARN_LOG_LEVEL);
    EXPECT_FALSE(bare->has("placement"));
    EXPECT_TRUE(system.getComponents().empty());

    auto shown = make();
    system.create(shown, "placement", floorDefinition());
    auto placement = shown->getComponent<PlacementComponent>();
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->getAxes().size(), 1u);
    EXPECT_EQ(system.getComponents().at(shown), placement);

    // Removal takes the entity out of the system's map only; add then finds the component it still
    // carries. The other entity has no placement component, so the size stays 1.
    system.remove(shown);
    EXPECT_TRUE(system.getComponents().empty());
    system.add(shown);
    system.add(make());
    EXPECT_EQ(system.getComponents().size(), 1u);
    // Clearing forgets the components only.
    system.damage(shown);
    system.clear();
    EXPECT_TRUE(system.getComponents().empty());
    EXPECT_EQ(system.getDamages().size(), 1u);
}

struct HitCase {
    const char* name;
    // Milliseconds after the first hit at which the second and third come; a negative
    // gap runs a frame's update at that time instead of hitting.
    std::vector<std::int64_t> hits;
    bool clearBetween;
    bool destroyed;
};

TEST_F(PlacementSystemTest, TheThirdHitWithinTenSecondsOfTheOneBeforeDestroys)
{
    // With the last hit at 100, an update at 10100 finds the record 10000 ms old and drops it, so
    // later hits count from one. At 10099 it is 9999 ms old and stays, and the hit at 10150 is the
    // third.
    const HitCase cases[] = {
        {"three quick hits", {0, 500, 1000}, false, true},
        {"hits 9.9 seconds apart", {0, 9900, 19800}, false, true},
        {"a clear between keeps the count", {0, 100, 200}, true, true},
        {"two hits, ten quiet seconds, one hit", {0, 100, -10100, 10200}, false, false},
        {"the record expires at exactly ten seconds", {0, 100, -10100, 10200, 10300}, false, false},
        {"a record one frame short of expiring", {0, 100, -10099, 10150}, false, true},
    };
    for (const HitCase& c : cases) {
        auto target = make();
        system.create(target, "placement", floorDefinition());
        const std::uint64_t start = time;
        std::size_t hits = 0;
        for (std::int64_t at : c.hits) {
            time = start + static_cast<std::uint64_t>(at < 0 ? -at : at);
            if (at < 0) {
                system.update(15);
                continue;
            }
            if (c.clearBetween) {
                system.clear();
            }
            ++hits;
            EXPECT_EQ(target->isDestroyed(), false) << c.name << " before hit " << hits;
            system.damage(target);
        }
        EXPECT_EQ(target->isDestroyed(), c.destroyed) << c.name;
        // Far enough past the last hit for the update to drop this case's record, which the check
        // after the loop relies on.
        time = start + 100000;
        system.update(15);
    }
    EXPECT_TRUE(system.getDamages().empty());
}

TEST_F(PlacementSystemTest, AnyEntityCountsAndADestroyedOneOnlyCountsOn)
{
    auto plain = make(false);
    for (int hit = 0; hit < 2; ++hit) {
        system.damage(plain);
    }
    EXPECT_FALSE(plain->isDestroyed());
    for (int hit = 0; hit < 3; ++hit) {
        system.damage(plain);
        EXPECT_TRUE(plain->isDestroyed());
    }
    // The clock never moved, so all five hits fall in one record: the third destroys the entity
    // and the last two still raise the count.
    EXPECT_EQ(system.getDamages().at(plain->getId()).count, 5u);
}

}  // namespace
