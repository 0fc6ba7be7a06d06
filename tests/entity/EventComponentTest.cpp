/*
 * Checks that event components built from one Python definition start with its listeners but keep
 * separate events. createEventComponent attaches the component to the entity, events are then
 * reached by name, and a shared pointer to an event outlives both a reset and the entity.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/Python.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EventComponent.h"

namespace bp = boost::python;

namespace {

TEST(EventComponent, EntitiesOfOneDefinitionHaveTheirOwnEventsWithItsListeners)
{
    bp::dict ns = vd::test::runScript("heard = []\n"
                                      "definition = vardo.component.Event()\n"
                                      "definition['bloom'].listen(lambda *args: heard.append(('definition',) + args))\n"
                                      "def one(*args): heard.append(('one',) + args)\n");
    auto first = boost::make_shared<vd::Entity>("a", 300, nullptr);
    auto second = boost::make_shared<vd::Entity>("b", 301, nullptr);
    auto a = boost::static_pointer_cast<vd::EventComponent>(vd::createEventComponent(first, "event", ns["definition"]));
    auto b = boost::static_pointer_cast<vd::EventComponent>(vd::createEventComponent(second, "event", ns["definition"]));
    EXPECT_EQ(first->get("event"), a);
    EXPECT_EQ(second->get(std::uint16_t{2}), b);

    (*a)["bloom"].listen(ns["one"]);
    (*b)["bloom"].invoke(2);
    (*a)["bloom"].invoke(1);
    // Entity b's invoke reaches the definition's listener alone, and a's reaches that one and
    // "one": 1 + 2 = 3. Had the two shared their event, there would be 4.
    EXPECT_EQ(bp::len(ns["heard"]), 3);
    EXPECT_TRUE(bp::extract<bool>(ns["heard"][2] == bp::make_tuple("one", 1))());

    // has only looks, while the index operator makes the event when the name is new.
    EXPECT_FALSE(a->has("wilt"));
    (*a)["wilt"];
    EXPECT_TRUE(a->has("wilt"));

    // An event a script still holds outlives the registry's reset.
    boost::shared_ptr<vd::Event> held = a->getShared("bloom");
    a->reset();
    EXPECT_FALSE(a->has("bloom"));
    EXPECT_EQ(held->size(), 2u);

    // Only Event definitions make event components.
    EXPECT_THROW(vd::createEventComponent(first, "event", bp::object(5)), bp::error_already_set);
    // The C++ exception leaves the Python error set, and it would surface in a later, unrelated
    // Python call.
    PyErr_Clear();
}

TEST(EventComponent, ReleasingTheEntityDropsTheEvents)
{
    // Declared outside the block so that it alone holds the event once the entity and component
    // are gone.
    boost::shared_ptr<vd::Event> held;
    {
        auto entity = boost::make_shared<vd::Entity>("a", 300, nullptr);
        vd::EventDefinition definition;
        auto component = vd::createEventComponent(entity, "event", bp::object(definition));
        held = boost::static_pointer_cast<vd::EventComponent>(component)->getShared("bloom");
        EXPECT_EQ(component->getVersion(), 1);
    }
    EXPECT_TRUE(held);
}

}  // namespace
