#pragma once

#include <cstddef>

namespace vd::util {

constexpr std::size_t CACHE_LINE = 64;

// Asks the cache for the lines holding an object's first bytes. Only a hint: an address
// gone stale does no harm.
inline void prefetchLines(const void* start, std::size_t bytes)
{
    const char* at = static_cast<const char*>(start);
    for (std::size_t offset = 0; offset < bytes; offset += CACHE_LINE) {
        __builtin_prefetch(at + offset);
    }
}

}  // namespace vd::util
