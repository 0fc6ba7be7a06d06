/*
 * Checks how a package list finds packages, orders them and passes them on as records. Packages
 * enter a list by discover, which scans the folders of a ModsTree, by setPriority, or by read from
 * a stream another list wrote. getOrdered then gives the load order with the core package left
 * out, first or last, and names() reduces it to strings that can be compared. The tests also cover
 * disabling, validation against the disk and the refusal of bad records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "entity/ModsTree.h"
#include "support/LogCapture.h"
#include "util/KeyError.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Package.h"
#include "vd/entity/PackageList.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"

namespace {

using vd::CorePackageLoading;
using vd::DataStream;
using vd::Package;
using vd::PackageList;
using vd::test::LogCapture;
using vd::test::ModsTree;
using Names = std::vector<std::string>;

Names names(const PackageList::Packages& packages)
{
    Names out;
    for (const auto& package : packages) {
        out.push_back(package->getName());
    }
    return out;
}

// A package as a record would bring it: named, enabled with priority 1, nothing on disk.
boost::shared_ptr<Package> recorded(const std::string& name)
{
    DataStream stream;
    // The fields have to be written in the order Package::read takes them: path, name, priority,
    // enabled flag and a closing number. The path starts with "mods/" because a record whose path
    // lies outside that folder is refused.
    stream.writeString("mods/" + name);
    stream.writeString(name);
    stream.writeUint32(1);
    stream.writeBool(true);
    stream.writeUint32(0);
    auto package = boost::make_shared<Package>();
    package->read(stream);
    return package;
}

// A fixture tree of package folders (priority, or a module text when not a number) and
// the three load orders its discovery gives.
struct Tree {
    const char* name;
    std::vector<std::pair<std::string, std::string>> folders;
    Names none;
    Names first;
    Names last;
};

class DiscoveredOrders : public testing::TestWithParam<Tree> {};

TEST_P(DiscoveredOrders, FollowPriorityWithCoreFirstOrLast)
{
    const Tree& tree = GetParam();
    ModsTree mods;
    for (const auto& [folder, priority] : tree.folders) {
        // An empty text makes a folder without a module, a text with '=' becomes the module
        // itself, and anything else must be a number, as std::stoi throws otherwise. "-5" has no
        // '=' and so is read as a priority.
        if (priority.find('=') != std::string::npos || priority.empty()) {
            if (!priority.empty()) {
                mods.package(folder, priority);
            }
            boost::filesystem::create_directories(mods.path() / "mods" / folder);
        } else {
            mods.package(folder, std::stoi(priority));
        }
    }
    // A plain file beside the folders must not turn up as a package.
    mods.write("mods/loose_file.py", "");

    PackageList list;
    list.discover("mods");
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::None)), tree.none);
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::First)), tree.first);
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::Last)), tree.last);
    // The order with core first holds every package found, core included, so its size is the
    // number the list must know; dropped folders would show up here as a surplus.
    EXPECT_EQ(list.getPackages().size(), tree.first.size());
    for (const std::string& name : tree.first) {
        EXPECT_TRUE(list.hasPackage(name));
        EXPECT_EQ(list.getPackage(name)->getPath(), boost::filesystem::path("mods/" + name));
    }
}

// Core's own priority does not decide its place: with 30 it still comes first or last as asked,
// while a (5) and b (9) keep their ascending order. The name is matched in any letter case, so
// "Core" counts too. In a tree without core the three orders are the same. Each name becomes part
// of the test's name and must be unique.
INSTANTIATE_TEST_SUITE_P(
    PackageList, DiscoveredOrders,
    testing::Values(
        Tree{"CoreBetween", {{"a", "5"}, {"core", "0"}, {"b", "1"}}, {"b", "a"}, {"core", "b", "a"}, {"b", "a", "core"}},
        Tree{"CoreHighest", {{"a", "5"}, {"b", "9"}, {"core", "30"}}, {"a", "b"}, {"core", "a", "b"}, {"a", "b", "core"}},
        Tree{"CoreInCapitals", {{"Core", "9"}, {"x", "2"}, {"y", "1"}}, {"y", "x"}, {"Core", "y", "x"}, {"y", "x", "Core"}},
        // Negative priorities go after every non-negative one, ascending among themselves.
        Tree{"Negative", {{"low", "-5"}, {"zero", "0"}, {"top", "32767"}}, {"zero", "top", "low"},
             {"zero", "top", "low"}, {"zero", "top", "low"}},
        // Without a module, without a priority or with a priority of -1 a folder is no package.
        Tree{"Dropped", {{"kept", "2"}, {"no_module", ""}, {"no_priority", "title='T'\nauthor='A'\ndescription='D'\nversion=1\n"},
                         {"disabled", "-1"}},
             {"kept"}, {"kept"}, {"kept"}}),
    [](const testing::TestParamInfo<Tree>& info) { return std::string(info.param.name); });

// The rule stays, but a modder whose package has no priority is told why it is missing,
// once per discovery; a package that loads says nothing of the kind.
TEST(PackageList, APackageWithoutAPriorityIsNamedInOneWarning)
{
    ModsTree mods;
    mods.package("kept", 2);
    mods.package("brick", "title = 'T'\nauthor = 'A'\ndescription = 'D'\nversion = 1\n");
    LogCapture log;
    PackageList list;
    list.discover("mods");
    EXPECT_FALSE(list.hasPackage("brick"));
    const auto told = log.find("has no priority");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].level, log4cplus::WARN_LOG_LEVEL);
    EXPECT_EQ(told[0].message, "Package brick has no priority: it is not loaded");
}

TEST(PackageList, MissingFolderAddsNothing)
{
    ModsTree mods;
    PackageList list;
    // A missing folder is not an error: nothing is thrown and the list stays empty.
    list.discover("no_such_folder");
    EXPECT_TRUE(list.getPackages().empty());
    EXPECT_TRUE(list.getOrdered(CorePackageLoading::First).empty());
}

TEST(PackageList, EqualPrioritiesKeepTheirOrderAndCoreNeverJoinsNone)
{
    PackageList list;
    auto first = recorded("first");
    auto second = recorded("second");
    auto core = recorded("core");
    // setPriority also places a package the list has not seen before. Core is placed between the
    // other two to show that it does not come between them in the orders.
    list.setPriority(first, 3);
    list.setPriority(core, 0);
    list.setPriority(second, 3);
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::None)), (Names{"first", "second"}));
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::First)), (Names{"core", "first", "second"}));
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::Last)), (Names{"first", "second", "core"}));
    // Placed but never discovered: the map does not know it.
    EXPECT_FALSE(list.hasPackage("first"));
    EXPECT_THROW(list.getPackage("first"), vd::util::KeyError);
    // A priority beyond 16 bits is stored as its low 16 bits, read signed.
    list.setPriority(first, 4294967291u);
    // 4294967291 is 0xFFFFFFFB; its low 16 bits 0xFFFB read as signed give -5. Being negative, it
    // moves "first" behind "second", which still has 3.
    EXPECT_EQ(first->getPriority(), -5);
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::None)), (Names{"second", "first"}));
}

TEST(PackageList, DisablingLeavesNoneOnlyAndPlacingEnablesAgain)
{
    ModsTree mods;
    mods.package("a", 1);
    mods.package("b", 2);
    mods.package("core", 0);
    PackageList list;
    list.discover("mods");
    auto a = list.getPackage("a");

    list.disablePackage(a);
    EXPECT_FALSE(a->isEnabled());
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::None)), (Names{"b"}));
    // A disabled package keeps its place in the orders that include core; only the order without
    // core leaves it out.
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::First)), (Names{"core", "a", "b"}));
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::Last)), (Names{"a", "b", "core"}));
    EXPECT_TRUE(list.hasPackage("a"));

    // A disabled package is neither checked nor rescanned, but still written (flag 1).
    boost::filesystem::remove_all(mods.path() / "mods" / "a");
    // The folder of a is gone, yet validation passes because a is disabled; the same loss makes it
    // fail further down, once a is enabled again.
    EXPECT_TRUE(list.validate());
    mods.write("mods/a/tiles/new.ce", "");
    list.discover("mods");
    // The new file is on disk and discovery has run again, so its absence shows that the scan
    // passed over a.
    EXPECT_FALSE(a->has("new"));
    DataStream stream;
    list.write(stream);
    PackageList copy;
    copy.read(stream);
    EXPECT_EQ(copy.getPackage("a")->getPriority(), 1);

    // One call enables the package and moves it: with 5 it now goes behind b, which has 2, where
    // with 1 it went before.
    list.setPriority(a, 5);
    EXPECT_TRUE(a->isEnabled());
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::None)), (Names{"b", "a"}));
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::First)), (Names{"core", "b", "a"}));
    EXPECT_EQ(names(list.getOrdered(CorePackageLoading::Last)), (Names{"b", "a", "core"}));
    boost::filesystem::remove_all(mods.path() / "mods" / "a");
    LogCapture log;
    EXPECT_FALSE(list.validate());
    EXPECT_EQ(log.find("Package path does not exist: \"mods/a\"").size(), 1u);
}

TEST(PackageList, ReadingTakesTheFirstRecordForCore)
{
    for (std::size_t count : {0u, 1u, 3u}) {
        PackageList written;
        const Names all{"zeta", "alpha", "mid"};
        for (std::size_t index = 0; index < count; ++index) {
            // The rising priorities 0, 1, 2 fix the written order as zeta, alpha, mid, which is
            // not alphabetical, so a list that sorted by name would be noticed.
            written.setPriority(recorded(all[index]), static_cast<std::uint32_t>(index));
        }
        DataStream stream;
        written.write(stream);
        PackageList list;
        list.read(stream);
        const Names first(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
        // With no names there is no first element to step over, and begin() + 1 would lie past the
        // end; the range is then left empty. With three names it gives alpha and mid.
        const Names rest(first.empty() ? first.begin() : first.begin() + 1, first.end());
        Names last = rest;
        if (count > 0) {
            last.push_back(first.front());
        }
        EXPECT_EQ(names(list.getOrdered(CorePackageLoading::First)), first) << count;
        EXPECT_EQ(names(list.getOrdered(CorePackageLoading::None)), rest) << count;
        EXPECT_EQ(names(list.getOrdered(CorePackageLoading::Last)), last) << count;
        // No record here is named "core": the first one takes that role by position alone, so a
        // single record is enough and no record leaves core unloaded.
        EXPECT_EQ(list.isCoreLoaded(), count > 0) << count;
    }
}

TEST(PackageList, RefusedRecordLeavesTheListAsItWas)
{
    PackageList list;
    {
        PackageList written;
        written.setPriority(recorded("core"), 0);
        written.setPriority(recorded("stones"), 1);
        DataStream stream;
        written.write(stream);
        list.read(stream);
    }
    struct Bad {
        const char* name;
        DataStream stream;
    };
    std::vector<Bad> bad;
    {
        DataStream counted;  // a count far beyond the bytes present
        counted.writeUint32(100000000);
        bad.push_back({"count", counted});
        DataStream unsafe;  // a valid first record, then one outside "mods"
        unsafe.writeUint32(2);
        // The valid record comes first on purpose: a read that stored each record as it went would
        // already have changed the list when the second one fails.
        recorded("ok")->write(unsafe);
        unsafe.writeString("/usr/lib/python3/dist-packages/x");
        unsafe.writeString("x");
        unsafe.writeUint32(1);
        unsafe.writeBool(true);
        unsafe.writeUint32(0);
        bad.push_back({"unsafe", unsafe});
        bad.push_back({"empty", DataStream()});
    }
    for (Bad& c : bad) {
        // After each failure all that was there before must remain, so the same list can serve for
        // every case in turn.
        EXPECT_ANY_THROW(list.read(c.stream)) << c.name;
        EXPECT_EQ(names(list.getOrdered(CorePackageLoading::First)), (Names{"core", "stones"})) << c.name;
        EXPECT_EQ(names(list.getOrdered(CorePackageLoading::None)), (Names{"stones"})) << c.name;
        EXPECT_TRUE(list.hasPackage("stones")) << c.name;
    }
}

}  // namespace
