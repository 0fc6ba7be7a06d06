#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/signals2/signal.hpp>

#include "util/Map.h"
#include "util/UnorderedSet.h"
#include "vd/foundation/Vec2.h"
#include "vd/render/SpriteData.h"
#include "vd/terrain/Layer.h"
#include "vd/terrain/Tile.h"
#include "vd/terrain/TilePosition.h"
#include "vd/terrain/TileSystem.h"
#include "vd/terrain/TileVertex.h"

namespace sf {
class Shader;
}  // namespace sf

namespace vd {

class RenderSystem;
class TileComponent;
class TileSystem;

static_assert(TileSegment::SIDE == Sizes::SEGMENT_TILE);

// Blocks of segments that left memory, kept for the next load. Shared with readers of
// region files on other threads (TileLayer::decode), hence the lock.
class SpareSegments {
public:
    // The block given last, or null when there is none.
    std::unique_ptr<TileSegment> take();
    // Up to count blocks appended to blocks, the one given last first.
    void take(std::size_t count, std::vector<std::unique_ptr<TileSegment>>& blocks);
    void give(std::unique_ptr<TileSegment> block);
    // All of them, in their order: the last one is taken first.
    void give(std::vector<std::unique_ptr<TileSegment>>& blocks);

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<TileSegment>> m_blocks;
};

// The loaded segments of a layer: one slot per segment of the realm, empty while the
// segment is not loaded, so that finding a tile is one index rather than a tree walk.
// The slots grow up to the highest segment loaded: a realm's size comes from peers too.
// Released segments are kept for the next load: regions come and go all the time, and
// handing thousands of blocks back to the allocator made it return the memory to the
// system only to ask for it again.
class TileSegments {
public:
    explicit TileSegments(std::size_t limit = 0) : m_spare(std::make_shared<SpareSegments>()), m_limit(limit) {}
    TileSegments(const TileSegments&) = delete;
    TileSegments& operator=(const TileSegments&) = delete;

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
    // Puts the block in the slot of a segment that is not loaded, and empties block;
    // block is left alone when the segment is loaded. util::KeyError outside the realm.
    void adopt(std::uint32_t segment, std::unique_ptr<TileSegment>& block);
    // The loaded segment; util::KeyError when it is not loaded.
    TileSegment& at(std::uint32_t segment);
    const TileSegment& at(std::uint32_t segment) const;
    void erase(std::uint32_t segment);
    void clear();
    // The number of loaded segments.
    std::size_t size() const { return m_loaded; }
    // Segments at or beyond this index are refused.
    std::size_t limit() const { return m_limit; }
    // The loaded segment indexes, ascending.
    std::vector<std::uint32_t> keys() const;
    // Where this map's released blocks go, and where loads on any thread take theirs.
    const std::shared_ptr<SpareSegments>& spare() const { return m_spare; }

    // The owning layer's tile system, where the tiles a script reads from this map find
    // their kinds; null for a map of a script's own.
    const boost::shared_ptr<TileSystem>* kinds = nullptr;

private:
    TileSegment& obtain(std::uint32_t segment, bool blank);
    std::unique_ptr<TileSegment>& slot(std::uint32_t segment);

    std::vector<std::unique_ptr<TileSegment>> m_slots;
    std::shared_ptr<SpareSegments> m_spare;
    std::size_t m_limit;
    std::size_t m_loaded = 0;
};

// A tile file's segments read into blocks of their own, apart from any layer
// (TileLayer::decode, on any thread), to be put in place by TileLayer::place.
struct DecodedTiles {
    struct Record {
        std::uint32_t segment = 0;
        // Null for a segment outside the realm, which was skipped.
        std::unique_ptr<TileSegment> block;
    };
    DecodedTiles() = default;
    DecodedTiles(DecodedTiles&&) = default;
    DecodedTiles& operator=(DecodedTiles&&) = default;
    // Blocks not put in place go back to the spare blocks they came from.
    ~DecodedTiles();

    std::vector<Record> records;
    // The count the file gives; fewer records when it ends early.
    std::uint32_t count = 0;
    std::shared_ptr<SpareSegments> spare;
};

// Damage a tile took and has not yet healed.
struct TileDamage {
    // The kind the tile had when first hit: its durability is the threshold.
    boost::shared_ptr<TileComponent> component;
    TilePosition position;
    std::int32_t damage = 0;
    // When the record was made or last hit or healed, in milliseconds of the layer clock.
    std::uint64_t since = 0;
};

// A layer of tiles: the wall behind everything solid, or the ground. Its segments live
// in memory while their region is loaded. Positions come from scripts unchecked: every
// operation checks the column, row and segment before touching memory.
class TileLayer : public Layer {
public:
    // Bytes of one segment's ids in a region file.
    static constexpr std::uint32_t SEGMENT_BYTES = Sizes::SEGMENT_TILE * Sizes::SEGMENT_TILE * 4;
    // Idle milliseconds after which damage heals by a step.
    static constexpr std::uint64_t HEAL_DELAY = 10000;

    // Milliseconds of a monotonic clock; tests replace it.
    using Clock = std::function<std::uint64_t()>;
    // An empty function brings back the real clock.
    static void setClock(Clock clock);

    // (position, previous id, new id), fired by every setTile that changed a loaded tile.
    using TileChanged = boost::signals2::signal<void(TilePosition, std::uint32_t, std::uint32_t)>;

    // The tile system gives each id its kind; without one, tiles have no kind. The Wall
    // layer takes the tile shader from the render system, which is not kept; without a
    // window there is none.
    TileLayer(LayerType type, const RealmSize& realmSize,
              boost::shared_ptr<TileSystem> tileSystem = boost::shared_ptr<TileSystem>(),
              const boost::shared_ptr<RenderSystem>& renderSystem = boost::shared_ptr<RenderSystem>());
    ~TileLayer() override;

    // Draws the segments in view, one call per tile kind, lowest priority first. Quads
    // are built once per segment and kept until a tile change in or next to it.
    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    // A jump of more than the view's width (across the realm's wrap) drops the drawing
    // caches, whose positions are absolute; then the view moves.
    void updateView(const Vector& offset, float zoom) override;
    // Appends the quad of the frame rectangle for the cell: the frame's origin is the
    // margin by which the picture reaches beyond the cell on each side.
    void addEdgeQuad(std::int64_t x, std::int64_t y, TileVertex& vertex, const Frame& frame) const;
    // One healing pass over the damaged tiles.
    void update(std::uint32_t frameTime) override;
    void clearChanges() override { changes.clear(); }
    // False when a tile of the realm lies under the rectangle, clamped to the realm.
    bool isSpaceAvailable(const Rect& area) override;

    // 0 for an invalid position or a segment that is not loaded.
    std::uint32_t getTile(const TilePosition& position) const;
    // Writes the id and its kind, renews the frames of the tile and its neighbours,
    // records the change (on the host), marks the region changed, forgets the tile's
    // damage and fires tileChanged. Nothing happens for an invalid position or a
    // segment that is not loaded.
    void setTile(const TilePosition& position, std::uint32_t id);
    bool isEmpty(const TilePosition& position) const { return getTile(position) == 0; }
    // Whether setTile would write the tile: the position is valid and its segment loaded.
    bool isLoaded(const TilePosition& position) const { return findSegment(position) != nullptr; }
    bool isSolid(const TilePosition& position) const;
    // -1 also for a tile that is not loaded.
    std::int16_t getFrame(const TilePosition& position) const;
    // The tile's kind; raises std::runtime_error for an empty or unloaded tile.
    boost::shared_ptr<TileComponent> getTileComponent(const TilePosition& position) const;
    // 0 for an empty tile or an unloaded segment; else the kind's opacity on this layer.
    std::uint8_t getOpacity(const TilePosition& position) const;
    // The kind of an id, null for id 0 and ids no kind registered: tiles hold only ids,
    // and every reader of tiles finds their kinds here.
    TileComponent* kindOf(std::uint32_t id) const
    {
        return id != 0 && tileSystem ? tileSystem->kind(id) : nullptr;
    }
    // The kind of the loaded tile at (x, y) of a segment.
    TileComponent* kindAt(const TileSegment& segment, std::size_t x, std::size_t y) const
    {
        return kindOf(segment.id(TileSegment::index(x, y)));
    }

    // The tile under a pixel; the column wraps, a row outside the realm is invalid.
    TilePosition getTilePosition(const Vector& position) const;
    TilePosition getTilePosition(const TileVector& position) const;
    std::uint32_t getSegment(const Vector& position) const { return getTilePosition(position).segment; }
    // Walks from the tile under the pixel by the direction to the first tile (solid when
    // asked). Invalid when the walk leaves the realm at the top or bottom, meets a
    // segment that is not loaded, or went once round the realm.
    TilePosition getTileInDirection(const Vector& position, const TileVector& direction, bool solidOnly = false) const;
    // Every non-empty loaded tile of the area, by id.
    util::Map<std::uint32_t, std::vector<TilePosition>> getIdMap(const TileRect& area) const;
    // The tiles of the area with the id, column by column; amount 0 sets no limit.
    std::vector<TilePosition> getTileList(const TileRect& area, std::uint32_t tileId, std::uint32_t amount = 0) const;
    // The non-empty tiles a pixel rectangle covers, from the tile of its top-left pixel.
    std::vector<TilePosition> overlaps(const Rect& area, bool solidOnly, bool includeTouching) const;
    // The same into a list kept on the stack for the handful of tiles a body covers:
    // collision asks this for every moving body every step.
    using Overlaps = boost::container::small_vector<TilePosition, 24>;
    void overlaps(const Rect& area, bool solidOnly, bool includeTouching, Overlaps& found) const;

    // The region of a segment index.
    std::uint32_t getRegion(std::uint32_t segment) const;
    // Whether every segment within the radius (in segments, columns wrapping, rows cut at
    // the realm's edges) around the segment is loaded; false for an invalid segment.
    bool hasSegmentsAround(std::uint32_t segment, std::uint32_t radius) const;

    // Adds damage to the tile; true when it breaks, which forgets its damage. An empty
    // tile takes none.
    bool damageTile(const TilePosition& position, std::int32_t damage);

    bool isRegionDirty(std::uint32_t region) const { return dirtyRegions.has(region); }
    void clearDirtyRegion(std::uint32_t region) { dirtyRegions.remove(region); }
    void markRegionDirty(std::uint32_t region) { dirtyRegions.add(region); }
    // Every region counts as changed.
    void fullDirty();

    // A u32 count, then per loaded listed segment its index and its ids. Listed segments
    // that are not loaded are left out, so a save never replaces stored tiles by blanks.
    void save(DataStream& stream, std::uint32_t region, const SegmentList& segments) override;
    // save, then the listed segments and the damage of their tiles leave memory.
    void saveAndRelease(DataStream& stream, std::uint32_t region, const SegmentList& segments) override;
    // Records of segments outside the realm, and a stream that ends early, are refused
    // with an ERROR record; what was read until then stays.
    void load(DataStream& stream);
    // What load reads, into blocks from spare (or new ones), without touching a layer:
    // segments at or beyond limit are skipped. Safe on any thread.
    static DecodedTiles decode(DataStream& stream, std::size_t limit, const std::shared_ptr<SpareSegments>& spare);
    // Puts decoded tiles in place as load would have read them, with the same records.
    void place(DecodedTiles& decoded);
    // The segment's 256 ids, column by column, as big-endian u32; the segment must be loaded.
    void writeSegment(std::uint32_t segment, DataStream& stream) const;
    // Makes the segment when it is not loaded and gives its tiles their kinds; marks
    // nothing changed. A segment outside the realm, or fewer than 1,024 bytes left, is
    // refused with an ERROR record and false; the block is skipped when it is there.
    bool readSegment(std::uint32_t segment, DataStream& stream);
    // Drops the listed segments, and the damage of their tiles, from memory.
    void release(const SegmentList& segments);

    TileChanged tileChanged;
    boost::shared_ptr<TileSystem> tileSystem;
    TileSegments tiles;
    // Positions changed on the host since the replication last read them, and the host's step
    // of the first of them.
    std::vector<TilePosition> changes;
    std::uint32_t changedSince = 0;
    std::vector<TileDamage> damages;
    util::UnorderedSet<std::uint32_t> dirtyRegions;

    // Drawing caches: the quads of each built segment by tile id; those of the merged
    // segments concatenated by tile id, which is what is drawn.
    util::Map<std::uint32_t, util::Map<std::uint32_t, TileVertex>> segmentVertices;
    util::Map<std::uint32_t, boost::shared_ptr<TileVertex>> mergedVertices;
    util::UnorderedSet<std::uint32_t> mergedSegments;
    // The Wall layer's only.
    boost::shared_ptr<sf::Shader> shader;

private:
    // The segment of a position whose column, row and segment are checked; null otherwise.
    TileSegment* findSegment(const TilePosition& position);
    const TileSegment* findSegment(const TilePosition& position) const;
    // The id at a position; 0 when findSegment finds nothing.
    std::uint32_t idAt(const TilePosition& position) const;
    // Frame -1 for a tile of a "standard" kind, whose frame depends on its neighbours;
    // other tiles keep theirs.
    void resetFrame(TileSegment& segment, std::size_t index) const;
    // resetFrame for every tile of the segment.
    void resetFrames(TileSegment& segment) const;
    // Calls visit(id, position) for each loaded tile of the area within the realm's
    // rows, column by column, until it answers false.
    template <typename Visit>
    void visitArea(const TileRect& area, Visit visit) const;
    boost::shared_ptr<TileComponent> lookup(std::uint32_t id) const;
    void resetNeighbourFrames(const TilePosition& position);
    void forgetDamage(const TilePosition& position);
    // Drops a segment's quads, and the merged quads when they hold them.
    void dropSegmentVertices(std::uint32_t segment);
    // The segment holding (x, y) of the segment, where x or y may lie one beyond its
    // sides, and the tile's index in it; null when that tile is not loaded or lies beyond
    // the realm's top or bottom.
    const TileSegment* neighbour(std::uint32_t segment, int x, int y, std::size_t& index) const;
    void buildSegment(std::uint32_t segment, std::int64_t column, std::int64_t row);
    void mergeSegment(std::uint32_t segment);
    // Once per tile id, so a bad kind does not flood the log every frame.
    void reportOnce(std::uint32_t id, const std::string& message);

    // Reused each frame: the merged kinds in drawing order.
    std::vector<TileVertex*> m_drawOrder;
    util::UnorderedSet<std::uint32_t> m_reported;
};

// Registers TileLayer, IdTilesMap, TerrainMap, TileSegment and TileColumn into the
// current scope.
void exportTileLayer();

}  // namespace vd
