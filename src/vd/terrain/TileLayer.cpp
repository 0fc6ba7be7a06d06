/*
 * Holds one layer of a realm's tiles, changes them, saves and loads them, draws them and exposes
 * them to Python. Tiles live in blocks of SIDE by SIDE, one per segment, owned by TileSegments;
 * freed blocks go to a mutex-guarded SpareSegments pool and are used again. setTile writes the id,
 * then drops the cached frames and quads around it, marks the region dirty and calls tileChanged.
 * Loading has two halves: decode turns a stream into blocks without touching a layer, and place
 * moves them in. render builds quads per segment when first seen, merges them by tile id and draws
 * by priority, so code that replaces tiles must also drop both vertex caches.
 */
#include "vd/terrain/TileLayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <smmintrin.h>
#endif

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/Shader.hpp>

#include "util/KeyError.h"
#include "vd/core/GameManager.h"
#include "vd/core/Role.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/foundation/ByteOrder.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Mistake.h"
#include "vd/foundation/ScriptError.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderSystem.h"
#include "vd/render/Texture.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileSystem.h"

namespace bp = boost::python;

namespace vd {

namespace {

// resetNeighbourFrames writes the last row and column as the literal 15, so this constant and
// those literals have to change together.
constexpr int SIDE = Sizes::SEGMENT_TILE;

// A function-local static is built on first use, so the clock can be set or read from another
// static initialiser without depending on construction order.
TileLayer::Clock& clockSource()
{
    static TileLayer::Clock clock;
    return clock;
}

// Milliseconds from the installed clock, or from the steady clock while none is installed. The
// steady clock does not jump when the system time is set, and the damage code uses differences
// between two readings, not the absolute value.
std::uint64_t now()
{
    if (const TileLayer::Clock& clock = clockSource()) {
        return clock();
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A pixel coordinate of a script's rectangle as a whole tile count, NaN as 0.
std::int64_t tileCount(double value)
{
    // Truncation goes toward zero, so -0.5 becomes 0. Callers for whom negative values matter
    // apply floor or ceil first, or clamp the value to the realm.
    return detail::truncateTo<std::int64_t>(value);
}

}  // namespace

// ---- SpareSegments ----

std::unique_ptr<TileSegment> SpareSegments::take()
{
    // The block given last comes back first, still holding the tiles of its former segment: the
    // caller must blank it or overwrite every tile. Null means that the pool is empty and the
    // caller has to allocate.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_blocks.empty()) {
        return nullptr;
    }
    std::unique_ptr<TileSegment> block = std::move(m_blocks.back());
    m_blocks.pop_back();
    return block;
}

// Takes a whole batch under one lock. It may append fewer blocks than asked for when the pool runs
// dry, so the caller has to compare the sizes and allocate the rest.
void SpareSegments::take(std::size_t count, std::vector<std::unique_ptr<TileSegment>>& blocks)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (; count > 0 && !m_blocks.empty(); --count) {
        blocks.push_back(std::move(m_blocks.back()));
        m_blocks.pop_back();
    }
}

// The block must not be null: take would hand the null out later, and its callers would read it as
// an empty pool.
void SpareSegments::give(std::unique_ptr<TileSegment> block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocks.push_back(std::move(block));
}

// Keeps the order of the vector, so its last block is the next one taken. The vector is emptied,
// which leaves the caller no moved-from pointers to trip over.
void SpareSegments::give(std::vector<std::unique_ptr<TileSegment>>& blocks)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::unique_ptr<TileSegment>& block : blocks) {
        m_blocks.push_back(std::move(block));
    }
    blocks.clear();
}

// ---- TileSegments ----

TileSegment& TileSegments::operator[](std::uint32_t segment)
{
    // A segment that is not loaded is created here with blank tiles; use find or at to look
    // without creating.
    return obtain(segment, true);
}

// A segment that is not loaded may come back holding another segment's old tiles, because the
// pool's block is not blanked. The caller has to write every tile before anything reads it.
TileSegment& TileSegments::forOverwrite(std::uint32_t segment)
{
    return obtain(segment, false);
}

// Growing the vector moves the slots, so a reference returned here is good only until the next
// call. The blocks stay where they are, since the slots hold pointers, and references to a
// TileSegment survive the growth.
std::unique_ptr<TileSegment>& TileSegments::slot(std::uint32_t segment)
{
    if (segment >= m_limit) {
        util::throwKeyError(segment, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    }
    // With 100 slots and a limit of 1000, segment 100 grows the vector to max(101, 150) = 150
    // slots. The limit caps the result, so with a limit of 120 it would be 120.
    if (segment >= m_slots.size()) {
        // Loads come segment by segment, upwards: grown by half again at least.
        m_slots.resize(std::min(m_limit, std::max<std::size_t>(segment + 1, m_slots.size() * 3 / 2)));
    }
    return m_slots[segment];
}

// Only a block from the pool needs blanking, as a new one comes from the default constructor. The
// count rises last, after the slot is filled, so a failed allocation leaves m_loaded equal to the
// number of filled slots.
TileSegment& TileSegments::obtain(std::uint32_t segment, bool blank)
{
    std::unique_ptr<TileSegment>& held = slot(segment);
    if (!held) {
        held = m_spare->take();
        if (!held) {
            held = std::make_unique<TileSegment>();
        } else if (blank) {
            *held = TileSegment();
        }
        ++m_loaded;
    }
    return *held;
}

// Takes the block only when the slot is empty. Otherwise the block stays with the caller, and
// place reads that as the sign that the segment was loaded already.
void TileSegments::adopt(std::uint32_t segment, std::unique_ptr<TileSegment>& block)
{
    std::unique_ptr<TileSegment>& held = slot(segment);
    if (!held) {
        held = std::move(block);
        ++m_loaded;
    }
}

// Unlike operator[], a segment that is not loaded raises a key error here instead of being
// created.
TileSegment& TileSegments::at(std::uint32_t segment)
{
    TileSegment* found = find(segment);
    if (found == nullptr) {
        util::throwKeyError(segment, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    }
    return *found;
}

const TileSegment& TileSegments::at(std::uint32_t segment) const
{
    const TileSegment* found = find(segment);
    if (found == nullptr) {
        util::throwKeyError(segment, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    }
    return *found;
}

// The block goes to the pool, not back to the heap, and the slot stays behind empty. A segment
// that is not loaded is ignored.
void TileSegments::erase(std::uint32_t segment)
{
    if (segment < m_slots.size() && m_slots[segment]) {
        m_spare->give(std::move(m_slots[segment]));
        --m_loaded;
    }
}

void TileSegments::clear()
{
    // Last in, first out: from the highest down, so that segments loaded again from the
    // lowest up get back their own blocks (see TileLayer::release).
    std::vector<std::unique_ptr<TileSegment>> released;
    // All blocks are gathered first so that the pool is locked once for the batch. m_loaded counts
    // the filled slots, so this room is exactly enough.
    released.reserve(m_loaded);
    for (auto slot = m_slots.rbegin(); slot != m_slots.rend(); ++slot) {
        if (*slot) {
            released.push_back(std::move(*slot));
        }
    }
    m_spare->give(released);
    // The slots, all empty now, stay: the next load would otherwise grow them again.
    m_loaded = 0;
}

// The indexes come out ascending because a slot's place is its segment number. The list is a copy,
// so the map may change while a caller walks it.
std::vector<std::uint32_t> TileSegments::keys() const
{
    std::vector<std::uint32_t> result;
    result.reserve(m_loaded);
    for (std::size_t index = 0; index < m_slots.size(); ++index) {
        if (m_slots[index]) {
            result.push_back(static_cast<std::uint32_t>(index));
        }
    }
    return result;
}

// ---- TileLayer ----

void TileLayer::setClock(Clock clock)
{
    // An empty clock brings the steady clock back, since now() tests for one. Damage records keep
    // times read from the former clock; update passes over those that then lie in the future.
    clockSource() = std::move(clock);
}

// A negative segment count becomes a limit of 0, as the cast to size_t would otherwise turn it
// into a huge one. The parameter tileSystem hides the member and has been moved from, so the body
// has to write this->tileSystem.
TileLayer::TileLayer(LayerType type, const RealmSize& realmSize, boost::shared_ptr<TileSystem> tileSystem,
                     const boost::shared_ptr<RenderSystem>& renderSystem)
    : Layer(type, realmSize)
    , tileSystem(std::move(tileSystem))
    , tiles(static_cast<std::size_t>(std::max(realmSize.segmentCount, 0)))
{
    // A pointer to the member, not a copy of it, so the map sees whichever tile system the layer
    // holds at the time. It is valid only as long as the layer lives.
    tiles.kinds = &this->tileSystem;
    pixelSnap = true;
    if (type == LayerType::Wall && renderSystem) {
        shader = renderSystem->getShader("mods/core/shader/tile.frag", true);
    }
}

TileLayer::~TileLayer() = default;

// The coordinates are checked besides the flag, because TileSegment::index would turn a column or
// row of SIDE or more into a place outside the block or in another column.
TileSegment* TileLayer::findSegment(const TilePosition& position)
{
    if (!position.isValid || position.x >= SIDE || position.y >= SIDE) {
        return nullptr;
    }
    return tiles.find(position.segment);
}

const TileSegment* TileLayer::findSegment(const TilePosition& position) const
{
    if (!position.isValid || position.x >= SIDE || position.y >= SIDE) {
        return nullptr;
    }
    return tiles.find(position.segment);
}

// Returns 0 for an empty tile, an invalid position and a segment that is not loaded alike. Code
// that must tell these apart asks findSegment, as getTileInDirection does.
std::uint32_t TileLayer::idAt(const TilePosition& position) const
{
    const TileSegment* found = findSegment(position);
    return found == nullptr ? 0 : found->id(TileSegment::index(position.x, position.y));
}

// Returns an owning pointer, for what outlives the call, such as damage records and cached quads.
// Loops over tiles use the plain pointer from kindOf instead and save the reference counting.
boost::shared_ptr<TileComponent> TileLayer::lookup(std::uint32_t id) const
{
    if (id == 0 || !tileSystem) {
        return boost::shared_ptr<TileComponent>();
    }
    return tileSystem->owner(id);
}

// A frame of -1 makes buildSegment choose again. Tiles that are empty, have no kind or are of a
// kind that is not standard keep their frame.
void TileLayer::resetFrame(TileSegment& segment, std::size_t index) const
{
    const TileComponent* kind = kindOf(segment.id(index));
    if (kind != nullptr && kind->isStandard()) {
        segment.setFrame(index, -1);
    }
}

// Call this after the ids were replaced, not before: resetFrame decides by the kind of the id that
// stands in the segment now.
void TileLayer::resetFrames(TileSegment& segment) const
{
    // Not drawn since it was loaded: every frame is -1 already.
    if (segment.isUndrawn()) {
        return;
    }
    for (std::size_t index = 0; index < TileSegment::COUNT; ++index) {
        resetFrame(segment, index);
    }
}

std::uint32_t TileLayer::getTile(const TilePosition& position) const
{
    return idAt(position);
}

// A position that is invalid or not loaded is ignored: nothing is recorded and tileChanged is not
// called. A tile set to the id it already has still goes through all the steps.
void TileLayer::setTile(const TilePosition& position, std::uint32_t id)
{
    TileSegment* segment = findSegment(position);
    if (segment == nullptr) {
        return;
    }
    const std::size_t index = TileSegment::index(position.x, position.y);
    const std::uint32_t previous = segment->id(index);
    segment->setId(index, id);
    // Has to follow setId, because resetFrame looks up the kind of the new id at this place.
    resetNeighbourFrames(position);
    // One merged array mixes the quads of many segments, so a single segment cannot be cut out of
    // it. The quads per segment survive, except those just dropped, and the next render merges
    // them again.
    mergedSegments.clear();
    mergedVertices.clear();
    // Only the host keeps the list of changes. changedSince takes the step of the first change put
    // into an empty list, so it dates the oldest one waiting there.
    if (role::isHost()) {
        if (changes.empty()) {
            changedSince = GameManager::getStep();
        }
        changes.push_back(position);
    }
    dirtyRegions.add(getRegion(position.segment));
    // Damage of the old tile must not count against the new one.
    forgetDamage(position);
    // Comes last, when the id, caches, change list and damage already agree, so whatever reacts to
    // the change sees the finished state.
    tileChanged(position, previous, id);
}

// buildSegment picks a frame from the four direct neighbours, so changing one tile makes the
// frames of five out of date. At a segment's edge a neighbour lies in another segment, whose quads
// have to go as well.
void TileLayer::resetNeighbourFrames(const TilePosition& position)
{
    const auto height = static_cast<std::uint32_t>(m_realmSize.segmentHeight);
    const auto count = static_cast<std::uint32_t>(m_realmSize.segmentCount);
    const std::uint32_t segment = position.segment;
    const int x = position.x;
    const int y = position.y;

    // Drops the quads of the segment even when the tile's frame stays, since an id may have
    // changed there. A segment that is not loaded has nothing to reset.
    auto reset = [this](std::uint32_t at, int column, int row) {
        if (TileSegment* found = tiles.find(at)) {
            resetFrame(*found, TileSegment::index(column, row));
            segmentVertices.erase(at);
        }
    };
    reset(segment, x, y);
    // Left and right wrap round the realm; above and below stay in the segment column.
    if (x > 0) {
        reset(segment, x - 1, y);
    } else if (height != 0 && count != 0) {
        // Segments are numbered down each column. With a height of 4 and 12 segments, the left
        // neighbour of segment 6 is 2, and that of segment 2 wraps round to 2 + 12 - 4 = 10.
        reset(segment < height ? segment + count - height : segment - height, 15, y);
    }
    if (y > 0) {
        reset(segment, x, y - 1);
    } else if (height != 0 && segment % height != 0) {
        // A segment whose number divides by the height is the top of its column; the number before
        // it is the bottom of the column to the left, not the segment above.
        reset(segment - 1, x, 15);
    }
    if (x < 15) {
        reset(segment, x + 1, y);
    } else if (height != 0 && count != 0) {
        // Added in 64 bits so that the sum cannot wrap. With a height of 4 and 12 segments,
        // segment 10 gives 14, which is past the end and becomes 2.
        const std::uint64_t right = static_cast<std::uint64_t>(segment) + height;
        reset(static_cast<std::uint32_t>(right >= count ? right - count : right), 0, y);
    }
    if (y < 15) {
        reset(segment, x, y + 1);
    } else if (height != 0 && (segment + 1) % height != 0) {
        reset(segment + 1, x, 0);
    }
}

bool TileLayer::isSolid(const TilePosition& position) const
{
    const TileComponent* kind = kindOf(idAt(position));
    return kind != nullptr && kind->isSolid();
}

// The -1 for an invalid or unloaded position is the same value a loaded tile has before its frame
// is chosen.
std::int16_t TileLayer::getFrame(const TilePosition& position) const
{
    const TileSegment* segment = findSegment(position);
    return segment == nullptr ? -1 : segment->frame(TileSegment::index(position.x, position.y));
}

boost::shared_ptr<TileComponent> TileLayer::getTileComponent(const TilePosition& position) const
{
    // The exception below is thrown for invalid and unloaded positions too, because idAt gives 0
    // for them.
    const std::uint32_t id = idAt(position);
    if (id == 0) {
        throw std::runtime_error("Cannot get TileComponent for tile id 0");
    }
    // A copy of the table's pointer: the caller may keep the kind past any change.
    return lookup(id);
}

std::uint8_t TileLayer::getOpacity(const TilePosition& position) const
{
    const TileComponent* kind = kindOf(idAt(position));
    return kind == nullptr ? 0 : kind->getOpacity(static_cast<int>(m_type));
}

TilePosition TileLayer::getTilePosition(const Vector& position) const
{
    // Floored before truncating: a pixel half a tile left of the realm has to give column -1,
    // which wraps to the far side, where truncation alone would give column 0.
    const std::int64_t column = tileCount(std::floor(static_cast<double>(position.x) / Sizes::TILE));
    // The test below is written as a negated comparison so that a NaN row fails it too and yields
    // the position without coordinates.
    const double row = static_cast<double>(position.y) / Sizes::TILE;
    // Rows truncate toward zero, so the pixels just above the realm still give row 0.
    if (!(row > -1.0) || row >= m_realmSize.tileHeight) {
        return TilePosition(m_realmSize);
    }
    TilePosition result(m_realmSize);
    result.set(column, static_cast<std::int64_t>(row));
    return result;
}

TilePosition TileLayer::getTilePosition(const TileVector& position) const
{
    return TilePosition(position, m_realmSize);
}

// The starting tile counts as well, so a pixel on a matching tile returns that tile at once. The
// walk ends without a result at the realm's edge, at a segment that is not loaded, after the step
// limit or when the direction is zero.
TilePosition TileLayer::getTileInDirection(const Vector& position, const TileVector& direction, bool solidOnly) const
{
    TilePosition current = getTilePosition(position);
    // One lap of the realm: a horizontal walk through empty tiles would never end.
    const std::int64_t limit = std::max(m_realmSize.tileWidth, m_realmSize.tileHeight);
    for (std::int64_t steps = 0; current.isValid; ++steps) {
        const TileSegment* segment = findSegment(current);
        if (segment == nullptr) {
            break;
        }
        const std::uint32_t id = segment->id(TileSegment::index(current.x, current.y));
        if (id != 0 && (!solidOnly || isSolid(current))) {
            return current;
        }
        // Checked after the tile was tested, so a zero direction still examines the starting tile
        // once instead of looping on it.
        if ((direction.x == 0 && direction.y == 0) || steps >= limit) {
            break;
        }
        current.move(direction.x, direction.y);
    }
    return TilePosition(m_realmSize);
}

// Walks column by column, top to bottom, and calls visit with the id, 0 included, until it returns
// false. Rows are cut to the realm, while columns are passed on as they are and left to
// TilePosition::set. Tiles of segments that are not loaded are skipped, not reported as 0.
template <typename Visit>
void TileLayer::visitArea(const TileRect& area, Visit visit) const
{
    // The bounds are 64-bit because top plus height, or left plus width, of a rectangle near the
    // integer limits would overflow.
    const std::int64_t top = std::max<std::int64_t>(area.top, 0);
    const std::int64_t bottom = std::min<std::int64_t>(static_cast<std::int64_t>(area.top) + area.height,
                                                       m_realmSize.tileHeight);
    if (top >= bottom) {
        return;
    }
    TilePosition position(m_realmSize);
    for (std::int64_t x = area.left; x < static_cast<std::int64_t>(area.left) + area.width; ++x) {
        for (std::int64_t y = top; y < bottom; ++y) {
            position.set(x, y);
            const TileSegment* segment = findSegment(position);
            if (segment != nullptr && !visit(segment->id(TileSegment::index(position.x, position.y)), position)) {
                return;
            }
        }
    }
}

util::Map<std::uint32_t, std::vector<TilePosition>> TileLayer::getIdMap(const TileRect& area) const
{
    util::Map<std::uint32_t, std::vector<TilePosition>> result;
    visitArea(area, [&](std::uint32_t id, const TilePosition& position) {
        if (id != 0) {
            result[id].push_back(position);
        }
        return true;
    });
    return result;
}

// Asking for id 0 lists the empty tiles of loaded segments.
std::vector<TilePosition> TileLayer::getTileList(const TileRect& area, std::uint32_t tileId,
                                                 std::uint32_t amount) const
{
    std::vector<TilePosition> result;
    visitArea(area, [&](std::uint32_t id, const TilePosition& position) {
        if (id == tileId) {
            result.push_back(position);
        }
        // The count is compared after the tile was added, so with an amount of 3 the walk stops
        // right at the third match.
        return amount == 0 || result.size() < amount;
    });
    return result;
}

std::vector<TilePosition> TileLayer::overlaps(const Rect& area, bool solidOnly, bool includeTouching) const
{
    Overlaps found;
    overlaps(area, solidOnly, includeTouching, found);
    return std::vector<TilePosition>(found.begin(), found.end());
}

// Clears and fills a container the caller may use again, which saves an allocation per query.
// Tiles come out column by column, starting from the upper left corner of the area.
void TileLayer::overlaps(const Rect& area, bool solidOnly, bool includeTouching, Overlaps& found) const
{
    found.clear();
    // The corner decides for the whole area: when it lies outside the realm or in a segment that
    // is not loaded, the result is empty.
    const TilePosition start = getTilePosition(Vector(area.left, area.top));
    if (findSegment(start) == nullptr) {
        return;
    }
    // Moves the right and bottom edges by a thousandth of a pixel. For an area from 0 to exactly
    // one tile, the minus makes ceil give 1 and so one column; the plus makes it give 2, so the
    // tile that is merely touched counts too.
    const double d = includeTouching ? 0.001 : -0.001;
    const double left = area.left;
    const double top = area.top;
    // The count runs from the tile under the near edge to the tile under the far edge. An area one
    // tile wide that starts at 0.5 tiles gives ceil(1.5) - floor(0.5) = 2 columns.
    std::int64_t columns =
        tileCount(std::ceil((left + area.width + d) / Sizes::TILE)) - tileCount(std::floor(left / Sizes::TILE));
    std::int64_t rows =
        tileCount(std::ceil((top + area.height + d) / Sizes::TILE)) - tileCount(std::floor(top / Sizes::TILE));
    // Beyond one lap the columns repeat and the rows leave the realm.
    columns = std::min<std::int64_t>(columns, m_realmSize.tileWidth);
    rows = std::min<std::int64_t>(rows, m_realmSize.tileHeight);
    // Realm-wide tile coordinates of the corner. They are already inside the realm, so adding i
    // and j needs no further care for negative input.
    const TileVector origin = start.getWorld();
    TilePosition position(m_realmSize);
    for (std::int64_t i = 0; i < columns; ++i) {
        for (std::int64_t j = 0; j < rows; ++j) {
            position.set(origin.x + i, origin.y + j);
            const std::uint32_t id = idAt(position);
            if (id == 0) {
                continue;
            }
            if (solidOnly) {
                const TileComponent* kind = kindOf(id);
                if (kind == nullptr || !kind->isSolid()) {
                    continue;
                }
            }
            found.push_back(position);
        }
    }
}

// Tiles of segments that are not loaded count as free, since idAt gives 0 for them. Tiles of any
// kind block the space, solid or not.
bool TileLayer::isSpaceAvailable(const Rect& area)
{
    // Clamped to the realm, not wrapped; NaN counts as the realm's edge.
    auto clampLow = [](double value) { return value > 0.0 ? value : 0.0; };
    auto clampHigh = [](double value, int last) { return value < last ? value : static_cast<double>(last); };
    // Both ends are included. An area of exactly one tile at the realm's corner gives x1 = 1 and
    // y1 = 1, so in a larger realm four tiles are tested, unlike in overlaps without touching.
    const std::int64_t x0 = tileCount(clampLow(static_cast<double>(area.left) / Sizes::TILE));
    const std::int64_t y0 = tileCount(clampLow(static_cast<double>(area.top) / Sizes::TILE));
    const std::int64_t x1 =
        tileCount(clampHigh((static_cast<double>(area.left) + area.width) / Sizes::TILE, m_realmSize.tileWidth - 1));
    const std::int64_t y1 =
        tileCount(clampHigh((static_cast<double>(area.top) + area.height) / Sizes::TILE, m_realmSize.tileHeight - 1));
    TilePosition position(m_realmSize);
    // An area wholly beyond the right or bottom edge gets a first index above the last one, so the
    // loops do not run and the space counts as available.
    for (std::int64_t x = x0; x <= x1; ++x) {
        for (std::int64_t y = y0; y <= y1; ++y) {
            position.set(x, y);
            if (idAt(position) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Segments are numbered down the columns, so a region is a run of REGION_SEGMENT whole columns and
// a division finds it. A realm without height gives region 0 rather than a division by zero.
std::uint32_t TileLayer::getRegion(std::uint32_t segment) const
{
    std::uint32_t perRegion = static_cast<std::uint32_t>(m_realmSize.segmentHeight) * Sizes::REGION_SEGMENT;
    return perRegion == 0 ? 0 : segment / perRegion;
}

// Tests a window of 2 * radius columns that reaches one segment further to the left and up than to
// the right and down. With a height of 4, 12 segments, segment 5 and radius 1 it asks for segments
// 0, 1, 4 and 5. A radius of 0 asks for none, so a segment within the realm gives true.
bool TileLayer::hasSegmentsAround(std::uint32_t segment, std::uint32_t radius) const
{
    const std::int64_t height = m_realmSize.segmentHeight;
    const std::int64_t count = m_realmSize.segmentCount;
    if (height <= 0 || segment >= count) {
        return false;
    }
    // Capped at the realm's width, so that a huge radius neither overflows the products below nor
    // loops for long.
    const std::int64_t reach = std::min<std::int64_t>(radius, m_realmSize.segmentWidth);
    const std::int64_t row = segment % height;
    // Rows do not wrap: the window is cut at the top here and at the bottom in the next statement.
    const std::int64_t up = std::min<std::int64_t>(reach, row);
    const std::int64_t rows = up + std::min<std::int64_t>(reach, height - row);
    // Columns wrap. With a height of 4 and 12 segments, segment 1 and radius 1 start at 1 - 4 - 1
    // = -4, which becomes 8, the top of the last column.
    std::int64_t start = static_cast<std::int64_t>(segment) - reach * height - up;
    while (start < 0) {
        start += count;
    }
    for (std::int64_t column = 0; column < 2 * reach; ++column) {
        for (std::int64_t offset = 0; offset < rows; ++offset) {
            const std::int64_t index = (start + column * height + offset) % count;
            if (tiles.count(static_cast<std::uint32_t>(index)) == 0) {
                return false;
            }
        }
    }
    return true;
}

// ---- damage ----

bool TileLayer::damageTile(const TilePosition& position, std::int32_t damage)
{
    // A tile has a record while it is hurt but not broken, at most one per position. Returning
    // true says that the tile breaks; removing it is left to the caller, for this method does not
    // touch the tile.
    auto found = std::find_if(damages.begin(), damages.end(),
                              [&position](const TileDamage& record) { return record.position == position; });
    if (found != damages.end()) {
        // Wide, so that hits near the integer limits neither wrap nor overflow.
        const std::int64_t total = static_cast<std::int64_t>(found->damage) + damage;
        found->damage = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(total, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
        // Compares the wide total rather than the stored value, which was clamped. The durability
        // is that of the kind kept in the record, so no lookup is needed for later hits.
        if (total >= found->component->durability()) {
            damages.erase(found);
            return true;
        }
        found->since = now();
        return false;
    }
    // An empty tile takes no damage; neither does one whose kind is unknown, which has
    // no durability to count against.
    const std::uint32_t id = idAt(position);
    const TileComponent* kind = kindOf(id);
    if (kind == nullptr) {
        return false;
    }
    // A first hit strong enough breaks the tile at once, so no record is made that would have to
    // be removed again.
    if (damage >= kind->durability()) {
        return true;
    }
    // The record owns its kind, so update can still read the durability if the tile system lets go
    // of it.
    damages.push_back(TileDamage{lookup(id), position, damage, now()});
    return false;
}

// Heals a tile by a quarter of its durability each time HEAL_DELAY has passed since the last hit
// or healing. With a durability of 10 the step is 2, so a damage of 5 goes to 3, then 1, then -1,
// at which point the record is dropped.
void TileLayer::update(std::uint32_t)
{
    const std::uint64_t time = now();
    // Collected here and removed after the loop: erasing from damages inside it would invalidate
    // the iterators the loop runs on.
    std::vector<TilePosition> healed;
    for (TileDamage& record : damages) {
        // The first test guards the unsigned subtraction, which would wrap to a huge age for a
        // record dated after the current time, as can happen once setClock has changed the clock.
        if (time < record.since || time - record.since < HEAL_DELAY) {
            continue;
        }
        // A durability of 3 gives 0.75, which truncates to 0; without the minimum of 1 such a tile
        // would stay damaged for good.
        const std::int32_t heal = std::max<std::int32_t>(
            static_cast<std::int32_t>(static_cast<double>(record.component->durability()) * 0.25), 1);
        record.damage = static_cast<std::int32_t>(
            std::max<std::int64_t>(static_cast<std::int64_t>(record.damage) - heal,
                                   std::numeric_limits<std::int32_t>::min()));
        if (record.damage > 0) {
            // Starts the next delay from this healing, so one long pause between updates heals one
            // step, not several.
            record.since = time;
        } else {
            healed.push_back(record.position);
        }
    }
    for (const TilePosition& position : healed) {
        forgetDamage(position);
    }
}

// Removing the first match is enough, since damageTile adds a record only when it found none for
// the position. A position without damage is fine.
void TileLayer::forgetDamage(const TilePosition& position)
{
    auto found = std::find_if(damages.begin(), damages.end(),
                              [&position](const TileDamage& record) { return record.position == position; });
    if (found != damages.end()) {
        damages.erase(found);
    }
}

// ---- persistence ----

void TileLayer::fullDirty()
{
    for (int region = 0; region < m_realmSize.regionCount; ++region) {
        dirtyRegions.add(static_cast<std::uint32_t>(region));
    }
}

// Writes the number of records, then for each one the segment index and its ids. The number stands
// first in the stream, so the loaded segments are counted in a pass of their own; both passes must
// use the same test, or decode would expect the wrong number of records.
void TileLayer::save(DataStream& stream, std::uint32_t, const SegmentList& segments)
{
    std::uint32_t count = 0;
    for (std::int32_t segment : segments) {
        count += static_cast<std::uint32_t>(tiles.count(static_cast<std::uint32_t>(segment)));
    }
    // Room for everything at once: 4 bytes for the count, then 4 bytes of index and SEGMENT_BYTES
    // of ids per record.
    stream.reserve(stream.size() + 4 + count * (4 + SEGMENT_BYTES));
    stream.writeUint32(count);
    for (std::int32_t segment : segments) {
        if (tiles.count(static_cast<std::uint32_t>(segment)) != 0) {
            stream.writeUint32(static_cast<std::uint32_t>(segment));
            writeSegment(static_cast<std::uint32_t>(segment), stream);
        }
    }
}

// Saving has to come first, because release hands the blocks to the pool, where another load may
// overwrite them.
void TileLayer::saveAndRelease(DataStream& stream, std::uint32_t region, const SegmentList& segments)
{
    save(stream, region, segments);
    release(segments);
}

void TileLayer::release(const SegmentList& segments)
{
    // Released last to first: the region's file lists them first to last, so when it
    // loads again each segment gets back its own block.
    for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment) {
        tiles.erase(static_cast<std::uint32_t>(*segment));
        // Quads kept for a segment would be drawn again when other tiles load there.
        dropSegmentVertices(static_cast<std::uint32_t>(*segment));
    }
    // Damage of tiles that left memory would count against whatever loads there next.
    damages.erase(std::remove_if(damages.begin(), damages.end(),
                                 [&segments](const TileDamage& record) {
                                     return std::find(segments.begin(), segments.end(),
                                                      static_cast<std::int32_t>(record.position.segment)) !=
                                            segments.end();
                                 }),
                  damages.end());
}

namespace {

using Fill = void (*)(TileSegment&, const char*);

// The id a record holds for a tile, stored big-endian.
std::uint32_t recordId(const char* bytes, std::size_t index)
{
    // Copied with memcpy because a record may start at any byte of the stream. The swap expects a
    // little-endian machine: the bytes 00 00 01 02 give 258.
    std::uint32_t word;
    std::memcpy(&word, bytes + index * 4, 4);
    return __builtin_bswap32(word);
}

// The record's ids too wide for a code into the segment's overflow; every code is written.
void takeWideIds(TileSegment& target, const char* bytes)
{
    // A second walk over the record, made only after a reader has met a wide id. The codes at
    // these places hold WIDE already.
    std::vector<TileSegment::WideId> wide;
    for (std::size_t index = 0; index < TileSegment::COUNT; ++index) {
        const std::uint32_t id = recordId(bytes, index);
        // An id equal to WIDE needs an entry too, since as a code that value means that the id has
        // to be looked up in the overflow.
        if (id >= TileSegment::WIDE) {
            wide.push_back(TileSegment::WideId{static_cast<std::uint16_t>(index), id});
        }
    }
    target.setWideIds(std::move(wide));
}

// A segment's ids from a record's bytes, swapped and narrowed to codes as they are copied.
void readIdsPlain(TileSegment& target, const char* bytes)
{
    std::uint16_t* codes = target.codes();
    bool wide = false;
    for (std::size_t index = 0; index < TileSegment::COUNT; ++index) {
        const std::uint32_t id = recordId(bytes, index);
        wide |= id >= TileSegment::WIDE;
        // An id of 70000 is stored as the code WIDE. Narrowing it without the clamp would give
        // 4464, the code of quite another tile.
        codes[index] = static_cast<std::uint16_t>(std::min<std::uint32_t>(id, TileSegment::WIDE));
    }
    if (wide) {
        takeWideIds(target, bytes);
    } else {
        // A block that was used before may still carry the wide ids of its former tiles.
        target.clearWideIds();
    }
}

// A new block from a record, its ids read by ReadIds.
template <Fill ReadIds>
void fillNewWith(TileSegment& target, const char* bytes)
{
    ReadIds(target, bytes);
    // Spares writing -1 into all the frames: resetFrames trusts the mark and skips such a block.
    target.markUndrawn();
}

#if defined(__SSE2__)
// A load fills megabytes of blocks long out of the cache: written straight to memory,
// not read in first, which halves what a load moves.
static_assert(TileSegment::COUNT * sizeof(std::uint16_t) % 16 == 0 && alignof(TileSegment) % 16 == 0);

// The same where the processor has it (nearly every one does): each word swapped by one
// byte shuffle, eight packed into codes at once. Ids of 0xFFFF and more come out as
// WIDE, and the segment then takes them from the record one by one.
__attribute__((target("sse4.1"))) void readIdsPacked(TileSegment& target, const char* bytes)
{
    // Reverses the four bytes within each 32-bit word, which turns four big-endian ids into native
    // ones in one step.
    const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    // The pack reads its words as signed, so ids of 2^31 and more would come out 0: each
    // id is clamped to WIDE first.
    const __m128i widest = _mm_set1_epi32(TileSegment::WIDE);
    // All bits set, which is 0xFFFF in each 16-bit lane and equals the code WIDE.
    const __m128i wideCode = _mm_set1_epi16(-1);
    const auto* words = reinterpret_cast<const __m128i*>(bytes);
    auto* codes = reinterpret_cast<__m128i*>(target.codes());
    __m128i wide = _mm_setzero_si128();
    // Each round reads 32 bytes of the record, which are eight ids, and writes 16 bytes of codes.
    for (std::size_t at = 0; at < TileSegment::COUNT / 8; ++at) {
        const __m128i low = _mm_min_epu32(_mm_shuffle_epi8(_mm_loadu_si128(words + 2 * at), order), widest);
        const __m128i high = _mm_min_epu32(_mm_shuffle_epi8(_mm_loadu_si128(words + 2 * at + 1), order), widest);
        const __m128i packed = _mm_packus_epi32(low, high);
        // Gathers the hits of all rounds, so that one test after the loop tells whether any id was
        // wide.
        wide = _mm_or_si128(wide, _mm_cmpeq_epi16(packed, wideCode));
        // A streaming store needs a 16-byte aligned target, which the static_assert above vouches
        // for. It is also weakly ordered, so fillsDone has to run before another thread is given
        // the block.
        _mm_stream_si128(codes + at, packed);
    }
    if (_mm_testz_si128(wide, wide) != 0) {
        target.clearWideIds();
    } else {
        takeWideIds(target, bytes);
    }
}

// The choice is made at run time, because the build may assume no more than SSE2 while
// readIdsPacked is compiled for SSE4.1 and would stop an older processor with an illegal
// instruction.
Fill chooseFill()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") ? &fillNewWith<&readIdsPacked> : &fillNewWith<&readIdsPlain>;
}
#else
Fill chooseFill()
{
    return &fillNewWith<&readIdsPlain>;
}
#endif

// A new block's tiles from a record's bytes; frames are chosen when first drawn.
Fill fillNew()
{
    // Chosen once; the language makes the first call safe from several threads at the same time.
    static const Fill chosen = chooseFill();
    return chosen;
}

// A segment's ids as a record holds them: widened and swapped.
void writeIds(const TileSegment& source, char* out)
{
    const std::uint16_t* codes = source.codes();
    std::size_t index = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Ends with index at COUNT, as the number of tiles is a multiple of 8, so the plain loop below
    // does the work only where SSE2 is not there.
    for (; index < TileSegment::COUNT; index += 8) {
        const __m128i packed = _mm_load_si128(reinterpret_cast<const __m128i*>(codes + index));
        // Interleaving with zero widens each 16-bit code to a 32-bit word: the low four codes fill
        // the first 16 bytes, the high four the next 16.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + index * 4), swapWordBytes(_mm_unpacklo_epi16(packed, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + index * 4 + 16),
                         swapWordBytes(_mm_unpackhi_epi16(packed, zero)));
    }
#endif
    for (; index < TileSegment::COUNT; ++index) {
        const std::uint32_t word = __builtin_bswap32(codes[index]);
        std::memcpy(out + index * 4, &word, 4);
    }
    // Must come last: the loops above wrote the code WIDE, 0xFFFF, at these places, and the true
    // ids now replace it.
    for (const TileSegment::WideId& entry : source.wideIds()) {
        const std::uint32_t word = __builtin_bswap32(entry.id);
        std::memcpy(out + std::size_t(entry.index) * 4, &word, 4);
    }
}

// Makes the blocks fillNew wrote seen by every thread as they are.
void fillsDone()
{
#if defined(__SSE2__)
    // Streaming stores may become visible later than the ordinary writes that follow them. Without
    // the fence, a thread that receives a block could still read its former contents.
    _mm_sfence();
#endif
}

}  // namespace

// Returns the blocks that place did not take: those of segments loaded already, and all of them if
// place is not reached. Adopted blocks have left a null behind and are skipped.
DecodedTiles::~DecodedTiles()
{
    if (spare) {
        for (Record& record : records) {
            if (record.block) {
                spare->give(std::move(record.block));
            }
        }
    }
}

// Does both halves at once on the calling thread. A caller may also run decode elsewhere and hand
// the result to place later.
void TileLayer::load(DataStream& stream)
{
    DecodedTiles decoded = decode(stream, tiles.limit(), tiles.spare());
    place(decoded);
}

// Works on its arguments alone and takes blocks from a pool that locks itself, so it can run apart
// from the thread that uses the layer, provided that no one else reads the stream meanwhile.
DecodedTiles TileLayer::decode(DataStream& stream, std::size_t limit, const std::shared_ptr<SpareSegments>& spare)
{
    DecodedTiles decoded;
    decoded.spare = spare;
    decoded.count = stream.readUint32();
    // No more blocks than the stream has records for, whatever count a damaged file gives.
    const std::size_t room = (stream.size() - std::min(stream.size(), stream.readPosition())) / (4 + SEGMENT_BYTES);
    // With records of 4 + 1024 bytes, 2056 bytes left have room for two, so a count of a million
    // still reserves and takes just two.
    const std::size_t expected = std::min<std::size_t>(decoded.count, room);
    decoded.records.reserve(expected);
    std::vector<std::unique_ptr<TileSegment>> blocks;
    blocks.reserve(expected);
    // May yield fewer blocks than expected; the loop allocates the missing ones.
    spare->take(expected, blocks);
    std::size_t used = 0;
    const Fill fill = fillNew();
    for (std::uint32_t index = 0; index < decoded.count; ++index) {
        DecodedTiles::Record record;
        record.segment = stream.readUint32();
        // Stops at the first record that is not whole. The shorter list of records, compared with
        // count, is how place learns of it.
        if (!stream.good() || stream.size() - stream.readPosition() < SEGMENT_BYTES) {
            break;
        }
        // A record beyond the limit is kept without a block, so that place can report its number
        // and the count of records still comes out right.
        if (record.segment < limit) {
            // Every tile is written: a new block is not blanked first.
            record.block = used < blocks.size() ? std::move(blocks[used++])
                                                 : std::make_unique<TileSegment>(TileSegment::Unfilled{});
            stream.readWith(SEGMENT_BYTES, [&record, fill](const char* bytes) { fill(*record.block, bytes); });
        } else {
            // Skipped, so that the records after it are read from their place.
            stream.readWith(SEGMENT_BYTES, [](const char*) {});
        }
        decoded.records.push_back(std::move(record));
    }
    // Stands before the return, as the blocks may go to another thread from there.
    fillsDone();
    // Those left over go back in the order they came.
    for (std::size_t index = blocks.size(); index > used; --index) {
        spare->give(std::move(blocks[index - 1]));
    }
    return decoded;
}

// Changes the layer's tiles and vertex caches without a lock, so it belongs on the thread that
// uses and draws the layer.
void TileLayer::place(DecodedTiles& decoded)
{
    // A layer nothing has drawn yet has no quads to drop: asked once, not per segment.
    const bool drawn = !segmentVertices.empty() || !mergedSegments.empty();
    for (DecodedTiles::Record& record : decoded.records) {
        // The second test matters when the records were decoded with a limit larger than this
        // layer's.
        if (!record.block || record.segment >= tiles.limit()) {
            VD_ERROR("Tile data of layer " << static_cast<int>(m_type) << " names segment " << record.segment
                                           << ", which lies outside the realm");
            continue;
        }
        tiles.adopt(record.segment, record.block);
        // A block still here means that adopt found the slot filled. Its ids are copied over, and
        // the block itself goes back to the pool with the DecodedTiles.
        if (record.block) {
            // A segment loaded already takes the ids and keeps the frames its kinds do not
            // choose anew.
            TileSegment& target = tiles.at(record.segment);
            target.copyIdsFrom(*record.block);
            resetFrames(target);
        }
        // The quads of the tiles replaced would stay on screen.
        if (drawn) {
            dropSegmentVertices(record.segment);
        }
    }
    // Reported after the whole records were placed, so a stream cut short still delivers the
    // segments before the cut.
    if (decoded.records.size() < decoded.count) {
        VD_ERROR("Tile data of layer " << static_cast<int>(m_type) << " ends after " << decoded.records.size()
                                       << " of " << decoded.count << " segments");
    }
}

// A segment that is not loaded raises a key error, which is why save asks for it first.
void TileLayer::writeSegment(std::uint32_t segment, DataStream& stream) const
{
    const TileSegment& source = tiles.at(segment);
    // Straight into the stream's room: region files hold thousands of segments.
    stream.appendFrom(SEGMENT_BYTES, [&source](char* out, std::uint32_t) {
        writeIds(source, out);
        return SEGMENT_BYTES;
    });
}

// Reads one segment's ids without an index before them. On false no tile has changed, but the
// stream differs: a record too short is left unread, one for a segment outside the realm is
// skipped.
bool TileLayer::readSegment(std::uint32_t segment, DataStream& stream)
{
    if (!stream.good() || stream.size() - stream.readPosition() < SEGMENT_BYTES) {
        VD_ERROR("Tile data of layer " << static_cast<int>(m_type) << " for segment " << segment
                                       << " ends before its 1024 bytes");
        return false;
    }
    if (segment >= tiles.limit()) {
        // Skipped, so that the records after it are read from their place.
        stream.readWith(SEGMENT_BYTES, [](const char*) {});
        VD_ERROR("Tile data of layer " << static_cast<int>(m_type) << " names segment " << segment
                                       << ", which lies outside the realm");
        return false;
    }
    // A segment loaded already keeps the frames its kinds do not choose anew; a new one
    // gets every tile written whole, so a reused block is not blanked first.
    const bool wasLoaded = tiles.find(segment) != nullptr;
    TileSegment& target = tiles.forOverwrite(segment);
    // The quads of the tiles replaced would stay on screen.
    dropSegmentVertices(segment);
    if (wasLoaded) {
        // fillNew is not used for a segment in use, since it would mark the block undrawn although
        // its frames are to be kept.
        stream.readWith(SEGMENT_BYTES,
                        [&target](const char* bytes) { readIdsPlain(target, bytes); });
        resetFrames(target);
    } else {
        stream.readWith(SEGMENT_BYTES, [&target](const char* bytes) { fillNew()(target, bytes); });
        fillsDone();
    }
    return true;
}

// ---- drawing ----

namespace {

constexpr double SEGMENT_PIXELS = Sizes::SEGMENT_TILE * Sizes::TILE;

// The quads a tile kind draws from; null when the id has no kind with a picture.
const SpriteData::FrameVector* framesOf(const TileComponent* kind)
{
    // The result points into the kind's own sprite data and is good only while the kind keeps it.
    if (kind == nullptr || !kind->getRender()) {
        return nullptr;
    }
    return &kind->getRender()->getSpriteData().frames;
}

}  // namespace

// The merged arrays go only if this segment is part of them, and then as a whole, because its
// quads cannot be picked out. Segments merged before are merged again at the next render from
// their kept quads.
void TileLayer::dropSegmentVertices(std::uint32_t segment)
{
    segmentVertices.erase(segment);
    if (mergedSegments.has(segment)) {
        mergedSegments.clear();
        mergedVertices.clear();
    }
}

// Cached quads stand at the pixel column they were built for, while the same segment may be met at
// another column after the view wraps round the realm. A sideways jump of more than a view's width
// therefore drops all of them.
void TileLayer::updateView(const Vector& offset, float zoom)
{
    const float width = m_view.getSize().x;
    if (offset.x > width || offset.x < -width) {
        mergedVertices.clear();
        segmentVertices.clear();
        mergedSegments.clear();
    }
    Layer::updateView(offset, zoom);
}

// The frame's origin says how far the picture reaches beyond the cell on both sides: with an
// origin of 4, the cell in column 2 is drawn from 2 * TILE - 4 to 3 * TILE + 4. Positions are
// computed as doubles and narrowed last, which keeps precision far from the realm's start.
void TileLayer::addEdgeQuad(std::int64_t x, std::int64_t y, TileVertex& vertex, const Frame& frame) const
{
    const double ox = frame.origin.x;
    const double oy = frame.origin.y;
    const auto left = static_cast<float>(static_cast<double>(Sizes::TILE) * static_cast<double>(x) - ox);
    const auto right = static_cast<float>(static_cast<double>(Sizes::TILE) * static_cast<double>(x + 1) + ox);
    const auto top = static_cast<float>(static_cast<double>(Sizes::TILE) * static_cast<double>(y) - oy);
    const auto bottom = static_cast<float>(static_cast<double>(Sizes::TILE) * static_cast<double>(y + 1) + oy);
    // Whole pixels keep the edges of adjoining quads on the same line, so no gaps show between
    // tiles.
    const sf::Vector2f x0y0(std::floor(left), std::floor(top));
    const sf::Vector2f x1y1(std::floor(right), std::floor(bottom));
    const auto u0 = static_cast<float>(frame.x);
    const auto v0 = static_cast<float>(frame.y);
    const auto u1 = u0 + static_cast<float>(frame.width);
    const auto v1 = v0 + static_cast<float>(frame.height);
    // The corners go round the quad from the upper left; the texture coordinates are in pixels of
    // the texture, as SFML expects by default.
    vertex.vertices.append(sf::Vertex(sf::Vector2f(x0y0.x, x0y0.y), sf::Color::White, sf::Vector2f(u0, v0)));
    vertex.vertices.append(sf::Vertex(sf::Vector2f(x1y1.x, x0y0.y), sf::Color::White, sf::Vector2f(u1, v0)));
    vertex.vertices.append(sf::Vertex(sf::Vector2f(x1y1.x, x1y1.y), sf::Color::White, sf::Vector2f(u1, v1)));
    vertex.vertices.append(sf::Vertex(sf::Vector2f(x0y0.x, x1y1.y), sf::Color::White, sf::Vector2f(u0, v1)));
}

// Finds the tile one step outside or inside the segment, with at most one of x and y out of range,
// as buildSegment steps along one axis at a time. The realm's height must not be 0, which render
// makes sure of before building. When null is returned, index may be unset.
const TileSegment* TileLayer::neighbour(std::uint32_t segment, int x, int y, std::size_t& index) const
{
    const auto height = static_cast<std::int64_t>(m_realmSize.segmentHeight);
    const auto count = static_cast<std::int64_t>(m_realmSize.segmentCount);
    std::int64_t at = segment;
    if (y < 0) {
        // Beyond the realm's top and bottom counts as connected, like a segment not
        // loaded: the realm's edges draw no border.
        if (at % height == 0) {
            return nullptr;
        }
        at -= 1;
        y = SIDE - 1;
    } else if (y >= SIDE) {
        if ((at + 1) % height == 0) {
            return nullptr;
        }
        at += 1;
        y = 0;
    } else if (x < 0) {
        at -= height;
        // Columns wrap round the realm: with a height of 4 and 12 segments, the left neighbour of
        // segment 1 is 1 - 4 = -3, which becomes 9.
        if (at < 0) {
            at += count;
        }
        x = SIDE - 1;
    } else if (x >= SIDE) {
        at += height;
        if (at >= count) {
            at -= count;
        }
        x = 0;
    }
    if (at < 0 || at >= count) {
        return nullptr;
    }
    index = TileSegment::index(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
    return tiles.find(static_cast<std::uint32_t>(at));
}

// Keyed by the id alone, so once a missing kind was reported, a later message about the same id,
// such as a bad frame, stays silent.
void TileLayer::reportOnce(std::uint32_t id, const std::string& message)
{
    if (!m_reported.has(id)) {
        m_reported.add(id);
        // Every layer of every world meets the same kindless id: one record in the log.
        VD_MISTAKE(log4cplus::ERROR_LOG_LEVEL, message);
    }
}

namespace {

// " (the content brick of package brick)" for a tile id whose content is known, so a modder
// finds the package to mend; nothing otherwise.
std::string tileOrigin(std::uint32_t id)
{
    // The game, its stash or the content may be missing. The message then simply goes without the
    // package, because an error report must not fail itself.
    boost::shared_ptr<GameManager> game = GameManager::get();
    boost::shared_ptr<ContentStash> stash = game ? game->getContentStash() : nullptr;
    if (!stash) {
        return std::string();
    }
    auto found = stash->getContents().find(id);
    if (found == stash->getContents().end() || !found->second) {
        return std::string();
    }
    return " (the content " + printable(found->second->getName()) + " of package " +
           printable(found->second->getPackage()) + ")";
}

// Appends the untextured quads that stand in the cell for a tile whose kind is missing:
// magenta and black quarters, plainly not a picture of the game's.
void addPlaceholderQuad(std::int64_t x, std::int64_t y, TileVertex& vertex)
{
    static const sf::Color COLOURS[2] = {sf::Color::Magenta, sf::Color::Black};
    const double half = Sizes::TILE / 2.0;
    for (int quarter = 0; quarter < 4; ++quarter) {
        const int qx = quarter % 2;
        const int qy = quarter / 2;
        const auto left = static_cast<float>(static_cast<double>(Sizes::TILE) * static_cast<double>(x) + half * qx);
        const auto top = static_cast<float>(static_cast<double>(Sizes::TILE) * static_cast<double>(y) + half * qy);
        const auto right = left + static_cast<float>(half);
        const auto bottom = top + static_cast<float>(half);
        // A chequered pattern: quarters 0 and 3, upper left and lower right, are magenta and the
        // other two black.
        const sf::Color colour = COLOURS[(qx + qy) % 2];
        vertex.vertices.append(sf::Vertex(sf::Vector2f(left, top), colour));
        vertex.vertices.append(sf::Vertex(sf::Vector2f(right, top), colour));
        vertex.vertices.append(sf::Vertex(sf::Vector2f(right, bottom), colour));
        vertex.vertices.append(sf::Vertex(sf::Vector2f(left, bottom), colour));
    }
}

}  // namespace

// Makes the quads of one loaded segment, choosing the frames that are still open. segment is the
// wrapped index, whereas column is the one seen by the view and may be negative or beyond the
// realm, so that the quads land where the view looks.
void TileLayer::buildSegment(std::uint32_t segment, std::int64_t column, std::int64_t row)
{
    TileSegment& source = tiles.at(segment);
    std::int16_t* const frameOf = source.frames();
    std::uint8_t* const edgeMaskOf = source.edgeMasks();
    // Created even if the segment has no tile to draw: render takes the entry as proof that the
    // segment was built and does not try again on each call.
    util::Map<std::uint32_t, TileVertex>& entry = segmentVertices.try_emplace(segment).first->second;
    // Above, right, below, left: the neighbour's offset for each mask bit.
    static constexpr int STEP_X[4] = {0, 1, 0, -1};
    static constexpr int STEP_Y[4] = {-1, 0, 1, 0};
    for (int x = 0; x < SIDE; ++x) {
        for (int y = 0; y < SIDE; ++y) {
            const std::size_t at = TileSegment::index(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
            const std::uint32_t id = source.id(at);
            if (id == 0) {
                continue;
            }
            TileComponent* found = kindOf(id);
            const SpriteData::FrameVector* frames = framesOf(found);
            if (frames == nullptr) {
                reportOnce(id, "Tile id " + std::to_string(id) + tileOrigin(id) +
                                   " has no tile kind: its tiles are drawn as placeholders");
                // Kept apart from the kinds' quads (id 0 is never a tile), so a kind that
                // arrives later is not drawn with them.
                addPlaceholderQuad(column * SIDE + x, row * SIDE + y, entry.try_emplace(0).first->second);
                continue;
            }
            TileComponent& kind = *found;
            std::int16_t& frame = frameOf[at];
            std::uint8_t& edgeMask = edgeMaskOf[at];
            // A frame past the end is chosen again as well, since the kind may have fewer pictures
            // than when the frame was stored.
            if (frame < 0 || static_cast<std::size_t>(frame) >= frames->size()) {
                std::uint16_t mask = 0;
                std::uint8_t edges = 0;
                for (int side = 0; side < 4; ++side) {
                    const auto bit = static_cast<std::uint8_t>(1 << side);
                    std::size_t nextAt = 0;
                    const TileSegment* next = neighbour(segment, x + STEP_X[side], y + STEP_Y[side], nextAt);
                    if (next == nullptr) {
                        mask |= bit;
                        continue;
                    }
                    const std::uint32_t nextId = next->id(nextAt);
                    const TileComponent* nextKind = kindOf(nextId);
                    // Only standard neighbours connect. With such tiles above and to the left and
                    // none elsewhere, the mask is 1 + 8 = 9.
                    if (nextKind != nullptr && nextKind->isStandard()) {
                        mask |= bit;
                        // The kind with the higher priority draws its edge over the lower one, so
                        // of two different neighbours at most one gets the bit and the border is
                        // not drawn from both sides.
                        if (nextId != id && nextKind->getPriority() < kind.getPriority()) {
                            edges |= bit;
                        }
                    }
                }
                // Kept beside the frame, because later builds that find the frame chosen skip the
                // look at the neighbours and still need the edges.
                edgeMask = edges;
                const std::uint16_t chosen = kind.getRandomFrame(mask);
                // Frames are stored in 16 signed bits with negative values meaning not chosen, so
                // a larger number cannot be kept even if the picture exists.
                if (chosen >= frames->size() || chosen > std::numeric_limits<std::int16_t>::max()) {
                    // Chosen again at the next build: sprite data may still be fixed.
                    frame = -1;
                    reportOnce(id, "Tile kind " + kind.getName() + " chose frame " + std::to_string(chosen) +
                                       " of its " + std::to_string(frames->size()) +
                                       " frames: its tiles are not drawn");
                    continue;
                }
                frame = static_cast<std::int16_t>(chosen);
            }
            // Looked up only once a tile is really to be drawn, so kinds without a usable frame
            // leave no empty entry behind.
            auto made = entry.find(id);
            if (made == entry.end()) {
                // The quads keep the kind they were built with while they are drawn.
                made = entry.try_emplace(id, lookup(id)).first;
            }
            TileVertex& vertex = made->second;
            const std::int64_t tileX = column * SIDE + x;
            const std::int64_t tileY = row * SIDE + y;
            addEdgeQuad(tileX, tileY, vertex, (*frames)[static_cast<std::size_t>(frame)]);
            if (edgeMask == 0 || !kind.isStandard()) {
                continue;
            }
            // Frames come in groups of 20 whose last four are the edge overlays. Frame 27 lies in
            // the second group, so its overlays are 36 to 39.
            const std::size_t base = static_cast<std::size_t>(frame) / 20 * 20 + 16;
            // Into the cell below, left, above and right, in that order.
            static constexpr std::uint8_t BITS[4] = {4, 8, 1, 2};
            static constexpr int CELL_X[4] = {0, -1, 0, 1};
            static constexpr int CELL_Y[4] = {1, 0, -1, 0};
            for (std::size_t overlay = 0; overlay < 4; ++overlay) {
                // An overlay lands in the neighbour's cell but belongs to this segment's quads,
                // even when that cell lies in the next segment. A sprite without overlay frames is
                // drawn without edges.
                if ((edgeMask & BITS[overlay]) != 0 && base + overlay < frames->size()) {
                    addEdgeQuad(tileX + CELL_X[overlay], tileY + CELL_Y[overlay], vertex, (*frames)[base + overlay]);
                }
            }
        }
    }
}

// Appends the segment's quads to the array of each tile id, so that render needs one draw call per
// id instead of one per segment. The segment has to be built before, as at fails without its
// entry.
void TileLayer::mergeSegment(std::uint32_t segment)
{
    for (const auto& [id, vertex] : segmentVertices.at(segment)) {
        auto found = mergedVertices.find(id);
        if (found == mergedVertices.end()) {
            // A copy, because the merged array grows with other segments while the segment's own
            // quads must stay as they are.
            mergedVertices.try_emplace(id, boost::make_shared<TileVertex>(vertex));
            continue;
        }
        const std::size_t count = vertex.vertices.getVertexCount();
        // The copy below takes the address of the first vertex, which an empty array does not
        // have.
        if (count == 0) {
            continue;
        }
        sf::VertexArray& merged = found->second->vertices;
        const std::size_t start = merged.getVertexCount();
        merged.resize(start + count);
        // Both arrays are contiguous: one copy rather than an append per vertex.
        std::copy(&vertex.vertices[0], &vertex.vertices[0] + count, &merged[start]);
    }
    // Without this mark the next render would append the same quads once more.
    mergedSegments.add(segment);
}

// Builds and merges only what the caches lack, so a view that stands still costs lookups and draw
// calls. Quads of merged segments that have left the view are still submitted, until the caches
// are trimmed.
void TileLayer::render(boost::shared_ptr<sf::RenderTarget> target)
{
    const std::int64_t height = m_realmSize.segmentHeight;
    const std::int64_t count = m_realmSize.segmentCount;
    if (!target || height <= 0 || count <= 0) {
        return;
    }
    const sf::Vector2f center = m_view.getCenter();
    const sf::Vector2f size = m_view.getSize();
    const double left = static_cast<double>(center.x) - static_cast<double>(size.x) * 0.5;
    std::int64_t firstColumn = detail::truncateTo<std::int64_t>(left / SEGMENT_PIXELS);
    // Truncation rounds toward zero, so a left edge half a segment before the realm's start would
    // give column 0; taking one off gives -1, the column that is really there.
    if (left < 0) {
        firstColumn -= 1;
    }
    // A view far wider than the realm would only meet the same segments again.
    const std::int64_t columns = std::clamp<std::int64_t>(
        detail::truncateTo<std::int64_t>(static_cast<double>(size.x) / SEGMENT_PIXELS + 1), 0,
        m_realmSize.segmentWidth + 2);
    // Rows do not wrap: a view above the realm starts at row 0, and one wholly below it at height,
    // where the row loop does not run.
    const std::int64_t firstRow = std::clamp<std::int64_t>(
        detail::truncateTo<std::int64_t>((static_cast<double>(center.y) - static_cast<double>(size.y) * 0.5) /
                                         SEGMENT_PIXELS),
        0, height);
    const std::int64_t rows = std::clamp<std::int64_t>(
        detail::truncateTo<std::int64_t>(static_cast<double>(size.y) / SEGMENT_PIXELS + 1), 0, height);

    // The most segments a view should need, with a margin. For 3 rows and 5 columns it is 5 * 7 =
    // 35: the merged arrays are dropped at 36 segments, and the quads per segment only above 140,
    // so moving back a little needs no rebuilding.
    const std::size_t window = static_cast<std::size_t>((rows + 2) * (columns + 2));
    if (mergedSegments.size() > window) {
        mergedSegments.clear();
        mergedVertices.clear();
        if (segmentVertices.size() > 4 * window) {
            segmentVertices.clear();
        }
    }

    for (std::int64_t column = firstColumn; column <= firstColumn + columns; ++column) {
        for (std::int64_t row = firstRow; row <= firstRow + rows && row < height; ++row) {
            std::int64_t index = column * height + row;
            // Wraps by one lap: with a height of 4 and 12 segments, column -1 and row 2 give -2,
            // which becomes 10.
            if (index < 0) {
                index += count;
            } else if (index >= count) {
                index -= count;
            }
            // A view more than one lap away is still out of range after the wrap, and nothing is
            // drawn there.
            if (index < 0 || index >= count) {
                continue;
            }
            const auto segment = static_cast<std::uint32_t>(index);
            // No cache entry is made for a segment that is not loaded, so it is built on the first
            // render after it arrives.
            if (tiles.find(segment) == nullptr) {
                continue;
            }
            if (segmentVertices.find(segment) == segmentVertices.end()) {
                buildSegment(segment, column, row);
            }
            if (!mergedSegments.has(segment)) {
                mergeSegment(segment);
            }
        }
    }

    // Kept as a member so that its room is used again. The plain pointers refer to entries of
    // mergedVertices and are good until that map changes, hence the fresh start on each call.
    m_drawOrder.clear();
    for (const auto& [id, vertex] : mergedVertices) {
        m_drawOrder.push_back(vertex.get());
    }
    // Stable: kinds of equal priority keep the ascending id order of the map.
    // Placeholders (no kind) go last, over the edges their neighbours draw into their cells.
    const auto priorityOf = [](const TileVertex* vertex) {
        return vertex->component ? vertex->component->getPriority() : std::numeric_limits<std::int16_t>::max();
    };
    std::stable_sort(m_drawOrder.begin(), m_drawOrder.end(), [&priorityOf](const TileVertex* a, const TileVertex* b) {
        return priorityOf(a) < priorityOf(b);
    });
    for (const TileVertex* vertex : m_drawOrder) {
        if (!vertex->component) {
            target->draw(vertex->vertices);
            continue;
        }
        // Quads with a kind were built only after framesOf had found its render component.
        const boost::shared_ptr<Texture> texture = vertex->component->getRender()->getTexture();
        if (!texture) {
            continue;
        }
        sf::RenderStates states;
        states.texture = &texture->get();
        states.shader = shader.get();
        target->draw(vertex->vertices, states);
    }
}

// ---- script face ----

namespace {

// Segments a script's own map may hold: enough for any realm, small enough that a stray
// index cannot claim much memory.
constexpr std::size_t SCRIPT_MAP_LIMIT = 1u << 20;

boost::shared_ptr<TileSegments> makeTerrainMap()
{
    return boost::make_shared<TileSegments>(SCRIPT_MAP_LIMIT);
}

// A segment as scripts see it: one of a map's, reached through it, or one of its own.
struct ScriptSegment {
    // A segment made by a script owns its block. Copies share that block through own, so segment
    // stays valid in all of them.
    ScriptSegment() : own(boost::make_shared<TileSegment>()), segment(own.get()) {}
    ScriptSegment(TileSegment& stored, boost::shared_ptr<TileSystem> kinds)
        : segment(&stored), kinds(std::move(kinds))
    {
    }

    boost::shared_ptr<TileSegment> own;
    // The block that is read and written: the one in own, or one belonging to a map. In the second
    // case own is null and the map's script object has to stay alive, which KeepsParent arranges.
    TileSegment* segment;
    // Handed on to the Tile objects made from this segment; null when the map belongs to no layer
    // or the segment is the script's own.
    boost::shared_ptr<TileSystem> kinds;
};

// A column of a segment: a view, which its script object keeps alive with the segment.
struct ScriptColumn {
    // Built without arguments, this is column 0 of a fresh segment of its own.
    ScriptColumn() = default;
    ScriptColumn(ScriptSegment parent, std::size_t x) : parent(std::move(parent)), x(x) {}

    ScriptSegment parent;
    std::size_t x = 0;
};

// Looks the segment up without creating it, so reading a missing key raises KeyError as in a
// Python dict. The kinds come through the map's pointer to the layer's tile system, if it has one.
ScriptSegment mapGet(TileSegments& map, std::uint32_t segment)
{
    TileSegment* found = map.find(segment);
    if (found == nullptr) {
        raiseScriptError(PyExc_KeyError, bp::object(segment));
    }
    return ScriptSegment(*found, map.kinds != nullptr ? *map.kinds : boost::shared_ptr<TileSystem>());
}

// Copies the tiles, so the script's segment and the map's stay independent afterwards. The limit
// is tested here to raise Python's own KeyError before operator[] would throw.
void mapSet(TileSegments& map, std::uint32_t segment, const ScriptSegment& value)
{
    if (segment >= map.limit()) {
        raiseScriptError(PyExc_KeyError, bp::object(segment));
    }
    // Putting a map's segment back under its own key is the same block on both sides, and there is
    // nothing to copy.
    if (value.segment != map.find(segment)) {
        map[segment] = *value.segment;
    }
}

// erase passes over a missing segment silently, while Python's del must raise, so the check is
// made here.
void mapDelete(TileSegments& map, std::uint32_t segment)
{
    if (map.find(segment) == nullptr) {
        raiseScriptError(PyExc_KeyError, bp::object(segment));
    }
    map.erase(segment);
}

bool mapContains(const TileSegments& map, std::uint32_t segment)
{
    return map.count(segment) != 0;
}

bp::list mapKeys(const TileSegments& map)
{
    bp::list keys;
    for (std::uint32_t segment : map.keys()) {
        keys.append(segment);
    }
    return keys;
}

// Iterates over a finished list of keys, so a script may add or delete segments during its loop.
bp::object mapIter(const TileSegments& map)
{
    return mapKeys(map).attr("__iter__")();
}

// Copies the segments into the layer's own map; one outside the realm refuses the
// whole assignment before anything changes.
void setLayerTiles(TileLayer& layer, const TileSegments& value)
{
    // Clearing the layer's map for an assignment from itself would destroy the tiles before they
    // were copied.
    if (&value == &layer.tiles) {
        return;
    }
    const std::vector<std::uint32_t> keys = value.keys();
    for (std::uint32_t segment : keys) {
        if (segment >= layer.tiles.limit()) {
            raiseScriptError(PyExc_ValueError,
                             "Segment " + std::to_string(segment) + " lies outside the realm");
        }
    }
    // From here on the old tiles are gone, so the refusals have to stand above. The vertex caches
    // go too, as they show those old tiles.
    layer.tiles.clear();
    layer.segmentVertices.clear();
    layer.mergedVertices.clear();
    layer.mergedSegments.clear();
    for (std::uint32_t segment : keys) {
        // find cannot return null here, because keys lists only loaded segments and value is a
        // different map from the one just cleared.
        layer.tiles[segment] = *value.find(segment);
    }
}

// Python's index rules for the fixed 16 columns and rows: negative from the end.
std::size_t sideIndex(long index)
{
    // -1 becomes 15 and -16 becomes 0, while -17 becomes -1 and is refused below.
    if (index < 0) {
        index += SIDE;
    }
    if (index < 0 || index >= SIDE) {
        // IndexError also ends a Python for loop over a segment or a column: these classes have no
        // __iter__, so Python counts up from 0 until this error comes.
        raiseScriptError(PyExc_IndexError, "Tile index out of range");
    }
    return static_cast<std::size_t>(index);
}

std::size_t sideLength(const bp::object&)
{
    return SIDE;
}

// Returns a view, not a copy of the tiles: the column shares the segment's block, and writing to
// it changes the segment.
ScriptColumn segmentGet(const ScriptSegment& segment, long x)
{
    return ScriptColumn(segment, sideIndex(x));
}

// Writes the column's tiles, ids and frames, into the segment's column.
void segmentSet(ScriptSegment& segment, long x, const ScriptColumn& column)
{
    // The edge mask is copied along with id and frame, since buildSegment keeps a valid frame and
    // would then draw with whatever mask stood there before.
    const std::size_t to = sideIndex(x);
    const TileSegment& from = *column.parent.segment;
    for (std::size_t y = 0; y < SIDE; ++y) {
        const std::size_t source = TileSegment::index(column.x, y);
        const std::size_t target = TileSegment::index(to, y);
        segment.segment->setId(target, from.id(source));
        segment.segment->setFrame(target, from.frame(source));
        segment.segment->setEdgeMask(target, from.edgeMask(source));
    }
}

// The Tile refers to the block and the place in it, which is why the script object of the column
// has to outlive it.
Tile columnGet(const ScriptColumn& column, long y)
{
    return Tile(*column.parent.segment, TileSegment::index(column.x, sideIndex(y)), column.parent.kinds);
}

void columnSet(ScriptColumn& column, long y, const Tile& tile)
{
    const std::size_t at = TileSegment::index(column.x, sideIndex(y));
    column.parent.segment->setId(at, tile.getId());
    column.parent.segment->setFrame(at, tile.getFrame());
    // A tile that looks into a segment has its edge mask there; one that stands alone carries it
    // in its own field.
    column.parent.segment->setEdgeMask(at, tile.store != nullptr ? tile.store->edgeMask(tile.index) : tile.edgeMask);
}

// Compares ids alone, so a tile of the same kind with another frame counts as contained.
bool columnContains(const ScriptColumn& column, const Tile& tile)
{
    const std::uint32_t id = tile.getId();
    for (std::size_t y = 0; y < SIDE; ++y) {
        if (column.parent.segment->id(TileSegment::index(column.x, y)) == id) {
            return true;
        }
    }
    return false;
}

boost::shared_ptr<TileComponent> getTileComponentOf(const TileLayer& layer, const TilePosition& position)
{
    return layer.getTileComponent(position);
}

bool positionIsValid(const TileLayer&, const TilePosition& position)
{
    return position.isValid;
}

std::uint32_t segmentOfPosition(const TileLayer&, const TilePosition& position)
{
    return position.segment;
}

std::uint32_t segmentOfPixel(const TileLayer& layer, const Vector& position)
{
    return layer.getSegment(position);
}

// This function and the next each fix one overload of getTilePosition, since the address of an
// overloaded method is ambiguous where Boost.Python wants it.
TilePosition pixelTilePosition(const TileLayer& layer, const Vector& position)
{
    return layer.getTilePosition(position);
}

TilePosition gridTilePosition(const TileLayer& layer, const TileVector& position)
{
    return layer.getTilePosition(position);
}

bool layerSpaceAvailable(TileLayer& layer, const Rect& area)
{
    return layer.isSpaceAvailable(area);
}

}  // namespace

// Layer has to be registered with Boost.Python before this runs, because TileLayer names it as its
// base class. Where one name has several overloads, such as getTilePosition and getSegment, the
// argument's type picks the one that is called.
void exportTileLayer()
{
    using bp::arg;
    using IdTilesMap = util::Map<std::uint32_t, std::vector<TilePosition>>;
    bp::class_<IdTilesMap>("IdTilesMap").def(bp::map_indexing_suite<IdTilesMap, true>());

    // Each view keeps what it looks into alive.
    using KeepsParent = bp::with_custodian_and_ward_postcall<0, 1>;
    bp::class_<ScriptColumn>("TileColumn", "The 16 tiles of one column of a segment, top to bottom.", bp::init<>())
        .def("__len__", &sideLength)
        .def("__getitem__", &columnGet, KeepsParent())
        .def("__setitem__", &columnSet)
        .def("__contains__", &columnContains);

    bp::class_<ScriptSegment>("TileSegment", "The 16 columns of 16 tiles of one segment, left to right.", bp::init<>())
        .def("__len__", &sideLength)
        .def("__getitem__", &segmentGet, KeepsParent())
        .def("__setitem__", &segmentSet);

    bp::class_<TileSegments, boost::shared_ptr<TileSegments>, boost::noncopyable>(
        "TerrainMap", "The loaded segments of a tile layer by segment index.", bp::no_init)
        .def("__init__", bp::make_constructor(&makeTerrainMap))
        .def("__len__", &TileSegments::size)
        .def("__getitem__", &mapGet, KeepsParent())
        .def("__setitem__", &mapSet)
        .def("__delitem__", &mapDelete)
        .def("__contains__", &mapContains)
        .def("__iter__", &mapIter)
        .def("keys", &mapKeys, "The loaded segment indexes, ascending.");

    // Scripts cannot create a layer. Reading tiles gives the layer's own map and keeps the layer
    // alive with it, while assigning to it goes through setLayerTiles and copies.
    bp::class_<TileLayer, bp::bases<Layer>, boost::shared_ptr<TileLayer>, boost::noncopyable>("TileLayer",
                                                                                               bp::no_init)
        .def("getTile", &TileLayer::getTile, (arg("tilePosition")),
             "The tile's id; 0 when the position is invalid or not loaded.")
        .def("setTile", &TileLayer::setTile, (arg("tilePosition"), arg("tileId")),
             "Changes the tile, records the change and tells the listeners.")
        .def("isEmpty", &TileLayer::isEmpty, (arg("tilePosition")), "Whether the tile's id is 0.")
        .def("isValid", &positionIsValid, (arg("tilePosition")), "The position's own validity flag.")
        .def("isSolid", &TileLayer::isSolid, (arg("tilePosition")), "Whether a solid tile lies there.")
        .def("getFrame", &TileLayer::getFrame, (arg("tilePosition")), "The tile's frame; -1 until drawn.")
        .def("getTilePosition", &pixelTilePosition, (arg("position")), "The tile under a pixel.")
        .def("getTilePosition", &gridTilePosition, (arg("position")), "The tile at tile coordinates.")
        .def("getSegment", &segmentOfPixel, (arg("position")), "The segment of the tile under a pixel.")
        .def("getSegment", &segmentOfPosition, (arg("tilePosition")), "The position's segment.")
        .def("getTileComponent", &getTileComponentOf, (arg("tilePosition")),
             "The tile's kind; raises RuntimeError for an empty tile.")
        .def("getTileInDirection", &TileLayer::getTileInDirection,
             (arg("position"), arg("direction"), arg("solidOnly") = false),
             "Walks from the pixel by the direction to the first tile; invalid when none is met.")
        .def("getIdMap", &TileLayer::getIdMap, (arg("area")), "The non-empty tiles of the area by id.")
        .def("getTileList", &TileLayer::getTileList, (arg("area"), arg("tileId"), arg("amount") = 0u),
             "The tiles of the area with the id, column by column; amount 0 sets no limit.")
        .def("overlaps",
             static_cast<std::vector<TilePosition> (TileLayer::*)(const Rect&, bool, bool) const>(&TileLayer::overlaps),
             (arg("area"), arg("solidOnly"), arg("includeTouching")),
             "The non-empty tiles a pixel rectangle covers.")
        .def("isSpaceAvailable", &layerSpaceAvailable, (arg("area")),
             "Whether no tile lies under the pixel rectangle.")
        .def("fullDirty", &TileLayer::fullDirty, "Marks every region of the realm as changed.")
        .def("damageTile", &TileLayer::damageTile, (arg("tilePosition"), arg("damage")),
             "Adds damage to the tile; true when it breaks.")
        .add_property("tiles", bp::make_getter(&TileLayer::tiles, bp::return_internal_reference<>()),
                      &setLayerTiles);
}

}  // namespace vd
