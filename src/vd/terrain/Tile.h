#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/shared_ptr.hpp>

namespace vd {

class TileComponent;
class TileSystem;

struct TileRef;
struct ConstTileRef;

// One segment's 16 columns of 16 tiles as plain data, tile (x, y) at x * 16 + y, in the
// order of a region file. An id is kept as a 16-bit code: nearly every id is small, and a
// load writes half the bytes. A code of WIDE stands for an id of 0xFFFF or more, which
// the segment's overflow holds; ids are 32 bits everywhere else. A tile's kind is not
// stored: readers find it by id through the tile system's table (TileLayer::kindOf).
// A load writes the codes 16 bytes at a time without reading them first; more alignment
// than that costs memory in a large realm.
struct alignas(16) TileSegment {
    static constexpr int SIDE = 16;
    static constexpr std::size_t COUNT = SIDE * SIDE;
    static constexpr std::uint16_t WIDE = 0xFFFF;

    // A tile whose code is WIDE, and its id.
    struct WideId {
        std::uint16_t index;
        std::uint32_t id;
    };

    TileSegment()
    {
        m_codes.fill(0);
        m_frames.fill(-1);
        m_edgeMasks.fill(0);
    }
    // Left as the memory was, for a reader that writes every tile at once.
    struct Unfilled {};
    explicit TileSegment(Unfilled) {}
    // No moves: a segment moved from would keep WIDE codes without their ids.
    TileSegment(const TileSegment& other);
    TileSegment& operator=(const TileSegment& other);

    static std::size_t index(std::size_t x, std::size_t y) { return x * SIDE + y; }

    TileRef at(std::size_t index);
    ConstTileRef at(std::size_t index) const;

    // segment[x][y], as with a grid of columns.
    template <class Segment, class Ref>
    struct Column {
        Segment& segment;
        std::size_t x;
        Ref operator[](std::size_t y) const { return segment.at(index(x, y)); }
    };
    Column<TileSegment, TileRef> operator[](std::size_t x) { return {*this, x}; }
    Column<const TileSegment, ConstTileRef> operator[](std::size_t x) const { return {*this, x}; }

    // What the drawing chose for a tile: -1 and 0 until it is drawn.
    std::int16_t frame(std::size_t index) const { return m_undrawn != 0 ? std::int16_t(-1) : m_frames[index]; }
    std::uint8_t edgeMask(std::size_t index) const { return m_undrawn != 0 ? std::uint8_t(0) : m_edgeMasks[index]; }
    void setFrame(std::size_t index, std::int16_t value)
    {
        if (m_undrawn == 0 || value != -1) {
            fillUndrawnLooks();
            m_frames[index] = value;
        }
    }
    void setEdgeMask(std::size_t index, std::uint8_t value)
    {
        if (m_undrawn == 0 || value != 0) {
            fillUndrawnLooks();
            m_edgeMasks[index] = value;
        }
    }
    // Every tile as not yet drawn, without writing a byte of the frames and edge masks:
    // loading a region would otherwise write nearly as much for them as for its ids.
    void markUndrawn() { m_undrawn = 1; }
    // Whether markUndrawn was the last word: every frame -1, every edge mask 0.
    bool isUndrawn() const { return m_undrawn != 0; }
    // The frames and edge masks to read and write in place, for the drawing.
    std::int16_t* frames()
    {
        fillUndrawnLooks();
        return m_frames.data();
    }
    std::uint8_t* edgeMasks()
    {
        fillUndrawnLooks();
        return m_edgeMasks.data();
    }

    std::uint32_t id(std::size_t index) const
    {
        const std::uint16_t code = m_codes[index];
        return code != WIDE ? code : wideId(index);
    }
    void setId(std::size_t index, std::uint32_t value)
    {
        if (value < WIDE && m_codes[index] != WIDE) {
            m_codes[index] = static_cast<std::uint16_t>(value);
        } else {
            setWideId(index, value);
        }
    }
    // Every tile's id.
    void fillIds(std::uint32_t value);
    // Another segment's ids, wide ones too; the frames stay.
    void copyIdsFrom(const TileSegment& other);

    // For readers and writers of whole segments: the codes, and the ids of the WIDE ones.
    std::uint16_t* codes() { return m_codes.data(); }
    const std::uint16_t* codes() const { return m_codes.data(); }
    std::span<const WideId> wideIds() const
    {
        return m_wide ? std::span<const WideId>(*m_wide) : std::span<const WideId>();
    }
    // After every code was written through codes(): the ids of the WIDE ones, by index,
    // or none.
    void setWideIds(std::vector<WideId> wide);
    void clearWideIds() { m_wide.reset(); }

private:
    std::uint32_t wideId(std::size_t index) const;
    void setWideId(std::size_t index, std::uint32_t value);

    void fillUndrawnLooks()
    {
        if (m_undrawn != 0) {
            m_frames.fill(-1);
            m_edgeMasks.fill(0);
            m_undrawn = 0;
        }
    }

    // First: the fills write it in aligned 16-byte stores.
    std::array<std::uint16_t, COUNT> m_codes;
    std::array<std::int16_t, COUNT> m_frames;
    std::array<std::uint8_t, COUNT> m_edgeMasks;
    // Not 0: the frames and edge masks count as -1 and 0, whatever they hold.
    std::uint8_t m_undrawn = 0;
    // The ids of the WIDE codes, sorted by index; null while there is none.
    std::unique_ptr<std::vector<WideId>> m_wide;
};

// One of a stored tile's drawing fields, read and written through its segment.
template <class Value, Value (TileSegment::*Get)(std::size_t) const, void (TileSegment::*Set)(std::size_t, Value)>
struct TileLook {
    operator Value() const { return (segment.*Get)(index); }
    TileLook& operator=(Value value)
    {
        (segment.*Set)(index, value);
        return *this;
    }
    TileLook& operator=(const TileLook& other) { return *this = Value(other); }

    TileSegment& segment;
    std::size_t index;
};

// A stored tile's fields, read and written in place.
struct TileRef {
    TileLook<std::uint32_t, &TileSegment::id, &TileSegment::setId> id;
    // -1: chosen when the tile is next drawn.
    TileLook<std::int16_t, &TileSegment::frame, &TileSegment::setFrame> frame;
    // Neighbours the drawing saw when it chose the frame: 1 above, 2 right, 4 below, 8 left.
    TileLook<std::uint8_t, &TileSegment::edgeMask, &TileSegment::setEdgeMask> edgeMask;
};

struct ConstTileRef {
    const std::uint32_t id;
    const std::int16_t frame;
    const std::uint8_t edgeMask;
};

inline TileRef TileSegment::at(std::size_t index)
{
    return TileRef{{*this, index}, {*this, index}, {*this, index}};
}

inline ConstTileRef TileSegment::at(std::size_t index) const
{
    return ConstTileRef{id(index), frame(index), edgeMask(index)};
}

// A tile as scripts see it (ActiveTile): a value of its own, or a view of a tile a
// segment stores, whose id and frame it reads and writes there and whose kind it finds
// through the tile system. A kind handed to a script is a shared pointer of its own.
struct Tile {
    Tile() = default;
    Tile(std::uint32_t id, boost::shared_ptr<TileComponent> component) : id(id), component(std::move(component)) {}
    // The view keeps the tile system; the segment must outlive the view.
    Tile(TileSegment& segment, std::size_t index, boost::shared_ptr<TileSystem> kinds)
        : store(&segment), index(static_cast<std::uint16_t>(index)), kinds(std::move(kinds))
    {
    }

    // Tiles are equal by id.
    bool operator==(const Tile& other) const { return getId() == other.getId(); }
    bool operator!=(const Tile& other) const { return getId() != other.getId(); }

    std::uint32_t getId() const { return store != nullptr ? store->id(index) : id; }
    void setId(std::uint32_t value);
    std::int16_t getFrame() const { return store != nullptr ? store->frame(index) : frame; }
    void setFrame(std::int16_t value);
    boost::shared_ptr<TileComponent> getComponent() const;
    // A stored tile's kind follows its id: raises AttributeError for a view.
    void setComponent(boost::shared_ptr<TileComponent> value);

    // A value's own fields; a view uses the segment's.
    std::uint32_t id = 0;
    std::int16_t frame = -1;
    std::uint8_t edgeMask = 0;
    // Empty for id 0 and for ids no kind registered.
    boost::shared_ptr<TileComponent> component;

    TileSegment* store = nullptr;
    std::uint16_t index = 0;
    boost::shared_ptr<TileSystem> kinds;
};

// Registers ActiveTile and TileList into the current scope.
void exportTile();

}  // namespace vd
