#pragma once

#include <cstdint>

namespace vd {

// The item a player holds on the cursor.
struct GrabbedItem {
    // Milliseconds, counted up by the world every frame whether or not anything is held.
    std::uint32_t elapsed = 0;
};

}  // namespace vd
