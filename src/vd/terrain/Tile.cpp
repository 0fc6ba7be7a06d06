/*
 * Keeps a segment's 16-bit codes and its overflow of wide ids in step, and gives scripts a tile
 * object on top of them. The inline setId in the header writes a narrow id over a narrow one
 * itself and comes here for the rest, so that the code and the sorted overflow change together. A
 * script's tile either carries its own fields or forwards to a segment by index; such a view looks
 * its kind up from the current id at each call.
 */
#include "vd/terrain/Tile.h"

#include <algorithm>
#include <vector>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/foundation/ScriptError.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileSystem.h"

namespace bp = boost::python;

namespace vd {

namespace {

bool beforeIndex(const TileSegment::WideId& entry, std::size_t index)
{
    return entry.index < index;
}

}  // namespace

TileSegment::TileSegment(const TileSegment& other)
    : m_codes(other.m_codes),
      m_frames(other.m_frames),
      m_edgeMasks(other.m_edgeMasks),
      m_undrawn(other.m_undrawn),
      m_wide(other.m_wide ? std::make_unique<std::vector<WideId>>(*other.m_wide) : nullptr)
{
}

TileSegment& TileSegment::operator=(const TileSegment& other)
{
    if (this != &other) {
        copyIdsFrom(other);
        m_frames = other.m_frames;
        m_edgeMasks = other.m_edgeMasks;
        // The mark must travel with the arrays: in a source marked undrawn they may hold stale
        // values that only the mark hides.
        m_undrawn = other.m_undrawn;
    }
    return *this;
}

void TileSegment::copyIdsFrom(const TileSegment& other)
{
    if (this == &other) {
        return;
    }
    m_codes = other.m_codes;
    if (other.m_wide) {
        setWideIds(*other.m_wide);
    } else {
        clearWideIds();
    }
}

void TileSegment::fillIds(std::uint32_t value)
{
    // 0xFFFF itself already takes the slow path: as a code it would read as the WIDE marker.
    if (value < WIDE) {
        m_codes.fill(static_cast<std::uint16_t>(value));
        clearWideIds();
        return;
    }
    m_codes.fill(WIDE);
    std::vector<WideId> wide(COUNT);
    // Ascending indices leave the overflow sorted, as the binary searches need.
    for (std::size_t index = 0; index < COUNT; ++index) {
        wide[index] = WideId{static_cast<std::uint16_t>(index), value};
    }
    setWideIds(std::move(wide));
}

void TileSegment::setWideIds(std::vector<WideId> wide)
{
    if (wide.empty()) {
        m_wide.reset();
    } else if (m_wide) {
        *m_wide = std::move(wide);
    } else {
        m_wide = std::make_unique<std::vector<WideId>>(std::move(wide));
    }
}

std::uint32_t TileSegment::wideId(std::size_t index) const
{
    // Every WIDE code has its entry: the writers keep the two together.
    const auto found = std::lower_bound(m_wide->begin(), m_wide->end(), index, &beforeIndex);
    return found->id;
}

void TileSegment::setWideId(std::size_t index, std::uint32_t value)
{
    if (value < WIDE) {
        // A narrow id over a wide one: its entry goes, and the overflow with the last one.
        const auto found = std::lower_bound(m_wide->begin(), m_wide->end(), index, &beforeIndex);
        // Only a tile whose code is WIDE gets here with a narrow id, so the entry exists.
        m_wide->erase(found);
        if (m_wide->empty()) {
            m_wide.reset();
        }
        m_codes[index] = static_cast<std::uint16_t>(value);
        return;
    }
    if (!m_wide) {
        m_wide = std::make_unique<std::vector<WideId>>();
    }
    // Tile (2, 3) has index 2 * 16 + 3 = 35: giving it id 70000 puts {35, 70000} before the first
    // entry of a higher index, and giving it 80000 later only changes that entry.
    const auto found = std::lower_bound(m_wide->begin(), m_wide->end(), index, &beforeIndex);
    if (found != m_wide->end() && found->index == index) {
        found->id = value;
    } else {
        m_wide->insert(found, WideId{static_cast<std::uint16_t>(index), value});
    }
    // Written last: if the insertion throws, the tile still reads as its old id.
    m_codes[index] = WIDE;
}

void Tile::setId(std::uint32_t value)
{
    if (store != nullptr) {
        store->setId(index, value);
    } else {
        // The component of a value stays as it was; only a view's kind follows the id.
        id = value;
    }
}

void Tile::setFrame(std::int16_t value)
{
    if (store != nullptr) {
        store->setFrame(index, value);
    } else {
        frame = value;
    }
}

boost::shared_ptr<TileComponent> Tile::getComponent() const
{
    if (store == nullptr) {
        return component;
    }
    // Id 0 never reaches the table, and a view without a tile system has no kind to offer.
    const std::uint32_t stored = store->id(index);
    return stored != 0 && kinds ? kinds->owner(stored) : boost::shared_ptr<TileComponent>();
}

void Tile::setComponent(boost::shared_ptr<TileComponent> value)
{
    if (store != nullptr) {
        raiseScriptError(PyExc_AttributeError, "The kind of a stored tile follows its id");
    }
    component = std::move(value);
}

namespace {

// Agrees with equality: the id alone.
long tileHash(const Tile& tile)
{
    // Changing the id changes the hash, so a tile used as a dictionary key must keep its id.
    return static_cast<long>(tile.getId());
}

}  // namespace

void exportTile()
{
    using bp::arg;
    bp::class_<Tile>("ActiveTile", bp::init<>())
        .def(bp::init<std::uint32_t, boost::shared_ptr<TileComponent>>((arg("id"), arg("component"))))
        .add_property("id", &Tile::getId, &Tile::setId)
        .add_property("frame", &Tile::getFrame, &Tile::setFrame)
        .add_property("component", &Tile::getComponent, &Tile::setComponent)
        .def("__eq__", &Tile::operator==)
        .def("__ne__", &Tile::operator!=)
        .def("__hash__", &tileHash);

    // With proxies off, indexing returns a copy: setting the id of a plain value taken from the
    // list leaves the list alone, while a copied view still writes to its segment. The "in" test
    // compares by id.
    bp::class_<std::vector<Tile>>("TileList").def(bp::vector_indexing_suite<std::vector<Tile>, true>());
}

}  // namespace vd
