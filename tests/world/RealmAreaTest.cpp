/*
 * Checks which tiles RealmArea::randomDistribute asks its predicate about, and when it stops
 * asking. A Recorder supplies the predicate, logs each question and answers through a replaceable
 * rule; a test runs a distribution and then reads the log, mostly grouped by column. Areas are
 * given in pixels and walked in tiles of 16. Columns are drawn at random, so no test relies on
 * their order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "vd/foundation/Random.h"
#include "vd/world/RealmArea.h"

using vd::DistributeResult;
using vd::Rect;
using vd::RealmArea;

namespace {

struct Visit {
    int column, row;
    bool operator==(const Visit& o) const { return column == o.column && row == o.row; }
};

// Records every tile asked about and answers through the given rule.
struct Recorder {
    // This default answer places nothing and ends nothing, so a walk under it covers the whole
    // area even with a count of 1.
    std::function<DistributeResult(int, int)> rule = [](int, int) { return vd::DISTRIBUTE_NEXT; };
    std::vector<Visit> visits;

    // The returned closure points to this recorder, which must therefore stay alive and in place
    // until the distribution is over.
    vd::DistributePredicate predicate()
    {
        return [this](int column, int row) {
            visits.push_back({column, row});
            return rule(column, row);
        };
    }
    // Rows keep the order they were asked in, repeats included; the order of the columns is lost,
    // as the map sorts them.
    std::map<int, std::vector<int>> rowsByColumn() const
    {
        std::map<int, std::vector<int>> rows;
        for (const Visit& v : visits) {
            rows[v.column].push_back(v.row);
        }
        return rows;
    }
};

}  // namespace

TEST(RealmArea, ColumnsOfTheArea)
{
    struct Case {
        Rect area;
        std::set<int> columns;
    };
    const Case cases[] = {
        {Rect(0, 0, 8, 16), {0}},          // ceil(0.5) = 1 column
        {Rect(0, 0, 0, 16), {}},           // none: the predicate is never asked
        {Rect(40, 0, 33, 16), {2, 3, 4}},  // left 2, ceil(2.0625) = 3 columns
        {Rect(-20, 0, 16, 16), {-1}},      // trunc toward zero: left -1
    };
    for (const Case& c : cases) {
        vd::Random::seed(3);
        Recorder recorder;
        RealmArea(c.area, true, false).randomDistribute({}, recorder.predicate(), 100);
        std::set<int> columns;
        for (auto& [column, rows] : recorder.rowsByColumn()) {
            columns.insert(column);
            // A column drawn twice would give {0, 0} here, which the set of columns alone would
            // hide.
            EXPECT_EQ(rows, (std::vector<int>{0})) << column;
        }
        EXPECT_EQ(columns, c.columns) << c.area.left << "," << c.area.width;
    }
}

TEST(RealmArea, NothingIsAskedForACountOfZeroOrLess)
{
    for (int count : {0, -3}) {
        Recorder recorder;
        RealmArea(Rect(0, 0, 64, 64), false, false).randomDistribute({}, recorder.predicate(), count);
        EXPECT_TRUE(recorder.visits.empty()) << count;
    }
}

TEST(RealmArea, ASurfaceAreaWalksEveryTileOnceTopToBottom)
{
    vd::Random::seed(11);
    Recorder recorder;
    RealmArea(Rect(32, 48, 80, 40), true, false).randomDistribute({}, recorder.predicate(), 1);
    // Columns 2..6 (ceil(5)), rows 3..5 (ceil(2.5) = 3).
    EXPECT_EQ(recorder.visits.size(), 15u);
    std::map<int, std::vector<int>> rows = recorder.rowsByColumn();
    ASSERT_EQ(rows.size(), 5u);
    for (auto& [column, walked] : rows) {
        EXPECT_GE(column, 2);
        EXPECT_LE(column, 6);
        EXPECT_EQ(walked, (std::vector<int>{3, 4, 5})) << column;
    }
}

TEST(RealmArea, ABlockedTileEndsASurfaceColumnOnly)
{
    for (bool surface : {true, false}) {
        vd::Random::seed(5);
        Recorder recorder;
        recorder.rule = [](int, int row) { return row == 2 ? vd::DISTRIBUTE_BLOCKED : vd::DISTRIBUTE_NEXT; };
        RealmArea(Rect(0, 0, 16, 80), surface, false).randomDistribute({}, recorder.predicate(), 1);
        std::vector<int> walked = recorder.rowsByColumn()[0];
        if (surface) {
            EXPECT_EQ(walked, (std::vector<int>{0, 1, 2}));
        } else {
            // A walk below the surface may run upward, so order is ignored; a multiset still shows
            // a row asked about twice.
            std::multiset<int> all(walked.begin(), walked.end());
            EXPECT_EQ(all, (std::multiset<int>{0, 1, 2, 3, 4}));
        }
    }
}

TEST(RealmArea, AnUpwardWalkVisitsTheSameRowsInReverse)
{
    std::set<std::vector<int>> orders;
    // The direction depends on the seed, so up to 39 seeds are tried until two different orders
    // turn up. A wrong order would take one of the two places and fail the comparison.
    for (std::uint32_t seed = 1; seed < 40 && orders.size() < 2; ++seed) {
        vd::Random::seed(seed);
        Recorder recorder;
        RealmArea(Rect(0, 16, 16, 64), false, false).randomDistribute({}, recorder.predicate(), 1);
        orders.insert(recorder.rowsByColumn()[0]);
    }
    EXPECT_EQ(orders, (std::set<std::vector<int>>{{1, 2, 3, 4}, {4, 3, 2, 1}}));
}

TEST(RealmArea, PlacingStopsOnceTheCountIsReached)
{
    struct Case {
        int count;
        std::size_t placed;
    };
    // Every tile takes something: the count, never more, is placed.
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{5, 5}, Case{40, 24}}) {
        vd::Random::seed(9);
        Recorder recorder;
        recorder.rule = [](int, int) { return vd::DISTRIBUTE_PLACED; };
        // The area has 4 columns of 6 rows, so a count of 40 runs out after 24 tiles. Each visit
        // places something, hence visits equal placements.
        RealmArea(Rect(0, 0, 64, 96), true, false).randomDistribute({}, recorder.predicate(), c.count);
        EXPECT_EQ(recorder.visits.size(), c.placed) << c.count;
    }
}

TEST(RealmArea, StopEndsTheColumnAndTheNextColumnIsDrawn)
{
    vd::Random::seed(2);
    Recorder recorder;
    // Stopping places nothing, so the count of 1 stays open and all three columns are drawn, each
    // ending at row 0.
    recorder.rule = [](int, int) { return vd::DISTRIBUTE_STOP; };
    RealmArea(Rect(0, 0, 48, 48), true, false).randomDistribute({}, recorder.predicate(), 1);
    std::map<int, std::vector<int>> rows = recorder.rowsByColumn();
    EXPECT_EQ(rows, (std::map<int, std::vector<int>>{{0, {0}}, {1, {0}}, {2, {0}}}));
}
