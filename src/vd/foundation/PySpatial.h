#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include <boost/python/object.hpp>

#include "vd/foundation/Rectangle.h"
#include "vd/foundation/SegmentList.h"
#include "vd/foundation/Vec2.h"

namespace vd {

struct RealmSize;

// Orders script objects by identity: an object's own comparisons are never asked.
struct ObjectCompare {
    bool operator()(const boost::python::object& a, const boost::python::object& b) const
    {
        return std::less<PyObject*>()(a.ptr(), b.ptr());
    }
};

// A spatial hash of script objects that answer getArea() with their area in pixels.
// The realm is cut into square sections; x wraps around the realm's width.
class PySpatial {
public:
    typedef std::set<boost::python::object, ObjectCompare> ObjectSet;

    // size must be positive; realmSize is read at every call and must outlive the hash.
    PySpatial(std::int32_t size, const RealmSize& realmSize);
    virtual ~PySpatial();
    PySpatial(const PySpatial&) = delete;
    PySpatial& operator=(const PySpatial&) = delete;

    virtual void add(const boost::python::object& obj);
    virtual void remove(const boost::python::object& obj);
    virtual bool has(const boost::python::object& obj) const;

    void clear();
    void clearSections(const SegmentList& sections);
    // The objects of the listed sections whose current centre lies in that section.
    ObjectSet get(const SegmentList& sections) const;
    ObjectSet getAll() const;
    ObjectSet getNearby(const Rect& area) const;
    // Coordinates that are not finite, or whose index does not fit, throw invalid_argument.
    std::int32_t getSection(const Vector& point) const;
    SegmentList getSections(const Rect& rect) const;

    // obj.getArea() as a Rect; raises the script's error when it has none.
    static Rect areaOf(const boost::python::object& obj);

private:
    std::optional<std::int32_t> sectionOf(float x, float y) const;

    std::int32_t m_size;
    const RealmSize& m_realmSize;
    ObjectSet m_all;
    std::map<std::int32_t, ObjectSet> m_sections;
};

// Registers SpatialHash into the current scope.
void exportPySpatial();

}  // namespace vd
