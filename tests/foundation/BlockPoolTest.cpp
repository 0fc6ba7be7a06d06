#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include "vd/foundation/BlockPool.h"

namespace {

struct Piece {
    char* at;
    std::size_t bytes;
};

// Every piece filled with a byte of its own; a piece handed out twice, or overlapping
// another, shows up as another piece's byte.
void expectApart(const std::vector<Piece>& pieces)
{
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        std::memset(pieces[index].at, static_cast<int>(index % 251), pieces[index].bytes);
    }
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const Piece& piece = pieces[index];
        const auto expected = static_cast<char>(index % 251);
        ASSERT_TRUE(std::all_of(piece.at, piece.at + piece.bytes, [expected](char byte) { return byte == expected; }))
            << "piece " << index << " of " << piece.bytes << " bytes";
    }
}

// Sizes on each side of where pieces start a cache line, over more than one 2 MB block:
// each piece is aligned as its size asks, whole and apart from the others.
TEST(BlockPool, CarvedPiecesAreAlignedAndApart)
{
    const std::size_t sizes[] = {1, 16, 17, 255, 256, 257, 528, 1344, vd::LARGEST_CARVED};
    std::vector<Piece> pieces;
    const std::uint64_t carved = vd::carvedBlocks();
    const std::uint64_t carvedHere = vd::carvedBlocksHere();
    // About 6 MB.
    for (int round = 0; round < 700; ++round) {
        for (std::size_t bytes : sizes) {
            pieces.push_back(Piece{static_cast<char*>(vd::carveBlock(bytes)), bytes});
        }
    }
    // Benchmarks count them with the heap's allocations; other threads may carve meanwhile.
    EXPECT_GE(vd::carvedBlocks() - carved, pieces.size());
    EXPECT_EQ(vd::carvedBlocksHere() - carvedHere, pieces.size());
    for (const Piece& piece : pieces) {
        const std::size_t align = piece.bytes >= 256 ? 64 : 16;
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(piece.at) % align, 0u) << piece.bytes;
    }
    expectApart(pieces);
}

// Entities and components are made on several threads at once (loaders, the file
// manager's readers).
TEST(BlockPool, ThreadsCarveAtOnce)
{
    constexpr int THREADS = 4;
    std::vector<std::vector<Piece>> carved(THREADS);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([thread, &carved] {
            for (int round = 0; round < 2000; ++round) {
                const std::size_t bytes = 48 * static_cast<std::size_t>(1 + (round + thread) % 8);
                carved[thread].push_back(Piece{static_cast<char*>(vd::carveBlock(bytes)), bytes});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<Piece> all;
    for (const std::vector<Piece>& pieces : carved) {
        all.insert(all.end(), pieces.begin(), pieces.end());
    }
    expectApart(all);
}

// A block given back serves the next one of its size taken on the same thread.
TEST(BlockPool, AGivenBlockIsTakenAgain)
{
#ifdef VD_SANITIZE
    GTEST_SKIP() << "blocks are plain heap blocks under the sanitizer";
#endif
    using Pool = vd::BlockPool<96, 16>;
    void* first = Pool::take();
    Pool::give(first);
    EXPECT_EQ(Pool::take(), first);
    void* second = Pool::take();
    EXPECT_NE(second, first);
    Pool::give(second);
    Pool::give(first);
}

// Another thread of the program (a file reader, a loader) that carves a piece when asked,
// in the middle of what a test counts.
class Neighbour {
public:
    Neighbour()
        : m_thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                m_changed.wait(lock, [this] { return m_asked || m_stop; });
                if (m_stop) {
                    return;
                }
                vd::carveBlock(64);
                m_asked = false;
                m_changed.notify_all();
            }
        })
    {
    }
    ~Neighbour()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void carveNow()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_asked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_asked; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_asked = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Takes `count` blocks of the pool on a thread of its own, running `meanwhile` once a few
// are taken, and gives them back there before the thread ends. What it took, and how many
// pieces it carved for them.
template <class Pool>
std::pair<std::vector<void*>, std::uint64_t> takeOnAThread(std::size_t count,
                                                           const std::function<void()>& meanwhile = {})
{
    std::vector<void*> taken;
    std::uint64_t carved = 0;
    std::thread taker([&] {
        const std::uint64_t before = vd::carvedBlocksHere();
        for (std::size_t index = 0; index < count; ++index) {
            taken.push_back(Pool::take());
            if (index == 100 && meanwhile) {
                meanwhile();
            }
        }
        carved = vd::carvedBlocksHere() - before;
        for (void* block : taken) {
            Pool::give(block);
        }
    });
    taker.join();
    return {taken, carved};
}

// Blocks made on one thread and dropped on another serve the first again: beyond what a
// thread keeps of its own, they go where every thread takes before carving more.
TEST(BlockPool, BlocksGivenBackBeyondAThreadsOwnServeOtherThreads)
{
#ifdef VD_SANITIZE
    GTEST_SKIP() << "blocks are plain heap blocks under the sanitizer";
#endif
    using Pool = vd::BlockPool<112, 16>;
    constexpr std::size_t MADE = 2 * Pool::KEPT_PER_THREAD + 100;
    std::vector<void*> made;
    std::thread maker([&made] {
        for (std::size_t index = 0; index < MADE; ++index) {
            made.push_back(Pool::take());
        }
    });
    maker.join();
    // Dropped here: this thread keeps its own share, the rest goes to all.
    for (void* block : made) {
        Pool::give(block);
    }
    Neighbour neighbour;
    const auto [again, carved] = takeOnAThread<Pool>(MADE - Pool::KEPT_PER_THREAD, [&] { neighbour.carveNow(); });
    EXPECT_EQ(carved, 0u);
    EXPECT_EQ(std::set<void*>(again.begin(), again.end()).size(), again.size());
}

// A thread that ends hands the blocks it kept to the others: a file manager made anew or a
// loader pool restarted strands none of them.
TEST(BlockPool, AThreadThatEndsHandsItsOwnBlocksToTheOthers)
{
#ifdef VD_SANITIZE
    GTEST_SKIP() << "blocks are plain heap blocks under the sanitizer";
#endif
    // A size of this test alone: no other thread takes these blocks meanwhile.
    using Pool = vd::BlockPool<136, 8>;
    constexpr std::size_t KEPT = 1000;
    static_assert(KEPT < Pool::KEPT_PER_THREAD, "all kept by the thread itself");
    const std::vector<void*> made = takeOnAThread<Pool>(KEPT).first;
    ASSERT_EQ(std::set<void*>(made.begin(), made.end()).size(), KEPT);
    const auto [again, carved] = takeOnAThread<Pool>(KEPT);
    EXPECT_EQ(carved, 0u);
    EXPECT_EQ(std::set<void*>(again.begin(), again.end()), std::set<void*>(made.begin(), made.end()));
}

#ifdef VD_SANITIZE
// Reuse would hide a read of a block given back; the sanitizer build must see it.
TEST(BlockPoolDeathTest, AUseAfterGivingBackIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using Pool = vd::BlockPool<96, 16>;
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile char*>(Pool::take());
            Pool::give(const_cast<char*>(block));
            (void)block[8];
        },
        "heap-use-after-free");
}
#endif

struct Counted : boost::enable_shared_from_this<Counted> {
    explicit Counted(int& alive)
        : alive(alive)
    {
        ++alive;
    }
    ~Counted() { --alive; }
    int& alive;
    char payload[300] = {};
};

// An object made in the pool behaves as one from boost::make_shared: it knows its own
// pointer, and is destroyed with its last owner while a weak pointer may outlive it.
TEST(BlockPool, APooledObjectLivesAsLongAsItsOwners)
{
    int alive = 0;
    boost::weak_ptr<Counted> watched;
    {
        boost::shared_ptr<Counted> made = vd::makePooled<Counted>(alive);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(made->shared_from_this(), made);
        watched = made;
    }
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(watched.expired());
}

}  // namespace
