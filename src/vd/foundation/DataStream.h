#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include <new>
#include <string>
#include <tuple>
#include <utility>

#include <SFML/Graphics/Color.hpp>

#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/foundation/Vec3.h"

namespace vd {

static_assert(std::endian::native == std::endian::little, "floats are stored in machine order, little-endian");

namespace detail {
// A byte that is not a character type, and fields at any alignment: stores of them
// cannot alias the target's own members (a character store may alias anything).
enum class Octet : std::uint8_t {};
template <class T> struct [[gnu::packed]] Unaligned {
    T value;
};
// Bytes handed out are never null (count > 0 of them were there); said so, the readers'
// checks for a short read fold into the bounds check.
inline const char* nonNull(const char* at)
{
    if (at == nullptr) {
        __builtin_unreachable();
    }
    return at;
}
}  // namespace detail

// The fields of the engine's byte format, written into room a target makes. The target
// gives `char* room(std::size_t count)`, at least count bytes to write at, and
// `void advance(std::size_t count)`, which keeps them. Composite fields ask for room once.
template <class Target> class FieldWriter {
public:
    void writeBool(const bool& value) { writeUint8(value ? 1 : 0); }
    void writeInt8(const std::int8_t& value) { writeUint8(static_cast<std::uint8_t>(value)); }
    void writeUint8(const std::uint8_t& value) { put(value); }
    void writeInt16(const std::int16_t& value) { writeUint16(static_cast<std::uint16_t>(value)); }
    void writeUint16(const std::uint16_t& value) { put(__builtin_bswap16(value)); }
    void writeInt32(const std::int32_t& value) { writeUint32(static_cast<std::uint32_t>(value)); }
    void writeUint32(const std::uint32_t& value) { put(__builtin_bswap32(value)); }
    void writeFloat(const float& value) { put(value); }
    void writeDouble(const double& value) { put(value); }
    void writeString(const std::string& value)
    {
        const std::size_t count = value.size();
        char* at = target().room(count + 4);  // also refuses strings too long for a length field
        store(at, __builtin_bswap32(static_cast<std::uint32_t>(count)));
        std::memcpy(at + 4, value.data(), count);
        target().advance(count + 4);
    }
    void writeColor(const sf::Color& value)
    {
        char* at = target().room(4);
        const std::uint8_t bytes[4] = {value.r, value.g, value.b, value.a};
        std::memcpy(at, bytes, 4);
        target().advance(4);
    }

    // Vectors and rectangles: the scale is not stored, so one form serves every scale.
    template <class V = Vector> void writeVector(const V& v) { putFloats(v.x, v.y); }
    template <class V = PixelVector> void writePixelVector(const V& v) { putInts(v.x, v.y); }
    template <class V = TileVector> void writeTileVector(const V& v) { putInts(v.x, v.y); }
    template <class V = Vector3> void writeVector3(const V& v) { putFloats(v.x, v.y, v.z); }
    template <class R = Rect> void writeRect(const R& r) { putFloats(r.left, r.top, r.width, r.height); }
    template <class R = PixelRect> void writePixelRect(const R& r) { putInts(r.left, r.top, r.width, r.height); }
    template <class R = TileRect> void writeTileRect(const R& r) { writePixelRect(r); }

private:
    Target& target() { return static_cast<Target&>(*this); }
    // Typed stores, so that the compiler keeps the target's cursor in a register from one
    // field to the next instead of reloading it after every byte written.
    template <class T> static void store(char* at, T value) { new (at) detail::Unaligned<T>{value}; }
    static void store(char* at, std::uint8_t value)
    {
        new (at) detail::Unaligned<detail::Octet>{detail::Octet{value}};
    }
    template <class T> void put(T value)
    {
        store(target().room(sizeof(T)), value);
        target().advance(sizeof(T));
    }
    template <class... F> void putFloats(F... values)
    {
        char* at = target().room(sizeof...(F) * 4);
        std::size_t offset = 0;
        ((store(at + offset, static_cast<float>(values)), offset += 4), ...);
        target().advance(sizeof...(F) * 4);
    }
    template <class... I> void putInts(I... values)
    {
        char* at = target().room(sizeof...(I) * 4);
        std::size_t offset = 0;
        ((store(at + offset, __builtin_bswap32(static_cast<std::uint32_t>(static_cast<std::int32_t>(values)))),
          offset += 4),
         ...);
        target().advance(sizeof...(I) * 4);
    }
};

// The fields of the engine's byte format, read from bytes a source hands out. The source
// gives `const char* take(std::size_t count)` for count > 0: the next count bytes, or null
// once the data runs short, which it remembers (the sticky good flag). A short read gives
// zero; composite fields read their components one by one, so those before the end keep
// their values.
template <class Source> class FieldReader {
public:
    bool readBool() { return readUint8() != 0; }
    std::int8_t readInt8() { return static_cast<std::int8_t>(readUint8()); }
    std::uint8_t readUint8() { return get<std::uint8_t>(); }
    std::int16_t readInt16() { return static_cast<std::int16_t>(readUint16()); }
    std::uint16_t readUint16() { return __builtin_bswap16(get<std::uint16_t>()); }
    std::int32_t readInt32() { return static_cast<std::int32_t>(readUint32()); }
    std::uint32_t readUint32() { return __builtin_bswap32(get<std::uint32_t>()); }
    float readFloat() { return get<float>(); }
    double readDouble() { return get<double>(); }
    std::string readString()
    {
        std::string result;
        readString(result);
        return result;
    }
    // Empties the target, then fills it with the string when all of it is there.
    void readString(std::string& target)
    {
        const std::uint32_t length = readUint32();
        const char* at = length == 0 ? nullptr : source().take(length);
        if (at != nullptr) {
            target.assign(at, length);
        } else {
            target.clear();
        }
    }
    sf::Color readColor()
    {
        sf::Color color(0, 0, 0, 0);
        color.r = readUint8();
        color.g = readUint8();
        color.b = readUint8();
        color.a = readUint8();
        return color;
    }

    // The bytes do not carry the scale: another type of the same shape may be named.
    template <class V = Vector> V readVector() { V v{}; v.x = readFloat(); v.y = readFloat(); return v; }
    template <class V = PixelVector> V readPixelVector()
    {
        V v{}; v.x = readInt32(); v.y = readInt32(); return v;
    }
    template <class V = TileVector> V readTileVector() { return readPixelVector<V>(); }
    template <class V = Vector3> V readVector3()
    {
        V v{}; v.x = readFloat(); v.y = readFloat(); v.z = readFloat(); return v;
    }
    template <class R = Rect> R readRect()
    {
        R r{}; r.left = readFloat(); r.top = readFloat(); r.width = readFloat(); r.height = readFloat(); return r;
    }
    template <class R = PixelRect> R readPixelRect()
    {
        R r{}; r.left = readInt32(); r.top = readInt32(); r.width = readInt32(); r.height = readInt32(); return r;
    }
    template <class R = TileRect> R readTileRect() { return readPixelRect<R>(); }

private:
    Source& source() { return static_cast<Source&>(*this); }
    template <class T> T get()
    {
        T value{};
        if (const char* at = source().take(sizeof(T))) {
            std::memcpy(&value, at, sizeof(T));
        }
        return value;
    }
};

// The engine's serialisation buffer. Writes append at the end; reads consume from a read
// position and never throw on short data: they return zero and clear a sticky good flag.
class DataStream : public FieldWriter<DataStream>, public FieldReader<DataStream> {
public:
    struct Partition {
        std::uint32_t start = 0;   // first byte after the 4-byte length field
        std::uint32_t length = 0;  // bytes in the partition
    };
    class Writer;
    class Reader;

    // Largest uncompressed length decompress accepts; a bigger announced length is damage.
    static constexpr std::uint32_t MAX_DECOMPRESSED_SIZE = 256u << 20;

    DataStream() = default;
    // Network messages start with their identifier.
    explicit DataStream(std::uint8_t firstByte);
    DataStream(const DataStream& other);
    DataStream(DataStream&& other) noexcept;
    DataStream& operator=(const DataStream& other);
    DataStream& operator=(DataStream&& other) noexcept;
    // Virtual only because good() is; nothing else about the class is polymorphic.
    virtual ~DataStream();

    virtual bool good() const { return m_good; }

    std::uint32_t size() const { return m_size; }
    const char* data() const { return m_data; }
    std::uint32_t readPosition() const { return m_readPosition; }
    std::size_t partitionCount() const { return m_partitions.size(); }
    const std::vector<Partition>& partitions() const { return m_partitions; }

    // Empties the bytes and resets reading; open partitions stay open.
    void clear();
    // Reading starts again at the first byte with the good flag set.
    void rewind();
    // Makes room for at least this many bytes in all, without changing the contents.
    void reserve(std::uint32_t capacity);

    void append(const void* bytes, std::size_t count)
    {
        if (bytes != nullptr && count != 0) {
            put(bytes, count);
        }
    }
    // Every byte of the other stream, whatever its read position.
    void append(const DataStream& other) { append(other.m_data, other.m_size); }
    // Appends what `fill(target, count)` writes into room for count bytes; fill returns
    // how many it wrote (at most count). Lets a reader fill the stream without a copy.
    template <class Fill> void appendFrom(std::uint32_t count, Fill fill)
    {
        std::size_t written = fill(room(count), count);
        m_size += static_cast<std::uint32_t>(written < count ? written : count);
    }

    // The writers (FieldWriter) append in the engine's byte order and never fail; the
    // readers (FieldReader) give zero and a cleared good flag on short data.
    // Counted in 16-bit code units; a character beyond 0xFFFF takes a surrogate pair.
    void writeWString(const std::wstring& value);
    std::wstring readWString();
    // Hands the next count bytes, in place, to `use(bytes)` and passes them; when fewer
    // remain, use is not called, the good flag becomes false and false is returned.
    template <class Use> bool readWith(std::uint32_t count, Use use)
    {
        const char* at = take(count);
        if (at == nullptr) {
            return false;
        }
        use(at);
        return true;
    }
    // Copies the next count bytes as they are; when fewer remain, the target is left
    // alone, the good flag becomes false and false is returned.
    bool readBytes(void* target, std::uint32_t count)
    {
        if (!canRead(count)) {
            fail();
            return false;
        }
        if (count != 0) {
            std::memcpy(target, m_data + m_readPosition, count);
            m_readPosition += count;
        }
        return true;
    }

    // ---- partitions: writer side ----
    void diverge();
    void converge();

    // ---- partitions: reader side ----
    void begin();
    // Raises FileReadError when the partition was not consumed exactly; it then stays open.
    void end();
    void skip();
    std::uint32_t partitionLength() const;
    bool atPartitionEnd() const;
    // Replaces the target's bytes with the innermost partition's bytes.
    void copyPartition(DataStream& target) const;

    // ---- compression ----
    void compress();
    void decompress();
    // The payload from the read position on, expanded into target, whose memory is
    // reused; this stream is read to its end. False, with target empty, for data that
    // is damaged or cut short.
    bool decompressTo(DataStream& target);

private:
    // Reads the flag and, when compressed, the announced length, checked against what
    // LZ4 can make of the bytes left; 0 for stored data or a failed check.
    std::uint32_t readCompressedForm(bool& compressed);

    friend class FieldWriter<DataStream>;
    friend class FieldReader<DataStream>;

    // Writers' room: a string too long for a length field or the stream is refused here.
    char* room(std::size_t count)
    {
        if (m_capacity - m_size < count) {
            grow(count);
        }
        return m_data + m_size;
    }
    void advance(std::size_t count) { m_size += static_cast<std::uint32_t>(count); }
    const char* take(std::size_t count)
    {
        if (!m_good || count > m_size - m_readPosition) {
            fail();
            return nullptr;
        }
        const char* at = m_data + m_readPosition;
        m_readPosition += static_cast<std::uint32_t>(count);
        return detail::nonNull(at);
    }
    // A writer's cursor is taken up to here, room is made for count more bytes, and the
    // new cursor and end of room are handed back.
    std::pair<char*, char*> extend(char* cursor, std::size_t count);

    void grow(std::size_t extra);
    void fail() { m_good = false; }

    void put(const void* bytes, std::size_t count)
    {
        if (m_capacity - m_size < count) {
            putGrowing(bytes, count);
            return;
        }
        std::memcpy(m_data + m_size, bytes, count);
        m_size += static_cast<std::uint32_t>(count);
    }
    // The bytes may lie in this stream's own buffer, which growing moves.
    void putGrowing(const void* bytes, std::size_t count);

    // The read position never passes the end, so the subtraction cannot wrap.
    bool canRead(std::uint32_t count) const { return m_good && count <= m_size - m_readPosition; }

    char* m_data = nullptr;
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = 0;
    std::uint32_t m_readPosition = 0;
    bool m_good = true;
    // A stack, empty in most messages: empty, it costs no allocation.
    std::vector<Partition> m_partitions;
};

// Writes a run of fields with its cursor in locals: room is checked against a local end
// and the stream's size is set once, when the writer goes. The bytes are those the
// stream's own writers make. Nothing else may use the stream while a writer is open on it.
class DataStream::Writer : public FieldWriter<DataStream::Writer> {
public:
    // Room for expected more bytes is made at once; more is made as needed.
    explicit Writer(DataStream& stream, std::size_t expected = 0) : m_stream(stream)
    {
        std::tie(m_cursor, m_end) = stream.extend(stream.m_data + stream.m_size, expected);
    }
    ~Writer() { m_stream.m_size = static_cast<std::uint32_t>(m_cursor - m_stream.m_data); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

private:
    friend class FieldWriter<DataStream::Writer>;

    char* room(std::size_t count)
    {
        if (static_cast<std::size_t>(m_end - m_cursor) < count) {
            std::tie(m_cursor, m_end) = m_stream.extend(m_cursor, count);
        }
        return m_cursor;
    }
    void advance(std::size_t count) { m_cursor += count; }

    DataStream& m_stream;
    char* m_cursor = nullptr;
    char* m_end = nullptr;
};

// Reads a run of fields with its cursor in locals; the stream's read position and good
// flag are set once, when the reader goes. Short data is met as the stream's own readers
// meet it. Nothing else may use the stream while a reader is open on it.
class DataStream::Reader : public FieldReader<DataStream::Reader> {
public:
    explicit Reader(DataStream& stream)
        : m_stream(stream),
          m_cursor(stream.m_data + stream.m_readPosition),
          m_end(stream.m_good ? stream.m_data + stream.m_size : m_cursor),
          m_good(stream.m_good)
    {
    }
    ~Reader()
    {
        m_stream.m_readPosition = static_cast<std::uint32_t>(m_cursor - m_stream.m_data);
        m_stream.m_good = m_good;
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool good() const { return m_good; }

private:
    friend class FieldReader<DataStream::Reader>;

    const char* take(std::size_t count)
    {
        if (static_cast<std::size_t>(m_end - m_cursor) < count) {
            // Sticky: with no bytes left to hand out, every later read fails too.
            m_end = m_cursor;
            m_good = false;
            return nullptr;
        }
        const char* at = m_cursor;
        m_cursor += count;
        return detail::nonNull(at);
    }

    DataStream& m_stream;
    const char* m_cursor;
    const char* m_end;
    bool m_good;
};

// Registers DataStream into the current scope.
void exportDataStream();

}  // namespace vd
