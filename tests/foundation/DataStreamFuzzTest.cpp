// Truncated, random and hostile bytes fed to every reader, to decompress and to load:
// nothing may crash, read outside the bytes or allocate what the input cannot back.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "support/DataStreamSteps.h"
#include "support/LogCapture.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/File.h"

namespace fs = boost::filesystem;

namespace {

struct IntVec { int x, y; };
struct FloatVec3 { float x, y, z; };
struct FloatRect { float left, top, width, height; };

// Bytes that favour the values which break length arithmetic.
std::string hostileBytes(std::mt19937& random, std::size_t size)
{
    static const unsigned char interesting[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
    std::string bytes(size, '\0');
    for (char& b : bytes) {
        // One roll in four gives any byte at all, the other three pick from the table, so runs of
        // extreme values are common without shutting out the rest.
        unsigned roll = random() % 4;
        b = static_cast<char>(roll == 0 ? random() : interesting[random() % sizeof interesting]);
    }
    return bytes;
}

vd::DataStream streamOf(const std::string& bytes)
{
    vd::DataStream stream;
    stream.append(bytes.data(), bytes.size());
    return stream;
}

// One reader operation, checked against the stream's invariants.
void readAny(vd::DataStream& s, unsigned op)
{
    vd::test::readAny(s, op, [](bool holds, const char* what) { EXPECT_TRUE(holds) << what; });
}

// Writes one record of every kind and returns the matching reader.
vd::DataStream richStream()
{
    vd::DataStream s(137);
    s.diverge();
    s.writeString("name of a thing");
    s.writeWString(L"w\u00e9\U0001F600");
    s.writeInt16(-3);
    // This partition sits inside the first one, so readRich has to open and close its pairs in the
    // same nesting.
    s.diverge();
    s.writePixelVector(IntVec{4, -5});
    s.writeVector3(FloatVec3{1, 2, 3});
    s.writeRect(FloatRect{1, 2, 3, 4});
    s.writeColor(sf::Color(1, 2, 3, 4));
    s.converge();
    s.writeDouble(2.5);
    s.converge();
    // The segment is compressed by itself before it is appended, so the plain fields in front stay
    // readable and decompress has to work from a read position in mid-stream.
    vd::DataStream segment;
    for (int i = 0; i < 200; ++i) {
        segment.writeInt32(i % 7);
    }
    segment.compress();
    s.append(segment);
    return s;
}

// Reads the fields in the order richStream wrote them. The values are not compared: the result
// only says whether the whole record was there and used up to its last byte.
bool readRich(vd::DataStream& s)
{
    bool complete = true;
    try {
        s.readUint8();
        s.begin();
        s.readString();
        s.readWString();
        s.readInt16();
        s.begin();
        s.readPixelVector<IntVec>();
        s.readVector3<FloatVec3>();
        s.readRect<FloatRect>();
        s.readColor();
        s.end();
        s.readDouble();
        s.end();
    } catch (const vd::FileReadError&) {
        // A throw can leave one or both partitions open. They are skipped until none is left, so
        // the decompress below runs outside them on damaged input too.
        complete = false;
        while (s.partitionCount() > 0) {
            s.skip();
        }
    }
    s.decompress();
    for (int i = 0; i < 200; ++i) {
        s.readInt32();
    }
    // No exception is not enough: a cut in the compressed tail lies behind both partitions, so it
    // has to show in the good flag or the read position.
    return complete && s.good() && s.readPosition() == s.size();
}

}  // namespace

TEST(DataStreamFuzz, RandomBytesThroughEveryReader)
{
    // The seed fixes both the bytes and the operations, so the number printed on a failure is
    // enough to repeat it.
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed);
        vd::DataStream s = streamOf(hostileBytes(random, random() % 96));
        for (int step = 0; step < 64; ++step) {
            readAny(s, random());
        }
        if (HasFailure()) {
            FAIL() << "seed " << seed;
        }
    }
}

TEST(DataStreamFuzz, EveryTruncationIsDetected)
{
    const vd::DataStream full = richStream();
    vd::DataStream whole(full);
    // Without this check a reader that always failed would pass the whole loop below.
    ASSERT_TRUE(readRich(whole));
    for (std::uint32_t length = 0; length < full.size(); ++length) {
        vd::DataStream cut;
        cut.append(full.data(), length);
        EXPECT_FALSE(readRich(cut)) << length;
        EXPECT_LE(cut.readPosition(), cut.size());
    }
}

TEST(DataStreamFuzz, DamagedCompressedBlocks)
{
    vd::DataStream plain;
    for (int i = 0; i < 3000; ++i) {
        plain.writeUint16(static_cast<std::uint16_t>(i % 50));
    }
    vd::DataStream packed(plain);
    packed.compress();
    // The first byte is 1 for a compressed result. The damaged variants below keep that byte, so
    // decompress does not take them for plain data.
    ASSERT_EQ(packed.data()[0], 1);
    const std::string original(packed.data(), packed.size());

    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        std::string bytes = original;
        switch (seed % 3) {
        case 0:  // flipped bytes in the block or the length
            // One to four flips. The mask is 1 to 255, never 0, so each flip really changes its
            // byte.
            for (int flips = 1 + random() % 4; flips > 0; --flips) {
                bytes[random() % bytes.size()] ^= static_cast<char>(1 + random() % 255);
            }
            // A flip may have hit the leading byte; it is put back so that the damage stays in the
            // length or the block.
            bytes[0] = 1;
            break;
        case 1:  // cut short
            // Keeps between 5 bytes and one less than all: the flag and length survive, while the
            // block loses at least its last byte and may be empty.
            bytes.resize(5 + random() % (bytes.size() - 5));
            break;
        default:  // any announced length over random bytes
            bytes = std::string("\x01", 1) + hostileBytes(random, 4 + random() % 200);
            break;
        }
        vd::DataStream s = streamOf(bytes);
        s.decompress();
        // Unchanged bytes mean the block was refused, and reading then stands behind the flag byte
        // and the four length bytes.
        if (s.size() == bytes.size() && std::string(s.data(), s.size()) == bytes) {
            EXPECT_EQ(s.readPosition(), 5u) << seed;
        } else {
            // Expanded: within the announced length and the 255:1 bound of the block.
            EXPECT_LE(s.size(), 5 + 255 * (bytes.size() - 5)) << seed;
        }
        // Ends because each read either advances four bytes or, with fewer left, clears the good
        // flag.
        while (s.good()) {
            s.readUint32();
        }
    }
}

TEST(DataStreamFuzz, LoadOfDamagedFiles)
{
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("vorn-fuzz-%%%%-%%%%");
    fs::create_directories(folder);
    vd::test::LogCapture quiet;
    vd::DataStream payload = richStream();
    const fs::path good = folder / "good";
    vd::File::save(good, payload);
    std::string valid;
    {
        // The saved file is read back raw, header included, to have a valid image to damage.
        std::ifstream in(good.string(), std::ios::binary);
        valid.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (unsigned seed = 1; seed <= 150; ++seed) {
        std::mt19937 random(seed);
        std::string bytes;
        switch (seed % 3) {
        case 0: bytes = valid.substr(0, random() % valid.size()); break;
        case 1: bytes = hostileBytes(random, random() % 64); break;
        default:
            bytes = valid;
            // The damage stays within the first 19 bytes, and the nonzero mask makes sure the
            // chosen one differs.
            bytes[random() % 19] ^= static_cast<char>(1 + random() % 255);
            break;
        }
        const fs::path file = folder / ("f" + std::to_string(seed));
        {
            // The stream's scope ends before load opens the file, so everything has been flushed
            // by then.
            std::ofstream out(file.string(), std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        vd::DataStream loaded;
        try {
            vd::File::load(file, loaded);
            // A file too short for a header is expected to leave the stream empty without a throw.
            if (bytes.size() < vd::FileHeader::SIZE) {
                EXPECT_EQ(loaded.size(), 0u);
            } else {
                EXPECT_EQ(std::string(loaded.data(), loaded.size()), bytes.substr(vd::FileHeader::SIZE));
                // The result is ignored, as the payload may be cut or random. readRich handles its
                // own FileReadError, so the catch below sees only those from load.
                readRich(loaded);
            }
        } catch (const vd::FileReadError&) {
            EXPECT_EQ(loaded.size(), vd::FileHeader::SIZE);
        }
    }
    fs::remove_all(folder);
}
