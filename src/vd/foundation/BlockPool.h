#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

namespace vd {

// Fresh memory for the pools below, carved from 2 MB blocks the system is asked to back
// with huge pages, never given back. Spread over the general heap, a step over thousands
// of bodies touched a page for each and waited on address translation. A piece of 256
// bytes or more starts a cache line: such objects are read by their first lines. Any
// thread.
constexpr std::size_t LARGEST_CARVED = 4096;
void* carveBlock(std::size_t bytes);
// Pieces carved so far: an allocation as much as one from the heap, for those who count.
std::uint64_t carvedBlocks();

// Blocks of one size kept for reuse by the thread that gives them back, so that objects
// made and dropped all the time (liquid cells, cell nodes) cost no allocation once a
// thread holds as many as it ever had at once. The blocks are kept for the life of the
// program: a long-running process keeps, per size and thread, the most it ever held at
// once. Built with the sanitizer, every block is a plain new and delete instead, so that
// a use after free is reported rather than hidden by reuse.
template <std::size_t Size, std::size_t Align>
class BlockPool {
    static_assert(Align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "plain blocks only");

public:
    static void* take()
    {
#ifdef VD_SANITIZE
        return ::operator new(Size);
#else
        Link*& free = head();
        if (Link* block = free) {
            free = block->next;
            return block;
        }
        constexpr std::size_t bytes = Size < sizeof(Link) ? sizeof(Link) : Size;
        return bytes > LARGEST_CARVED ? ::operator new(bytes) : carveBlock(bytes);
#endif
    }

    static void give(void* block) noexcept
    {
#ifdef VD_SANITIZE
        ::operator delete(block);
#else
        Link*& free = head();
        free = new (block) Link{free};
#endif
    }

private:
    struct Link {
        Link* next;
    };

    static Link*& head()
    {
        // Trivial: still there for objects dropped while the program ends.
        thread_local Link* free = nullptr;
        return free;
    }
};

// An allocator over BlockPool for boost::allocate_shared: object and count share one
// pooled block. Arrays go to the system.
template <class T>
class PoolAllocator {
public:
    using value_type = T;

    PoolAllocator() = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>&) noexcept
    {
    }
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "plain blocks only");

    T* allocate(std::size_t count)
    {
        if (count == 1) {
            return static_cast<T*>(BlockPool<sizeof(T), alignof(T)>::take());
        }
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }

    void deallocate(T* block, std::size_t count) noexcept
    {
        if (count == 1) {
            BlockPool<sizeof(T), alignof(T)>::give(block);
            return;
        }
        ::operator delete(block);
    }

    template <class U>
    bool operator==(const PoolAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const PoolAllocator<U>&) const noexcept
    {
        return false;
    }
};

// boost::make_shared from the pool: entities and the components a step reads.
template <class T, class... Args>
boost::shared_ptr<T> makePooled(Args&&... args)
{
    return boost::allocate_shared<T>(PoolAllocator<T>(), std::forward<Args>(args)...);
}

}  // namespace vd
