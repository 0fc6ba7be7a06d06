/*
 * Scans a folder for script packages and keeps them in a name map and three load orders, which
 * setPriority updates together. A scan loads each unknown sub-folder, passes over those that fail
 * to load or have no priority, then collects the contents, enters the package by name and hands it
 * to setPriority for its place. Writing stores just the First order; reading rebuilds the map and
 * all three orders from it in local containers and swaps them in at the end. The last part exposes
 * the list to Python, with wrappers where scripts need another error type or a copy.
 */
#include "vd/entity/PackageList.h"

#include <algorithm>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/entity/Content.h"
#include "vd/entity/Package.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/File.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Mistake.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

// The smallest package record: path, name, version, priority flag and content count.
constexpr std::uint32_t MIN_PACKAGE_RECORD = 17;

// Compares the pointers, not the names, and keeps the remaining packages in their order.
void eraseAll(PackageList::Packages& order, const boost::shared_ptr<Package>& package)
{
    order.erase(std::remove(order.begin(), order.end(), package), order.end());
}

// An index past the end is cut to the size, so index 5 in an order of three appends.
void insertAt(PackageList::Packages& order, std::size_t index, const boost::shared_ptr<Package>& package)
{
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(index, order.size())), package);
}

}  // namespace

void PackageList::discover(const fs::path& folder)
{
    boost::system::error_code error;
    // A missing folder, or one that cannot be examined, ends the scan quietly instead of throwing.
    if (!fs::is_directory(folder, error) || error) {
        return;
    }
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path path = entry->path();
        if (!fs::is_directory(path, error) || error) {
            // The loop condition tests the same error object, so a failure left in it would end
            // the whole scan at this one entry.
            error.clear();
            continue;
        }
        // Looked up by path rather than by map key; samePath lets a known "mods\foo" match the
        // "mods/foo" found here.
        auto known = std::find_if(m_packages.begin(), m_packages.end(), [&path](const auto& named) {
            return named.second && samePath(named.second->getPath(), path);
        });
        if (known != m_packages.end()) {
            // A known package that has been disabled is neither rescanned nor loaded again.
            if (known->second->isEnabled()) {
                known->second->discover();
            }
            continue;
        }
        auto package = boost::make_shared<Package>();
        if (!package->loadInfo(path)) {
            continue;
        }
        if (!package->isEnabled()) {
            // The rule stays (no priority, not loaded), but a modder is told so.
            VD_MISTAKE(log4cplus::WARN_LOG_LEVEL,
                        "Package " + printable(package->getName()) + " has no priority: it is not loaded");
            // The package is not entered in m_packages, so the next scan takes it for unknown and
            // tries it again.
            continue;
        }
        package->discover();
        // Entered only after its contents were collected: a name collision thrown there leaves
        // this package out of the map and the orders, while those added earlier in the scan stay.
        m_packages[package->getName()] = package;
        // Widening through int32 keeps the sign bits, so -2 arrives as 4294967294, the same form
        // setPriority compares with; storing the low 16 bits there gives -2 again.
        setPriority(package, static_cast<std::uint32_t>(static_cast<std::int32_t>(package->getPriority())));
    }
}

void PackageList::setPriority(const boost::shared_ptr<Package>& package, std::uint32_t priority)
{
    if (!package) {
        return;
    }
    // Taken out of every order first, so that placing a package again moves it instead of listing
    // it twice.
    eraseAll(m_none, package);
    eraseAll(m_first, package);
    eraseAll(m_last, package);
    // The core package gets fixed places and never enters m_none; its priority number is stored
    // but does not affect where it stands.
    if (package->isCore()) {
        m_first.insert(m_first.begin(), package);
        m_last.push_back(package);
        m_coreLoaded = true;
    } else {
        // Negative priorities compare as large unsigned numbers: after every positive one.
        auto later = std::find_if(m_none.begin(), m_none.end(), [priority](const boost::shared_ptr<Package>& other) {
            // Strictly greater, so equal priorities keep the order in which they were placed: 5
            // put into 1, 5, 9 lands at index 2, behind the older 5.
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(other->getPriority())) > priority;
        });
        if (later != m_none.end()) {
            // Computed before the insert below, which may reallocate m_none and invalidate the
            // iterator.
            const std::size_t index = static_cast<std::size_t>(later - m_none.begin());
            m_none.insert(later, package);
            insertAt(m_last, index, package);
            // With core at the front of this order the others stand one place later, so index 2
            // becomes 3; in m_last core stands behind them and the index needs no shift.
            insertAt(m_first, m_coreLoaded ? index + 1 : index, package);
        } else {
            m_none.push_back(package);
            m_first.push_back(package);
            // Core must remain the last element, so the new package goes just before it.
            if (m_coreLoaded && !m_last.empty()) {
                m_last.insert(m_last.end() - 1, package);
            } else {
                m_last.push_back(package);
            }
        }
    }
    package->setPriority(static_cast<std::int16_t>(static_cast<std::uint16_t>(priority)));
}

void PackageList::disablePackage(const boost::shared_ptr<Package>& package)
{
    if (!package) {
        return;
    }
    eraseAll(m_none, package);
    package->setPriority(-1);
}

const PackageList::Packages& PackageList::getOrdered(CorePackageLoading coreLoading) const
{
    switch (coreLoading) {
    case CorePackageLoading::None:
        return m_none;
    case CorePackageLoading::Last:
        return m_last;
    default:
        return m_first;
    }
}

bool PackageList::validate() const
{
    for (const boost::shared_ptr<Package>& package : m_none) {
        if (!package->validate()) {
            return false;
        }
    }
    return true;
}

void PackageList::write(DataStream& stream) const
{
    // The count leads the records, because read needs it to check the size and to know when to
    // stop.
    stream.writeUint32(static_cast<std::uint32_t>(m_first.size()));
    for (const boost::shared_ptr<Package>& package : m_first) {
        package->write(stream);
    }
}

void PackageList::read(DataStream& stream)
{
    const std::uint32_t count = stream.readUint32();
    const std::uint32_t left = stream.good() ? stream.size() - stream.readPosition() : 0;
    // Dividing avoids the overflow that count * MIN_PACKAGE_RECORD could have. With 40 bytes left,
    // 40 / 17 allows 2 packages and a count of 3 is refused before anything is allocated for it.
    if (!stream.good() || count > left / MIN_PACKAGE_RECORD) {
        const std::string message = "Refused a package list: it counts " + std::to_string(count) + " packages in " +
                                    std::to_string(left) + " bytes";
        VD_ERROR(message);
        BOOST_THROW_EXCEPTION(FileReadError() << boost::errinfo_api_function("PackageList::read")
                                              << tag_content_info(message));
    }
    PackageMap packages;
    Packages none;
    Packages first;
    Packages last;
    for (std::uint32_t index = 0; index < count; ++index) {
        auto package = boost::make_shared<Package>();
        package->read(stream);
        first.push_back(package);
        // Records A, B, C give First = A, B, C, None = B, C and Last = B, C, A. The recorded order
        // is kept as it is, without sorting by priority.
        if (index > 0) {
            none.push_back(package);
            last.push_back(package);
        }
        packages[package->getName()] = package;
    }
    // The first record stands where the core package stands, whatever its name.
    if (!first.empty()) {
        last.push_back(first.front());
    }
    // The members change only from here on, when every record has been read; an exception from
    // Package::read above leaves the list untouched.
    m_packages.swap(packages);
    m_none.swap(none);
    m_first.swap(first);
    m_last.swap(last);
    m_coreLoaded = !m_first.empty();
}

namespace {

void scriptDiscover(PackageList& list, const bp::object& folder)
{
    list.discover(scriptPath(folder));
}

boost::shared_ptr<Package> scriptGetPackage(const PackageList& list, const std::string& name)
{
    // Asked first so that a script gets Python's own KeyError, not the C++ exception that
    // getPackage raises.
    if (!list.hasPackage(name)) {
        raiseScriptError(PyExc_KeyError, bp::str(name));
    }
    return list.getPackage(name);
}

// Returns by value: a script can keep or loop over the result while setPriority changes the real
// order. The packages in it are still the shared ones.
PackageList::Packages orderedCopy(const PackageList& list, CorePackageLoading coreLoading)
{
    return list.getOrdered(coreLoading);
}

}  // namespace

void exportPackageList()
{
    using bp::arg;
    // Before the list: its default argument is one of these values.
    // Python 3 reserves None: scripts reach that value as getattr(CorePackageLoading, "None").
    bp::enum_<CorePackageLoading>("CorePackageLoading")
        .value("None", CorePackageLoading::None)
        .value("First", CorePackageLoading::First)
        .value("Last", CorePackageLoading::Last)
        .export_values();

    // The list's copy constructor is deleted, so boost::noncopyable is required; without it
    // Boost.Python would try to generate a by-value conversion and fail to compile.
    bp::class_<PackageList, boost::shared_ptr<PackageList>, boost::noncopyable>("PackageList", bp::init<>())
        .def("discover", &scriptDiscover, (arg("self"), arg("path")))
        .def("hasPackage", &PackageList::hasPackage, (arg("self"), arg("name")))
        .def("getPackage", &scriptGetPackage, (arg("self"), arg("name")))
        .def("setPriority", &PackageList::setPriority, (arg("self"), arg("package"), arg("priority")))
        .def("disablePackage", &PackageList::disablePackage, (arg("self"), arg("package")))
        .def("getOrdered", &orderedCopy, (arg("self"), arg("coreLoading") = CorePackageLoading::First))
        .def("validate", &PackageList::validate)
        .def("write", &PackageList::write, (arg("self"), arg("stream")))
        .def("read", &PackageList::read, (arg("self"), arg("stream")))
        .def("__setattr__", &strictSetattr);

    // Packages and contents are shared pointers: entries need no proxies.
    bp::class_<PackageList::Packages>("Packages").def(bp::vector_indexing_suite<PackageList::Packages, true>());
    bp::class_<PackageList::PackageMap>("PackageMap").def(bp::map_indexing_suite<PackageList::PackageMap, true>());
    bp::class_<Package::ContentMap>("ContentMap").def(bp::map_indexing_suite<Package::ContentMap, true>());
}

}  // namespace vd
