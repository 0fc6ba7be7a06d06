#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vd/foundation/DataStream.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const vd::DataStream& stream)
{
    return Bytes(stream.data(), stream.data() + stream.size());
}

struct IntVec { int x, y; };
struct FloatRect { float left, top, width, height; };

// Every kind of field the cursors share with the stream, in one run.
template <class Out> void writeFields(Out& out, int round)
{
    out.writeBool(round % 2 == 0);
    out.writeInt8(static_cast<std::int8_t>(-round));
    out.writeUint16(static_cast<std::uint16_t>(round * 257));
    out.writeInt32(-round * 65537);
    out.writeFloat(round * 0.25f);
    out.writeDouble(round * 1e10);
    out.writeString(std::string(static_cast<std::size_t>(round % 40), 'x'));
    out.writeColor(sf::Color(1, 2, 3, static_cast<std::uint8_t>(round)));
    out.writePixelVector(IntVec{round, -round});
    out.writeRect(FloatRect{1, 2, 3, static_cast<float>(round)});
}

}  // namespace

// A batch writer makes the stream's own bytes, after what the stream held, through
// growth well past the room it was asked for.
TEST(DataStreamCursor, WriterMakesTheStreamsBytes)
{
    for (std::size_t expected : {std::size_t(0), std::size_t(3), std::size_t(100000)}) {
        vd::DataStream direct;
        direct.writeUint8(139);
        vd::DataStream batched;
        batched.writeUint8(139);
        {
            vd::DataStream::Writer writer(batched, expected);
            for (int round = 0; round < 300; ++round) {
                writeFields(writer, round);
            }
        }
        for (int round = 0; round < 300; ++round) {
            writeFields(direct, round);
        }
        EXPECT_EQ(bytesOf(batched), bytesOf(direct)) << "expected " << expected;
        // The stream is whole again once the writer is gone.
        batched.writeUint8(7);
        EXPECT_EQ(static_cast<unsigned char>(batched.data()[batched.size() - 1]), 7);
    }
}

// A batch reader meets short data as the stream does: the same values, read position
// and cleared good flag, and nothing more once it ran short.
TEST(DataStreamCursor, ReaderRunsShortAsTheStreamDoes)
{
    vd::DataStream full;
    writeFields(full, 5);
    const Bytes bytes = bytesOf(full);
    for (std::size_t cut : {bytes.size(), bytes.size() - 1, std::size_t(20), std::size_t(3), std::size_t(0)}) {
        SCOPED_TRACE(cut);
        vd::DataStream direct;
        direct.append(bytes.data(), cut);
        vd::DataStream batched = direct;

        auto readAll = [](auto& in) {
            std::vector<double> values;
            values.push_back(in.readBool());
            values.push_back(in.readInt8());
            values.push_back(in.readUint16());
            values.push_back(in.readInt32());
            values.push_back(in.readFloat());
            values.push_back(in.readDouble());
            values.push_back(static_cast<double>(in.readString().size()));
            values.push_back(in.readColor().a);
            values.push_back(in.template readPixelVector<IntVec>().y);
            values.push_back(in.template readRect<FloatRect>().height);
            values.push_back(in.readUint8());  // past the end of the fields
            return values;
        };
        const std::vector<double> expected = readAll(direct);
        std::vector<double> got;
        bool readerGood = true;
        {
            vd::DataStream::Reader reader(batched);
            got = readAll(reader);
            readerGood = reader.good();
        }
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(readerGood);
        EXPECT_FALSE(batched.good());
        EXPECT_EQ(batched.readPosition(), direct.readPosition());
    }

    // A stream already failed stays failed through a reader.
    vd::DataStream failed;
    failed.writeUint32(9);
    failed.readDouble();
    ASSERT_FALSE(failed.good());
    {
        vd::DataStream::Reader reader(failed);
        EXPECT_EQ(reader.readUint32(), 0u);
    }
    EXPECT_FALSE(failed.good());
    EXPECT_EQ(failed.readPosition(), 0u);
}

// Each field read with exactly its bytes left succeeds and ends at the end; with one byte
// fewer it gives zero, clears the good flag and leaves the read position where the field
// began (a string's body: after its length), through the stream and a batch reader alike.
TEST(DataStreamCursor, AFieldOneBytePastTheEndFails)
{
    struct Field {
        const char* name;
        std::size_t bytes;
        std::size_t readBeforeFailing;
        double (*viaStream)(vd::DataStream&);
        double (*viaReader)(vd::DataStream::Reader&);
    };
    const Field fields[] = {
        {"u8", 1, 0, [](vd::DataStream& in) -> double { return in.readUint8(); },
         [](vd::DataStream::Reader& in) -> double { return in.readUint8(); }},
        {"u16", 2, 0, [](vd::DataStream& in) -> double { return in.readUint16(); },
         [](vd::DataStream::Reader& in) -> double { return in.readUint16(); }},
        {"i32", 4, 0, [](vd::DataStream& in) -> double { return in.readInt32(); },
         [](vd::DataStream::Reader& in) -> double { return in.readInt32(); }},
        {"float", 4, 0, [](vd::DataStream& in) -> double { return in.readFloat(); },
         [](vd::DataStream::Reader& in) -> double { return in.readFloat(); }},
        {"double", 8, 0, [](vd::DataStream& in) -> double { return in.readDouble(); },
         [](vd::DataStream::Reader& in) -> double { return in.readDouble(); }},
        {"string", 4 + 3, 4, [](vd::DataStream& in) -> double { return static_cast<double>(in.readString().size()); },
         [](vd::DataStream::Reader& in) -> double { return static_cast<double>(in.readString().size()); }},
    };
    for (const Field& field : fields) {
        // A one-byte prefix read first, so the field starts past the stream's first byte.
        const Bytes bytes{9, 0, 0, 0, 3, 'a', 'b', 'c', 0};
        for (std::size_t left : {field.bytes, field.bytes - 1}) {
            SCOPED_TRACE(std::string(field.name) + (left == field.bytes ? " exact" : " one short"));
            const bool fits = left == field.bytes;
            vd::DataStream direct;
            direct.append(bytes.data(), 1 + left);
            vd::DataStream batched = direct;

            EXPECT_EQ(direct.readUint8(), 9);
            const double value = field.viaStream(direct);
            EXPECT_EQ(direct.good(), fits);
            EXPECT_EQ(direct.readPosition(), fits ? direct.size() : 1 + field.readBeforeFailing);
            if (!fits) {
                EXPECT_EQ(value, 0.0);
            }

            double batchedValue = -1;
            {
                vd::DataStream::Reader reader(batched);
                EXPECT_EQ(reader.readUint8(), 9);
                batchedValue = field.viaReader(reader);
                EXPECT_EQ(reader.good(), fits);
            }
            EXPECT_EQ(batchedValue, value);
            EXPECT_EQ(batched.good(), fits);
            EXPECT_EQ(batched.readPosition(), direct.readPosition());
        }
    }
}

// A write after a failed read still appends, by the stream's writers and a batch writer:
// the good flag stays cleared and the read position stays until a rewind, after which
// every byte reads back.
TEST(DataStreamCursor, AWriteAfterAFailedReadAppends)
{
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch writer" : "stream writers");
        vd::DataStream stream;
        stream.writeUint16(0x0102);
        EXPECT_EQ(stream.readUint32(), 0u);
        ASSERT_FALSE(stream.good());
        if (batch) {
            vd::DataStream::Writer writer(stream, 2);
            writer.writeUint32(0xA0B0C0D0);
            writer.writeString("xyz");
        } else {
            stream.writeUint32(0xA0B0C0D0);
            stream.writeString("xyz");
        }
        EXPECT_EQ(bytesOf(stream), (Bytes{1, 2, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 3, 'x', 'y', 'z'}));
        EXPECT_FALSE(stream.good());
        EXPECT_EQ(stream.readPosition(), 0u);
        EXPECT_EQ(stream.readUint8(), 0);

        stream.rewind();
        EXPECT_EQ(stream.readUint16(), 0x0102);
        EXPECT_EQ(stream.readUint32(), 0xA0B0C0D0u);
        EXPECT_EQ(stream.readString(), "xyz");
        EXPECT_TRUE(stream.good());
        EXPECT_EQ(stream.readPosition(), stream.size());
    }
}
