#include "util/Pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

namespace vd::util::pool {

namespace {

constexpr std::size_t BLOCK = std::size_t(2) << 20;
constexpr std::size_t CLASSES = LARGEST / GRAIN;

struct Freed {
    Freed* next;
};

struct State {
    std::mutex mutex;
    std::array<Freed*, CLASSES> freed{};
    char* next = nullptr;
    char* end = nullptr;
};

State& state()
{
    // Never destroyed: pieces may be freed by statics that outlive this one.
    static State* made = new State;
    return *made;
}

std::size_t classOf(std::size_t bytes)
{
    return (bytes + GRAIN - 1) / GRAIN - 1;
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

}  // namespace

void* allocate(std::size_t bytes)
{
    if (bytes == 0) {
        bytes = 1;
    }
    if (bytes > LARGEST) {
        return ::operator new(bytes, std::align_val_t(GRAIN));
    }
    const std::size_t kind = classOf(bytes);
    const std::size_t size = (kind + 1) * GRAIN;
    State& pool = state();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (Freed* piece = pool.freed[kind]) {
        pool.freed[kind] = piece->next;
        return piece;
    }
    if (static_cast<std::size_t>(pool.end - pool.next) < size) {
        // The rest of the old block goes to the free lists rather than to waste.
        while (static_cast<std::size_t>(pool.end - pool.next) >= GRAIN) {
            const std::size_t left = std::min<std::size_t>(static_cast<std::size_t>(pool.end - pool.next), LARGEST);
            const std::size_t rest = left / GRAIN - 1;
            auto* piece = reinterpret_cast<Freed*>(pool.next);
            piece->next = pool.freed[rest];
            pool.freed[rest] = piece;
            pool.next += (rest + 1) * GRAIN;
        }
        pool.next = newBlock();
        pool.end = pool.next + BLOCK;
    }
    void* piece = pool.next;
    pool.next += size;
    return piece;
}

void free(void* piece, std::size_t bytes) noexcept
{
    if (piece == nullptr) {
        return;
    }
    if (bytes == 0) {
        bytes = 1;
    }
    if (bytes > LARGEST) {
        ::operator delete(piece, std::align_val_t(GRAIN));
        return;
    }
    const std::size_t kind = classOf(bytes);
    State& pool = state();
    std::lock_guard<std::mutex> lock(pool.mutex);
    auto* freed = static_cast<Freed*>(piece);
    freed->next = pool.freed[kind];
    pool.freed[kind] = freed;
}

}  // namespace vd::util::pool
