/*
 * Checks a bounded list of values keyed by step: what is dropped when it is full, how lookups pick
 * an entry, and how restoring cuts off later ones. Small helpers build a history, read its steps
 * back and turn an exception into the name of the operation that raised it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>

#include "vd/StateList.h"
#include "vd/foundation/Exception.h"
#include "vd/world/StateManager.h"

namespace {

// Each value names its own step, so a result shows which entry was picked; the capacity of 16 is
// not reached by these tests.
vd::StateList<std::string> history(std::initializer_list<std::uint32_t> steps)
{
    vd::StateList<std::string> list(16);
    for (auto step : steps) {
        list.add(step, "at " + std::to_string(step));
    }
    return list;
}

std::vector<std::uint32_t> steps(const vd::StateList<std::string>& list)
{
    std::vector<std::uint32_t> out;
    for (const auto& entry : list.entries()) {
        out.push_back(entry.step);
    }
    return out;
}

// Returns the API function name attached to the exception, or a marker text if the name is absent
// or nothing was thrown.
std::string failingOperation(const std::function<void()>& call)
{
    try {
        call();
    } catch (const vd::BasicException& e) {
        const char* const* name = boost::get_error_info<boost::errinfo_api_function>(e);
        return name ? std::string(*name) : "(no name)";
    }
    return "(no error)";
}

}  // namespace

TEST(StateList, AddDropsTheOldestBeyondCapacity)
{
    vd::StateList<int> list(2);
    list.add(1, 10);
    list.add(2, 20);
    list.add(3, 30);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.oldestStep(), 2u);
    EXPECT_EQ(list.get(3), 30);
}

TEST(StateList, GetFindsTheNewestAtOrBeforeAndChangesNothing)
{
    auto list = history({5, 8, 12});
    // Step 7 has no entry, so the one at 5 answers; step 4 lies before the oldest and fails.
    EXPECT_EQ(list.get(7), "at 5");
    EXPECT_EQ(list.get(8), "at 8");
    EXPECT_EQ(list.get(100), "at 12");
    EXPECT_EQ(failingOperation([&] { list.get(4); }), "StateList::get");
    EXPECT_EQ(steps(list), (std::vector<std::uint32_t>{5, 8, 12}));

    vd::StateList<int> empty(4);
    EXPECT_EQ(failingOperation([&] { empty.get(0); }), "StateList::get");
}

TEST(StateList, RestoreRollsBack)
{
    auto list = history({5, 8, 12});
    EXPECT_EQ(list.restore(10), "at 8");
    EXPECT_EQ(steps(list), (std::vector<std::uint32_t>{5, 8}));
    EXPECT_EQ(list.restore(10), "at 8");
    EXPECT_EQ(steps(list), (std::vector<std::uint32_t>{5, 8}));

    // All remaining entries, 5 and 8, are later than 4, so the failing restore has already removed
    // them.
    EXPECT_EQ(failingOperation([&] { list.restore(4); }), "StateList::restore");
    EXPECT_TRUE(list.empty());
}

TEST(StateManager, CounterStartsAtZero)
{
    EXPECT_EQ(vd::StateManager::getCurrent(), 0u);
    EXPECT_EQ(vd::StateManager::TIMESTEP_TIME, 15);
}
