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

// Every replaced form below allocates here and frees in release(), so each block goes back
// through the function that matches the one that made it.
inline void* counted(std::size_t size, std::size_t alignment)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) {
        size = 1;
    }
    void* block = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        block = std::malloc(size);
    } else if (::posix_memalign(&block, alignment, size) != 0) {
        block = nullptr;
    }
    return block;
}

inline void release(void* block) noexcept
{
    std::free(block);
}

}  // namespace bench

// Kept out of line: inlined, the compiler would see free() meet a block from operator new.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (void* block = bench::counted(size, 0)) {
        return block;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* block = bench::counted(size, static_cast<std::size_t>(alignment))) {
        return block;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* block) noexcept
{
    bench::release(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept
{
    bench::release(block);
}

[[gnu::noinline]] void operator delete(void* block, std::align_val_t) noexcept
{
    bench::release(block);
}

[[gnu::noinline]] void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    bench::release(block);
}
