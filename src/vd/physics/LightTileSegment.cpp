/*
 * Stamps a newly built segment with the current time and supplies that time from a replaceable
 * millisecond clock shared by all segments.
 */
#include "vd/physics/LightTileSegment.h"

#include <chrono>

namespace vd {

namespace {

LightTileSegment::Clock& clock()
{
    // Built on first use, so a segment constructed during static initialisation still finds a
    // valid clock.
    static LightTileSegment::Clock instance;
    return instance;
}

}  // namespace

LightTileSegment::LightTileSegment() : lastSeen(now()) {}

LightTileSegment::LightTileSegment(std::uint32_t index) : index(index), lastSeen(now()) {}

void LightTileSegment::setClock(Clock replacement)
{
    clock() = std::move(replacement);
}

std::uint64_t LightTileSegment::now()
{
    if (clock()) {
        return clock()();
    }
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace vd
