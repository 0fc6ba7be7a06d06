#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

namespace vd::util {

// Memory for the objects a step visits by the thousand (entities, their render and
// physics components): carved from 2 MB blocks the system is asked to back with huge
// pages, each piece starting a cache line. Spread over the general heap, thousands of
// bodies touched a page each and the step waited on address translation. Freed pieces
// are kept for the next of their size, never given back to the system. Any thread.
namespace pool {

constexpr std::size_t GRAIN = 64;
// Larger pieces come from the general heap.
constexpr std::size_t LARGEST = 4096;

void* allocate(std::size_t bytes);
void free(void* piece, std::size_t bytes) noexcept;

}  // namespace pool

template <class T>
class PoolAllocator {
public:
    using value_type = T;

    PoolAllocator() = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        static_assert(alignof(T) <= pool::GRAIN);
        return static_cast<T*>(pool::allocate(count * sizeof(T)));
    }
    void deallocate(T* piece, std::size_t count) noexcept { pool::free(piece, count * sizeof(T)); }

    template <class U>
    bool operator==(const PoolAllocator<U>&) const noexcept
    {
        return true;
    }
};

// boost::make_shared, the object and its count in one piece of the pool.
template <class T, class... Args>
boost::shared_ptr<T> makePooled(Args&&... args)
{
    return boost::allocate_shared<T>(PoolAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace vd::util
