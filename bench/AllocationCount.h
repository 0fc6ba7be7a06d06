// Counts the allocations of a benchmark program: include it in the program's one source.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "vd/foundation/BlockPool.h"

namespace bench {

inline std::atomic<std::uint64_t> g_allocations{0};

// The heap's and the engine's pool's.
inline std::uint64_t allocations()
{
    return g_allocations.load(std::memory_order_relaxed) + vd::carvedBlocks();
}

}  // namespace bench

void* operator new(std::size_t size)
{
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
