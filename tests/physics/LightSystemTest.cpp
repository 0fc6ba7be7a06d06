/*
 * Tests how light and hull components get from an entity to the realm's light handler.
 * LightSystem::create attaches the component and lists it, while the source is filed with the
 * handler only when the entity is in a realm, whichever of the two happens first. After that,
 * moving the entity updates the source and the hull, and removal takes them out again.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "physics/LightRealm.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Exception.h"
#include "vd/physics/HullComponent.h"
#include "vd/physics/HullDefinition.h"
#include "vd/physics/LightComponent.h"
#include "vd/physics/LightDefinition.h"
#include "vd/physics/LightSpatial.h"
#include "vd/physics/LightSystem.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/EntitySpatial.h"

namespace vd::test {
namespace {

class LightSystemTest : public LightRealm {
protected:
    boost::shared_ptr<Entity> thing(std::uint32_t id, Vector position, bool render = true)
    {
        auto made = boost::make_shared<Entity>("lamp", id, nullptr);
        if (render) {
            auto picture = boost::make_shared<RenderComponent>();
            picture->getSprite().setTextureRect(sf::IntRect(0, 0, 16, 16));
            made->addRender(picture);
        }
        made->setPosition(position);
        return made;
    }

    static LightDefinition lightAt(Vector center)
    {
        LightDefinition definition;
        definition.center = center;
        return definition;
    }

    // Looks in the full list and not in the cells, because a source whose bounds have no width is
    // in no cell.
    bool filed(const boost::shared_ptr<LightSource>& source) const
    {
        return light->getLightSpatial()->getLights().has(source);
    }

    // The lambda reads the realm when it is called. The system is built before SetUp has made the
    // realm, so fetching the handler here at once would fail.
    LightSystem system{[this](const Entity&) { return realm->getLighting(); }};
};

TEST_F(LightSystemTest, ContentEntitiesAndEntitiesOutsideARealmReachNoHandler)
{
    auto prototype = thing(0, Vector(10, 10));
    system.create(prototype, "light", boost::python::object(lightAt(Vector())));
    ASSERT_TRUE(prototype->has("light"));
    EXPECT_TRUE(system.getLights().empty());

    // The id is what differs from the prototype: with 0 the component is attached but not listed,
    // with 600 it is listed even outside a realm.
    auto lamp = thing(600, Vector(100, 50));
    system.create(lamp, "Light", boost::python::object(lightAt(Vector(4, 8))));
    auto component = lamp->getComponent<LightComponent>();
    ASSERT_TRUE(component);
    EXPECT_EQ(system.getLights().at(lamp), component);
    EXPECT_FALSE(filed(component->source));

    realm->add(lamp);
    EXPECT_TRUE(filed(component->source));
    // The definition's centre is an offset from the entity: (100 + 4, 50 + 8).
    EXPECT_EQ(component->source->getPosition(), Vector(104, 58));
    system.remove(lamp);
    EXPECT_FALSE(filed(component->source));
    EXPECT_TRUE(system.getLights().empty());
}

TEST_F(LightSystemTest, AnEntityWithBothIsFiledTwiceAndMovesInvalidateItsLight)
{
    auto both = thing(601, Vector(200, 300));
    realm->add(both);
    system.create(both, "HULL", boost::python::object(HullDefinition()));
    system.create(both, "light", boost::python::object(lightAt(Vector(2, 2))));
    auto source = both->getComponent<LightComponent>()->source;
    EXPECT_EQ(light->getHulls().count(both), 1u);
    EXPECT_TRUE(light->getHullSpatial()->has(both));
    EXPECT_TRUE(filed(source));
    EXPECT_EQ(system.getHulls().size(), 1u);

    // The light at y 302 lies in row 1 of column 0, which covers y 256 to 511, so that segment is
    // loaded. Segments are updated before sources, and the view takes in the light.
    fill(segment(0, 1));
    view(640, 400);
    light->updateSegments();
    light->updateSources();
    ASSERT_TRUE(source->isValid());
    // A move to the same place changes nothing; a real one drops the field.
    both->setPosition(Vector(200, 300));
    EXPECT_TRUE(source->isValid());
    both->setPosition(Vector(210, 300));
    EXPECT_FALSE(source->isValid());
    EXPECT_EQ(source->getPosition(), Vector(212, 302));
    light->updateSources();
    EXPECT_TRUE(source->isValid());
    EXPECT_FALSE(source->getSegments().empty());

    // The hull follows the render rectangle, or the body when there is one.
    auto hull = both->getComponent<HullComponent>();
    // Cleared by hand, so that only the move can set it again.
    hull->dirty = false;
    both->setPosition(Vector(220, 300));
    EXPECT_TRUE(hull->dirty);
    EXPECT_EQ(hull->bounds, both->getRender()->getRect());
    PhysicsDefinition body;
    body.body = Rect(1, 2, 3, 4);
    both->add(boost::make_shared<PhysicsComponent>(body, both->getRender()));
    both->setPosition(Vector(230, 300));
    // The body is relative to the entity: (230 + 1, 300 + 2), with its own size of 3 by 4.
    EXPECT_EQ(hull->bounds, Rect(231, 302, 3, 4));

    light->remove(both);
    EXPECT_EQ(light->getHulls().count(both), 0u);
    EXPECT_FALSE(light->getHullSpatial()->has(both));
    EXPECT_FALSE(filed(source));
}

TEST_F(LightSystemTest, WithoutARenderComponentNothingIsAttached)
{
    for (const char* key : {"light", "hull"}) {
        auto bare = thing(602, Vector(), false);
        // The key is a char pointer, so it is turned into a string to compare the text and not the
        // address.
        boost::python::object definition = std::string(key) == "light" ? boost::python::object(LightDefinition())
                                                                        : boost::python::object(HullDefinition());
        EXPECT_THROW(system.create(bare, key, definition), ComponentOrderError) << key;
        EXPECT_FALSE(bare->has(key)) << key;
    }
    EXPECT_TRUE(system.getLights().empty());
    EXPECT_TRUE(system.getHulls().empty());
    // This create succeeds, so clear is not just tested on lists that were already empty.
    system.create(thing(603, Vector()), "hull", boost::python::object(HullDefinition()));
    system.clear();
    EXPECT_TRUE(system.getHulls().empty());
}

}  // namespace
}  // namespace vd::test
