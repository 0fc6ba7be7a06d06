// The data stream's readers: the first byte tells how many of the next bytes are
// operations; the rest is the stream they read.
#include <cstdint>
#include <string>
#include <vector>

#include <SFML/Graphics/Color.hpp>

#include "FuzzSupport.h"
#include "support/DataStreamSteps.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"

namespace {

struct IntVec { int x, y; };
struct FloatRect { float left, top, width, height; };

// A broken invariant is a find, as a crash is.
void apply(vd::DataStream& s, std::uint8_t op)
{
    // The trap kills the process at the broken check, which the fuzzer records as a crash; the
    // check's text is dropped.
    vd::test::readAny(s, op, [](bool holds, const char*) {
        if (!holds) {
            __builtin_trap();
        }
    });
}

}  // namespace

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    vd::DataStream record;
    record.diverge();
    record.writeString("name of a thing");
    record.writeWString(L"w\u00e9\U0001F600");
    record.diverge();
    record.writePixelVector(IntVec{4, -5});
    record.writeRect(FloatRect{1, 2, 3, 4});
    record.writeColor(sf::Color(1, 2, 3, 4));
    record.converge();
    record.converge();
    vd::DataStream packed;
    // Values repeat every seven, which gives compress() something to shrink.
    for (int i = 0; i < 200; ++i) {
        packed.writeInt32(i % 7);
    }
    packed.compress();
    record.append(packed);
    const std::string ops = {16, 8, 9, 16, 11, 13, 14, 17, 17, 21, 4, 4, 22, 23};
    // The count byte is 14 here. It must stay below 32, or the target's modulo would read back a
    // smaller number.
    seeds.push_back(std::string(1, static_cast<char>(ops.size())) + ops + vd::fuzz::bytesOf(record));
    // Braces make two operation bytes, 21 and 4; parentheses would make 21 copies of byte 4.
    seeds.push_back(std::string(1, 2) + std::string{21, 4} + vd::fuzz::bytesOf(packed));
    return seeds;
}

void fuzzSetUp() {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // Capped by the bytes left: with size 5 and first byte 40, 40 % 32 asks for 8 operations, but
    // 4 run, on an empty stream. The size check above keeps size - 1 from wrapping.
    const std::size_t ops = std::min<std::size_t>(data[0] % 32, size - 1);
    vd::DataStream s = vd::fuzz::streamOf(data + 1 + ops, size - 1 - ops);
    for (std::size_t i = 0; i < ops; ++i) {
        apply(s, data[1 + i]);
    }
    return 0;
}
