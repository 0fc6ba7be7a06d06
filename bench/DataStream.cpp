// Stream writes and reads against a raw encoder and decoder of the same bytes and a plain
// copy of them, and the stream's compression against raw LZ4 on the same payloads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>

#include "vd/foundation/DataStream.h"

namespace {

// Plain types of the benchmark's own for the stream's vector and rectangle templates. They account
// for 8 and 16 bytes of a record.
struct IntVec { int x, y; };
struct FloatRect { float left, top, width, height; };

// 51 bytes a record: 20000 records (1 MiB) stay in cache, 640000 (32 MiB) do not.
constexpr std::uint32_t RECORD_BYTES = 1 + 4 + 4 + 8 + 4 + 11 + 16 + 2 + 1;

// Through the stream's own writers or a batch writer on it: the same bytes.
// The name is read from memory, as a game's strings are: a literal would let the
// compiler fold the copy into the code of one side only.
std::string recordName()
{
    std::string name = "stone_block";
    benchmark::DoNotOptimize(name);
    return name;
}

// Out is the stream itself or its batch writer. The default name is made anew on each call that
// leaves it out, so the timed loops make theirs beforehand and pass it in.
template <class Out> void writeRecords(Out& s, int records, const std::string& name = recordName())
{
    for (int i = 0; i < records; ++i) {
        s.writeUint8(static_cast<std::uint8_t>(i));
        s.writeInt32(i * 7);
        s.writeFloat(i * 0.5f);
        s.writePixelVector(IntVec{i, -i});
        s.writeString(name);
        s.writeRect(FloatRect{1.0f, 2.0f, 16.0f, 16.0f});
        s.writeUint16(static_cast<std::uint16_t>(i));
        s.writeBool(i % 2 == 0);
    }
}

// Reads the fields in the order writeRecords() wrote them and folds them into one number, so that
// the reads have a visible result. rawDecode() must add the same fields in the same order: float
// addition rounds, so another order could give another sum.
template <class In> std::uint64_t readRecords(In& s, std::string& name, int records)
{
    std::uint64_t sum = 0;
    float floats = 0;
    for (int i = 0; i < records; ++i) {
        sum += s.readUint8();
        // The cast keeps a negative value from being sign-extended to 64 bits, and matches the
        // unsigned value that load32() returns in rawDecode().
        sum += static_cast<std::uint32_t>(s.readInt32());
        floats += s.readFloat();
        IntVec v = s.template readPixelVector<IntVec>();
        sum += static_cast<std::uint32_t>(v.x);
        s.readString(name);
        sum += name.size();
        FloatRect r = s.template readRect<FloatRect>();
        floats += r.width;
        sum += s.readUint16();
        sum += s.readBool();
    }
    return sum + static_cast<std::uint64_t>(floats);
}

// The anchor: a hand-written big-endian encoder into a buffer sized beforehand.
char* rawStore32(char* out, std::uint32_t value)
{
    // Turns the little-endian value round: 7 is stored as the bytes 0, 0, 0, 7.
    value = __builtin_bswap32(value);
    // Copied rather than stored through a cast pointer, as the fields are not aligned: the first
    // integer of a record starts at offset 1.
    std::memcpy(out, &value, 4);
    return out + 4;
}

// Unlike the integers, a float keeps the machine's own byte order. The comparison in BM_RawEncode
// holds this to what the stream writes.
char* rawStoreFloat(char* out, float value)
{
    std::memcpy(out, &value, 4);
    return out + 4;
}

// Checks no bounds: the caller must provide 40 bytes plus the name's length for each record, which
// is RECORD_BYTES for the 11 characters of recordName().
void rawEncode(char* out, int records, const std::string& name)
{
    for (int i = 0; i < records; ++i) {
        *out++ = static_cast<char>(i);
        out = rawStore32(out, static_cast<std::uint32_t>(i * 7));
        out = rawStoreFloat(out, i * 0.5f);
        out = rawStore32(out, static_cast<std::uint32_t>(i));
        out = rawStore32(out, static_cast<std::uint32_t>(-i));
        // The length goes first as 32 bits, then the characters without a terminator.
        out = rawStore32(out, static_cast<std::uint32_t>(name.size()));
        std::memcpy(out, name.data(), name.size());
        out += name.size();
        out = rawStoreFloat(out, 1.0f);
        out = rawStoreFloat(out, 2.0f);
        out = rawStoreFloat(out, 16.0f);
        out = rawStoreFloat(out, 16.0f);
        const std::uint16_t half = __builtin_bswap16(static_cast<std::uint16_t>(i));
        std::memcpy(out, &half, 2);
        out += 2;
        *out++ = i % 2 == 0 ? 1 : 0;
    }
}

// The anchor's decoder: bounds checked once for the whole buffer, the string length per record.
std::uint64_t rawDecode(const char* in, const char* end, std::string& name, int records)
{
    // Both loaders hold the read pointer by reference, so each call also moves it past the field,
    // even where the value is dropped.
    auto load32 = [&in] {
        std::uint32_t value;
        std::memcpy(&value, in, 4);
        in += 4;
        return __builtin_bswap32(value);
    };
    auto loadFloat = [&in] {
        float value;
        std::memcpy(&value, in, 4);
        in += 4;
        return value;
    };
    // Covers every record as long as names have the 11 characters counted in RECORD_BYTES. A
    // shorter buffer gives 0 before anything is read.
    if (end - in < static_cast<std::ptrdiff_t>(records) * RECORD_BYTES) {
        return 0;
    }
    std::uint64_t sum = 0;
    float floats = 0;
    for (int i = 0; i < records; ++i) {
        sum += static_cast<std::uint8_t>(*in++);
        sum += load32();
        floats += loadFloat();
        sum += load32();
        // The vector's second number is read only to step over it, as readRecords() leaves it out
        // of its sum too.
        load32();
        const std::uint32_t length = load32();
        // Tested before the characters are copied, so a length larger than what is left ends the
        // decoding with 0.
        if (static_cast<std::uint32_t>(end - in) < length) {
            return 0;
        }
        name.assign(in, length);
        in += length;
        sum += name.size();
        // Of the rectangle only the width counts; left, top and height are stepped over.
        loadFloat();
        loadFloat();
        floats += loadFloat();
        loadFloat();
        std::uint16_t half;
        std::memcpy(&half, in, 2);
        in += 2;
        sum += __builtin_bswap16(half);
        sum += *in++ != 0;
    }
    return sum + static_cast<std::uint64_t>(floats);
}

// Fills each of the two streams once, on first use, and shares it between the benchmarks. The
// first count in a size class fixes its contents: after 20000, a call with 100 would still return
// 20000 records. A new size therefore needs a stream of its own.
const vd::DataStream& records(int count)
{
    static vd::DataStream small;
    static vd::DataStream large;
    vd::DataStream& s = count <= 20000 ? small : large;
    if (s.size() == 0) {
        writeRecords(s, count);
    }
    return s;
}

void BM_StreamWrite(benchmark::State& state)
{
    vd::DataStream s;
    writeRecords(s, static_cast<int>(state.range(0)));
    // Each pass writes the same records, so the size of this untimed first fill serves for all of
    // them: 20000 records make 1,020,000 bytes.
    const auto bytes = s.size();
    const std::string name = recordName();
    for (auto _ : state) {
        s.clear();
        writeRecords(s, static_cast<int>(state.range(0)), name);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_StreamWrite)->Arg(20000)->Arg(640000);

// The same fields through a batch writer: room for the whole run made once.
void BM_StreamBatchWrite(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    vd::DataStream s;
    const std::string name = recordName();
    for (auto _ : state) {
        s.clear();
        {
            // The inner block ends the writer before the stream's data is taken and before the
            // next clear(), so the stream is not used while a writer is open on it.
            vd::DataStream::Writer writer(s, static_cast<std::size_t>(count) * RECORD_BYTES);
            writeRecords(writer, count, name);
        }
        benchmark::DoNotOptimize(s.data());
    }
    const vd::DataStream& expected = records(count);
    // Compares the bytes of the last pass, outside the timing. A writer that was fast but wrote
    // something else is reported as an error instead of a result.
    if (s.size() != expected.size() || std::memcmp(s.data(), expected.data(), s.size()) != 0) {
        state.SkipWithError("different bytes");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.size());
}
BENCHMARK(BM_StreamBatchWrite)->Arg(20000)->Arg(640000);

void BM_RawEncode(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<char> out(static_cast<std::size_t>(count) * RECORD_BYTES);
    const std::string name = recordName();
    for (auto _ : state) {
        rawEncode(out.data(), count, name);
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the buffer as read after each pass; otherwise it could drop
        // stores that the next pass overwrites.
        benchmark::ClobberMemory();
    }
    const vd::DataStream& expected = records(count);
    // The buffer's size comes from RECORD_BYTES, so this also catches a field added to the records
    // but not to that constant.
    if (out.size() != expected.size() || std::memcmp(out.data(), expected.data(), out.size()) != 0) {
        state.SkipWithError("different bytes");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * out.size());
}
BENCHMARK(BM_RawEncode)->Arg(20000)->Arg(640000);

void BM_StreamRead(benchmark::State& state)
{
    vd::DataStream s;
    writeRecords(s, static_cast<int>(state.range(0)));
    std::string name;
    for (auto _ : state) {
        // Each pass leaves the read position at the end, so without this the second one would find
        // nothing to read.
        s.rewind();
        benchmark::DoNotOptimize(readRecords(s, name, static_cast<int>(state.range(0))));
    }
    if (!s.good()) {
        state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.size());
}
BENCHMARK(BM_StreamRead)->Arg(20000)->Arg(640000);

void BM_StreamBatchRead(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // A copy, since reading moves the position and the shared stream is const.
    vd::DataStream s = records(count);
    std::string name;
    for (auto _ : state) {
        s.rewind();
        // Made after the rewind and gone at the end of each pass, so the position tested below the
        // loop is the one left once the reader has finished.
        vd::DataStream::Reader reader(s);
        benchmark::DoNotOptimize(readRecords(reader, name, count));
    }
    if (!s.good() || s.readPosition() != s.size()) {
        state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.size());
}
BENCHMARK(BM_StreamBatchRead)->Arg(20000)->Arg(640000);

void BM_RawDecode(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const vd::DataStream& s = records(count);
    std::string name;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        sum = rawDecode(s.data(), s.data() + s.size(), name, count);
        benchmark::DoNotOptimize(sum);
    }
    vd::DataStream check = s;
    // Checks the raw decoder against the stream's own reader. The 0 that rawDecode() returns on a
    // short buffer fails here as well.
    if (sum != readRecords(check, name, count)) {
        state.SkipWithError("different values");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.size());
}
BENCHMARK(BM_RawDecode)->Arg(20000)->Arg(640000);

// Moves the same number of bytes with no fields to encode, to show how much of the other times is
// memory traffic alone.
void BM_MemcpySameBytes(benchmark::State& state)
{
    vd::DataStream s;
    writeRecords(s, static_cast<int>(state.range(0)));
    std::vector<char> target(s.size());
    for (auto _ : state) {
        std::memcpy(target.data(), s.data(), s.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.size());
}
BENCHMARK(BM_MemcpySameBytes)->Arg(20000)->Arg(640000);

// 512 x 512 tiles of terrain: strata by depth, caves and ore pockets, scattered variants.
constexpr int WIDTH = 512;
// Both sides must be multiples of 16: the tile file below counts whole segments by division, and a
// remainder would be left out.
constexpr int HEIGHT = 512;

// Depends on the position alone, so both payload forms describe the same terrain whatever order
// they visit it in.
std::uint16_t terrainType(int x, int y)
{
    // The two remainders move the surface between rows 84 and 122. At x = 1 it is 100 + 14 - 11 =
    // 103.
    int surface = 100 + ((x * 37) % 23) - ((x * 11) % 17);
    if (y <= surface) {
        return 0;
    }
    std::uint16_t type = y < surface + 40 ? 2 : 3;
    // The centre of the 32 x 32 block around the tile: x = 40 gives 48.
    int cx = (x / 32) * 32 + 16;
    int cy = (y / 32) * 32 + 16;
    int dx = x - cx;
    int dy = y - cy;
    // A cave reaches 12 tiles from the centre along an axis (144 < 150), so it stays inside its
    // block. The block centred on (48, 208) has one, as 336 + 2704 = 3040 divides by 5. Ore
    // reaches only 4 tiles, and a block with a cave gets none, because the cave test comes first.
    if ((cx * 7 + cy * 13) % 5 == 0 && dx * dx + dy * dy < 150) {
        type = 0;
    } else if ((cx * 3 + cy) % 11 == 0 && dx * dx + dy * dy < 20) {
        type = 17 + static_cast<std::uint16_t>((cx + cy) % 4);
    }
    return type;
}

// Arg 0: the terrain as cells of type, variant and light, row by row (a dense form).
// Arg 1: the same terrain in the world's tile file format: a segment count, then per
// 16 x 16 segment its index and its 256 tile ids, 32 bits each, column by column.
const vd::DataStream& tilePayload(std::int64_t form)
{
    // Both forms are built on the first call, whichever is asked for. Callers call this before
    // their timed loop, so the building is not measured. This one takes 4 bytes a cell, 1 MiB in
    // all.
    static const vd::DataStream cells = [] {
        vd::DataStream s;
        std::uint32_t seed = 12345;
        auto next = [&seed] {
            // A linear congruential generator that relies on unsigned wrap-around. The upper half
            // is returned because the low bits of such a generator repeat after short periods.
            seed = seed * 1664525u + 1013904223u;
            return seed >> 16;
        };
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                int surface = 100 + ((x * 37) % 23) - ((x * 11) % 17);
                std::uint16_t type = terrainType(x, y);
                s.writeUint16(type);
                // Air draws no number, so the variants depend on the row by row order of these
                // loops.
                s.writeUint8(type == 0 ? 0 : static_cast<std::uint8_t>(next() % 4));
                // Light is full down to the surface, then loses 8 a row: 175 at 10 rows below and
                // 0 from 32 rows on, where max() stops it from going negative.
                s.writeUint8(y < surface ? 255 : static_cast<std::uint8_t>(std::max(0, 255 - (y - surface) * 8)));
            }
        }
        return s;
    }();
    static const vd::DataStream tileFile = [] {
        constexpr int SIDE = 16;
        vd::DataStream s;
        s.writeUint32((WIDTH / SIDE) * (HEIGHT / SIDE));
        for (int sx = 0; sx < WIDTH / SIDE; ++sx) {
            for (int sy = 0; sy < HEIGHT / SIDE; ++sy) {
                // Segments are numbered down each column first: with 32 to a column, sx = 1 and sy
                // = 2 give 34.
                s.writeUint32(static_cast<std::uint32_t>(sx * (HEIGHT / SIDE) + sy));
                for (int x = 0; x < SIDE; ++x) {
                    for (int y = 0; y < SIDE; ++y) {
                        s.writeUint32(terrainType(sx * SIDE + x, sy * SIDE + y));
                    }
                }
            }
        }
        return s;
    }();
    return form == 0 ? cells : tileFile;
}

void BM_StreamCompress(benchmark::State& state)
{
    const vd::DataStream& payload = tilePayload(state.range(0));
    vd::DataStream s;
    std::uint32_t packed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // compress() works in place, so each pass needs the plain payload back, or it would
        // compress its own output. The copy is kept out of the timing.
        s = payload;
        state.ResumeTiming();
        s.compress();
        packed = s.size();
    }
    // Plain size over packed size, so a larger ratio means better compression.
    state.counters["ratio"] = double(payload.size()) / packed;
    // Counts plain bytes, not packed ones, here and in the other three LZ4 benchmarks, so their
    // rates can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * payload.size());
}
BENCHMARK(BM_StreamCompress)->Arg(0)->Arg(1)->ArgName("tile_file")->Unit(benchmark::kMicrosecond);

// Second arg 0: LZ4's fast compressor; otherwise the LZ4 HC level.
void BM_RawCompress(benchmark::State& state)
{
    const vd::DataStream& payload = tilePayload(state.range(0));
    // LZ4's worst case for this size, so the compressor cannot run out of room even on data that
    // does not shrink.
    std::vector<char> out(LZ4_compressBound(static_cast<int>(payload.size())));
    int packed = 0;
    for (auto _ : state) {
        if (state.range(1) > 0) {
            packed = LZ4_compress_HC(payload.data(), out.data(), static_cast<int>(payload.size()),
                                     static_cast<int>(out.size()), static_cast<int>(state.range(1)));
        } else {
            packed = LZ4_compress_default(payload.data(), out.data(), static_cast<int>(payload.size()),
                                          static_cast<int>(out.size()));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ratio"] = double(payload.size()) / packed;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * payload.size());
}
// Six runs: each of the two payloads with the fast compressor and with two HC levels.
BENCHMARK(BM_RawCompress)
    ->ArgsProduct({{0, 1}, {0, LZ4HC_CLEVEL_MIN, LZ4HC_CLEVEL_DEFAULT}})
    ->ArgNames({"tile_file", "hc_level"})
    ->Unit(benchmark::kMicrosecond);

void BM_StreamDecompress(benchmark::State& state)
{
    const vd::DataStream& payload = tilePayload(state.range(0));
    vd::DataStream packed = payload;
    packed.compress();
    vd::DataStream s;
    for (auto _ : state) {
        state.PauseTiming();
        // decompress() replaces the stream's contents, so the packed form is put back before each
        // pass, untimed.
        s = packed;
        state.ResumeTiming();
        s.decompress();
        benchmark::DoNotOptimize(s.data());
    }
    // The expanded stream is expected to be 5 bytes longer than the payload that went in. Any
    // other size means the round trip did not happen as measured.
    if (s.size() != payload.size() + 5) {
        state.SkipWithError("did not expand");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * payload.size());
}
BENCHMARK(BM_StreamDecompress)->Arg(0)->Arg(1)->ArgName("tile_file")->Unit(benchmark::kMicrosecond);

void BM_RawDecompress(benchmark::State& state)
{
    const vd::DataStream& payload = tilePayload(state.range(0));
    std::vector<char> packed(LZ4_compressBound(static_cast<int>(payload.size())));
    // Packed once before the loop, so the level affects only the data being read; the timed work
    // is decompression alone.
    int size = state.range(1) > 0
                   ? LZ4_compress_HC(payload.data(), packed.data(), static_cast<int>(payload.size()),
                                     static_cast<int>(packed.size()), static_cast<int>(state.range(1)))
                   : LZ4_compress_default(payload.data(), packed.data(), static_cast<int>(payload.size()),
                                          static_cast<int>(packed.size()));
    // Exactly the plain size, which is also the limit given to LZ4_decompress_safe(), beyond which
    // it does not write.
    std::vector<char> out(payload.size());
    for (auto _ : state) {
        int made = LZ4_decompress_safe(packed.data(), out.data(), size, static_cast<int>(out.size()));
        benchmark::DoNotOptimize(made);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * payload.size());
}
BENCHMARK(BM_RawDecompress)
    ->ArgsProduct({{0, 1}, {0, LZ4HC_CLEVEL_MIN, LZ4HC_CLEVEL_DEFAULT}})
    ->ArgNames({"tile_file", "hc_level"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
