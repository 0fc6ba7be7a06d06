#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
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
// Pieces the calling thread carved: a count other threads cannot disturb.
std::uint64_t carvedBlocksHere();

// Blocks of one size kept for reuse, so that objects made and dropped all the time
// (liquid cells, cell nodes) cost no allocation once the program holds as many as it ever
// had at once. Each thread keeps up to KEPT_PER_THREAD blocks of its own, with no lock;
// what it gives back beyond that goes to a list all threads share and take from before
// carving more. Objects made on loader threads and dropped on the main thread thus serve
// the loaders again: the blocks kept are, per size, the most ever held at once plus at most
// KEPT_PER_THREAD a living thread, never given back to the system. A thread that ends
// hands its own to the shared list: a file manager made anew or a loader pool restarted
// strands nothing. Built with the sanitizer, every block is a plain new and delete
// instead, so that a use after free is reported rather than hidden by reuse.
template <std::size_t Size, std::size_t Align>
class BlockPool {
    static_assert(Align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "plain blocks only");

public:
    static constexpr std::size_t KEPT_PER_THREAD = 4096;

    static void* take()
    {
#ifdef VD_SANITIZE
        return ::operator new(Size);
#else
        Own& own = ownList();
        if (Link* block = own.head) {
            own.head = block->next;
            --own.count;
            return block;
        }
        if (void* block = takeShared()) {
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
        Own& own = ownList();
        if (own.count >= KEPT_PER_THREAD) {
            giveShared(block);
            return;
        }
        if (!own.handedBack) {
            // Once a thread: from the first block it keeps, its end hands them over.
            own.handedBack = true;
            thread_local HandBack atEnd;
            (void)atEnd;
        }
        own.head = new (block) Link{own.head};
        ++own.count;
#endif
    }

private:
    struct Link {
        Link* next;
    };
    struct Own {
        Link* head = nullptr;
        std::size_t count = 0;
        // Whether the thread's end hands the list to all.
        bool handedBack = false;
    };
    // Destroyed as its thread ends: the thread's own blocks go to the shared list, and
    // the list stays full, so that blocks given back after this (by later thread-local
    // destructors) go there too.
    struct HandBack {
        ~HandBack()
        {
            Own& own = ownList();
            while (Link* block = own.head) {
                own.head = block->next;
                giveShared(block);
            }
            own.count = KEPT_PER_THREAD;
        }
    };
    struct Shared {
        std::mutex mutex;
        Link* head = nullptr;
        // Read without the lock: a thread that carves its blocks takes no lock while
        // nobody has given any to the others.
        std::atomic<std::size_t> count{0};
    };

    static Own& ownList()
    {
        // Trivial: still there for objects dropped while the program ends.
        thread_local Own own;
        return own;
    }

    static Shared& shared()
    {
        // Never destroyed: blocks may come back while the program's statics are.
        static Shared* made = new Shared;
        return *made;
    }

    static void* takeShared()
    {
        Shared& all = shared();
        if (all.count.load(std::memory_order_relaxed) == 0) {
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(all.mutex);
        Link* block = all.head;
        if (block) {
            all.head = block->next;
            all.count.fetch_sub(1, std::memory_order_relaxed);
        }
        return block;
    }

    static void giveShared(void* block) noexcept
    {
        Shared& all = shared();
        std::lock_guard<std::mutex> lock(all.mutex);
        all.head = new (block) Link{all.head};
        all.count.fetch_add(1, std::memory_order_relaxed);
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
