/*
 * Checks the binary stream that values are written to and read from: the exact bytes of its
 * encodings, the sticky good flag, length-prefixed partitions, the compressed form and word
 * swapping. Most tests build a stream from literal bytes with streamOf or by writing values, read
 * from it, and compare the results along with good() and readPosition(). bytesOf looks at the
 * stored bytes whatever has been read. Integers and lengths are stored high byte first but floats
 * and doubles low byte first, so the expected bytes mix both orders. Writes go to the end while
 * reads advance a separate position, which lets one stream serve both sides of a round trip.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <lz4.h>

#include "vd/foundation/ByteOrder.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes from the very first one, not from the read position, so a comparison still
// covers what was already read.
Bytes bytesOf(const vd::DataStream& stream)
{
    return Bytes(stream.data(), stream.data() + stream.size());
}

// append adds the bytes raw, with no length in front, so the stream holds exactly the given bytes
// and reading starts at the first.
vd::DataStream streamOf(const Bytes& bytes)
{
    vd::DataStream stream;
    stream.append(bytes.data(), bytes.size());
    return stream;
}

// Stand-ins with the fields of the engine's vectors and rectangles.
struct FloatVec { float x, y; };
struct IntVec { int x, y; };
struct FloatVec3 { float x, y, z; };
struct FloatRect { float left, top, width, height; };
struct IntRect { int left, top, width, height; };

}  // namespace

// Compares bytes and not a round trip: a writer and reader that changed their byte order together
// would still agree with each other, but no longer with data stored or sent earlier.
TEST(DataStream, EncodingsAreByteExact)
{
    struct Case {
        const char* name;
        std::function<void(vd::DataStream&)> write;
        Bytes expected;
    };
    // Strings start with a 4-byte count. For wide strings it counts 16-bit units, each stored in
    // four bytes: U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00, so one
    // character has count 2. The float 1.0f has the bits 0x3F800000 and is stored as 00 00 80 3F.
    // The constructor taking a number stores it as the first byte; it is not a size.
    const std::vector<Case> cases = {
        {"string", [](auto& s) { s.writeString("abc"); }, {0, 0, 0, 3, 'a', 'b', 'c'}},
        {"wstring", [](auto& s) { s.writeWString(L"A"); }, {0, 0, 0, 1, 0, 0, 0, 0x41}},
        {"wstring beyond 16 bits", [](auto& s) { s.writeWString(L"\U0001F600"); },
         {0, 0, 0, 2, 0, 0, 0xD8, 0x3D, 0, 0, 0xDE, 0x00}},
        {"int16", [](auto& s) { s.writeInt16(-2); }, {0xFF, 0xFE}},
        {"float", [](auto& s) { s.writeFloat(1.0f); }, {0, 0, 0x80, 0x3F}},
        {"double", [](auto& s) { s.writeDouble(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"uint32", [](auto& s) { s.writeUint32(0x01020304); }, {1, 2, 3, 4}},
        {"int32", [](auto& s) { s.writeInt32(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"bools", [](auto& s) { s.writeBool(true); s.writeBool(false); }, {1, 0}},
        {"int8", [](auto& s) { s.writeInt8(-1); s.writeUint8(7); }, {0xFF, 7}},
        {"colour", [](auto& s) { s.writeColor(sf::Color(1, 2, 3, 4)); }, {1, 2, 3, 4}},
        {"pixel vector", [](auto& s) { s.writePixelVector(IntVec{1, -1}); }, {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"vector", [](auto& s) { s.writeVector(FloatVec{1.0f, 0.0f}); }, {0, 0, 0x80, 0x3F, 0, 0, 0, 0}},
        {"tile rect", [](auto& s) { s.writeTileRect(IntRect{1, 2, 3, 4}); },
         {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}},
        {"first byte", [](auto& s) { s = vd::DataStream(139); }, {139}},
        {"nested partitions",
         [](auto& s) {
             // converge closes the innermost open partition and its length goes in front of its
             // bytes. The inner one holds the single byte 9, so its length is 1; the outer one
             // holds the inner length field as well, 4 + 1 = 5.
             s.diverge();
             s.diverge();
             s.writeUint8(9);
             s.converge();
             s.converge();
         },
         {0, 0, 0, 5, 0, 0, 0, 1, 9}},
    };
    for (const auto& c : cases) {
        vd::DataStream stream;
        c.write(stream);
        EXPECT_EQ(bytesOf(stream), c.expected) << c.name;
    }
}

// The values sit where a wrong width or sign would show: 200 does not fit a signed byte, 60000 a
// signed 16-bit integer, nor 4000000000 a signed 32-bit one.
TEST(DataStream, EveryValueRoundTrips)
{
    vd::DataStream s;
    s.writeBool(true);
    s.writeInt8(-100);
    s.writeUint8(200);
    s.writeInt16(-30000);
    s.writeUint16(60000);
    s.writeInt32(-2000000000);
    s.writeUint32(4000000000u);
    s.writeFloat(-0.25f);
    s.writeDouble(1e300);
    // The explicit length 3 keeps the zero byte inside the string; built from the bare literal it
    // would end after the first letter.
    s.writeString(std::string("a\0b", 3));
    // The last character is stored as two units, which the reader has to join again to give back a
    // single element where wchar_t is 32 bits wide.
    s.writeWString(L"x\u00e9\U0001F600");
    s.writeVector(FloatVec{1.5f, -2.5f});
    s.writeTileVector(IntVec{-7, 8});
    s.writeVector3(FloatVec3{1, 2, 3});
    // One third has no exact binary form, yet comparing with == is right here: the bits are stored
    // and returned without arithmetic.
    s.writeRect(FloatRect{0, 0.25f, 16, 1.0f / 3});
    s.writePixelRect(IntRect{-1, -2, 3, 4});
    s.writeColor(sf::Color(10, 20, 30, 40));

    // Reads must come in the order of the writes. The bytes carry no type tags, so a swapped or
    // missing read would decode the bytes of its neighbour.
    EXPECT_TRUE(s.readBool());
    EXPECT_EQ(s.readInt8(), -100);
    EXPECT_EQ(s.readUint8(), 200);
    EXPECT_EQ(s.readInt16(), -30000);
    EXPECT_EQ(s.readUint16(), 60000);
    EXPECT_EQ(s.readInt32(), -2000000000);
    EXPECT_EQ(s.readUint32(), 4000000000u);
    EXPECT_EQ(s.readFloat(), -0.25f);
    EXPECT_EQ(s.readDouble(), 1e300);
    EXPECT_EQ(s.readString(), std::string("a\0b", 3));
    EXPECT_EQ(s.readWString(), L"x\u00e9\U0001F600");
    auto v = s.readVector<FloatVec>();
    EXPECT_EQ(v.x, 1.5f);
    EXPECT_EQ(v.y, -2.5f);
    auto t = s.readTileVector<IntVec>();
    EXPECT_EQ(t.x, -7);
    EXPECT_EQ(t.y, 8);
    auto v3 = s.readVector3<FloatVec3>();
    EXPECT_EQ(v3.z, 3.0f);
    auto r = s.readRect<FloatRect>();
    EXPECT_EQ(r.height, 1.0f / 3);
    auto pr = s.readPixelRect<IntRect>();
    EXPECT_EQ(pr.left, -1);
    EXPECT_EQ(pr.height, 4);
    EXPECT_EQ(s.readColor(), sf::Color(10, 20, 30, 40));
    EXPECT_TRUE(s.good());
    // Together with good() this shows that the readers took exactly as many bytes as the writers
    // produced.
    EXPECT_EQ(s.readPosition(), s.size());
}

TEST(DataStream, ShortReadsAreStickyUntilRewind)
{
    vd::DataStream s = streamOf({1, 2, 3});
    EXPECT_EQ(s.readUint16(), 0x0102);
    // Only one byte is left for a four-byte read. It returns 0, clears the flag and leaves the
    // position at 2 instead of taking the part that is there.
    EXPECT_EQ(s.readUint32(), 0u);
    EXPECT_FALSE(s.good());
    EXPECT_EQ(s.readPosition(), 2u);
    // Sticky: a read that would fit fails as well.
    EXPECT_EQ(s.readUint8(), 0);
    EXPECT_FALSE(s.good());
    // rewind both returns to the first byte and sets the flag again.
    s.rewind();
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.readUint8(), 1);

    // A read of exactly the remaining bytes succeeds.
    vd::DataStream exact = streamOf({0, 0, 0, 7});
    EXPECT_EQ(exact.readInt32(), 7);
    EXPECT_TRUE(exact.good());
    EXPECT_EQ(exact.readPosition(), exact.size());

    // A composite read that runs short leaves later components (alpha too) zero.
    vd::DataStream colour = streamOf({5, 6});
    // The two bytes become red and green. The blue read fails and the alpha read fails after it,
    // so alpha is 0 and not the 255 that sf::Color takes by default.
    EXPECT_EQ(colour.readColor(), sf::Color(5, 6, 0, 0));
    vd::DataStream rect = streamOf({0, 0, 0, 1, 0, 0, 0, 2});
    auto r = rect.readPixelRect<IntRect>();
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.width, 0);
    EXPECT_FALSE(rect.good());
}

TEST(DataStream, StringLengthsAreChecked)
{
    // The 9 belongs to whatever follows: a zero count ends the string at position 4 and must leave
    // that byte unread.
    vd::DataStream empty = streamOf({0, 0, 0, 0, 9});
    EXPECT_EQ(empty.readString(), "");
    EXPECT_TRUE(empty.good());
    EXPECT_EQ(empty.readPosition(), 4u);

    // The count asks for four bytes where two remain. The count itself stays consumed, hence
    // position 4, but none of the letters are taken.
    vd::DataStream tooLong = streamOf({0, 0, 0, 4, 'a', 'b'});
    std::string target = "old";
    tooLong.readString(target);
    EXPECT_EQ(target, "");
    EXPECT_FALSE(tooLong.good());
    EXPECT_EQ(tooLong.readPosition(), 4u);

    // Whatever the target held goes, whether the string is empty or its length is cut.
    for (const Bytes& bytes : {Bytes{0, 0, 0, 0}, Bytes{0, 0, 1}}) {
        vd::DataStream stream = streamOf(bytes);
        std::string kept = "old";
        stream.readString(kept);
        EXPECT_EQ(kept, "");
        // Only the four-byte input holds a whole count, a valid zero, so only that stream stays
        // good.
        EXPECT_EQ(stream.good(), bytes.size() == 4);
    }

    // Lengths near 2^32 must not wrap around the bound test.
    vd::DataStream huge = streamOf({0xFF, 0xFF, 0xFF, 0xFF, 'a'});
    // In 32 bits, position 4 plus 0xFFFFFFFF would wrap to 3, which looks as if it lay within the
    // five bytes.
    EXPECT_EQ(huge.readString(), "");
    EXPECT_FALSE(huge.good());
    // 0x40000000 units of four bytes make 2^32, which is 0 in 32 bits. A bound test on the
    // multiplied size would let it through, though only four bytes follow.
    vd::DataStream hugeWide = streamOf({0x40, 0, 0, 0, 0, 0, 0, 0x41});
    EXPECT_EQ(hugeWide.readWString(), L"");
    EXPECT_FALSE(hugeWide.good());
    EXPECT_EQ(hugeWide.readPosition(), 4u);
}

// begin reads a 4-byte length and opens a partition of that many bytes. end closes it only once
// they have been read, while skip closes it from wherever the position is and moves to its end.
TEST(DataStream, ReaderPartitions)
{
    // begin with fewer than 4 bytes: length 0, flag cleared, end closes it quietly.
    vd::DataStream shortStream = streamOf({0, 0});
    shortStream.begin();
    EXPECT_FALSE(shortStream.good());
    EXPECT_EQ(shortStream.partitionLength(), 0u);
    EXPECT_NO_THROW(shortStream.end());
    EXPECT_EQ(shortStream.partitionCount(), 0u);

    // One byte short of the partition: end raises and keeps it open; skip moves past it.
    vd::DataStream s = streamOf({0, 0, 0, 2, 7, 8, 9});
    // The partition covers bytes 4 and 5. After one read the position is 5, so end throws; skip
    // then goes to 6, and the 9 behind the partition is the next byte read.
    s.begin();
    EXPECT_EQ(s.partitionLength(), 2u);
    EXPECT_EQ(s.readUint8(), 7);
    EXPECT_FALSE(s.atPartitionEnd());
    EXPECT_THROW(s.end(), vd::FileReadError);
    EXPECT_EQ(s.partitionCount(), 1u);
    s.skip();
    EXPECT_EQ(s.partitionCount(), 0u);
    EXPECT_EQ(s.readPosition(), 6u);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.readUint8(), 9);

    // A partition that ends exactly at the end of the data leaves the flag false on skip.
    vd::DataStream atEnd = streamOf({0, 0, 0, 1, 5});
    atEnd.begin();
    atEnd.skip();
    // After skip the flag says whether bytes are left to read, so false here is no sign of damage.
    // The position is still the valid end of the data.
    EXPECT_FALSE(atEnd.good());
    EXPECT_EQ(atEnd.readPosition(), 5u);

    // A length past the data never opens a partition beyond it.
    vd::DataStream lying = streamOf({0xFF, 0xFF, 0xFF, 0xF0, 1, 2});
    lying.begin();
    EXPECT_FALSE(lying.good());
    // The announced length is cut down to the two bytes that are really there, which keeps the
    // later skip inside the buffer.
    EXPECT_EQ(lying.partitionLength(), 2u);
    lying.skip();
    EXPECT_EQ(lying.readPosition(), lying.size());
}

// Closing with end keeps the flag true even when the partition stops where the data stops, unlike
// leaving by skip.
TEST(DataStream, APartitionEndingWithTheDataIsWhole)
{
    vd::DataStream s = streamOf({0, 0, 0, 2, 5, 6});
    s.begin();
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.partitionLength(), 2u);
    vd::DataStream copy;
    // copyPartition takes the partition's content without its length field and does not move the
    // position: the next read still returns 5.
    s.copyPartition(copy);
    EXPECT_EQ(bytesOf(copy), (Bytes{5, 6}));
    EXPECT_EQ(s.readUint8(), 5);
    EXPECT_FALSE(s.atPartitionEnd());
    EXPECT_EQ(s.readUint8(), 6);
    EXPECT_TRUE(s.atPartitionEnd());
    EXPECT_NO_THROW(s.end());
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.partitionCount(), 0u);
}

// The list stores no element count. The length that converge filled in tells the reader where to
// stop, so 0xEE is left for the code after the partition.
TEST(DataStream, ListsUntilPartitionEndAndCopy)
{
    vd::DataStream w;
    w.diverge();
    for (std::uint8_t i = 1; i <= 3; ++i) {
        w.writeUint8(i);
    }
    w.converge();
    w.writeUint8(0xEE);

    std::vector<int> read;
    w.begin();
    vd::DataStream copy;
    // The target already holds one byte and has read it, so that the copy shows both effects: the
    // old byte is replaced by the partition's three, while the target's read position stays at 1.
    copy.writeUint8(1);
    copy.readUint8();
    w.copyPartition(copy);
    EXPECT_EQ(bytesOf(copy), (Bytes{1, 2, 3}));
    EXPECT_EQ(copy.readPosition(), 1u);
    while (!w.atPartitionEnd()) {
        read.push_back(w.readUint8());
    }
    w.end();
    EXPECT_EQ(read, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(w.readUint8(), 0xEE);
}

TEST(DataStream, ClearRewindAppendAndCopy)
{
    vd::DataStream s;
    s.diverge();
    s.writeUint8(1);
    // Fewer than eight bytes are there, so this read fails and leaves a cleared flag for the copy
    // to take over, along with the open partition.
    s.readDouble();
    EXPECT_FALSE(s.good());
    vd::DataStream copied(s);
    EXPECT_FALSE(copied.good());
    EXPECT_EQ(copied.partitionCount(), 1u);
    EXPECT_EQ(bytesOf(copied), bytesOf(s));

    // clear drops the bytes and sets the flag again, but the partition opened above still counts
    // as open.
    s.clear();
    EXPECT_EQ(s.size(), 0u);
    EXPECT_TRUE(s.good());
    EXPECT_EQ(s.partitionCount(), 1u);

    vd::DataStream other = streamOf({1, 2});
    other.readUint8();
    vd::DataStream target = streamOf({9});
    // Appending a stream takes its bytes from the first, including those already read. A null
    // source or a zero size adds nothing, even when the other argument looks usable.
    target.append(other);
    target.append(nullptr, 5);
    target.append("x", 0);
    EXPECT_EQ(bytesOf(target), (Bytes{9, 1, 2}));
}

// A compressed form begins with 0 when the bytes follow as they are, or with 1, the expanded
// length in four bytes and an LZ4 block. An empty stream becomes the lone byte 0.
TEST(DataStream, CompressedForms)
{
    vd::DataStream empty;
    empty.compress();
    EXPECT_EQ(bytesOf(empty), (Bytes{0}));

    Bytes fifteen(15, 0xAB);
    vd::DataStream small = streamOf(fifteen);
    small.compress();
    Bytes expected{0};
    expected.insert(expected.end(), fifteen.begin(), fifteen.end());
    EXPECT_EQ(bytesOf(small), expected);
    // decompress starts at the read position. For stored bytes it only steps over the marker, so
    // the stream keeps its 16 bytes and reading continues at 1.
    small.rewind();
    small.decompress();
    EXPECT_EQ(small.readPosition(), 1u);
    EXPECT_EQ(small.size(), 16u);

    vd::DataStream same = streamOf(Bytes(64, 7));
    same.compress();
    Bytes header(same.data(), same.data() + 5);
    EXPECT_EQ(header, (Bytes{1, 0, 0, 0, 0x40}));
    EXPECT_LT(same.size(), 64u);
    same.rewind();
    same.decompress();
    // The five header bytes stay in front of the expanded data: 5 + 64 = 69 bytes, with the
    // position on the first expanded one.
    EXPECT_EQ(same.readPosition(), 5u);
    EXPECT_EQ(same.size(), 69u);
    EXPECT_EQ(Bytes(same.data() + 5, same.data() + 69), Bytes(64, 7));
}

TEST(DataStream, CompressedSegmentAfterOtherFields)
{
    vd::DataStream payload;
    for (int i = 0; i < 1000; ++i) {
        payload.writeInt32(i % 17);
    }
    vd::DataStream message(140);
    // The copy is what gets compressed, so the payload itself stays as written.
    vd::DataStream segment(payload);
    segment.compress();
    message.append(segment);

    EXPECT_EQ(message.readUint8(), 140);
    // The leading byte has to be read first, because decompress takes the byte at the read
    // position as the marker. The thousand integers then follow directly at the new position.
    message.decompress();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(message.readInt32(), i % 17);
    }
    EXPECT_TRUE(message.good());
    EXPECT_EQ(message.readPosition(), message.size());
}

// A refused block leaves the bytes alone but its header counts as read, so the position is 5. The
// flag stays true, which means good() does not tell a refused block from an expanded one; only an
// incomplete header clears it.
TEST(DataStream, DamagedCompressedDataLeavesStreamUnchanged)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // In the block 0x10 'a' the upper half of the first byte announces one literal. 0x20 announces
    // two, which do not fit the single byte that the header of that row promises.
    const std::vector<Case> cases = {
        {"huge announced length", {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 'a'}},
        {"zero length", {1, 0, 0, 0, 0, 0x10, 'a'}},
        {"garbage block", {1, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"block larger than announced", {1, 0, 0, 0, 1, 0x20, 'a', 'b'}},
        {"no block", {1, 0, 0, 0, 9}},
    };
    for (const auto& c : cases) {
        vd::DataStream s = streamOf(c.bytes);
        s.decompress();
        EXPECT_EQ(bytesOf(s), c.bytes) << c.name;
        EXPECT_EQ(s.readPosition(), 5u) << c.name;
        EXPECT_TRUE(s.good()) << c.name;
    }
    vd::DataStream shortHeader = streamOf({1, 0, 0});
    shortHeader.decompress();
    EXPECT_FALSE(shortHeader.good());
    EXPECT_EQ(shortHeader.size(), 3u);
}

// Expanding into another stream: its old bytes are replaced, the source is read to its
// end; stored bytes are copied; damage and a short header leave the target empty.
TEST(DataStream, DecompressToReplacesTheTargetsBytes)
{
    // The target starts longer than the result and partly read, so leftover bytes or an old
    // position would show.
    vd::DataStream target = streamOf(Bytes(300, 9));
    target.readUint8();
    vd::DataStream packed = streamOf(Bytes(64, 7));
    packed.compress();
    packed.rewind();
    ASSERT_TRUE(packed.decompressTo(target));
    EXPECT_EQ(bytesOf(target), Bytes(64, 7));
    EXPECT_EQ(target.readPosition(), 0u);
    EXPECT_EQ(packed.readPosition(), packed.size());

    vd::DataStream stored = streamOf({0, 4, 5});
    ASSERT_TRUE(stored.decompressTo(target));
    EXPECT_EQ(bytesOf(target), (Bytes{4, 5}));

    // On the first pass the target still holds 4 and 5 from above, so its size of 0 proves that a
    // failed call empties it.
    for (const Bytes& damaged : {Bytes{1, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 'a'}, Bytes{1, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF},
                                 Bytes{1, 0, 0}, Bytes{}}) {
        vd::DataStream source = streamOf(damaged);
        EXPECT_FALSE(source.decompressTo(target)) << damaged.size();
        EXPECT_EQ(target.size(), 0u);
    }
}

// The source lies in the buffer that is growing, and growth may move that buffer, so append must
// still deliver the old bytes. Sizes run 3, 6, 12, then twenty times 2 more, 52; each of those
// pairs is 2 and 3, so the last byte is 3.
TEST(DataStream, OwnBytesAsSource)
{
    vd::DataStream s = streamOf({1, 2, 3});
    s.append(s);
    s.append(s);
    EXPECT_EQ(bytesOf(s), (Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
    for (int i = 0; i < 20; ++i) {
        s.append(s.data() + 1, 2);
    }
    EXPECT_EQ(s.size(), 52u);
    EXPECT_EQ(bytesOf(s).back(), 3);

    // A read position past the compressed bytes is brought back to their end.
    vd::DataStream packed = streamOf(Bytes(200, 4));
    for (int i = 0; i < 150; ++i) {
        packed.readUint8();
    }
    packed.compress();
    EXPECT_LE(packed.readPosition(), packed.size());
    // Nothing is left at the end, so the read gives 0 and clears the flag.
    EXPECT_EQ(packed.readUint32(), 0u);
    EXPECT_FALSE(packed.good());
}

TEST(DataStream, EngineVectorsAndRectangles)
{
    vd::DataStream s;
    s.writeVector(vd::Vector(1.5f, -2.0f));
    s.writeTileVector(vd::TileVector(3, 4));
    s.writeVector3(vd::Vector3(1, 2, 3));
    s.writeRect(vd::Rect(0, 0.25f, 16, 2));
    s.writeTileRect(vd::TileRect(1, 2, 3, 4));
    // The components take four bytes each: two, two, three, four and four of them, 60 bytes
    // together.
    EXPECT_EQ(s.size(), 8u + 8 + 12 + 16 + 16);
    EXPECT_EQ(s.readVector(), vd::Vector(1.5f, -2.0f));
    // The scale is not stored: the reader picks the type.
    EXPECT_EQ(s.readPixelVector(), vd::PixelVector(3, 4));
    EXPECT_EQ(s.readVector3().z, 3.0f);
    EXPECT_EQ(s.readRect().top, 0.25f);
    vd::TileRect r = s.readTileRect();
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.height, 4);
    EXPECT_TRUE(s.good());
}

// Word swaps of every length around the four-word blocks, in place and copied.
TEST(DataStream, WordsSwapTheirBytesAtEveryLength)
{
    // Nine covers an empty call, the remainders without a full block, and two full blocks with one
    // word left over.
    for (std::size_t count = 0; count <= 9; ++count) {
        std::vector<std::uint32_t> words(count);
        for (std::size_t index = 0; index < count; ++index) {
            words[index] = 0x01020304u + static_cast<std::uint32_t>(index) * 0x10101010u;
        }
        // The extra word behind the end keeps its pattern unless the swap writes too far.
        std::vector<std::uint32_t> copied(count + 1, 0xEEEEEEEEu);
        // The copying call must come first, since the call after it swaps the source words in
        // place.
        vd::swapWordBytes(words.data(), copied.data(), count);
        vd::swapWordBytes(words.data(), words.data(), count);
        for (std::size_t index = 0; index < count; ++index) {
            const std::uint32_t expected = __builtin_bswap32(0x01020304u + static_cast<std::uint32_t>(index) * 0x10101010u);
            EXPECT_EQ(words[index], expected) << count << " words, word " << index;
            EXPECT_EQ(copied[index], expected) << count << " words, word " << index;
        }
        EXPECT_EQ(copied[count], 0xEEEEEEEEu) << "nothing written past " << count << " words";
    }
}

TEST(DataStream, ReadWithHandsOverBytesInPlaceOrFails)
{
    vd::DataStream stream = streamOf({1, 2, 3, 4, 5});
    Bytes seen;
    EXPECT_TRUE(stream.readWith(4, [&seen](const char* bytes) { seen.assign(bytes, bytes + 4); }));
    EXPECT_EQ(seen, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(stream.readPosition(), 4u);
    bool called = false;
    // One byte remains and two are asked for. The callback must not run at all, since it would get
    // a pointer to fewer bytes than it expects.
    EXPECT_FALSE(stream.readWith(2, [&called](const char*) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_FALSE(stream.good());
}

// A wide string's count is checked against the bytes left before anything is read: four
// bytes a unit, so a count one unit past what is there fails the stream whole.
TEST(DataStream, WideStringCountsMeetTheBytesLeft)
{
    struct Case {
        Bytes bytes;
        std::wstring read;
        bool good;
    };
    // Dividing the bytes left by four rounds down: seven bytes hold one whole unit, so a count of
    // two fails, and its first unit is not returned either.
    const Case cases[] = {
        {{0, 0, 0, 1, 0, 0, 0, 0x41}, L"A", true},
        {{0, 0, 0, 2, 0, 0, 0, 0x41}, L"", false},
        {{0, 0, 0, 2, 0, 0, 0, 0x41, 0, 0, 0, 0x42}, L"AB", true},
        {{0, 0, 0, 2, 0, 0, 0, 0x41, 0, 0, 0}, L"", false},
        {{0, 0, 0, 3, 0, 0, 0, 0x41, 0, 0, 0, 0x42}, L"", false},
    };
    for (const Case& c : cases) {
        vd::DataStream s = streamOf(c.bytes);
        EXPECT_EQ(s.readWString(), c.read) << c.bytes.size();
        EXPECT_EQ(s.good(), c.good) << c.bytes.size();
    }
}

namespace {

// The compressed form of `plain` (an LZ4 block, even where storing would be shorter)
// announcing the length given.
Bytes announcing(const Bytes& plain, std::uint32_t announced)
{
    // Five header bytes plus LZ4's worst-case size, so compressing cannot run out of room even for
    // noise.
    Bytes bytes(5 + LZ4_compressBound(static_cast<int>(plain.size())));
    bytes[0] = 1;
    for (int i = 0; i < 4; ++i) {
        // Shifts of 24, 16, 8 and 0 put the high byte first: 64 becomes 0, 0, 0, 0x40.
        bytes[1 + i] = static_cast<unsigned char>(announced >> (24 - 8 * i));
    }
    const int packed = LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                                            reinterpret_cast<char*>(bytes.data() + 5), static_cast<int>(plain.size()),
                                            static_cast<int>(bytes.size() - 5));
    bytes.resize(5 + static_cast<std::size_t>(packed));
    return bytes;
}

// Whether decompress expands `bytes` to `plain` (true) or leaves them as they were (false).
bool expands(const Bytes& bytes, const Bytes& plain)
{
    vd::DataStream s = streamOf(bytes);
    s.decompress();
    // A refusal leaves the bytes as they were, and an expansion replaces the block, so equality
    // tells the two apart without asking good().
    if (bytesOf(s) == bytes) {
        return false;
    }
    EXPECT_EQ(Bytes(s.data() + 5, s.data() + s.size()), plain);
    return true;
}

}  // namespace

// An announced length may be at most 255 times the compressed bytes (what LZ4 can make of
// them) and at most 256 MiB, so that a small message cannot ask for a large allocation.
TEST(DataStream, AnnouncedLengthsMeetTheRatioAndTheCeiling)
{
    const Bytes small(64, 7);
    // The announced length does not influence the block, so any value serves for measuring its
    // size.
    const std::uint32_t packed = static_cast<std::uint32_t>(announcing(small, 0).size() - 5);
    EXPECT_TRUE(expands(announcing(small, 64), small));
    // Announcing more than the real 64 bytes is accepted: the number is an upper bound, and the
    // stream ends up with the true length.
    EXPECT_TRUE(expands(announcing(small, 255 * packed), small));
    EXPECT_FALSE(expands(announcing(small, 255 * packed + 1), small));

    // Bytes that do not compress: enough of them that the ratio allows past the ceiling.
    Bytes noise(1100 * 1024);
    std::mt19937 random(7);
    for (unsigned char& b : noise) {
        b = static_cast<unsigned char>(random());
    }
    const std::uint32_t ceiling = 256u << 20;
    // Without this the last case could be refused by the ratio and would say nothing about the
    // ceiling.
    ASSERT_GT(255ull * (announcing(noise, 0).size() - 5), std::uint64_t(ceiling) + 1);
    EXPECT_TRUE(expands(announcing(noise, ceiling), noise));
    EXPECT_FALSE(expands(announcing(noise, ceiling + 1), noise));
}

// Expanding in place under an open partition would leave the partition past the data's
// end: the stream refuses, and copying the partition stays within the bytes. The input
// came from a fuzzer: a failed begin at 0, a rewind, and a compressed form at byte 22
// that expands two bytes into one.
TEST(DataStream, DecompressWithAPartitionOpenIsRefused)
{
    const Bytes found{0x15, 0xe0, 0x64, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0x00, 0x00, 0x0f, 0x01, 0x00, 0xff,
                      0x2f, 0x17, 0x1d, 0x00, 0x70, 0x60, 0x7e, 0x0b, 0x00, 0x00, 0x00, 0x2f, 0x17, 0x17};
    vd::DataStream s = streamOf(found);
    // The first four bytes announce far more than the 25 that follow, so the partition is cut to
    // those and the flag is cleared. rewind sets the flag again but leaves the partition open.
    s.begin();
    ASSERT_EQ(s.partitionCount(), 1u);
    s.rewind();
    for (int i = 0; i < 22; ++i) {
        s.readUint8();
    }
    ASSERT_TRUE(s.good());
    s.decompress();
    EXPECT_FALSE(s.good());
    EXPECT_EQ(bytesOf(s), found);
    vd::DataStream copy;
    s.copyPartition(copy);
    // 29 bytes less the length field are 25. Expanding would have left 28 bytes under a partition
    // ending at 29.
    EXPECT_EQ(copy.size(), 25u);

    // The same form with no partition open expands.
    vd::DataStream open = streamOf(found);
    for (int i = 0; i < 22; ++i) {
        open.readUint8();
    }
    open.decompress();
    EXPECT_TRUE(open.good());
    // 22 bytes before the form, five of header and one expanded byte. The header announces 47,
    // again only an upper bound.
    EXPECT_EQ(open.size(), 28u);
}
