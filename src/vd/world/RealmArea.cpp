/*
 * Scatters things over a pixel rectangle by offering its tiles to a caller's predicate, one
 * randomly drawn column at a time. The rectangle is first turned into tile bounds; each round then
 * draws a column, picks a direction and walks the rows until the predicate ends the column, the
 * rows run out or the requested count is reached. Nothing is placed here: the predicate's answers
 * only steer the walk. The rest exposes the area to Python.
 */
#include "vd/world/RealmArea.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <boost/python.hpp>

#include "vd/foundation/Random.h"
#include "vd/foundation/ScriptError.h"
#include "vd/world/BiomeTracker.h"

namespace bp = boost::python;

namespace vd {

namespace {

// The tiles [first, end) that a pixel span covers, a started tile counting whole.
void tileSpan(float start, float length, std::int64_t& first, std::int64_t& end)
{
    // Tiles are 16 pixels wide and only the length is rounded up: start 32 and length 40 give
    // first 2, then 2.5 becomes 3 and end is 5.
    first = detail::truncateTo<std::int32_t>(start * 0.0625f);
    float tiles = length * 0.0625f;
    end = first + detail::truncateTo<std::int32_t>(std::ceil(tiles));
}

}  // namespace

RealmArea::RealmArea(const Rect& area, bool onSurface, bool isUnderground)
    : area(area)
    , onSurface(onSurface)
    , isUnderground(isUnderground)
{
}

void RealmArea::randomDistribute(boost::shared_ptr<BiomeTracker> biomeTracker, const DistributePredicate& predicate,
                                 std::int32_t count) const
{
    std::int64_t left, right, top, bottom;
    tileSpan(area.left, area.width, left, right);
    tileSpan(area.top, area.height, top, bottom);

    std::vector<int> candidates;
    for (std::int64_t column = left; column < right; ++column) {
        candidates.push_back(static_cast<int>(column));
    }
    // Caps the draws at the number of columns, so the loop ends even when the predicate never
    // places anything.
    std::size_t remaining = candidates.size();

    while (count > 0 && remaining > 0) {
        int column;
        std::size_t slot = 0;
        std::int64_t lower = top;
        if (isUnderground) {
            // A weighted draw takes no column out of the pool, so the same column may come up
            // again.
            column = static_cast<int>(biomeTracker->thresholdWrg(static_cast<std::size_t>(left),
                                                                 static_cast<std::size_t>(right - 1)));
            bp::object threshold = biomeTracker->undergroundThreshold[column];
            lower = std::max<std::int64_t>(top, bp::extract<std::int64_t>(threshold)());
        } else {
            slot = static_cast<std::size_t>(Random::get(static_cast<int>(remaining - 1)));
            column = candidates[slot];
        }

        bool downward = onSurface || Random::getBool();
        std::int64_t row = downward ? lower : bottom - 1;
        std::int64_t step = downward ? 1 : -1;
        // One test serves both directions. A threshold at or past the bottom gives no rows, yet
        // the draw is still spent.
        for (; row >= lower && row < bottom; row += step) {
            DistributeResult result = predicate(column, static_cast<int>(row));
            if (result == DISTRIBUTE_STOP) {
                break;
            }
            if (result == DISTRIBUTE_PLACED) {
                // Placing beyond the count would put more things than were asked for.
                if (--count <= 0) {
                    break;
                }
            } else if (result == DISTRIBUTE_BLOCKED && onSurface) {
                // In other areas a blocked tile is merely passed over and the walk goes on.
                break;
            }
        }

        if (!isUnderground) {
            // The last live candidate fills the used slot, so no column repeats: with 4, 5, 6 and
            // slot 0 drawn, 6, 5 remain.
            candidates[slot] = candidates[remaining - 1];
        }
        --remaining;
    }
}

namespace {

const Rect& getArea(const RealmArea& self)
{
    return self.area;
}

void setArea(RealmArea& self, const Rect& area)
{
    self.area = area;
}

}  // namespace

void exportRealmArea()
{
    bp::class_<RealmArea>("RealmArea",
                          bp::init<const Rect&, bp::optional<bool, bool>>(
                              (bp::arg("area"), bp::arg("onSurface") = false, bp::arg("isUnderground") = false)))
        .add_property("area", bp::make_function(&getArea, bp::return_internal_reference<>()), &setArea)
        .def_readwrite("onSurface", &RealmArea::onSurface)
        .def_readwrite("isUnderground", &RealmArea::isUnderground)
        .def("randomDistribute", &RealmArea::randomDistribute)
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
