#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "util/UnorderedSet.h"
#include "vd/foundation/Vec2.h"
#include "vd/terrain/Layer.h"
#include "vd/terrain/Tile.h"
#include "vd/terrain/TilePosition.h"

namespace vd {

// 16 columns of 16 tiles, addressed [x][y]; fixed in size, so that a segment is one
// allocation (a loaded realm holds tens of thousands).
using TileSegment = std::array<std::array<Tile, Sizes::SEGMENT_TILE>, Sizes::SEGMENT_TILE>;

// The loaded segments of a layer: one slot per segment of the realm, empty while the
// segment is not loaded, so that finding a tile is one index rather than a tree walk.
// The slots grow up to the highest segment loaded: a realm's size comes from peers too.
// Released segments are kept for the next load: regions come and go all the time, and
// handing thousands of blocks back to the allocator made it return the memory to the
// system only to ask for it again.
class TileSegments {
public:
    explicit TileSegments(std::size_t limit = 0) : m_limit(limit) {}

    // The segment, or null when it is not loaded or lies outside the realm.
    const TileSegment* find(std::uint32_t segment) const
    {
        return segment < m_slots.size() ? m_slots[segment].get() : nullptr;
    }
    TileSegment* find(std::uint32_t segment)
    {
        return segment < m_slots.size() ? m_slots[segment].get() : nullptr;
    }
    // 1 when the segment is loaded, else 0.
    std::size_t count(std::uint32_t segment) const { return find(segment) != nullptr ? 1 : 0; }
    // The segment, made blank when it is not loaded; util::KeyError outside the realm.
    TileSegment& operator[](std::uint32_t segment);
    // As operator[], but a segment not loaded is handed out as it was last used, for a
    // caller that sets every tile of it.
    TileSegment& forOverwrite(std::uint32_t segment);
    // The loaded segment; util::KeyError when it is not loaded.
    TileSegment& at(std::uint32_t segment);
    const TileSegment& at(std::uint32_t segment) const;
    void erase(std::uint32_t segment);
    void clear();
    // The number of loaded segments.
    std::size_t size() const { return m_loaded; }

private:
    TileSegment& obtain(std::uint32_t segment, bool blank);

    std::vector<std::unique_ptr<TileSegment>> m_slots;
    std::vector<std::unique_ptr<TileSegment>> m_spare;
    std::size_t m_limit;
    std::size_t m_loaded = 0;
};

// A layer of tiles: the wall behind everything solid, or the ground. Its segments live
// in memory while their region is loaded.
class TileLayer : public Layer {
public:
    // Bytes of one segment's ids in a region file.
    static constexpr std::uint32_t SEGMENT_BYTES = Sizes::SEGMENT_TILE * Sizes::SEGMENT_TILE * 4;

    TileLayer(LayerType type, const RealmSize& realmSize);

    void render(boost::shared_ptr<sf::RenderTarget> target) override;

    // 0 for an invalid position or a segment that is not loaded.
    std::uint32_t getTile(const TilePosition& position) const;
    // Nothing happens for an invalid position or a segment that is not loaded; otherwise
    // the tile takes the id and its region counts as changed.
    void setTile(const TilePosition& position, std::uint32_t id);
    // The tile under a pixel; the column wraps, a row outside the realm is invalid.
    TilePosition getTilePosition(const Vector& position) const;
    // The region of a segment index.
    std::uint32_t getRegion(std::uint32_t segment) const;
    // Whether every segment within the radius (in segments, columns wrapping, rows cut at
    // the realm's edges) around the segment is loaded; false for an invalid segment.
    bool hasSegmentsAround(std::uint32_t segment, std::uint32_t radius) const;

    bool isRegionDirty(std::uint32_t region) const { return dirtyRegions.has(region); }
    void clearDirtyRegion(std::uint32_t region) { dirtyRegions.remove(region); }
    void markRegionDirty(std::uint32_t region) { dirtyRegions.add(region); }
    // Every region counts as changed.
    void fullDirty();

    // A u32 count, then per loaded listed segment its index and its ids. Listed segments
    // that are not loaded are left out, so a save never replaces stored tiles by blanks.
    void save(DataStream& stream, std::uint32_t region, const SegmentList& segments) override;
    void saveAndRelease(DataStream& stream, std::uint32_t region, const SegmentList& segments) override;
    // Records of segments outside the realm, and a stream that ends early, are refused
    // with an ERROR record; what was read until then stays.
    void load(DataStream& stream);
    // The segment's 256 ids, column by column, as big-endian u32; the segment must be loaded.
    void writeSegment(std::uint32_t segment, DataStream& stream) const;
    // Makes the segment when it is not loaded; marks nothing changed.
    void readSegment(std::uint32_t segment, DataStream& stream);
    // Drops the listed segments from memory.
    void release(const SegmentList& segments);

    TileSegments tiles;
    util::UnorderedSet<std::uint32_t> dirtyRegions;
};

}  // namespace vd
