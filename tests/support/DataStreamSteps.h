#pragma once

// One reader operation of the data stream, chosen by a number, checked against the
// stream's invariants. The fuzz test and the fuzz target share it; they differ only in how
// a broken invariant is reported.

#include <string>

#include <SFML/Graphics/Color.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"

namespace vd::test {

struct StepIntVec { int x, y; };
// readVector reads floats: an int vector would take any float the bytes hold.
struct StepFloatVec { float x, y; };
struct StepFloatVec3 { float x, y, z; };
struct StepFloatRect { float left, top, width, height; };

// The operations `readAny` chooses among.
constexpr unsigned DATA_STREAM_STEPS = 25;

// `check(holds, what)` is told of each invariant.
template <class Check>
void readAny(DataStream& s, unsigned op, Check&& check)
{
    const bool wasGood = s.good();
    switch (op % DATA_STREAM_STEPS) {
    case 0: check(s.readBool() == false || wasGood, "a failed stream reads false"); break;
    case 1: check(s.readInt8() == 0 || wasGood, "a failed stream reads 0"); break;
    case 2: check(s.readUint16() == 0 || wasGood, "a failed stream reads 0"); break;
    case 3: check(s.readInt16() == 0 || wasGood, "a failed stream reads 0"); break;
    case 4: check(s.readUint32() == 0 || wasGood, "a failed stream reads 0"); break;
    case 5: check(s.readInt32() == 0 || wasGood, "a failed stream reads 0"); break;
    case 6: s.readFloat(); break;
    case 7: s.readDouble(); break;
    case 8: {
        const std::string text = s.readString();
        check(text.size() <= s.size(), "a string no longer than the stream");
        break;
    }
    case 9: {
        const std::wstring text = s.readWString();
        check(text.size() * 4 <= s.size(), "a wide string no longer than the stream");
        break;
    }
    case 10: s.readVector<StepFloatVec>(); break;
    case 11: s.readPixelVector<StepIntVec>(); break;
    case 12: s.readVector3<StepFloatVec3>(); break;
    case 13: s.readRect<StepFloatRect>(); break;
    case 14: s.readColor(); break;
    case 15:
    case 16: s.begin(); break;
    case 17:
        if (s.partitionCount() > 0) {
            try {
                s.end();
            } catch (const FileReadError&) {
                s.skip();
            }
        }
        break;
    case 18:
        if (s.partitionCount() > 0) {
            s.skip();
        }
        break;
    case 19:
        if (s.partitionCount() > 0) {
            check(s.partitionLength() <= s.size(), "a partition within the stream");
            s.atPartitionEnd();
        }
        break;
    case 20:
        if (s.partitionCount() > 0) {
            DataStream target;
            s.copyPartition(target);
            check(target.size() <= s.size(), "a copied partition within the stream");
        }
        break;
    case 21: s.decompress(); break;
    case 22: s.rewind(); break;
    case 23: {
        DataStream target;
        s.decompressTo(target);
        break;
    }
    default: s.readUint8(); break;
    }
    check(s.readPosition() <= s.size(), "the read position within the stream");
    // Only a rewind makes a failed stream good again.
    check(wasGood || op % DATA_STREAM_STEPS == 22 || !s.good(), "a failed stream stays failed");
}

}  // namespace vd::test
