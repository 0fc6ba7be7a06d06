#pragma once

#include <cstdint>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/foundation/Rectangle.h"

namespace vd {

class BiomeTracker;

// A predicate's answer for one tile; the numbers are part of the contract.
enum DistributeResult {
    DISTRIBUTE_NEXT = 0,
    DISTRIBUTE_STOP = 1,
    DISTRIBUTE_PLACED = 2,
    DISTRIBUTE_BLOCKED = 3,
};

// Asked with a realm tile (column, row).
typedef boost::function<DistributeResult(int, int)> DistributePredicate;

// A pixel rectangle of a realm that things are scattered over at random.
struct RealmArea {
    RealmArea() = default;
    explicit RealmArea(const Rect& area, bool onSurface = false, bool isUnderground = false);

    // Picks tile columns of the area at random and walks each one row by row, asking
    // predicate at every tile, until count things were placed or the draws run out.
    // The biome tracker is read only for underground areas.
    void randomDistribute(boost::shared_ptr<BiomeTracker> biomeTracker, const DistributePredicate& predicate,
                          std::int32_t count) const;

    Rect area;
    // Columns always walk downward and a blocked tile ends them.
    bool onSurface = false;
    // Columns are drawn by underground weight and start at their threshold row.
    bool isUnderground = false;
};

// Registers RealmArea into the current scope.
void exportRealmArea();

}  // namespace vd
