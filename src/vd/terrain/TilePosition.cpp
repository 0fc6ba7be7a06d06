/*
 * Converts between a tile's grid coordinates and its address of segment, column and row, and walks
 * such addresses over a realm that is a ring horizontally and bounded vertically. Construction
 * from coordinates, moves and neighbours go through set, which wraps the column and refuses a row
 * outside the realm; the world getters do the inverse arithmetic with the stored realm size. The
 * iterator skips that round trip: it edits the address directly and records its segment changes,
 * so that each axis can be reset alone. Free functions compare x coordinates around the ring, and
 * the last part exposes positions and iterator to Python.
 */
#include "vd/terrain/TilePosition.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/ValueScript.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Held in 64 bits so that products of a large segment number and the side do not overflow.
constexpr std::int64_t SIDE = Sizes::SEGMENT_TILE;

}  // namespace

// ---- TilePosition ----

TilePosition::TilePosition(std::uint32_t segment, std::uint8_t x, std::uint8_t y, const RealmSize& size)
    : segment(segment)
    , x(x)
    , y(y)
    , isValid(true)
    , realmSize(size)
{
}

// The realm size must be in place before set runs, because set reads it. Both outcomes of set
// write the other four fields.
TilePosition::TilePosition(int x, int y, const RealmSize& size)
    : realmSize(size)
{
    set(x, y);
}

TilePosition::TilePosition(const TileVector& position, const RealmSize& size)
    : realmSize(size)
{
    set(position.x, position.y);
}

// With a side of 16 and a realm 64 tiles wide and 4 segments high, (-1, 20) wraps to column 63 and
// gives x 15, y 4 and segment 3 * 4 + 1 = 13.
void TilePosition::set(std::int64_t tileX, std::int64_t tileY)
{
    const std::int64_t width = realmSize.tileWidth;
    // Tested before the remainder, since a zero width would divide by zero. A refused position
    // keeps its realm size, so a later set with a good row makes it valid again.
    if (tileY < 0 || tileY >= realmSize.tileHeight || width <= 0 || realmSize.segmentHeight <= 0) {
        invalidate();
        return;
    }
    // One remainder in place of repeated additions: far columns cost nothing more. Most
    // columns lie in the realm already and need no division.
    if (tileX < 0 || tileX >= width) {
        tileX %= width;
        // The remainder keeps the sign of the dividend: -1 % 64 is -1, and adding one width gives
        // 63.
        if (tileX < 0) {
            tileX += width;
        }
    }
    x = static_cast<std::uint8_t>(tileX % SIDE);
    y = static_cast<std::uint8_t>(tileY % SIDE);
    segment = static_cast<std::uint32_t>((tileX / SIDE) * realmSize.segmentHeight + tileY / SIDE);
    isValid = true;
}

void TilePosition::invalidate()
{
    segment = INVALID_SEGMENT;
    x = 0;
    y = 0;
    isValid = false;
}

// Guards the division and remainder in worldX and worldY against a zero height. The unsigned
// result keeps both operations unsigned, as the segment is.
std::uint32_t TilePosition::segmentHeight() const
{
    if (realmSize.segmentHeight <= 0) {
        VD_REFUSE(BasicException(), "A tile position without a realm size has no world coordinates");
    }
    return static_cast<std::uint32_t>(realmSize.segmentHeight);
}

// Segments are numbered down each segment column, so the quotient is the segment column. With a
// height of 4 and a side of 16, segment 13 and x 15 give 15 + 3 * 16 = 63.
std::int64_t TilePosition::worldX() const
{
    return x + static_cast<std::int64_t>(segment / segmentHeight()) * SIDE;
}

// The remainder is the segment's place within its column: 13 % 4 is 1, so y 4 gives 4 + 16 = 20.
std::int64_t TilePosition::worldY() const
{
    return y + static_cast<std::int64_t>(segment % segmentHeight()) * SIDE;
}

TileVector TilePosition::getWorld() const
{
    return TileVector(static_cast<int>(worldX()), static_cast<int>(worldY()));
}

Vector TilePosition::getWorldPosition() const
{
    return Vector(static_cast<float>(worldX() * Sizes::TILE), static_cast<float>(worldY() * Sizes::TILE));
}

Vector TilePosition::getWorldCenter() const
{
    const std::int64_t half = Sizes::TILE / 2;
    return Vector(static_cast<float>(worldX() * Sizes::TILE + half), static_cast<float>(worldY() * Sizes::TILE + half));
}

// Both world coordinates are computed before set changes a field. Moving past the top or bottom
// invalidates this very position.
void TilePosition::move(int dx, int dy)
{
    set(worldX() + dx, worldY() + dy);
}

// Starts from an invalid position of the same realm and leaves this one untouched. Callers check
// isValid on the result, as a row beyond the realm yields the invalid position.
TilePosition TilePosition::getNeighbor(int dx, int dy) const
{
    TilePosition neighbor(realmSize);
    neighbor.set(worldX() + dx, worldY() + dy);
    return neighbor;
}

TilePosition& TilePosition::operator+=(const TileVector& offset)
{
    move(offset.x, offset.y);
    return *this;
}

// Returns 0 exactly when operator== holds, because both read the same three fields. Keep them in
// step, or sorting and equality would disagree.
int TilePosition::compare(const TilePosition& other) const
{
    if (segment != other.segment) {
        return segment < other.segment ? -1 : 1;
    }
    if (x != other.x) {
        return x < other.x ? -1 : 1;
    }
    if (y != other.y) {
        return y < other.y ? -1 : 1;
    }
    return 0;
}

// The row takes the high four bits: x 5 and y 9 become 9 * 16 + 5 = 149.
void TilePosition::pack(DataStream& stream) const
{
    stream.writeUint32(segment);
    // Masked: a script may have stored any byte in x or y.
    stream.writeUint8(static_cast<std::uint8_t>(((y & 15) << 4) | (x & 15)));
}

// Reads in the order pack writes. A packed byte of 149 splits into 149 & 15 = 5 for x and 149 >> 4
// = 9 for y.
void TilePosition::unpack(DataStream& stream)
{
    segment = stream.readUint32();
    const std::uint8_t packed = stream.readUint8();
    x = packed & 15;
    y = packed >> 4;
}

// ---- TilePositionIter ----

TilePositionIter::TilePositionIter(const TilePosition& position)
    : start(position)
    , current(position)
{
    // The vertical steps take remainders by the segment height and the horizontal ones wrap by the
    // segment count, so both have to be positive.
    if (position.realmSize.segmentHeight <= 0 || position.realmSize.segmentCount <= 0) {
        VD_REFUSE(BasicException(), "A tile iterator needs a tile position with a realm size");
    }
}

// A segment number divisible by the height is the top of its column. With a height of 4, segment 5
// at y 0 steps to segment 4 at y 15, while segment 4 at y 0 stays and leaves the delta alone.
void TilePositionIter::stepUp()
{
    const auto height = static_cast<std::uint32_t>(start.realmSize.segmentHeight);
    if (current.y > 0) {
        --current.y;
    } else if (current.segment % height != 0) {
        --current.segment;
        current.y = 15;
        --m_rowDelta;
    }
}

// The bottom segment is the one whose successor is divisible by the height: with a height of 4,
// segment 2 at y 15 goes on to segment 3 at y 0, and segment 3 at y 15 stays.
void TilePositionIter::stepDown()
{
    const auto height = static_cast<std::uint32_t>(start.realmSize.segmentHeight);
    if (current.y < 15) {
        ++current.y;
    } else if ((current.segment + 1) % height != 0) {
        ++current.segment;
        current.y = 0;
        ++m_rowDelta;
    }
}

void TilePositionIter::stepRight()
{
    const auto height = static_cast<std::uint32_t>(start.realmSize.segmentHeight);
    const auto count = static_cast<std::uint32_t>(start.realmSize.segmentCount);
    ++current.x;
    // The next segment column lies one height further on. With 16 segments and a height of 4,
    // segment 13 becomes 17, wraps to 1, and leaves a delta of 4 - 16 = -12.
    if (current.x >= 16) {
        current.x = 0;
        current.segment += height;
        m_columnDelta += static_cast<std::int32_t>(height);
        if (current.segment >= count) {
            current.segment -= count;
            m_columnDelta -= static_cast<std::int32_t>(count);
        }
    }
}

void TilePositionIter::stepLeft()
{
    const auto height = static_cast<std::uint32_t>(start.realmSize.segmentHeight);
    const auto count = static_cast<std::uint32_t>(start.realmSize.segmentCount);
    if (current.x > 0) {
        --current.x;
        return;
    }
    current.x = 15;
    // Segments below the height form the first column, where subtracting would underflow. Adding
    // count - height reaches the same row of the last column: with 16 segments and a height of 4,
    // segment 1 becomes 13.
    if (current.segment < height) {
        current.segment += count - height;
        m_columnDelta += static_cast<std::int32_t>(count - height);
    } else {
        current.segment -= height;
        m_columnDelta -= static_cast<std::int32_t>(height);
    }
}

// The delta covers segment changes only, so x comes from start. Unsigned arithmetic wraps, so a
// negative delta works too: segment 1 with a delta of -12 returns to 13.
void TilePositionIter::resetX()
{
    current.segment -= static_cast<std::uint32_t>(m_columnDelta);
    current.x = start.x;
    m_columnDelta = 0;
}

// Takes back only the vertical segment changes, so the two resets can run in either order.
void TilePositionIter::resetY()
{
    current.segment -= static_cast<std::uint32_t>(m_rowDelta);
    current.y = start.y;
    m_rowDelta = 0;
}

// ---- wrapped comparisons ----

bool wrappedGreater(float a, float b, int width)
{
    // Points more than half the width apart are closer across the seam, so the plain order is
    // reversed. With a width of 1000, 10 counts as greater than 990. At exactly half, the plain
    // order holds.
    const int half = width / 2;
    return std::fabs(b - a) > static_cast<float>(half) ? a < b : a > b;
}

// Mirrors wrappedGreater with the same threshold; equal values give false in both.
bool wrappedLess(float a, float b, int width)
{
    const int half = width / 2;
    return std::fabs(b - a) > static_cast<float>(half) ? a > b : a < b;
}

float wrappedDifference(float a, float b, int width)
{
    const int half = width / 2;
    // With a width of 1000, 10 minus 990 gives 10 + 1000 - 990 = 20, and the reverse gives -20.
    // Comparing a with half tells which side of the seam it is on, which needs both coordinates
    // within one width.
    if (std::fabs(a - b) > static_cast<float>(half)) {
        return a < static_cast<float>(half) ? a + static_cast<float>(width) - b : a - b - static_cast<float>(width);
    }
    return a - b;
}

// The factor is 180 / pi, and toRadians uses its inverse; both are rounded to float, so a round
// trip may differ slightly.
float toDegrees(float radians)
{
    return radians * 57.29578f;
}

float toRadians(float degrees)
{
    return degrees * 0.017453292f;
}

// ---- script face ----

namespace {

// The Python instance takes ownership of the new object through make_constructor. The three
// factories differ in argument count, which keeps their overloads apart.
TilePosition* makeFromSegment(std::uint32_t segment, std::uint8_t x, std::uint8_t y, const RealmSize& size)
{
    return new TilePosition(segment, x, y, size);
}

TilePosition* makeFromCoordinates(int x, int y, const RealmSize& size)
{
    return new TilePosition(x, y, size);
}

TilePosition* makeFromVector(const TileVector& position, const RealmSize& size)
{
    return new TilePosition(position, size);
}

bool positionEqual(const TilePosition& a, const TilePosition& b)
{
    return a == b;
}

bool positionNotEqual(const TilePosition& a, const TilePosition& b)
{
    return a != b;
}

bool positionLess(const TilePosition& a, const TilePosition& b)
{
    return a < b;
}

int positionCompare(const TilePosition& a, const TilePosition& b)
{
    return a.compare(b);
}

// Agrees with equality: segment, column and row.
long positionHash(const TilePosition& position)
{
    // A position used as a dictionary key must keep these fields unchanged, or the lookup may miss
    // it.
    return detail::hashFields(position.segment, position.x, position.y);
}

// Returns the script object itself, as an in-place operator must.
bp::object positionAddInPlace(bp::back_reference<TilePosition&> self, const TileVector& offset)
{
    // The back reference carries both the C++ object and its Python owner. Returning the position
    // by value would bind the script's name to a copy.
    self.get() += offset;
    return self.source();
}

void setIterStart(TilePositionIter& iter, const TilePosition& position)
{
    // Later resets take x and y from the new start; the recorded deltas stay as they are.
    iter.start = position;
}

void setIterCurrent(TilePositionIter& iter, const TilePosition& position)
{
    iter.current = position;
}

}  // namespace

void exportTilePosition()
{
    using bp::arg;
    bp::class_<TilePosition>("TilePosition", bp::init<>())
        .def(bp::init<const TilePosition&>(arg("tilePosition")))
        .def("__init__", bp::make_constructor(&makeFromCoordinates, bp::default_call_policies(),
                                              (arg("x"), arg("y"), arg("realmSize"))))
        .def("__init__", bp::make_constructor(&makeFromVector, bp::default_call_policies(),
                                              (arg("position"), arg("realmSize"))))
        .def("__init__", bp::make_constructor(&makeFromSegment, bp::default_call_policies(),
                                              (arg("segment"), arg("x"), arg("y"), arg("realmSize"))))
        .def_readwrite("segment", &TilePosition::segment)
        .def_readwrite("x", &TilePosition::x)
        .def_readwrite("y", &TilePosition::y)
        .def_readwrite("isValid", &TilePosition::isValid)
        .def_readwrite("realmSize", &TilePosition::realmSize)
        .def("getWorld", &TilePosition::getWorld, "The grid position of the tile.")
        .def("getWorldPosition", &TilePosition::getWorldPosition, "The pixel position of the tile.")
        .def("getWorldCenter", &TilePosition::getWorldCenter, "The center pixel position of the tile.")
        .def("move", &TilePosition::move, (arg("x"), arg("y")), "Moves the tile by adding to its coordinates.")
        .def("getNeighbor", &TilePosition::getNeighbor, (arg("x"), arg("y")),
             "Adds to the tile's coordinates and returns the tile at the other end.")
        .def("__eq__", &positionEqual)
        .def("__ne__", &positionNotEqual)
        .def("__lt__", &positionLess)
        .def("__cmp__", &positionCompare)
        .def("__hash__", &positionHash)
        .def("__iadd__", &positionAddInPlace);

    // The getters return internal references: setting a field on iter.current changes the
    // iterator's own tile, and the returned object keeps the iterator alive.
    bp::class_<TilePositionIter>("TilePositionIter", bp::init<const TilePosition&>(arg("tilePosition")))
        .def("stepUp", &TilePositionIter::stepUp, "Moves one tile up; stays at the realm's top row.")
        .def("stepRight", &TilePositionIter::stepRight, "Moves one tile right, wrapping around the realm.")
        .def("stepDown", &TilePositionIter::stepDown, "Moves one tile down; stays at the realm's bottom row.")
        .def("stepLeft", &TilePositionIter::stepLeft, "Moves one tile left, wrapping around the realm.")
        .def("resetX", &TilePositionIter::resetX, "Returns to the start's column.")
        .def("resetY", &TilePositionIter::resetY, "Returns to the start's row.")
        .add_property("start", bp::make_getter(&TilePositionIter::start, bp::return_internal_reference<>()),
                      &setIterStart)
        .add_property("current", bp::make_getter(&TilePositionIter::current, bp::return_internal_reference<>()),
                      &setIterCurrent);

    // The true argument turns element proxies off, so indexing yields copies; a script has to
    // assign a changed position back to the list.
    bp::class_<std::vector<TilePosition>>("TilePositionList")
        .def(bp::vector_indexing_suite<std::vector<TilePosition>, true>());
}

}  // namespace vd
