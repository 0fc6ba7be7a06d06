#include "vd/foundation/BlockPool.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>

namespace vd {

namespace {

constexpr std::size_t BLOCK = std::size_t(2) << 20;
constexpr std::size_t LINE = 64;
constexpr std::size_t LINED = 256;

struct Carver {
    std::mutex mutex;
    char* next = nullptr;
    char* end = nullptr;
    std::uint64_t carved = 0;
};

Carver& carver()
{
    // Never destroyed: carving may go on while the program's statics are.
    static Carver* made = new Carver;
    return *made;
}

// A block aligned to its size, so that the system can back it with one huge page.
char* newBlock()
{
    void* mapped = mmap(nullptr, 2 * BLOCK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + BLOCK - 1) & ~(BLOCK - 1);
    if (aligned > start) {
        munmap(mapped, aligned - start);
    }
    const std::uintptr_t tail = start + 2 * BLOCK - (aligned + BLOCK);
    if (tail > 0) {
        munmap(reinterpret_cast<void*>(aligned + BLOCK), tail);
    }
    auto* block = reinterpret_cast<char*>(aligned);
    // Only a wish: without huge pages the block still serves.
    madvise(block, BLOCK, MADV_HUGEPAGE);
    return block;
}

// Trivial: counted still while the thread's other objects are destroyed.
thread_local std::uint64_t carvedHere = 0;

}  // namespace

void* carveBlock(std::size_t bytes)
{
    const std::size_t align = bytes >= LINED ? LINE : __STDCPP_DEFAULT_NEW_ALIGNMENT__;
    const std::size_t size = (bytes + align - 1) & ~(align - 1);
    Carver& from = carver();
    std::lock_guard<std::mutex> lock(from.mutex);
    auto at = reinterpret_cast<std::uintptr_t>(from.next);
    at = (at + align - 1) & ~(align - 1);
    if (from.next == nullptr || at + size > reinterpret_cast<std::uintptr_t>(from.end)) {
        // The rest of the old block is left: at most a few kilobytes a block.
        from.next = newBlock();
        from.end = from.next + BLOCK;
        at = reinterpret_cast<std::uintptr_t>(from.next);
    }
    from.next = reinterpret_cast<char*>(at + size);
    ++from.carved;
    ++carvedHere;
    return reinterpret_cast<void*>(at);
}

std::uint64_t carvedBlocks()
{
    Carver& from = carver();
    std::lock_guard<std::mutex> lock(from.mutex);
    return from.carved;
}

std::uint64_t carvedBlocksHere() { return carvedHere; }

}  // namespace vd
