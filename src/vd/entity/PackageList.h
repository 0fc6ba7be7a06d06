#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"

namespace vd {

class DataStream;
class Package;

// Where the core package stands in a load order.
enum class CorePackageLoading {
    None = 0,   // left out
    First = 1,  // in front
    Last = 2,   // at the end
};

// The packages found under one folder: by name, and in three load orders by priority
// that differ only in where the package "core" stands. Main thread only.
class PackageList {
public:
    using PackageMap = util::Map<std::string, boost::shared_ptr<Package>>;
    using Packages = std::vector<boost::shared_ptr<Package>>;

    PackageList() = default;
    PackageList(const PackageList&) = delete;
    PackageList& operator=(const PackageList&) = delete;

    // Adds the enabled packages of the folder's sub-folders and rescans the enabled
    // ones already known. A content name collision leaves at once.
    void discover(const boost::filesystem::path& folder);
    bool hasPackage(const std::string& name) const { return m_packages.count(name) > 0; }
    // Raises vd::util::KeyError with the name when there is none.
    boost::shared_ptr<Package> getPackage(const std::string& name) const { return m_packages.get(name); }
    // Takes the package out of the orders and places it again by the priority.
    void setPriority(const boost::shared_ptr<Package>& package, std::uint32_t priority);
    // Takes the package out of the None order only and sets its priority to -1.
    void disablePackage(const boost::shared_ptr<Package>& package);
    const Packages& getOrdered(CorePackageLoading coreLoading) const;
    // Every package of the None order checks itself; false at the first that fails.
    bool validate() const;

    // The list record: the First order. Reading refuses (and leaves the list as it was)
    // a count larger than the bytes present and every package record its reader refuses.
    void write(DataStream& stream) const;
    void read(DataStream& stream);

    const PackageMap& getPackages() const { return m_packages; }
    bool isCoreLoaded() const { return m_coreLoaded; }

private:
    PackageMap m_packages;
    Packages m_none;
    Packages m_first;
    Packages m_last;
    bool m_coreLoaded = false;
};

// Registers PackageList, CorePackageLoading, Packages, PackageMap and ContentMap into
// the current scope.
void exportPackageList();

}  // namespace vd
