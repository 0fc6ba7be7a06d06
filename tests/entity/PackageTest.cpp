/*
 * Drives Package through its two sources of data: the Python module and folder of a mod, and the
 * binary record that write puts out and read takes in. Mod files are made through a ModsTree, and
 * LogCapture collects the messages that the refusals are checked against. In the folder tests
 * loadInfo runs first and discover then scans the folder that loadInfo set, while the record tests
 * fill a package by read alone. Content ids come from a counter shared by packages or from the
 * record, and much of the checking is that an id, once given, stays with its name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "entity/ModsTree.h"
#include "support/LogCapture.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Package.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"

namespace {

using vd::ContentStash;
using vd::DataStream;
using vd::Package;
using vd::test::LogCapture;
using vd::test::ModsTree;

// One row of the loadInfo table: attributes is the Python text of the module, and priority is the
// value expected after the call, whether or not it loads.
struct InfoCase {
    const char* name;
    const char* folder;
    const char* attributes;
    bool loads;
    std::int16_t priority;
};

// The table covers both outcomes, so the body branches on loads: a success must fill every field,
// a failure must leave path and name empty.
class PackageInfo : public testing::TestWithParam<InfoCase> {};

TEST_P(PackageInfo, LoadsFromTheModuleOfTheFolder)
{
    const InfoCase& c = GetParam();
    ModsTree tree;
    // A dotted folder imports the module named by the part before its last dot.
    const std::string folder = c.folder;
    // For "my.pack" this gives "my". Without a dot rfind returns npos and substr keeps the whole
    // name, so "stones" stays "stones".
    const std::string module = folder.substr(0, folder.rfind('.'));
    // A row with no attribute text writes no module at all, which lets the import itself fail.
    if (*c.attributes) {
        tree.package(module, c.attributes);
    }
    // The folder is made for failing rows too, so a refusal comes from the module or its
    // attributes and not from an absent folder.
    boost::filesystem::create_directories(tree.path() / "mods" / folder);

    LogCapture log;
    Package package;
    EXPECT_EQ(package.loadInfo("mods/" + folder), c.loads);
    // Checked on failure as well: MissingTitle gives a well-formed priority of 1, yet -1 is
    // expected, so a failed load must not leave a half-taken value behind.
    EXPECT_EQ(package.getPriority(), c.priority);
    if (c.loads) {
        EXPECT_EQ(package.getName(), folder);
        EXPECT_EQ(package.getPath(), boost::filesystem::path("mods/" + folder));
        EXPECT_EQ(package.getTitle(), "Stones");
        EXPECT_EQ(package.getAuthor(), "Ada");
        EXPECT_EQ(package.getDescription(), "Many stones");
        EXPECT_EQ(package.getVersion(), 7u);
        // A priority of -1 is what a module without that attribute gets, and it means not enabled.
        EXPECT_EQ(package.isEnabled(), c.priority != -1);
        EXPECT_TRUE(log.find("Failed to load package information").empty());
    } else {
        EXPECT_TRUE(package.getPath().empty());
        EXPECT_TRUE(package.getName().empty());
        // ASSERT rather than EXPECT, because the next statement indexes the first record and needs
        // it to exist.
        ASSERT_EQ(log.find("Failed to load package information of ").size(), 1u);
        EXPECT_EQ(log.find("Failed to load package information of ")[0].level, 30000);
    }
}

// Every attribute but priority, so rows using it expect the default of -1.
const char* const ALL = "title = 'Stones'\nauthor = 'Ada'\ndescription = 'Many stones'\nversion = 7\n";

// Each failing row breaks one thing only. PriorityBeyond16Bits uses 40000, above the 32767 that a
// std::int16_t can hold, and must be refused rather than wrapped to a negative number.
INSTANTIATE_TEST_SUITE_P(
    Package, PackageInfo,
    testing::Values(InfoCase{"WithPriority", "stones", "title = 'Stones'\nauthor = 'Ada'\n"
                                                       "description = 'Many stones'\nversion = 7\npriority = 4\n",
                             true, 4},
                    InfoCase{"WithoutPriority", "stones", ALL, true, -1},
                    InfoCase{"DottedFolder", "my.pack", ALL, true, -1},
                    InfoCase{"MissingTitle", "stones", "author = 'A'\ndescription = 'D'\nversion = 7\npriority = 1\n",
                             false, -1},
                    InfoCase{"TextVersion", "stones", "title = 'T'\nauthor = 'A'\ndescription = 'D'\n"
                                                      "version = 'one'\npriority = 1\n",
                             false, -1},
                    InfoCase{"PriorityBeyond16Bits", "stones", "title = 'T'\nauthor = 'A'\ndescription = 'D'\n"
                                                               "version = 1\npriority = 40000\n",
                             false, -1},
                    InfoCase{"NoModule", "nothing_here", "", false, -1}),
    [](const testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

// textwrap is a module of Python's standard library, so importing that name can succeed without
// the mod having any module of its own. The message must say that the module is not under mods,
// which tells this refusal from one about a missing title.
TEST(Package, FolderNamedLikeALibraryModuleIsRefusedBeforeItsAttributesAreRead)
{
    ModsTree tree;
    boost::filesystem::create_directories(tree.path() / "mods" / "textwrap");
    LogCapture log;
    Package package;
    EXPECT_FALSE(package.loadInfo("mods/textwrap"));
    ASSERT_EQ(log.find("Failed to load package information of ").size(), 1u);
    EXPECT_THAT(log.records()[0].message, testing::HasSubstr("not a package under mods"));
}

// Files count by extension in any letter case and by being in a subfolder. Of the five files
// written first, notes.txt has the wrong extension and top.ce lies too high, which leaves three
// contents.
TEST(Package, DiscoversContentFilesInSubFoldersAtAnyDepthOnce)
{
    ModsTree tree;
    tree.package("stones", 1);
    tree.write("mods/stones/tiles/granite.ce", "");
    tree.write("mods/stones/tiles/deep/deeper/Basalt.CE", "");
    tree.write("mods/stones/items/pebble.Ce", "");
    tree.write("mods/stones/items/notes.txt", "");
    tree.write("mods/stones/top.ce", "");  // directly in the package folder: ignored
    ContentStash stash;  // the shared id counter starts again at 5

    Package package;
    ASSERT_TRUE(package.loadInfo("mods/stones"));
    package.discover();
    std::vector<std::string> names;
    std::vector<std::uint32_t> ids;
    for (const auto& [name, content] : package.getContents()) {
        names.push_back(name);
        ids.push_back(content->getId());
        EXPECT_EQ(content->getPackage(), "stones");
    }
    // Contents are keyed by file name without extension and come in key order, where the capital B
    // sorts before the small letters.
    EXPECT_EQ(names, (std::vector<std::string>{"Basalt", "granite", "pebble"}));
    // Ids are handed out in the order the folders are scanned, which the file system decides. Only
    // the set 5, 6, 7 is certain, so a sorted copy is compared and ids keeps its pairing with
    // names.
    std::vector<std::uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::uint32_t>{5, 6, 7}));
    EXPECT_EQ(package.get("Basalt")->getPath(), boost::filesystem::path("mods/stones/tiles/deep/deeper/Basalt.CE"));

    // A second scan keeps every content and id, and adds only what is new.
    tree.write("mods/stones/items/flint.ce", "");
    package.discover();
    EXPECT_EQ(package.getContents().size(), 4u);
    EXPECT_EQ(package.get("flint")->getId(), 8u);
    // ids[1] belongs to granite because names and ids were filled in the same loop and granite is
    // the second name.
    EXPECT_EQ(package.get("granite")->getId(), ids[1]);
    EXPECT_TRUE(package.validate());
}

// The folder is not part of a content's key, so a/granite.ce and b/granite.ce claim the same name.
// discover logs the clash and throws, and the content found first stays. The test doesn't say
// which of the two that is, as it depends on scan order.
TEST(Package, SameContentNameInTwoFoldersCollides)
{
    ModsTree tree;
    tree.package("stones", 1);
    tree.write("mods/stones/a/granite.ce", "");
    tree.write("mods/stones/b/granite.ce", "");
    Package package;
    ASSERT_TRUE(package.loadInfo("mods/stones"));
    LogCapture log;
    try {
        package.discover();
        FAIL() << "no collision raised";
    } catch (const vd::ContentNameCollision& collision) {
        // The name travels as Boost error info attached to the exception. get_error_info gives
        // null when the tag was never attached, hence the check before it is dereferenced.
        const std::string* name = boost::get_error_info<vd::tag_content_info>(collision);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(*name, "granite");
    }
    ASSERT_EQ(log.find("Content name collision (granite) inside package: \"mods/stones\"").size(), 1u);
    EXPECT_EQ(package.getContents().size(), 1u);
}

// Builds a package record by hand in the order read expects: path, name, version 9, enabled flag,
// count, then an id and a path for each content. count is passed apart from contents so that a
// record can announce more entries than it carries.
DataStream recordOf(const std::string& path, const std::string& name, std::uint32_t count,
                    const std::vector<std::pair<std::uint32_t, std::string>>& contents)
{
    DataStream stream;
    stream.writeString(path);
    stream.writeString(name);
    stream.writeUint32(9);
    stream.writeBool(true);
    stream.writeUint32(count);
    for (const auto& [id, contentPath] : contents) {
        stream.writeUint32(id);
        stream.writeString(contentPath);
    }
    return stream;
}

// An entry whose file is absent isn't dropped: has finds the name while get gives null. That keeps
// id 40 reserved for "gone" until discover meets a file of that name.
TEST(Package, RecordRoundTripKeepsIdsAndMarksMissingFiles)
{
    ModsTree tree;
    tree.write("mods/stones/tiles/granite.ce", "");
    DataStream stream = recordOf("mods/stones", "stones", 2, {{40, "mods/stones/tiles/gone.ce"},
                                                              {12, "mods/stones/tiles/granite.ce"}});
    Package package;
    package.read(stream);
    EXPECT_EQ(package.getPath(), boost::filesystem::path("mods/stones"));
    EXPECT_EQ(package.getVersion(), 9u);
    // The record holds a flag and no number, so true reads back as priority 1.
    EXPECT_EQ(package.getPriority(), 1);
    EXPECT_EQ(package.get("granite")->getId(), 12u);
    EXPECT_TRUE(package.has("gone"));
    EXPECT_FALSE(package.get("gone"));

    LogCapture log;
    EXPECT_FALSE(package.validate());
    EXPECT_EQ(log.find("Content file not exist: \"mods/stones/tiles/gone.ce\"").size(), 1u);

    // The missing entry is written back as it came: nothing of the record is lost.
    DataStream again;
    package.write(again);
    // Whole buffers are compared, so write must also keep the order of the entries: gone before
    // granite, which is name order and not id order.
    EXPECT_EQ(std::string(again.data(), again.size()), std::string(stream.data(), stream.size()));

    // The file turns up in another folder: it keeps its id.
    tree.write("mods/stones/moved/gone.ce", "");
    package.discover();
    ASSERT_TRUE(package.get("gone"));
    EXPECT_EQ(package.get("gone")->getId(), 40u);
    EXPECT_TRUE(package.validate());
}

// Writing keeps only whether the priority is nonzero: 7 and -1 both come back as 1, and 0 stays 0.
TEST(Package, PriorityFlagAndEmptyContents)
{
    ModsTree tree;
    for (std::int16_t priority : {std::int16_t(-1), std::int16_t(0), std::int16_t(7)}) {
        tree.package("p", priority);
        Package original;
        ASSERT_TRUE(original.loadInfo("mods/p"));
        // Python caches imported modules in sys.modules. Without this the next round would import
        // the same "p" again and see the priority of the round before.
        boost::python::exec("import sys\nsys.modules.pop('p', None)\n");
        DataStream stream;
        original.write(stream);
        Package copy;
        copy.read(stream);
        EXPECT_EQ(copy.getPriority(), priority == 0 ? 0 : 1) << priority;
        EXPECT_TRUE(copy.getContents().empty());
        // With no contents the record ends right after the count, and read must have consumed all
        // of it.
        EXPECT_EQ(stream.readPosition(), stream.size());
    }
}

// Records that a world file or a host could send to make the engine list or run files of
// their choosing, or to make it allocate for data that is not there.
struct BadRecord {
    const char* name;
    std::string path;
    // The number of contents the record announces, which may differ from the size of contents.
    std::uint32_t count;
    std::vector<std::pair<std::uint32_t, std::string>> contents;
    bool unsafe;  // UnsafePath, else FileReadError
};

class RefusedRecord : public testing::TestWithParam<BadRecord> {};

// read must be all or nothing. A good record is loaded first, then the refused one is read into
// the same package, and every value from the first must survive.
TEST_P(RefusedRecord, LeavesThePackageAsItWas)
{
    const BadRecord& c = GetParam();
    ModsTree tree;
    tree.write("mods/stones/tiles/granite.ce", "");
    DataStream good = recordOf("mods/stones", "stones", 1, {{12, "mods/stones/tiles/granite.ce"}});
    Package package;
    package.read(good);

    // The name differs from "stones", so a read that assigned fields before checking the whole
    // record would show up in getName.
    DataStream bad = recordOf(c.path, "evil", c.count, c.contents);
    LogCapture log;
    if (c.unsafe) {
        EXPECT_THROW(package.read(bad), vd::UnsafePath);
    } else {
        EXPECT_THROW(package.read(bad), vd::FileReadError);
    }
    EXPECT_FALSE(log.find("Refused").empty());
    EXPECT_EQ(package.getName(), "stones");
    EXPECT_EQ(package.getPath(), boost::filesystem::path("mods/stones"));
    ASSERT_EQ(package.getContents().size(), 1u);
    EXPECT_EQ(package.get("granite")->getId(), 12u);
}

// Paths are judged by where they lead: "mods/stones/../../evil.ce" starts under mods but climbs
// two levels and ends beside it. CutShort announces 2 entries and carries 1, so the first parses
// well and must still not be kept.
INSTANTIATE_TEST_SUITE_P(
    Package, RefusedRecord,
    testing::Values(
        BadRecord{"AbsoluteFolder", "/etc", 0, {}, true},
        BadRecord{"FolderClimbingOut", "mods/../..", 0, {}, true},
        BadRecord{"FolderBesideMods", "modules/encodings", 0, {}, true},
        BadRecord{"ScriptNotContent", "mods/stones", 1, {{5, "mods/stones/evil.py"}}, true},
        BadRecord{"ContentOutsideMods", "mods/stones", 1, {{5, "/tmp/evil.ce"}}, true},
        BadRecord{"ContentClimbingOut", "mods/stones", 1, {{5, "mods/stones/../../evil.ce"}}, true},
        BadRecord{"CountBeyondBytes", "mods/stones", 1000000, {{5, "mods/stones/a.ce"}}, false},
        BadRecord{"CutShort", "mods/stones", 2, {{5, "mods/stones/a.ce"}}, false}),
    [](const testing::TestParamInfo<BadRecord>& info) { return std::string(info.param.name); });

}  // namespace
