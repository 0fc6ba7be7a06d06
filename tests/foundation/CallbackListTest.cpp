#include "vd/foundation/CallbackList.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using List = vd::CallbackList<int>;

// A subscriber that records its calls in a shared log and may act during its call.
struct Listener {
    Listener(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}

    std::string name;
    std::vector<std::string>* log;
    List::Handle handle;
    std::function<void()> during;

    static void told(void* context, int value)
    {
        auto* self = static_cast<Listener*>(context);
        self->log->push_back(self->name + std::to_string(value));
        if (self->during) {
            self->during();
        }
    }

    void subscribe(List& list) { handle = list.add(&Listener::told, this); }
};

TEST(CallbackList, NewestSubscriptionIsCalledFirstAndDroppingAHandleUnsubscribes)
{
    std::vector<std::string> log;
    List list;
    Listener a{"a", &log};
    Listener b{"b", &log};
    a.subscribe(list);
    b.subscribe(list);
    list.invoke(1);
    EXPECT_EQ(log, (std::vector<std::string>{"b1", "a1"}));

    {
        // A copy holds the subscription too: it lasts until the last holder goes.
        List::Handle copy = a.handle;
        a.handle.release();
        EXPECT_TRUE(copy.connected());
        list.invoke(2);
    }
    EXPECT_EQ(list.size(), 1u);
    list.invoke(3);
    EXPECT_EQ(log, (std::vector<std::string>{"b1", "a1", "b2", "a2", "b3"}));

    // A handle dropped without being kept: never called.
    { List::Handle dropped = list.add(&Listener::told, &a); }
    list.invoke(4);
    EXPECT_EQ(log.back(), "b4");
    EXPECT_EQ(log.size(), 6u);
}

TEST(CallbackList, AListenerDroppingItsOwnHandleIsCalledThisTimeOnly)
{
    std::vector<std::string> log;
    List list;
    Listener a{"a", &log};
    Listener b{"b", &log};
    Listener c{"c", &log};
    a.subscribe(list);
    b.subscribe(list);
    c.subscribe(list);
    b.during = [&] { b.handle.release(); };
    list.invoke(1);
    EXPECT_FALSE(b.handle.connected());
    // Dropped during the walk: the rest of the walk still reaches a.
    EXPECT_EQ(log, (std::vector<std::string>{"c1", "b1", "a1"}));
    list.invoke(2);
    EXPECT_EQ(log, (std::vector<std::string>{"c1", "b1", "a1", "c2", "a2"}));

    // c drops a, which has not been called yet: a is skipped.
    c.during = [&] { a.handle.release(); };
    list.invoke(3);
    EXPECT_EQ(log.back(), "c3");
    EXPECT_EQ(list.size(), 1u);
}

TEST(CallbackList, OneNotificationEmptiesAListOfDeadNodesAndCallsNobody)
{
    std::vector<std::string> log;
    List list;
    Listener a{"a", &log};
    Listener b{"b", &log};
    a.subscribe(list);
    b.subscribe(list);
    a.handle.release();
    b.handle.release();
    EXPECT_TRUE(list.empty());
    list.invoke(1);
    EXPECT_TRUE(log.empty());
}

TEST(CallbackList, AListGoneFirstLeavesItsHandlesSafeToRelease)
{
    std::vector<std::string> log;
    Listener a{"a", &log};
    Listener b{"b", &log};
    {
        List list;
        a.subscribe(list);
        b.subscribe(list);
        List::Handle copy = b.handle;
        b.handle = copy;
    }
    EXPECT_FALSE(a.handle.connected());
    EXPECT_FALSE(b.handle.connected());
    List::Handle second = a.handle;
    a.handle.release();
    second.release();
    b.handle.release();
    EXPECT_TRUE(log.empty());
}

TEST(CallbackList, TheOwnerDyingDuringACallStopsTheWalk)
{
    std::vector<std::string> log;
    auto list = std::make_unique<List>();
    Listener a{"a", &log};
    Listener b{"b", &log};
    a.subscribe(*list);
    b.subscribe(*list);
    List* raw = list.get();
    b.during = [&] { list.reset(); };
    EXPECT_FALSE(raw->invoke(1));
    EXPECT_EQ(log, (std::vector<std::string>{"b1"}));
    EXPECT_FALSE(a.handle.connected());
    EXPECT_FALSE(b.handle.connected());
}

TEST(CallbackList, NestedNotificationsAndNewSubscriptionsDuringAWalk)
{
    std::vector<std::string> log;
    List list;
    Listener a{"a", &log};
    Listener c{"c", &log};
    Listener b{"b", &log};
    Listener late{"late", &log};
    a.subscribe(list);
    c.subscribe(list);
    b.subscribe(list);
    c.handle.release();
    // b notifies again from inside its call; the dead c stays linked for the outer walk.
    // A subscriber added meanwhile lies before b, so the outer walk does not reach it.
    bool nested = false;
    b.during = [&] {
        if (nested) {
            return;
        }
        nested = true;
        late.subscribe(list);
        list.invoke(2);
    };
    list.invoke(1);
    EXPECT_EQ(log, (std::vector<std::string>{"b1", "late2", "b2", "a2", "a1"}));
    list.invoke(3);
    EXPECT_EQ(log, (std::vector<std::string>{"b1", "late2", "b2", "a2", "a1", "late3", "b3", "a3"}));
    EXPECT_EQ(list.size(), 3u);
}

TEST(CallbackList, ACopiedListStartsEmpty)
{
    std::vector<std::string> log;
    List list;
    Listener a{"a", &log};
    a.subscribe(list);
    List copy(list);
    copy.invoke(1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(list.size(), 1u);
}

// Lists without room inside and with room for two, grown past it.
template <class L>
class CallbackListRoom : public ::testing::Test {};
using Rooms = ::testing::Types<vd::InlineCallbackList<0, int>, vd::InlineCallbackList<2, int>>;
TYPED_TEST_SUITE(CallbackListRoom, Rooms);

TYPED_TEST(CallbackListRoom, SubscriptionsAddedDuringAWalkMoveTheListButKeepOrderAndHandles)
{
    std::vector<std::string> log;
    std::deque<Listener> subs;
    // Declared before the list: they outlive it.
    std::vector<typename TypeParam::Handle> handles;
    TypeParam list;
    auto subscribe = [&](const std::string& name) {
        subs.push_back(Listener{name, &log});
        handles.push_back(list.add(&Listener::told, &subs.back()));
    };
    for (const char* name : {"a", "b", "c"}) {
        subscribe(name);
    }
    // The newest adds three, which moves the entries, and drops the oldest, not yet called.
    Listener& newest = subs.back();
    newest.during = [&] {
        for (const char* name : {"d", "e", "f"}) {
            subscribe(name);
        }
        handles[0].release();
    };
    EXPECT_TRUE(list.invoke(1));
    EXPECT_EQ(log, (std::vector<std::string>{"c1", "b1"}));
    newest.during = nullptr;
    log.clear();
    list.invoke(2);
    EXPECT_EQ(log, (std::vector<std::string>{"f2", "e2", "d2", "c2", "b2"}));

    typename TypeParam::Handle copy = handles[4];
    handles[4].release();
    handles[1].release();
    log.clear();
    list.invoke(3);
    EXPECT_EQ(log, (std::vector<std::string>{"f3", "e3", "d3", "c3"}));
    copy.release();
    log.clear();
    list.invoke(4);
    EXPECT_EQ(log, (std::vector<std::string>{"f4", "d4", "c4"}));
    EXPECT_EQ(list.size(), 3u);
}

}  // namespace
