#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include <SFML/Graphics/Color.hpp>

#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/foundation/Vec3.h"

namespace vd {

static_assert(std::endian::native == std::endian::little, "floats are stored in machine order, little-endian");

// The engine's serialisation buffer. Writes append at the end; reads consume from a read
// position and never throw on short data: they return zero and clear a sticky good flag.
class DataStream {
public:
    struct Partition {
        std::uint32_t start = 0;   // first byte after the 4-byte length field
        std::uint32_t length = 0;  // bytes in the partition
    };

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
    const std::deque<Partition>& partitions() const { return m_partitions; }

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
        if (m_capacity - m_size < count) {
            grow(count);
        }
        std::size_t written = fill(m_data + m_size, count);
        m_size += static_cast<std::uint32_t>(written < count ? written : count);
    }

    // ---- writers: append in the engine's byte order, never fail ----
    void writeBool(const bool& value) { writeUint8(value ? 1 : 0); }
    void writeInt8(const std::int8_t& value) { writeUint8(static_cast<std::uint8_t>(value)); }
    void writeUint8(const std::uint8_t& value) { putRaw(value); }
    void writeInt16(const std::int16_t& value) { writeUint16(static_cast<std::uint16_t>(value)); }
    void writeUint16(const std::uint16_t& value) { putRaw(swapBytes(value)); }
    void writeInt32(const std::int32_t& value) { writeUint32(static_cast<std::uint32_t>(value)); }
    void writeUint32(const std::uint32_t& value) { putRaw(swapBytes(value)); }
    void writeFloat(const float& value) { putRaw(value); }
    void writeDouble(const double& value) { putRaw(value); }
    void writeString(const std::string& value)
    {
        const std::size_t count = value.size();
        if (m_capacity - m_size < count + 4) {
            grow(count + 4);  // also refuses strings too long for a length field
        }
        const std::uint32_t length = swapBytes(static_cast<std::uint32_t>(count));
        std::memcpy(m_data + m_size, &length, 4);
        std::memcpy(m_data + m_size + 4, value.data(), count);
        m_size += static_cast<std::uint32_t>(count + 4);
    }
    // Counted in 16-bit code units; a character beyond 0xFFFF takes a surrogate pair.
    void writeWString(const std::wstring& value);
    void writeColor(const sf::Color& value);

    // Vectors and rectangles: the scale is not stored, so one form serves every scale.
    template <class V = Vector> void writeVector(const V& v) { writeFloat(v.x); writeFloat(v.y); }
    template <class V = PixelVector> void writePixelVector(const V& v) { writeInt32(v.x); writeInt32(v.y); }
    template <class V = TileVector> void writeTileVector(const V& v) { writeInt32(v.x); writeInt32(v.y); }
    template <class V = Vector3> void writeVector3(const V& v)
    {
        writeFloat(v.x); writeFloat(v.y); writeFloat(v.z);
    }
    template <class R = Rect> void writeRect(const R& r)
    {
        writeFloat(r.left); writeFloat(r.top); writeFloat(r.width); writeFloat(r.height);
    }
    template <class R = PixelRect> void writePixelRect(const R& r)
    {
        writeInt32(r.left); writeInt32(r.top); writeInt32(r.width); writeInt32(r.height);
    }
    template <class R = TileRect> void writeTileRect(const R& r) { writePixelRect(r); }

    // ---- readers: zero and a cleared good flag on short data ----
    bool readBool() { return readUint8() != 0; }
    std::int8_t readInt8() { return static_cast<std::int8_t>(readUint8()); }
    std::uint8_t readUint8() { return getRaw<std::uint8_t>(); }
    std::int16_t readInt16() { return static_cast<std::int16_t>(readUint16()); }
    std::uint16_t readUint16() { return swapBytes(getRaw<std::uint16_t>()); }
    std::int32_t readInt32() { return static_cast<std::int32_t>(readUint32()); }
    std::uint32_t readUint32() { return swapBytes(getRaw<std::uint32_t>()); }
    float readFloat() { return getRaw<float>(); }
    double readDouble() { return getRaw<double>(); }
    std::string readString();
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
    // Empties the target, then fills it by the same rule.
    void readString(std::string& target);
    std::wstring readWString();
    sf::Color readColor();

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

private:
    static std::uint16_t swapBytes(std::uint16_t v) { return __builtin_bswap16(v); }
    static std::uint32_t swapBytes(std::uint32_t v) { return __builtin_bswap32(v); }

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
    template <class T> void putRaw(T value) { put(&value, sizeof(T)); }

    // The read position never passes the end, so the subtraction cannot wrap.
    bool canRead(std::uint32_t count) const { return m_good && count <= m_size - m_readPosition; }
    template <class T> T getRaw()
    {
        T value{};
        if (canRead(sizeof(T))) {
            std::memcpy(&value, m_data + m_readPosition, sizeof(T));
            m_readPosition += sizeof(T);
        } else {
            fail();
        }
        return value;
    }

    char* m_data = nullptr;
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = 0;
    std::uint32_t m_readPosition = 0;
    bool m_good = true;
    std::deque<Partition> m_partitions;
};

// Registers DataStream into the current scope.
void exportDataStream();

}  // namespace vd
