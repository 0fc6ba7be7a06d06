/*
 * Sums hits per key: __call__ makes or feeds a record and erases it once its total reaches life,
 * while update ages the records and erases those whose time has run out.
 */
#include "vd/entity/DamageSystem.h"

#include <vector>

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

void DamageSystem::update(std::uint32_t frameTime)
{
    // Keys are gathered first, since erasing inside the walk could invalidate its iterator.
    std::vector<std::string> expired;
    for (auto& [key, tracker] : m_trackers) {
        tracker.elapsed += frameTime;
        if (tracker.elapsed >= tracker.lifetime) {
            expired.push_back(key);
        }
    }
    for (const std::string& key : expired) {
        m_trackers.erase(key);
    }
}

void DamageSystem::clear() {}

bool DamageSystem::__call__(const std::string& key, std::int32_t amount, std::uint32_t life, std::uint32_t time)
{
    auto found = m_trackers.find(key);
    if (found == m_trackers.end()) {
        // The first hit fixes the lifetime. With life 100, hits of 60 and 40 return false, then
        // true.
        found = m_trackers.emplace(key, DamageTracker{0, 0, time}).first;
    }
    // A negative amount heals; the sum wraps like the unsigned total it is.
    found->second.amount += static_cast<std::uint32_t>(amount);
    if (found->second.amount < life) {
        return false;
    }
    m_trackers.erase(found);
    return true;
}

void exportDamageSystem()
{
    bp::class_<DamageSystem, boost::shared_ptr<DamageSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "Damage", bp::no_init)
        .def("__call__", &DamageSystem::__call__,
             (bp::arg("id"), bp::arg("amount"), bp::arg("life"), bp::arg("time")));
}

}  // namespace vd
