#include "vd/terrain/TileLayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "util/KeyError.h"
#include "vd/core/Role.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/physics/TileComponent.h"
#include "vd/physics/TileSystem.h"

namespace bp = boost::python;

namespace vd {

namespace {

constexpr int SIDE = Sizes::SEGMENT_TILE;

TileLayer::Clock& clockSource()
{
    static TileLayer::Clock clock;
    return clock;
}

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
    return detail::truncateTo<std::int64_t>(value);
}

}  // namespace

// ---- TileSegments ----

TileSegment& TileSegments::operator[](std::uint32_t segment)
{
    return obtain(segment, true);
}

TileSegment& TileSegments::forOverwrite(std::uint32_t segment)
{
    return obtain(segment, false);
}

TileSegment& TileSegments::obtain(std::uint32_t segment, bool blank)
{
    if (segment >= m_limit) {
        util::throwKeyError(segment, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    }
    if (segment >= m_slots.size()) {
        m_slots.resize(static_cast<std::size_t>(segment) + 1);
    }
    std::unique_ptr<TileSegment>& slot = m_slots[segment];
    if (!slot) {
        if (m_spare.empty()) {
            slot = std::make_unique<TileSegment>();
        } else {
            slot = std::move(m_spare.back());
            m_spare.pop_back();
            if (blank) {
                *slot = TileSegment();
            }
        }
        ++m_loaded;
    }
    return *slot;
}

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

void TileSegments::erase(std::uint32_t segment)
{
    if (segment < m_slots.size() && m_slots[segment]) {
        m_spare.push_back(std::move(m_slots[segment]));
        --m_loaded;
    }
}

void TileSegments::clear()
{
    for (std::unique_ptr<TileSegment>& slot : m_slots) {
        if (slot) {
            m_spare.push_back(std::move(slot));
        }
    }
    m_slots.clear();
    m_loaded = 0;
}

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
    clockSource() = std::move(clock);
}

TileLayer::TileLayer(LayerType type, const RealmSize& realmSize, boost::shared_ptr<TileSystem> tileSystem)
    : Layer(type, realmSize)
    , tileSystem(std::move(tileSystem))
    , tiles(static_cast<std::size_t>(std::max(realmSize.segmentCount, 0)))
{
    pixelSnap = true;
}

TileLayer::~TileLayer() = default;

void TileLayer::render(boost::shared_ptr<sf::RenderTarget>) {}

Tile* TileLayer::findTile(const TilePosition& position)
{
    if (!position.isValid || position.x >= SIDE || position.y >= SIDE) {
        return nullptr;
    }
    TileSegment* found = tiles.find(position.segment);
    return found == nullptr ? nullptr : &(*found)[position.x][position.y];
}

const Tile* TileLayer::findTile(const TilePosition& position) const
{
    if (!position.isValid || position.x >= SIDE || position.y >= SIDE) {
        return nullptr;
    }
    const TileSegment* found = tiles.find(position.segment);
    return found == nullptr ? nullptr : &(*found)[position.x][position.y];
}

boost::shared_ptr<TileComponent> TileLayer::lookup(std::uint32_t id) const
{
    if (id == 0 || !tileSystem) {
        return boost::shared_ptr<TileComponent>();
    }
    return tileSystem->getTile(id);
}

std::uint32_t TileLayer::getTile(const TilePosition& position) const
{
    const Tile* tile = findTile(position);
    return tile == nullptr ? 0 : tile->id;
}

void TileLayer::setTile(const TilePosition& position, std::uint32_t id)
{
    Tile* tile = findTile(position);
    if (tile == nullptr) {
        return;
    }
    const std::uint32_t previous = tile->id;
    tile->id = id;
    tile->component = lookup(id);
    resetNeighbourFrames(position);
    if (role::isHost()) {
        changes.push_back(position);
    }
    dirtyRegions.add(getRegion(position.segment));
    // Damage of the old tile must not count against the new one.
    forgetDamage(position);
    tileChanged(position, previous, id);
}

void TileLayer::resetNeighbourFrames(const TilePosition& position)
{
    const auto height = static_cast<std::uint32_t>(m_realmSize.segmentHeight);
    const auto count = static_cast<std::uint32_t>(m_realmSize.segmentCount);
    const std::uint32_t segment = position.segment;
    const int x = position.x;
    const int y = position.y;

    auto reset = [this](std::uint32_t at, int column, int row) {
        if (TileSegment* found = tiles.find(at)) {
            (*found)[column][row].resetFrame();
        }
    };
    reset(segment, x, y);
    // Left and right wrap round the realm; above and below stay in the segment column.
    if (x > 0) {
        reset(segment, x - 1, y);
    } else if (height != 0 && count != 0) {
        reset(segment < height ? segment + count - height : segment - height, 15, y);
    }
    if (y > 0) {
        reset(segment, x, y - 1);
    } else if (height != 0 && segment % height != 0) {
        reset(segment - 1, x, 15);
    }
    if (x < 15) {
        reset(segment, x + 1, y);
    } else if (height != 0 && count != 0) {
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
    const Tile* tile = findTile(position);
    return tile != nullptr && tile->id != 0 && tile->component && tile->component->isSolid();
}

std::int16_t TileLayer::getFrame(const TilePosition& position) const
{
    const Tile* tile = findTile(position);
    return tile == nullptr ? -1 : tile->frame;
}

boost::shared_ptr<TileComponent> TileLayer::getTileComponent(const TilePosition& position) const
{
    const Tile* tile = findTile(position);
    if (tile == nullptr || tile->id == 0) {
        throw std::runtime_error("Cannot get TileComponent for tile id 0");
    }
    return tile->component;
}

std::uint8_t TileLayer::getOpacity(const TilePosition& position) const
{
    const Tile* tile = findTile(position);
    if (tile == nullptr || !tile->component) {
        return 0;
    }
    return tile->component->getOpacity(static_cast<int>(m_type));
}

TilePosition TileLayer::getTilePosition(const Vector& position) const
{
    const std::int64_t column = tileCount(std::floor(static_cast<double>(position.x) / Sizes::TILE));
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

TilePosition TileLayer::getTileInDirection(const Vector& position, const TileVector& direction, bool solidOnly) const
{
    TilePosition current = getTilePosition(position);
    // One lap of the realm: a horizontal walk through empty tiles would never end.
    const std::int64_t limit = std::max(m_realmSize.tileWidth, m_realmSize.tileHeight);
    for (std::int64_t steps = 0; current.isValid; ++steps) {
        const Tile* tile = findTile(current);
        if (tile == nullptr) {
            break;
        }
        if (tile->id != 0 && (!solidOnly || (tile->component && tile->component->isSolid()))) {
            return current;
        }
        if ((direction.x == 0 && direction.y == 0) || steps >= limit) {
            break;
        }
        current.move(direction.x, direction.y);
    }
    return TilePosition(m_realmSize);
}

template <typename Visit>
void TileLayer::visitArea(const TileRect& area, Visit visit) const
{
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
            const Tile* tile = findTile(position);
            if (tile != nullptr && !visit(*tile, position)) {
                return;
            }
        }
    }
}

util::Map<std::uint32_t, std::vector<TilePosition>> TileLayer::getIdMap(const TileRect& area) const
{
    util::Map<std::uint32_t, std::vector<TilePosition>> result;
    visitArea(area, [&](const Tile& tile, const TilePosition& position) {
        if (tile.id != 0) {
            result[tile.id].push_back(position);
        }
        return true;
    });
    return result;
}

std::vector<TilePosition> TileLayer::getTileList(const TileRect& area, std::uint32_t tileId,
                                                 std::uint32_t amount) const
{
    std::vector<TilePosition> result;
    visitArea(area, [&](const Tile& tile, const TilePosition& position) {
        if (tile.id == tileId) {
            result.push_back(position);
        }
        return amount == 0 || result.size() < amount;
    });
    return result;
}

std::vector<TilePosition> TileLayer::overlaps(const Rect& area, bool solidOnly, bool includeTouching) const
{
    std::vector<TilePosition> result;
    const TilePosition start = getTilePosition(Vector(area.left, area.top));
    if (findTile(start) == nullptr) {
        return result;
    }
    const double d = includeTouching ? 0.001 : -0.001;
    const double left = area.left;
    const double top = area.top;
    std::int64_t columns =
        tileCount(std::ceil((left + area.width + d) / Sizes::TILE)) - tileCount(std::floor(left / Sizes::TILE));
    std::int64_t rows =
        tileCount(std::ceil((top + area.height + d) / Sizes::TILE)) - tileCount(std::floor(top / Sizes::TILE));
    // Beyond one lap the columns repeat and the rows leave the realm.
    columns = std::min<std::int64_t>(columns, m_realmSize.tileWidth);
    rows = std::min<std::int64_t>(rows, m_realmSize.tileHeight);
    const TileVector origin = start.getWorld();
    TilePosition position(m_realmSize);
    for (std::int64_t i = 0; i < columns; ++i) {
        for (std::int64_t j = 0; j < rows; ++j) {
            position.set(origin.x + i, origin.y + j);
            const Tile* tile = findTile(position);
            if (tile == nullptr || tile->id == 0) {
                continue;
            }
            if (solidOnly && !(tile->component && tile->component->isSolid())) {
                continue;
            }
            result.push_back(position);
        }
    }
    return result;
}

bool TileLayer::isSpaceAvailable(const Rect& area)
{
    // Clamped to the realm, not wrapped; NaN counts as the realm's edge.
    auto clampLow = [](double value) { return value > 0.0 ? value : 0.0; };
    auto clampHigh = [](double value, int last) { return value < last ? value : static_cast<double>(last); };
    const std::int64_t x0 = tileCount(clampLow(static_cast<double>(area.left) / Sizes::TILE));
    const std::int64_t y0 = tileCount(clampLow(static_cast<double>(area.top) / Sizes::TILE));
    const std::int64_t x1 =
        tileCount(clampHigh((static_cast<double>(area.left) + area.width) / Sizes::TILE, m_realmSize.tileWidth - 1));
    const std::int64_t y1 =
        tileCount(clampHigh((static_cast<double>(area.top) + area.height) / Sizes::TILE, m_realmSize.tileHeight - 1));
    TilePosition position(m_realmSize);
    for (std::int64_t x = x0; x <= x1; ++x) {
        for (std::int64_t y = y0; y <= y1; ++y) {
            position.set(x, y);
            const Tile* tile = findTile(position);
            if (tile != nullptr && tile->id != 0) {
                return false;
            }
        }
    }
    return true;
}

std::uint32_t TileLayer::getRegion(std::uint32_t segment) const
{
    std::uint32_t perRegion = static_cast<std::uint32_t>(m_realmSize.segmentHeight) * Sizes::REGION_SEGMENT;
    return perRegion == 0 ? 0 : segment / perRegion;
}

bool TileLayer::hasSegmentsAround(std::uint32_t segment, std::uint32_t radius) const
{
    const std::int64_t height = m_realmSize.segmentHeight;
    const std::int64_t count = m_realmSize.segmentCount;
    if (height <= 0 || segment >= count) {
        return false;
    }
    const std::int64_t reach = std::min<std::int64_t>(radius, m_realmSize.segmentWidth);
    const std::int64_t row = segment % height;
    const std::int64_t up = std::min<std::int64_t>(reach, row);
    const std::int64_t rows = up + std::min<std::int64_t>(reach, height - row);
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
    auto found = std::find_if(damages.begin(), damages.end(),
                              [&position](const TileDamage& record) { return record.position == position; });
    if (found != damages.end()) {
        // Wide, so that hits near the integer limits neither wrap nor overflow.
        const std::int64_t total = static_cast<std::int64_t>(found->damage) + damage;
        found->damage = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(total, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
        if (total >= found->component->durability()) {
            damages.erase(found);
            return true;
        }
        found->since = now();
        return false;
    }
    const Tile* tile = findTile(position);
    // An empty tile takes no damage; neither does one whose kind is unknown, which has
    // no durability to count against.
    if (tile == nullptr || tile->id == 0 || !tile->component) {
        return false;
    }
    if (damage >= tile->component->durability()) {
        return true;
    }
    damages.push_back(TileDamage{tile->component, position, damage, now()});
    return false;
}

void TileLayer::update(std::uint32_t)
{
    const std::uint64_t time = now();
    std::vector<TilePosition> healed;
    for (TileDamage& record : damages) {
        if (time < record.since || time - record.since < HEAL_DELAY) {
            continue;
        }
        const std::int32_t heal = std::max<std::int32_t>(
            static_cast<std::int32_t>(static_cast<double>(record.component->durability()) * 0.25), 1);
        record.damage = static_cast<std::int32_t>(
            std::max<std::int64_t>(static_cast<std::int64_t>(record.damage) - heal,
                                   std::numeric_limits<std::int32_t>::min()));
        if (record.damage > 0) {
            record.since = time;
        } else {
            healed.push_back(record.position);
        }
    }
    for (const TilePosition& position : healed) {
        forgetDamage(position);
    }
}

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

void TileLayer::save(DataStream& stream, std::uint32_t, const SegmentList& segments)
{
    std::uint32_t count = 0;
    for (std::int32_t segment : segments) {
        count += static_cast<std::uint32_t>(tiles.count(static_cast<std::uint32_t>(segment)));
    }
    stream.reserve(stream.size() + 4 + count * (4 + SEGMENT_BYTES));
    stream.writeUint32(count);
    for (std::int32_t segment : segments) {
        if (tiles.count(static_cast<std::uint32_t>(segment)) != 0) {
            stream.writeUint32(static_cast<std::uint32_t>(segment));
            writeSegment(static_cast<std::uint32_t>(segment), stream);
        }
    }
}

void TileLayer::saveAndRelease(DataStream& stream, std::uint32_t region, const SegmentList& segments)
{
    save(stream, region, segments);
    release(segments);
}

void TileLayer::release(const SegmentList& segments)
{
    for (std::int32_t segment : segments) {
        tiles.erase(static_cast<std::uint32_t>(segment));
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

void TileLayer::load(DataStream& stream)
{
    std::uint32_t count = stream.readUint32();
    for (std::uint32_t index = 0; index < count; ++index) {
        std::uint32_t segment = stream.readUint32();
        if (!stream.good() || stream.size() - stream.readPosition() < SEGMENT_BYTES) {
            VD_ERROR("Tile data of layer " << static_cast<int>(m_type) << " ends after " << index << " of " << count
                                           << " segments");
            return;
        }
        readSegment(segment, stream);
    }
}

void TileLayer::writeSegment(std::uint32_t segment, DataStream& stream) const
{
    const TileSegment& source = tiles.at(segment);
    // One append per segment: region files hold thousands of them.
    char block[SEGMENT_BYTES];
    char* out = block;
    for (int x = 0; x < SIDE; ++x) {
        for (int y = 0; y < SIDE; ++y) {
            std::uint32_t id = __builtin_bswap32(source[x][y].id);
            std::memcpy(out, &id, 4);
            out += 4;
        }
    }
    stream.append(block, SEGMENT_BYTES);
}

bool TileLayer::readSegment(std::uint32_t segment, DataStream& stream)
{
    if (!stream.good() || stream.size() - stream.readPosition() < SEGMENT_BYTES) {
        VD_ERROR("Tile data of layer " << static_cast<int>(m_type) << " for segment " << segment
                                       << " ends before its 1024 bytes");
        return false;
    }
    // One copy out of the stream: a loaded region holds a thousand segments and more.
    std::uint32_t ids[SIDE * SIDE] = {};
    stream.readBytes(ids, SEGMENT_BYTES);
    if (segment >= tiles.limit()) {
        VD_ERROR("Tile data of layer " << static_cast<int>(m_type) << " names segment " << segment
                                       << ", which lies outside the realm");
        return false;
    }
    // A segment loaded already keeps the frames its kinds do not choose anew; a new one
    // gets every tile written whole, so a reused slot is not blanked first and keeps
    // nothing of its old tiles.
    const bool wasLoaded = tiles.find(segment) != nullptr;
    TileSegment& target = tiles.forOverwrite(segment);
    // Neighbouring tiles are mostly of one kind: one lookup per run of equal ids.
    std::uint32_t lastId = 0;
    boost::shared_ptr<TileComponent> lastComponent;
    const std::uint32_t* id = ids;
    for (int x = 0; x < SIDE; ++x) {
        for (int y = 0; y < SIDE; ++y) {
            const std::uint32_t tileId = __builtin_bswap32(*id++);
            if (tileId != lastId) {
                lastId = tileId;
                lastComponent = lookup(tileId);
            }
            if (wasLoaded) {
                Tile& tile = target[x][y];
                tile.id = tileId;
                tile.component = lastComponent;
                tile.resetFrame();
            } else {
                target[x][y] = Tile(tileId, lastComponent);
            }
        }
    }
    return true;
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

TileSegment& mapGet(TileSegments& map, std::uint32_t segment)
{
    TileSegment* found = map.find(segment);
    if (found == nullptr) {
        raiseScriptError(PyExc_KeyError, bp::object(segment));
    }
    return *found;
}

void mapSet(TileSegments& map, std::uint32_t segment, const TileSegment& value)
{
    if (segment >= map.limit()) {
        raiseScriptError(PyExc_KeyError, bp::object(segment));
    }
    map[segment] = value;
}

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

bp::object mapIter(const TileSegments& map)
{
    return mapKeys(map).attr("__iter__")();
}

// Copies the segments into the layer's own map; one outside the realm refuses the
// whole assignment before anything changes.
void setLayerTiles(TileLayer& layer, const TileSegments& value)
{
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
    layer.tiles.clear();
    for (std::uint32_t segment : keys) {
        layer.tiles[segment] = *value.find(segment);
    }
}

// Python's index rules for the fixed 16 columns and rows: negative from the end.
std::size_t sideIndex(long index)
{
    if (index < 0) {
        index += SIDE;
    }
    if (index < 0 || index >= SIDE) {
        raiseScriptError(PyExc_IndexError, "Tile index out of range");
    }
    return static_cast<std::size_t>(index);
}

template <class Array>
typename Array::value_type& arrayGet(Array& array, long index)
{
    return array[sideIndex(index)];
}

template <class Array>
void arraySet(Array& array, long index, const typename Array::value_type& value)
{
    array[sideIndex(index)] = value;
}

template <class Array>
std::size_t arrayLength(const Array&)
{
    return SIDE;
}

bool columnContains(const TileColumn& column, const Tile& tile)
{
    return std::find(column.begin(), column.end(), tile) != column.end();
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

void exportTileLayer()
{
    using bp::arg;
    using IdTilesMap = util::Map<std::uint32_t, std::vector<TilePosition>>;
    bp::class_<IdTilesMap>("IdTilesMap").def(bp::map_indexing_suite<IdTilesMap, true>());

    bp::class_<TileColumn>("TileColumn", "The 16 tiles of one column of a segment, top to bottom.", bp::init<>())
        .def("__len__", &arrayLength<TileColumn>)
        .def("__getitem__", &arrayGet<TileColumn>, bp::return_internal_reference<>())
        .def("__setitem__", &arraySet<TileColumn>)
        .def("__contains__", &columnContains);

    bp::class_<TileSegment>("TileSegment", "The 16 columns of 16 tiles of one segment, left to right.", bp::init<>())
        .def("__len__", &arrayLength<TileSegment>)
        .def("__getitem__", &arrayGet<TileSegment>, bp::return_internal_reference<>())
        .def("__setitem__", &arraySet<TileSegment>);

    bp::class_<TileSegments, boost::shared_ptr<TileSegments>, boost::noncopyable>(
        "TerrainMap", "The loaded segments of a tile layer by segment index.", bp::no_init)
        .def("__init__", bp::make_constructor(&makeTerrainMap))
        .def("__len__", &TileSegments::size)
        .def("__getitem__", &mapGet, bp::return_internal_reference<>())
        .def("__setitem__", &mapSet)
        .def("__delitem__", &mapDelete)
        .def("__contains__", &mapContains)
        .def("__iter__", &mapIter)
        .def("keys", &mapKeys, "The loaded segment indexes, ascending.");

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
        .def("overlaps", &TileLayer::overlaps, (arg("area"), arg("solidOnly"), arg("includeTouching")),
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
