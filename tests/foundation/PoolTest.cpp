#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include "util/Pool.h"

namespace {

namespace pool = vd::util::pool;

struct Piece {
    char* at;
    std::size_t bytes;
};

// Every piece filled with a byte of its own; a piece handed out twice, or overlapping
// another, shows up as another piece's byte.
void fillAll(const std::vector<Piece>& pieces)
{
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        std::memset(pieces[index].at, static_cast<int>(index % 251), pieces[index].bytes);
    }
}

void expectFilled(const std::vector<Piece>& pieces)
{
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const Piece& piece = pieces[index];
        const auto expected = static_cast<char>(index % 251);
        ASSERT_TRUE(std::all_of(piece.at, piece.at + piece.bytes, [expected](char byte) { return byte == expected; }))
            << "piece " << index << " of " << piece.bytes << " bytes";
    }
}

// Sizes on each side of a size class's edge and of the largest pooled piece, over more
// than one block: each piece is aligned to a cache line, whole and apart from the others.
TEST(Pool, PiecesOfEverySizeAreAlignedAndApart)
{
    const std::size_t sizes[] = {1, pool::GRAIN - 1, pool::GRAIN, pool::GRAIN + 1, 528, 1344, pool::LARGEST,
                                 pool::LARGEST + 1};
    std::vector<Piece> pieces;
    // About 6 MB: the pool takes blocks of 2 MB.
    for (int round = 0; round < 700; ++round) {
        for (std::size_t bytes : sizes) {
            pieces.push_back(Piece{static_cast<char*>(pool::allocate(bytes)), bytes});
        }
    }
    for (const Piece& piece : pieces) {
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(piece.at) % pool::GRAIN, 0u) << piece.bytes;
    }
    fillAll(pieces);
    expectFilled(pieces);
    for (const Piece& piece : pieces) {
        pool::free(piece.at, piece.bytes);
    }
}

// A freed piece serves the next piece of its size class and no other size.
TEST(Pool, AFreedPieceIsReusedForItsSizeOnly)
{
    void* small = pool::allocate(pool::GRAIN);
    pool::free(small, pool::GRAIN);
    void* larger = pool::allocate(pool::GRAIN + 1);
    void* again = pool::allocate(pool::GRAIN - 1);
    EXPECT_NE(larger, small);
    EXPECT_EQ(again, small);
    pool::free(larger, pool::GRAIN + 1);
    pool::free(again, pool::GRAIN - 1);
}

// Entities and components are made and let go on several threads at once (loaders,
// the file manager's readers).
TEST(Pool, ThreadsTakeAndGiveBackPiecesAtOnce)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 2000;
    std::vector<std::vector<Piece>> kept(THREADS);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([thread, &kept] {
            for (int round = 0; round < ROUNDS; ++round) {
                const std::size_t bytes = 64 * static_cast<std::size_t>(1 + (round + thread) % 8);
                auto* piece = static_cast<char*>(pool::allocate(bytes));
                if (round % 2 == 0) {
                    pool::free(piece, bytes);
                } else {
                    kept[thread].push_back(Piece{piece, bytes});
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<Piece> all;
    for (const std::vector<Piece>& pieces : kept) {
        all.insert(all.end(), pieces.begin(), pieces.end());
    }
    std::set<char*> starts;
    for (const Piece& piece : all) {
        starts.insert(piece.at);
    }
    EXPECT_EQ(starts.size(), all.size());
    fillAll(all);
    expectFilled(all);
    for (const Piece& piece : all) {
        pool::free(piece.at, piece.bytes);
    }
}

struct Counted : boost::enable_shared_from_this<Counted> {
    explicit Counted(int& alive)
        : alive(alive)
    {
        ++alive;
    }
    ~Counted() { --alive; }
    int& alive;
    char payload[200] = {};
};

// An object made in the pool behaves as one from boost::make_shared: it knows its own
// pointer, and is destroyed with its last owner while a weak pointer may outlive it.
TEST(Pool, APooledObjectLivesAsLongAsItsOwners)
{
    int alive = 0;
    boost::weak_ptr<Counted> watched;
    {
        boost::shared_ptr<Counted> made = vd::util::makePooled<Counted>(alive);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(made->shared_from_this(), made);
        watched = made;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(made.get()) % alignof(Counted), 0u);
    }
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(watched.expired());
}

}  // namespace
