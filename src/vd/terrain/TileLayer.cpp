#include "vd/terrain/TileLayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/KeyError.h"
#include "util/Map.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"

namespace vd {

namespace {

constexpr int SIDE = Sizes::SEGMENT_TILE;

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

// ---- TileLayer ----

TileLayer::TileLayer(LayerType type, const RealmSize& realmSize)
    : Layer(type, realmSize)
    , tiles(static_cast<std::size_t>(std::max(realmSize.segmentCount, 0)))
{
    pixelSnap = true;
}

void TileLayer::render(boost::shared_ptr<sf::RenderTarget>) {}

std::uint32_t TileLayer::getTile(const TilePosition& position) const
{
    if (!position.isValid || position.x >= SIDE || position.y >= SIDE) {
        return 0;
    }
    const TileSegment* found = tiles.find(position.segment);
    return found == nullptr ? 0 : (*found)[position.x][position.y].id;
}

void TileLayer::setTile(const TilePosition& position, std::uint32_t id)
{
    if (!position.isValid || position.x >= SIDE || position.y >= SIDE) {
        return;
    }
    TileSegment* found = tiles.find(position.segment);
    if (found == nullptr) {
        return;
    }
    (*found)[position.x][position.y].id = id;
    dirtyRegions.add(getRegion(position.segment));
}

TilePosition TileLayer::getTilePosition(const Vector& position) const
{
    int column = detail::truncateTo<int>(std::floor(static_cast<double>(position.x) / Sizes::TILE));
    double row = static_cast<double>(position.y) / Sizes::TILE;
    // Rows truncate toward zero, so the pixels just above the realm still give row 0.
    if (!(row > -1.0) || row >= m_realmSize.tileHeight) {
        return TilePosition(m_realmSize);
    }
    return TilePosition(column, static_cast<int>(row), m_realmSize);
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
        if (segment >= static_cast<std::uint32_t>(m_realmSize.segmentCount)) {
            VD_ERROR("Tile data of layer " << static_cast<int>(m_type) << " names segment " << segment
                                           << ", which lies outside the realm");
            for (std::uint32_t word = 0; word < SEGMENT_BYTES / 4; ++word) {
                stream.readUint32();
            }
            continue;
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

void TileLayer::readSegment(std::uint32_t segment, DataStream& stream)
{
    // Every tile is written whole, so the segment is not blanked first, and the ids come
    // out of the stream in one copy: a loaded region holds a thousand segments and more.
    TileSegment& target = tiles.forOverwrite(segment);
    std::uint32_t ids[SIDE * SIDE];
    if (!stream.readBytes(ids, SEGMENT_BYTES)) {
        target = TileSegment();
        return;
    }
    const std::uint32_t* id = ids;
    for (int x = 0; x < SIDE; ++x) {
        for (int y = 0; y < SIDE; ++y) {
            Tile tile;
            tile.id = __builtin_bswap32(*id++);
            target[x][y] = tile;
        }
    }
}

}  // namespace vd
