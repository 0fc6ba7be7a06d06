// Stream writes and reads against a plain copy of the same bytes, and the stream's
// compression against raw LZ4 on the same payload.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>

#include "vd/foundation/DataStream.h"

namespace {

struct IntVec { int x, y; };
struct FloatRect { float left, top, width, height; };


void writeRecords(vd::DataStream& s, int records)
{
    const std::string name = "stone_block";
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

std::uint64_t readRecords(vd::DataStream& s, std::string& name, int records)
{
    std::uint64_t sum = 0;
    float floats = 0;
    for (int i = 0; i < records; ++i) {
        sum += s.readUint8();
        sum += static_cast<std::uint32_t>(s.readInt32());
        floats += s.readFloat();
        IntVec v = s.readPixelVector<IntVec>();
        sum += static_cast<std::uint32_t>(v.x);
        s.readString(name);
        sum += name.size();
        FloatRect r = s.readRect<FloatRect>();
        floats += r.width;
        sum += s.readUint16();
        sum += s.readBool();
    }
    return sum + static_cast<std::uint64_t>(floats);
}

// 52 bytes a record: 20000 records (1 MiB) stay in cache, 640000 (32 MiB) do not.
void BM_StreamWrite(benchmark::State& state)
{
    vd::DataStream s;
    writeRecords(s, static_cast<int>(state.range(0)));
    const auto bytes = s.size();
    for (auto _ : state) {
        s.clear();
        writeRecords(s, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_StreamWrite)->Arg(20000)->Arg(640000);

void BM_StreamRead(benchmark::State& state)
{
    vd::DataStream s;
    writeRecords(s, static_cast<int>(state.range(0)));
    std::string name;
    for (auto _ : state) {
        s.rewind();
        benchmark::DoNotOptimize(readRecords(s, name, static_cast<int>(state.range(0))));
    }
    if (!s.good()) {
        state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.size());
}
BENCHMARK(BM_StreamRead)->Arg(20000)->Arg(640000);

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

// A region of tiles as the world saves them: type, variant, light and flags per tile;
// strata by depth, caves and ore pockets, scattered variants.
const vd::DataStream& tilePayload()
{
    static const vd::DataStream payload = [] {
        vd::DataStream s;
        constexpr int WIDTH = 512;
        constexpr int HEIGHT = 512;
        std::uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 16;
        };
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                int surface = 100 + ((x * 37) % 23) - ((x * 11) % 17);
                std::uint16_t type = 0;
                if (y > surface) {
                    type = y < surface + 40 ? 2 : 3;
                    int cx = (x / 32) * 32 + 16;
                    int cy = (y / 32) * 32 + 16;
                    int dx = x - cx;
                    int dy = y - cy;
                    if ((cx * 7 + cy * 13) % 5 == 0 && dx * dx + dy * dy < 150) {
                        type = 0;
                    } else if ((cx * 3 + cy) % 11 == 0 && dx * dx + dy * dy < 20) {
                        type = 17 + static_cast<std::uint16_t>((cx + cy) % 4);
                    }
                }
                s.writeUint16(type);
                s.writeUint8(type == 0 ? 0 : static_cast<std::uint8_t>(next() % 4));
                s.writeUint8(y < surface ? 255 : static_cast<std::uint8_t>(std::max(0, 255 - (y - surface) * 8)));
            }
        }
        return s;
    }();
    return payload;
}

void BM_StreamCompress(benchmark::State& state)
{
    const vd::DataStream& payload = tilePayload();
    vd::DataStream s;
    std::uint32_t packed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        s = payload;
        state.ResumeTiming();
        s.compress();
        packed = s.size();
    }
    state.counters["ratio"] = double(payload.size()) / packed;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * payload.size());
}
BENCHMARK(BM_StreamCompress)->Unit(benchmark::kMicrosecond);

// Arg 0: LZ4's fast compressor; otherwise the LZ4 HC level.
void BM_RawCompress(benchmark::State& state)
{
    const vd::DataStream& payload = tilePayload();
    std::vector<char> out(LZ4_compressBound(static_cast<int>(payload.size())));
    int packed = 0;
    for (auto _ : state) {
        if (state.range(0) > 0) {
            packed = LZ4_compress_HC(payload.data(), out.data(), static_cast<int>(payload.size()),
                                     static_cast<int>(out.size()), static_cast<int>(state.range(0)));
        } else {
            packed = LZ4_compress_default(payload.data(), out.data(), static_cast<int>(payload.size()),
                                          static_cast<int>(out.size()));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["ratio"] = double(payload.size()) / packed;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * payload.size());
}
BENCHMARK(BM_RawCompress)->Arg(0)->Arg(LZ4HC_CLEVEL_MIN)->Arg(LZ4HC_CLEVEL_DEFAULT)->Unit(benchmark::kMicrosecond);

void BM_StreamDecompress(benchmark::State& state)
{
    vd::DataStream packed = tilePayload();
    packed.compress();
    vd::DataStream s;
    for (auto _ : state) {
        state.PauseTiming();
        s = packed;
        state.ResumeTiming();
        s.decompress();
        benchmark::DoNotOptimize(s.data());
    }
    if (s.size() != tilePayload().size() + 5) {
        state.SkipWithError("did not expand");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * tilePayload().size());
}
BENCHMARK(BM_StreamDecompress)->Unit(benchmark::kMicrosecond);

void BM_RawDecompress(benchmark::State& state)
{
    const vd::DataStream& payload = tilePayload();
    std::vector<char> packed(LZ4_compressBound(static_cast<int>(payload.size())));
    int size = state.range(0) > 0
                   ? LZ4_compress_HC(payload.data(), packed.data(), static_cast<int>(payload.size()),
                                     static_cast<int>(packed.size()), static_cast<int>(state.range(0)))
                    : LZ4_compress_default(payload.data(), packed.data(), static_cast<int>(payload.size()),
                                           static_cast<int>(packed.size()));
    std::vector<char> out(payload.size());
    for (auto _ : state) {
        int made = LZ4_decompress_safe(packed.data(), out.data(), size, static_cast<int>(out.size()));
        benchmark::DoNotOptimize(made);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * payload.size());
}
BENCHMARK(BM_RawDecompress)->Arg(0)->Arg(LZ4HC_CLEVEL_MIN)->Arg(LZ4HC_CLEVEL_DEFAULT)->Unit(benchmark::kMicrosecond);

}  // namespace
