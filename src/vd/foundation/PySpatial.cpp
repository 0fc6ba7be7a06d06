/*
 * Files script objects under the numbered square sections around their area and finds them again
 * by section or by area. sectionOf turns a point into a section number, getSections walks an area
 * with it, and add stores the object under each number found as well as in m_all. The filing is a
 * snapshot: an object that moves stays under its old sections until it is removed and added again.
 * getNearby answers from the filing alone, while get also asks each object for its current area.
 */
#include "vd/foundation/PySpatial.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <boost/python.hpp>

#include "vd/foundation/RealmSize.h"

namespace bp = boost::python;

namespace vd {

namespace {

constexpr float INDEX_LIMIT = 2147483648.0f;  // 2^31, the first float past int32

bool finite(const Rect& area)
{
    return std::isfinite(area.left) && std::isfinite(area.top) && std::isfinite(area.width) &&
           std::isfinite(area.height);
}

// trunc(ceil(extent) + 1) as a count; throws when it does not fit an int.
std::int64_t sectionCount(float from, float length, float side)
{
    // The extra section covers an area that straddles a border: from 60, length 10 and side 64
    // give an extent of about 0.16, which rounds up to 1 and counts 2, for the sections starting
    // at 0 and 64.
    float end = (from + length) / side;
    float start = from / side;
    float extent = end - start;
    if (!std::isfinite(extent)) {
        throw std::invalid_argument("SpatialHash: area too large");
    }
    float count = std::trunc(std::ceil(extent) + 1.f);
    if (count >= INDEX_LIMIT) {
        throw std::invalid_argument("SpatialHash: area too large");
    }
    // A strongly negative length gives a count far below zero; the clamp keeps the cast in range,
    // and getSections treats 0 or less as empty.
    return static_cast<std::int64_t>(std::max(count, -1.f));
}

}  // namespace

PySpatial::PySpatial(std::int32_t size, const RealmSize& realmSize)
    : m_size(size)
    , m_realmSize(realmSize)
{
    if (size <= 0) {
        throw std::invalid_argument("SpatialHash: the section size must be positive");
    }
}

PySpatial::~PySpatial() = default;

// Numbers run down a column first. With size 100, width 1000 and segmentHeight 10, the point (-50,
// 250) wraps to x 950, column 9, row 2, and so section 92. y does not wrap, so a number may be
// negative.
std::optional<std::int32_t> PySpatial::sectionOf(float x, float y) const
{
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return std::nullopt;
    }
    // fmod is exact, so this equals stepping by whole widths, in one step however far
    // out x lies. A realm without width does not wrap.
    if (m_realmSize.width > 0) {
        float width = static_cast<float>(m_realmSize.width);
        x = std::fmod(x, width);
        if (x < 0.f) {
            x += width;
        }
        // Adding the width to a tiny negative remainder can round to the width itself, which would
        // name a column past the last one; it belongs at 0.
        if (x >= width) {
            x -= width;
        }
    }
    float side = static_cast<float>(m_size);
    float column = std::floor(x / side);
    float row = std::floor(y / side);
    float index = row + column * static_cast<float>(m_realmSize.segmentHeight);
    // Written as a negated range test so that NaN fails it too, before a cast that is undefined
    // outside int32.
    if (!(index >= -INDEX_LIMIT && index < INDEX_LIMIT)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(index);
}

std::int32_t PySpatial::getSection(const Vector& point) const
{
    std::optional<std::int32_t> index = sectionOf(point.x, point.y);
    if (!index) {
        throw std::invalid_argument("SpatialHash: point not finite or out of range");
    }
    return *index;
}

// Each column wraps on its own through getSection, and its rows are consecutive numbers. With size
// 100, width 1000 and segmentHeight 10, an area at (950, 120) of 100 by 50 gives 91, 92, 1, 2. An
// area wider than the realm repeats sections, which the sets in add and getNearby absorb.
SegmentList PySpatial::getSections(const Rect& rect) const
{
    if (!finite(rect)) {
        throw std::invalid_argument("SpatialHash: area not finite");
    }
    float side = static_cast<float>(m_size);
    std::int64_t columns = sectionCount(rect.left, rect.width, side);
    std::int64_t rows = sectionCount(rect.top, rect.height, side);
    SegmentList out;
    if (columns <= 0 || rows <= 0) {
        return out;
    }
    out.reserve(static_cast<std::size_t>(columns * rows));
    for (std::int64_t i = 0; i < columns; ++i) {
        float x = rect.left + static_cast<float>(i * m_size);
        std::int64_t base = getSection(Vector(x, rect.top));
        if (base + rows - 1 > std::numeric_limits<std::int32_t>::max()) {
            throw std::invalid_argument("SpatialHash: area out of range");
        }
        for (std::int64_t j = 0; j < rows; ++j) {
            out.push_back(static_cast<std::int32_t>(base + j));
        }
    }
    return out;
}

Rect PySpatial::areaOf(const bp::object& obj)
{
    return bp::extract<Rect>(obj.attr("getArea")());
}

void PySpatial::add(const bp::object& obj)
{
    Rect area = areaOf(obj);
    if (area.width == 0.f || area.height == 0.f) {
        return;
    }
    // Every section is known before anything is filed, so a failure files nothing.
    SegmentList sections = getSections(area);
    for (std::int32_t index : sections) {
        m_sections[index].insert(obj);
    }
    m_all.insert(obj);
}

// Searches every section, since the object's area may have changed after it was filed.
void PySpatial::remove(const bp::object& obj)
{
    for (auto& section : m_sections) {
        section.second.erase(obj);
    }
    m_all.erase(obj);
}

bool PySpatial::has(const bp::object& obj) const
{
    return m_all.count(obj) != 0;
}

void PySpatial::clear()
{
    // Released only once the hash is empty: a last reference may run script code.
    ObjectSet all;
    std::map<std::int32_t, ObjectSet> sections;
    all.swap(m_all);
    sections.swap(m_sections);
}

// m_all is left alone: has and getAll still know the objects of a cleared section.
void PySpatial::clearSections(const SegmentList& sections)
{
    for (std::int32_t index : sections) {
        m_sections.erase(index);
    }
}

// An object filed in several sections is answered only for the one holding its centre: with size
// 100, left 80 and width 60 file it in columns 0 and 1, and the centre at 110 picks column 1. A
// centre that has no section is passed over instead of throwing.
PySpatial::ObjectSet PySpatial::get(const SegmentList& sections) const
{
    ObjectSet result;
    for (std::int32_t index : sections) {
        auto found = m_sections.find(index);
        if (found == m_sections.end()) {
            continue;
        }
        // A copy: getArea is script code and may change the hash while we walk.
        ObjectSet section = found->second;
        for (const bp::object& obj : section) {
            Rect area = areaOf(obj);
            std::optional<std::int32_t> centre =
                sectionOf(area.left + area.width * 0.5f, area.top + area.height * 0.5f);
            if (centre && *centre == index) {
                result.insert(obj);
            }
        }
    }
    return result;
}

PySpatial::ObjectSet PySpatial::getAll() const
{
    return m_all;
}

// Answers whole sections, so objects near the area but not overlapping it can be included.
PySpatial::ObjectSet PySpatial::getNearby(const Rect& area) const
{
    ObjectSet result;
    for (std::int32_t index : getSections(area)) {
        auto found = m_sections.find(index);
        if (found != m_sections.end()) {
            result.insert(found->second.begin(), found->second.end());
        }
    }
    return result;
}

namespace {

bp::list toList(const PySpatial::ObjectSet& objects)
{
    bp::list out;
    for (const bp::object& obj : objects) {
        out.append(obj);
    }
    return out;
}

// A SegmentList, or any iterable of ints.
SegmentList sectionsFrom(const bp::object& sections)
{
    bp::extract<const SegmentList&> list(sections);
    if (list.check()) {
        return list();
    }
    return SegmentList(bp::stl_input_iterator<std::int32_t>(sections), bp::stl_input_iterator<std::int32_t>());
}

void scriptClearSections(PySpatial& hash, const bp::object& sections)
{
    hash.clearSections(sectionsFrom(sections));
}

bp::list scriptGet(const PySpatial& hash, const bp::object& sections)
{
    return toList(hash.get(sectionsFrom(sections)));
}

bp::list scriptGetAll(const PySpatial& hash)
{
    return toList(hash.getAll());
}

bp::list scriptGetNearby(const PySpatial& hash, const Rect& area)
{
    return toList(hash.getNearby(area));
}

}  // namespace

// The ward indexes count from 1 with self first, so 3 is realmSize.
void exportPySpatial()
{
    // The hash reads the size record by reference: the record lives as long as the hash.
    bp::class_<PySpatial, boost::noncopyable>(
        "SpatialHash",
        bp::init<std::int32_t, const RealmSize&>((bp::arg("size"), bp::arg("realmSize")))[bp::with_custodian_and_ward<1, 3>()])
        .def("add", &PySpatial::add, (bp::arg("self"), bp::arg("obj")))
        .def("remove", &PySpatial::remove, (bp::arg("self"), bp::arg("obj")))
        .def("has", &PySpatial::has, (bp::arg("self"), bp::arg("obj")))
        .def("clear", &PySpatial::clear)
        .def("clearSections", &scriptClearSections, (bp::arg("self"), bp::arg("sections")))
        .def("get", &scriptGet, (bp::arg("self"), bp::arg("sections")))
        .def("getAll", &scriptGetAll)
        .def("getNearby", &scriptGetNearby, (bp::arg("self"), bp::arg("area")))
        .def("getSection", &PySpatial::getSection, (bp::arg("self"), bp::arg("point")))
        .def("getSections", &PySpatial::getSections, (bp::arg("self"), bp::arg("rect")));
}

}  // namespace vd
