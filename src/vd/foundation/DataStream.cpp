/*
 * Implements a growable byte buffer with one read position: writes go to the end, reads advance
 * from the position, and a failure flag records damaged input. Integers are laid out high byte
 * first. A stack of partitions marks length-prefixed sections: diverge and converge bracket one
 * while writing, begin and end or skip while reading, and they must pair up. The whole content can
 * be packed with LZ4 behind a small header and expanded again, in place or into another stream.
 * The Python binding at the end checks preconditions first, so that a script's mistake becomes an
 * exception.
 */
#include "vd/foundation/DataStream.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include <lz4.h>

#include <boost/python.hpp>

#include "vd/foundation/Assert.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Sizes, capacities and positions are 32-bit, so this is the most a stream can hold; grow refuses
// anything beyond it.
constexpr std::uint32_t MAX_SIZE = std::numeric_limits<std::uint32_t>::max();
// Inputs below this are stored: a block header would eat any gain.
constexpr std::uint32_t MIN_COMPRESS_SIZE = 16;
// One input byte of an LZ4 block expands to at most 255 output bytes.
constexpr std::uint64_t MAX_LZ4_RATIO = 255;

// One flag byte, then the unpacked length in four bytes.
constexpr std::uint32_t HEADER_SIZE = 5;

// Writes four bytes in place without growing anything, so the caller must already own the room.
// 0x00000102 becomes the bytes 00 00 01 02, the order converge and compress need for their
// lengths.
void storeBigEndian(char* target, std::uint32_t value)
{
    target[0] = static_cast<char>(value >> 24);
    target[1] = static_cast<char>(value >> 16);
    target[2] = static_cast<char>(value >> 8);
    target[3] = static_cast<char>(value);
}

}  // namespace

DataStream::DataStream(std::uint8_t firstByte)
{
    writeUint8(firstByte);
}

DataStream::DataStream(const DataStream& other)
    : m_readPosition(other.m_readPosition), m_good(other.m_good), m_partitions(other.m_partitions)
{
    // Only the bytes are duplicated, into a buffer of the copy's own. With the position, flag and
    // partitions taken over above, the copy can carry on in the middle of a read.
    append(other);
}

DataStream::DataStream(DataStream&& other) noexcept
    : m_data(other.m_data),
      m_size(other.m_size),
      m_capacity(other.m_capacity),
      m_readPosition(other.m_readPosition),
      m_good(other.m_good),
      m_partitions(std::move(other.m_partitions))
{
    // Both destructors free their pointer, so the source must let go of it. It is left as an
    // empty, usable stream.
    other.m_data = nullptr;
    other.m_size = other.m_capacity = other.m_readPosition = 0;
    other.m_good = true;
    // A moved-from vector has no promised content, hence the explicit clear.
    other.m_partitions.clear();
}

DataStream& DataStream::operator=(const DataStream& other)
{
    // Without this test a self-assignment would set the size to 0 and lose the content.
    if (this != &other) {
        // Capacity stays, so the bytes land in the buffer already held when they fit.
        m_size = 0;
        append(other);
        m_readPosition = other.m_readPosition;
        m_good = other.m_good;
        m_partitions = other.m_partitions;
    }
    return *this;
}

DataStream& DataStream::operator=(DataStream&& other) noexcept
{
    if (this != &other) {
        // The old buffer goes first, as its pointer is overwritten next. On self-assignment this
        // would free the very bytes to be kept.
        std::free(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        m_readPosition = other.m_readPosition;
        m_good = other.m_good;
        m_partitions = std::move(other.m_partitions);
        other.m_data = nullptr;
        other.m_size = other.m_capacity = other.m_readPosition = 0;
        other.m_good = true;
        other.m_partitions.clear();
    }
    return *this;
}

DataStream::~DataStream()
{
    // Pairs with the realloc in grow and the malloc in decompress; a buffer put into m_data must
    // come from that family, not from new.
    std::free(m_data);
}

void DataStream::clear()
{
    // The buffer itself stays allocated, so a stream filled again and again stops allocating once
    // it is large enough.
    m_size = 0;
    m_readPosition = 0;
    m_good = true;
}

void DataStream::rewind()
{
    // Clears the failure as well, so data can be read again from the start after a read that ran
    // out.
    m_readPosition = 0;
    m_good = true;
}

void DataStream::reserve(std::uint32_t capacity)
{
    if (capacity > m_capacity) {
        // grow counts from the size, not from the capacity. The difference cannot wrap, since the
        // capacity asked for is above the present one, which is at least the size.
        grow(capacity - m_size);
    }
}

// Makes room for extra bytes past the size, at least doubling the capacity so that many small
// writes cost few reallocations. Any pointer into the buffer is stale afterwards. With size 60,
// capacity 64 and extra 10, the candidates are 70, 128 and 64, and 128 wins.
void DataStream::grow(std::size_t extra)
{
    // Compared by subtraction, because size plus extra could wrap where size_t is narrow.
    if (extra > MAX_SIZE - m_size) {
        throw std::length_error("DataStream: more than 4 GiB of data");
    }
    std::uint64_t wanted = std::max<std::uint64_t>({std::uint64_t(m_size) + extra, std::uint64_t(m_capacity) * 2, 64});
    // Doubling may overshoot the limit: 3 GiB would ask for 6 and is cut to the maximum. The test
    // above ensures that the cut still leaves room for extra.
    auto capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, MAX_SIZE));
    void* grown = std::realloc(m_data, capacity);
    // A failed realloc leaves the old block alone and m_data still names it, so the stream is
    // intact when this throws.
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    m_data = static_cast<char*>(grown);
    m_capacity = capacity;
}

// For a writer that stores through a raw cursor: the bytes up to the cursor become part of the
// size, then room for count more is ensured. The cursor must lie in this buffer. The caller must
// go on with the returned cursor and end, as the buffer may have moved.
std::pair<char*, char*> DataStream::extend(char* cursor, std::size_t count)
{
    m_size = static_cast<std::uint32_t>(cursor - m_data);
    if (m_capacity - m_size < count) {
        grow(count);
    }
    return {m_data + m_size, m_data + m_capacity};
}

void DataStream::putGrowing(const void* bytes, std::size_t count)
{
    const char* source = static_cast<const char*>(bytes);
    // The source may be part of this very buffer, which grow may move or free. Its offset is kept
    // and turned into a pointer again afterwards.
    const bool inside = m_data != nullptr && source >= m_data && source < m_data + m_capacity;
    const std::size_t offset = inside ? static_cast<std::size_t>(source - m_data) : 0;
    grow(count);
    if (inside) {
        source = m_data + offset;
    }
    std::memcpy(m_data + m_size, source, count);
    m_size += static_cast<std::uint32_t>(count);
}

// ---- strings and colours ----

void DataStream::writeWString(const std::wstring& value)
{
    // The number of UTF-16 units goes in front of the text, so it is counted before anything is
    // written. A character above 0xFFFF takes two units, each unit a full 32-bit word. This
    // condition must match the one in the writing loop, or count and content disagree.
    std::uint64_t units = 0;
    for (wchar_t c : value) {
        units += (static_cast<std::uint32_t>(c) > 0xFFFF && static_cast<std::uint32_t>(c) <= 0x10FFFF) ? 2 : 1;
    }
    if (units > MAX_SIZE / 4) {
        throw std::length_error("DataStream: wide string too long");
    }
    Writer writer(*this, 4 + units * 4);
    writer.writeUint32(static_cast<std::uint32_t>(units));
    for (wchar_t c : value) {
        auto code = static_cast<std::uint32_t>(c);
        if (code > 0xFFFF && code <= 0x10FFFF) {
            // U+1F600 leaves 0xF600: the upper bits give 0xD83D and the lower ten 0xDE00.
            code -= 0x10000;
            writer.writeUint32(0xD800 + (code >> 10));
            writer.writeUint32(0xDC00 + (code & 0x3FF));
        } else {
            // Values above 0x10FFFF also come here and lose their upper bits, as the single unit
            // they were counted as.
            writer.writeUint32(code & 0xFFFF);
        }
    }
}

std::wstring DataStream::readWString()
{
    std::wstring result;
    std::uint32_t count = readUint32();
    if (count == 0) {
        return result;
    }
    // The whole string must be there before anything is allocated.
    if (!m_good || std::uint64_t(count) * 4 > m_size - m_readPosition) {
        // The product is taken in 64 bits: a count of 0x40000000 would wrap to 0 in 32 and pass
        // the test.
        fail();
        return result;
    }
    // An upper bound: each joined pair makes the result one character shorter than the count.
    result.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto unit = static_cast<std::uint16_t>(readUint32());
        // A low half joins only a high half directly before it; a lone half of either kind is kept
        // as it stands.
        if (unit >= 0xDC00 && unit <= 0xDFFF && !result.empty()) {
            auto high = static_cast<std::uint32_t>(result.back());
            if (high >= 0xD800 && high <= 0xDBFF) {
                // 0xD83D followed by 0xDE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
                result.back() = static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
        }
        result.push_back(static_cast<wchar_t>(unit));
    }
    return result;
}

// ---- partitions ----

void DataStream::diverge()
{
    // Holds the place of the length, which is unknown until converge fills it in. The partition
    // starts right after these four bytes.
    writeUint32(0);
    m_partitions.push_back(Partition{m_size, 0});
}

// Closes the innermost partition by writing its length over the placeholder. If diverge was called
// at size 10, the start is 14; at size 20 the length 6 goes to bytes 10 to 13. An outer
// partition's length includes the inner ones with their prefixes.
void DataStream::converge()
{
    ENGINE_ASSERT(!m_partitions.empty(), "!m_partitions.empty()");
    Partition& partition = m_partitions.back();
    ENGINE_ASSERT(partition.start >= 4 && partition.start <= m_size,
                  "partition.start >= 4 && partition.start <= m_data.size()");
    partition.length = m_size - partition.start;
    storeBigEndian(m_data + partition.start - 4, partition.length);
    m_partitions.pop_back();
}

void DataStream::begin()
{
    std::uint32_t length = readUint32();
    // A length that runs past the data is damage: the partition ends with the data.
    if (length > m_size - m_readPosition) {
        fail();
        length = m_size - m_readPosition;
    }
    // Pushed even after a failure, so that the matching end or skip finds a partition to close.
    m_partitions.push_back(Partition{m_readPosition, length});
}

// Demands that the partition was read exactly: start 14 and length 6 need position 20. Otherwise
// it throws and the partition stays open; skip is the way to leave content unread.
void DataStream::end()
{
    ENGINE_ASSERT(!m_partitions.empty(), "!m_partitions.empty()");
    const Partition& partition = m_partitions.back();
    // Signed 64-bit arithmetic, since after a rewind the position may lie before the start.
    if (std::int64_t(m_readPosition) - partition.start != partition.length) {
        BOOST_THROW_EXCEPTION(FileReadError() << boost::errinfo_api_function("vd::DataStream::end"));
    }
    m_partitions.pop_back();
}

void DataStream::skip()
{
    ENGINE_ASSERT(!m_partitions.empty(), "!m_partitions.empty()");
    const Partition& partition = m_partitions.back();
    // Added in 64 bits so that the sum cannot wrap before it is capped to the size below.
    std::uint64_t end = std::uint64_t(partition.start) + partition.length;
    if (end >= m_size) {
        fail();
    }
    m_readPosition = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, m_size));
    m_partitions.pop_back();
}

// Meaningful for partitions opened by begin; one opened by diverge reports 0, as converge sets the
// length and removes it in one go.
std::uint32_t DataStream::partitionLength() const
{
    ENGINE_ASSERT(!m_partitions.empty(), "!m_partitions.empty()");
    return m_partitions.back().length;
}

// The same test as in end, without closing or throwing, for loops that read until a partition is
// used up.
bool DataStream::atPartitionEnd() const
{
    ENGINE_ASSERT(!m_partitions.empty(), "!m_partitions.empty()");
    const Partition& partition = m_partitions.back();
    return std::int64_t(m_readPosition) - partition.start == partition.length;
}

void DataStream::copyPartition(DataStream& target) const
{
    ENGINE_ASSERT(!m_partitions.empty(), "!m_partitions.empty()");
    const Partition& partition = m_partitions.back();
    ENGINE_ASSERT(std::uint64_t(m_size) >= std::uint64_t(partition.start) + partition.length,
                  "m_data.size() >= partition.start + partition.length");
    // Copying onto itself shrinks the stream to the partition. The ranges may overlap, hence
    // memmove, and the start is saved before the size changes.
    if (&target == this) {
        const std::uint32_t start = partition.start;
        target.m_size = partition.length;
        if (target.m_size != 0) {
            std::memmove(target.m_data, target.m_data + start, target.m_size);
        }
        target.m_readPosition = std::min(target.m_readPosition, target.m_size);
        return;
    }
    target.m_size = 0;
    target.append(m_data + partition.start, partition.length);
}

// ---- compression ----

void DataStream::compress()
{
    // Packs everything from byte 0, whatever the read position. Larger inputs than LZ4 accepts
    // take the stored form too.
    if (m_size >= MIN_COMPRESS_SIZE && m_size <= LZ4_MAX_INPUT_SIZE) {
        // A result that does not fit makes LZ4 return 0, and one no smaller than the input is
        // dropped below, so little headroom is needed.
        const std::uint32_t capacity = m_size + m_size / 16;
        char* buffer = static_cast<char*>(std::malloc(std::size_t(HEADER_SIZE) + capacity));
        if (buffer == nullptr) {
            throw std::bad_alloc();
        }
        // LZ4's fast compressor at every size: HC packs large tile data 1.1 to 1.8 times
        // smaller but takes 10 to 150 times longer, too slow for saves and state segments.
        const int packed = LZ4_compress_default(m_data, buffer + HEADER_SIZE, static_cast<int>(m_size),
                                                static_cast<int>(capacity));
        if (packed > 0 && static_cast<std::uint32_t>(packed) < m_size) {
            buffer[0] = 1;
            storeBigEndian(buffer + 1, m_size);
            // The packed bytes sit in a separate buffer, so the old content can be overwritten
            // from the start.
            m_size = 0;
            put(buffer, HEADER_SIZE + static_cast<std::uint32_t>(packed));
            std::free(buffer);
            // Reads never start past the end, even from a position kept across compress.
            m_readPosition = std::min(m_readPosition, m_size);
            return;
        }
        std::free(buffer);
    }
    // Stored form: a 0 flag in front of the unchanged bytes.
    if (m_capacity == m_size) {
        grow(1);
    }
    // The ranges overlap by all but one byte, hence memmove. Ten bytes become eleven, with the
    // flag in front.
    std::memmove(m_data + 1, m_data, m_size);
    m_data[0] = 0;
    ++m_size;
}

// Reads the header at the read position and leaves the position on the bytes behind it. A result
// of 0 means either the stored form or a refused header; the compressed argument tells them apart.
std::uint32_t DataStream::readCompressedForm(bool& compressed)
{
    compressed = readUint8() != 0;
    if (!compressed) {
        return 0;
    }
    const std::uint32_t announced = readUint32();
    if (!m_good) {
        return 0;
    }
    // The header does not say how long the packed block is: it is taken to run to the end of the
    // stream, so nothing may follow it. A block of 100 bytes may announce at most 25500.
    const std::uint32_t packed = m_size - m_readPosition;
    // The announced length is checked before anything is allocated: what LZ4 can make of
    // the bytes at hand, what the stream can hold, and a sane ceiling.
    if (announced == 0 || packed == 0 || packed > LZ4_MAX_INPUT_SIZE || announced > MAX_DECOMPRESSED_SIZE ||
        announced > MAX_LZ4_RATIO * packed || announced > MAX_SIZE - m_readPosition) {
        return 0;
    }
    return announced;
}

bool DataStream::decompressTo(DataStream& target)
{
    // Empties the target before anything is read, so the target must be a different stream. This
    // stream's bytes stay as they are and only its position moves. The result, not the failure
    // flag, tells of a refused or damaged block.
    target.clear();
    bool compressed = false;
    const std::uint32_t announced = readCompressedForm(compressed);
    if (!m_good) {
        return false;
    }
    if (!compressed) {
        target.append(m_data + m_readPosition, m_size - m_readPosition);
        m_readPosition = m_size;
        return true;
    }
    if (announced == 0) {
        return false;
    }
    // LZ4 writes straight into the target's buffer, so the room must exist beforehand. The size is
    // set only after success, which leaves the target empty on failure.
    target.reserve(announced);
    const int made = LZ4_decompress_safe(m_data + m_readPosition, target.m_data,
                                         static_cast<int>(m_size - m_readPosition), static_cast<int>(announced));
    if (made <= 0) {
        return false;
    }
    // The block may yield less than announced; the real count decides.
    target.m_size = static_cast<std::uint32_t>(made);
    m_readPosition = m_size;
    return true;
}

void DataStream::decompress()
{
    // Expanding in place moves the bytes under an open partition, whose bounds would then
    // name other bytes or lie past the end.
    if (!m_partitions.empty()) {
        fail();
        return;
    }
    bool compressed = false;
    const std::uint32_t announced = readCompressedForm(compressed);
    // The stored form ends here as well: its flag is already read, and the plain bytes follow at
    // the read position.
    if (announced == 0) {
        return;
    }
    const std::uint32_t packed = m_size - m_readPosition;
    const std::uint32_t prefix = m_readPosition;
    // Everything before the read position, header included, is kept in front, so the position
    // needs no change. With a header at byte 0 that announces 100, the prefix is 5, the new buffer
    // 105 bytes, and reading goes on at 5.
    char* expanded = static_cast<char*>(std::malloc(std::size_t(prefix) + announced));
    if (expanded == nullptr) {
        return;
    }
    const int made = LZ4_decompress_safe(m_data + prefix, expanded + prefix, static_cast<int>(packed),
                                         static_cast<int>(announced));
    // The old buffer is still in place, so damaged input changes nothing but the position, now
    // past the header.
    if (made <= 0) {
        std::free(expanded);
        return;
    }
    std::memcpy(expanded, m_data, prefix);
    std::free(m_data);
    m_data = expanded;
    m_size = prefix + static_cast<std::uint32_t>(made);
    m_capacity = prefix + announced;
}

// ---- script binding ----

namespace {

// Scripts get an exception where engine code would trip an assertion.
void requirePartition(const DataStream& stream)
{
    if (stream.partitionCount() == 0) {
        raiseScriptError(PyExc_RuntimeError, "DataStream has no open partition");
    }
}

// The member would only mark the stream as failed; a script is told at once.
void scriptDecompress(DataStream& self)
{
    if (self.partitionCount() != 0) {
        raiseScriptError(PyExc_RuntimeError, "DataStream cannot decompress with an open partition");
    }
    self.decompress();
}

void scriptConverge(DataStream& self)
{
    requirePartition(self);
    // The bounds converge asserts, tested beforehand. A script gets here by calling clear after
    // diverge: the partition still starts at 4 while the size is 0.
    if (self.partitions().back().start < 4 || self.partitions().back().start > self.size()) {
        raiseScriptError(PyExc_RuntimeError, "DataStream partition lies outside the data");
    }
    self.converge();
}

void scriptEnd(DataStream& self)
{
    // Covers only the missing partition; end itself still throws when the partition was not read
    // exactly.
    requirePartition(self);
    self.end();
}

void scriptSkip(DataStream& self)
{
    requirePartition(self);
    self.skip();
}

std::uint32_t scriptPartitionLength(DataStream& self)
{
    requirePartition(self);
    return self.partitionLength();
}

// A plain function gives the binding one definite signature, as append is overloaded.
void appendStream(DataStream& self, const DataStream& data)
{
    self.append(data);
}

// Raw bytes: a str (as UTF-8) or any object with the buffer interface.
void appendRaw(DataStream& self, bp::object data, std::size_t size)
{
    PyObject* object = data.ptr();
    if (PyUnicode_Check(object)) {
        Py_ssize_t length = 0;
        // The UTF-8 form belongs to the str object and is not freed here. Its length is in bytes,
        // so size counts bytes too: "é" has two.
        const char* bytes = PyUnicode_AsUTF8AndSize(object, &length);
        if (bytes == nullptr) {
            bp::throw_error_already_set();
        }
        if (size > static_cast<std::size_t>(length)) {
            raiseScriptError(PyExc_ValueError, "size exceeds the length of data");
        }
        self.append(bytes, size);
        return;
    }
    Py_buffer view;
    // Asks for one contiguous run of bytes; an object that cannot offer it raises its own Python
    // error.
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) {
        bp::throw_error_already_set();
    }
    if (size > static_cast<std::size_t>(view.len)) {
        // Released by hand before raising, since the view has no destructor to do it.
        PyBuffer_Release(&view);
        raiseScriptError(PyExc_ValueError, "size exceeds the length of data");
    }
    self.append(view.buf, size);
    PyBuffer_Release(&view);
}

// Text round-trips through the stream's bytes: UTF-8, with undecodable bytes kept as
// surrogate escapes so that nothing read is lost when it is written back.
void scriptWriteString(DataStream& self, bp::object data)
{
    PyObject* object = data.ptr();
    if (PyUnicode_Check(object)) {
        // The handle owns the new bytes object and throws if encoding failed. A byte 0xFF read
        // earlier as U+DCFF becomes 0xFF again here.
        bp::handle<> encoded(PyUnicode_AsEncodedString(object, "utf-8", "surrogateescape"));
        self.writeString(std::string(PyBytes_AS_STRING(encoded.get()), PyBytes_GET_SIZE(encoded.get())));
        return;
    }
    if (PyBytes_Check(object)) {
        // Taken with its explicit length, so zero bytes inside survive.
        self.writeString(std::string(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object)));
        return;
    }
    raiseScriptError(PyExc_TypeError, "writeString expects str or bytes");
}

bp::object scriptReadString(DataStream& self)
{
    std::string text = self.readString();
    // The handle takes over the new reference and turns a null result into the pending Python
    // error.
    return bp::object(bp::handle<>(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape")));
}

}  // namespace

void exportDataStream()
{
    using bp::arg;
    // Calls that need an open partition, or must have none, are bound through the checking
    // wrappers above; a new one of that kind belongs there too. The argument names are part of the
    // interface, as scripts may pass them as keywords.
    bp::class_<DataStream>("DataStream", bp::init<>())
        .def("size", &DataStream::size)
        .def("clear", &DataStream::clear)
        .def("append", &appendStream, (arg("self"), arg("data")))
        .def("append", &appendRaw, (arg("self"), arg("data"), arg("size")))
        .def("diverge", &DataStream::diverge)
        .def("converge", &scriptConverge)
        .def("begin", &DataStream::begin)
        .def("end", &scriptEnd)
        .def("skip", &scriptSkip)
        .def("partitionLength", &scriptPartitionLength)
        .def("compress", &DataStream::compress)
        .def("decompress", &scriptDecompress, "Expands the compressed form at the read position in place.")
        .def("readBool", &DataStream::readBool)
        .def("readInt8", &DataStream::readInt8)
        .def("readInt16", &DataStream::readInt16)
        .def("readInt32", &DataStream::readInt32)
        .def("readUint8", &DataStream::readUint8)
        .def("readUint16", &DataStream::readUint16)
        .def("readUint32", &DataStream::readUint32)
        .def("readFloat", &DataStream::readFloat)
        .def("readDouble", &DataStream::readDouble)
        .def("readString", &scriptReadString)
        .def("readWString", &DataStream::readWString)
        .def("readVector", &DataStream::readVector<Vector>)
        .def("readPixelVector", &DataStream::readPixelVector<PixelVector>)
        .def("readTileVector", &DataStream::readTileVector<TileVector>)
        .def("readVector3", &DataStream::readVector3<Vector3>)
        .def("readRect", &DataStream::readRect<Rect>)
        .def("readPixelRect", &DataStream::readPixelRect<PixelRect>)
        .def("readTileRect", &DataStream::readTileRect<TileRect>)
        .def("readColor", &DataStream::readColor)
        .def("writeBool", &DataStream::writeBool, (arg("self"), arg("data")))
        .def("writeInt8", &DataStream::writeInt8, (arg("self"), arg("data")))
        .def("writeInt16", &DataStream::writeInt16, (arg("self"), arg("data")))
        .def("writeInt32", &DataStream::writeInt32, (arg("self"), arg("data")))
        .def("writeUint8", &DataStream::writeUint8, (arg("self"), arg("data")))
        .def("writeUint16", &DataStream::writeUint16, (arg("self"), arg("data")))
        .def("writeUint32", &DataStream::writeUint32, (arg("self"), arg("data")))
        .def("writeFloat", &DataStream::writeFloat, (arg("self"), arg("data")))
        .def("writeDouble", &DataStream::writeDouble, (arg("self"), arg("data")))
        .def("writeString", &scriptWriteString, (arg("self"), arg("data")))
        .def("writeWString", &DataStream::writeWString, (arg("self"), arg("data")))
        .def("writeVector", &DataStream::writeVector<Vector>, (arg("self"), arg("data")))
        .def("writePixelVector", &DataStream::writePixelVector<PixelVector>, (arg("self"), arg("data")))
        .def("writeTileVector", &DataStream::writeTileVector<TileVector>, (arg("self"), arg("data")))
        .def("writeVector3", &DataStream::writeVector3<Vector3>, (arg("self"), arg("data")))
        .def("writeRect", &DataStream::writeRect<Rect>, (arg("self"), arg("data")))
        .def("writePixelRect", &DataStream::writePixelRect<PixelRect>, (arg("self"), arg("data")))
        .def("writeTileRect", &DataStream::writeTileRect<TileRect>, (arg("self"), arg("data")))
        .def("writeColor", &DataStream::writeColor, (arg("self"), arg("data")));
}

}  // namespace vd
