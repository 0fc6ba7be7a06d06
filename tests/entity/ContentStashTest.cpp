/*
 * Checks how ContentStash finds content files in a mods folder, gives them ids, resolves their
 * names and carries them through streams. The tests build a small tree of two packages on disk,
 * let a stash discover it and compare ids, paths and log records. The id counter is static and so
 * shared by all stashes, which is why tests read it from the class after working on one of them.
 * Later tests feed altered, short or refused streams and failing scripts, and check what remains
 * in the stash afterwards.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "entity/ModsTree.h"
#include "support/LogCapture.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/Package.h"
#include "vd/entity/PackageList.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"

namespace {

using vd::Content;
using vd::ContentNameScope;
using vd::ContentStash;
using vd::DataStream;
using vd::test::LogCapture;
using vd::test::ModsTree;

// core (priority 0): dirt, rock; stones (priority 1): dirt, granite.
class StashTree : public ModsTree {
public:
    // Both packages hold a "dirt", so an unqualified lookup has to choose between them; the other
    // two names are each found in one package only. The four files account for the counts and ids
    // expected below.
    StashTree()
    {
        package("core", 0);
        package("stones", 1);
        content("core/tiles/dirt.ce", "dirt");
        content("core/tiles/rock.ce", "rock");
        content("stones/tiles/dirt.ce", "stone dirt");
        content("stones/tiles/granite.ce", "granite");
    }
};

std::string pathOf(const boost::shared_ptr<Content>& content)
{
    return content ? content->getPath().string() : std::string("(none)");
}

TEST(ContentStash, FilesEveryContentByIdFromFive)
{
    StashTree tree;
    ContentStash stash;
    LogCapture log;
    stash.discover("mods");
    std::set<std::uint32_t> ids;
    for (const auto& [id, content] : stash.getContents()) {
        ids.insert(id);
        EXPECT_EQ(stash.get(id), content);
    }
    // Compared as a set, because the test fixes the range of ids and not which file gets which.
    // Four contents from 5 on use 5 to 8 and leave the counter at 9.
    EXPECT_EQ(ids, (std::set<std::uint32_t>{5, 6, 7, 8}));
    EXPECT_EQ(ContentStash::getNextContentId(), 9u);
    // Packages are filed core first, each logged whether or not it holds contents.
    std::vector<std::string> loading;
    for (const auto& record : log.find("Loading mod package: ")) {
        loading.push_back(record.message);
    }
    EXPECT_EQ(loading, (std::vector<std::string>{"Loading mod package: core", "Loading mod package: stones"}));
    EXPECT_TRUE(stash.validate());

    // Resetting takes the shared counter back to 5 as well as emptying the stash, so a later
    // discovery numbers from the start again.
    stash.reset();
    EXPECT_TRUE(stash.getContents().empty());
    EXPECT_TRUE(stash.getPackages()->getPackages().empty());
    EXPECT_EQ(ContentStash::getNextContentId(), 5u);
}

struct NameCase {
    const char* name;
    const char* expected;  // the content's path, or nullptr for none
    // True if the lookup must leave one "Could not find content" record with the name as it was
    // asked for.
    bool logged;
};

class ContentName : public testing::TestWithParam<NameCase> {};

// The log is captured only after discovery, so the records counted come from the lookup alone.
TEST_P(ContentName, Resolves)
{
    const NameCase& c = GetParam();
    StashTree tree;
    ContentStash stash;
    stash.discover("mods");
    LogCapture log;
    boost::shared_ptr<Content> found = stash.get(std::string(c.name));
    EXPECT_EQ(pathOf(found), c.expected ? std::string(c.expected) : std::string("(none)"));
    EXPECT_EQ(log.find(std::string("Could not find content: ") + c.name).size(), c.logged ? 1u : 0u);
}

// An unqualified name is searched across packages, with stones winning over core; a name with one
// colon is looked up in that package only. An empty package part, a doubled colon or a second
// colon finds nothing and is logged like an unknown name.
INSTANTIATE_TEST_SUITE_P(
    ContentStash, ContentName,
    testing::Values(NameCase{"", nullptr, false},
                    // Another package hides core's content of the same name.
                    NameCase{"dirt", "mods/stones/tiles/dirt.ce", false},
                    NameCase{"rock", "mods/core/tiles/rock.ce", false},
                    NameCase{"core:dirt", "mods/core/tiles/dirt.ce", false},
                    NameCase{"stones:granite", "mods/stones/tiles/granite.ce", false},
                    // A qualified name never falls back, even when another package has it.
                    NameCase{"stones:rock", nullptr, true},
                    NameCase{"nothing:dirt", nullptr, true},
                    NameCase{":dirt", nullptr, true},
                    NameCase{"core::dirt", nullptr, true},
                    NameCase{"core:dirt:x", nullptr, true},
                    NameCase{"sand", nullptr, true}));

TEST(ContentStash, ReferencesByIdAndByName)
{
    StashTree tree;
    ContentStash stash;
    stash.discover("mods");
    boost::shared_ptr<Content> coreDirt = stash.get("core:dirt");
    boost::shared_ptr<Content> granite = stash.get("granite");

    // Nothing in the stream tells which form a reference has: ids and names are written bare. The
    // reader must therefore open a ContentNameScope at the same places as the writer, as the
    // second half of this test does.
    DataStream stream;
    stash.writeContent(coreDirt, stream);
    stash.writeContent({}, stream);
    {
        ContentNameScope byName;
        EXPECT_TRUE(ContentNameScope::isActive());
        stash.writeContent(granite, stream);
        stash.writeContent({}, stream);
        // By name a hidden content comes back as the one that hides it.
        stash.writeContent(coreDirt, stream);
    }
    // The scope switches the form for its own lifetime; leaving the block puts references back to
    // ids.
    EXPECT_FALSE(ContentNameScope::isActive());
    DataStream expected;
    expected.writeUint32(coreDirt->getId());
    expected.writeUint32(0);
    expected.writeString("granite");
    expected.writeString("");
    expected.writeString("dirt");
    EXPECT_EQ(std::string(stream.data(), stream.size()), std::string(expected.data(), expected.size()));

    LogCapture log;
    EXPECT_EQ(stash.loadContent(stream), coreDirt);
    EXPECT_FALSE(stash.loadContent(stream));
    {
        ContentNameScope byName;
        EXPECT_EQ(stash.loadContent(stream), granite);
        EXPECT_FALSE(stash.loadContent(stream));
        // core's dirt was written as plain "dirt", without its package, so reading it resolves to
        // the one in stones.
        EXPECT_EQ(stash.loadContent(stream), stash.get("stones:dirt"));
    }
    EXPECT_TRUE(log.records().empty());

    // Reading a 0 reference above gave no content and no record, whereas asking for id 0 directly
    // is logged as unknown.
    EXPECT_FALSE(stash.get(0u));
    EXPECT_EQ(log.find("Could not find content with unknown id: 0").size(), 1u);
}

TEST(ContentStash, WrittenAndReadBackOnAnotherStash)
{
    StashTree tree;
    ContentStash saved;
    saved.discover("mods");
    DataStream written;
    saved.write(written);
    // Keyed by path, since the path is what must keep its id on the other stash even when new
    // files turn up.
    std::map<std::string, std::uint32_t> ids;
    for (const auto& [id, content] : saved.getContents()) {
        ids[content->getPath().string()] = id;
    }

    // The world was saved with the counter at 40; since then a package and a file came.
    DataStream stream;
    // The counter is the first four bytes of the written form. It is replaced by 40 and the
    // remaining bytes follow unchanged.
    stream.writeUint32(40);
    stream.append(written.data() + 4, written.size() - 4);
    tree.package("later", 2);
    tree.content("later/things/new.ce", "new");
    tree.content("core/tiles/clay.ce", "clay");

    ContentStash loaded;
    loaded.read(stream);
    for (const auto& [path, id] : ids) {
        ASSERT_TRUE(loaded.get(id)) << path;
        EXPECT_EQ(loaded.get(id)->getPath().string(), path);
    }
    // The two new files take 40 and 41 in either order, while the four saved ones keep their ids:
    // six contents in all.
    const std::set<std::uint32_t> added{loaded.get("later:new")->getId(), loaded.get("core:clay")->getId()};
    EXPECT_EQ(added, (std::set<std::uint32_t>{40, 41}));
    EXPECT_EQ(loaded.getContents().size(), 6u);

    // The pack form carries no counter and adds nothing from "mods".
    DataStream packed;
    loaded.pack(packed);
    ContentStash unpacked;
    unpacked.unpack(packed);
    // The packed ids reach 41, yet the counter stands at its start value, since unpacking reads
    // none.
    EXPECT_EQ(ContentStash::getNextContentId(), 5u);
    EXPECT_EQ(unpacked.getContents().size(), 6u);
    EXPECT_EQ(unpacked.get(loaded.get("core:clay")->getId())->getPath(), loaded.get("core:clay")->getPath());
    // The first record stands in for core: it is core here too.
    EXPECT_EQ(unpacked.getPackages()->getOrdered(vd::CorePackageLoading::First).front()->getName(), "core");
}

TEST(ContentStash, ReadCounterNeverHandsOutZeroNorAStoredId)
{
    StashTree tree;
    ContentStash saved;
    saved.discover("mods");
    DataStream written;
    saved.write(written);
    // 0 is the id that stands for no content, and 6 is already held by a saved one. Both counters
    // must end at 9, the first number after the stored ids 5 to 8.
    for (std::uint32_t counter : {0u, 6u}) {
        DataStream stream;
        stream.writeUint32(counter);
        stream.append(written.data() + 4, written.size() - 4);
        ContentStash loaded;
        loaded.read(stream);
        EXPECT_EQ(ContentStash::getNextContentId(), 9u) << counter;
    }
}

TEST(ContentStash, RefusedStreamLeavesTheStashAsItWas)
{
    StashTree tree;
    ContentStash stash;
    // This stash is filled first, so that a refused stream has something to damage: four contents
    // and a counter at 9.
    stash.discover("mods");
    const std::size_t contents = stash.getContents().size();
    const std::uint32_t counter = ContentStash::getNextContentId();

    DataStream hostile;  // a host naming a script outside "mods" as content
    hostile.writeUint32(1);
    hostile.writeString("mods/core");
    hostile.writeString("core");
    hostile.writeUint32(1);
    hostile.writeBool(true);
    hostile.writeUint32(1);
    hostile.writeUint32(5);
    hostile.writeString("/home/player/.bashrc.ce");
    EXPECT_THROW(stash.unpack(hostile), vd::UnsafePath);

    // Holds a counter and then ends. The 12 must not stick in the shared counter when the rest
    // cannot be read.
    DataStream shortFile;
    shortFile.writeUint32(12);
    EXPECT_THROW(stash.read(shortFile), vd::FileReadError);

    EXPECT_EQ(stash.getContents().size(), contents);
    EXPECT_EQ(ContentStash::getNextContentId(), counter);
    EXPECT_TRUE(stash.get("stones:granite"));
}

TEST(ContentStash, CollisionPassesThroughAndLeavesNoContents)
{
    StashTree tree;
    // A second granite in another folder of the same package. Folders do not separate names;
    // packages do, which is why the two dirts are no collision.
    tree.content("stones/more/granite.ce", "granite");
    ContentStash stash;
    EXPECT_THROW(stash.discover("mods"), vd::ContentNameCollision);
    // The contents filed before the collision was met must not remain either.
    EXPECT_TRUE(stash.getContents().empty());
}

// Each bad file fails in its own way: one does not parse, one never calls associate, one passes an
// unusable value, and one registers an object without a name. None of them may stop the others
// from being populated.
TEST(ContentStash, ContentEntitiesOfFailingFilesAreSkipped)
{
    StashTree tree;
    tree.write("mods/core/bad/syntax.ce", "this is not python(\n");
    tree.write("mods/core/bad/silent.ce", "x = 1\n");
    tree.content("core/bad/numbers.ce", "numbers", "5");
    tree.write("mods/core/bad/nameless.ce",
               "import vardo\nclass C:\n    components = []\n    _onCreate = None\n    _onDestroy = None\n"
               "vardo.game.entity.associate(C())\n");
    // The game's own stash: the entity manager resolves names through it.
    ContentStash& stash = *vd::GameManager::get()->getContentStash();
    stash.discover("mods");
    auto entities = vd::GameManager::get()->getEntityManager();
    // Entities left by earlier tests would otherwise still be in this shared manager.
    entities->reset();

    LogCapture log;
    stash.populateContentEntities(entities);
    const std::vector<std::string> bad{"syntax", "silent", "numbers", "nameless"};
    for (const std::string& name : bad) {
        // The content itself stays filed under its name; only its entity is missing.
        boost::shared_ptr<Content> content = stash.get("core:" + name);
        ASSERT_TRUE(content) << name;
        EXPECT_FALSE(content->getEntity()) << name;
        const std::string path = "\"mods/core/bad/" + name + ".ce\"";
        EXPECT_FALSE(log.find("Skipped the content entity of " + path).empty()) << name;
        // Several records may name the path; one of them at level 40000 is enough.
        bool errorWithPath = false;
        for (const auto& record : log.find(path)) {
            errorWithPath = errorWithPath || record.level == 40000;
        }
        EXPECT_TRUE(errorWithPath) << name;
    }
    for (const char* name : {"core:dirt", "core:rock", "stones:dirt", "stones:granite"}) {
        boost::shared_ptr<Content> content = stash.get(name);
        // Content entities carry id 0, and the manager returns the same object that the content
        // holds.
        ASSERT_TRUE(content->getEntity()) << name;
        EXPECT_EQ(content->getEntity()->getId(), 0u);
        EXPECT_EQ(entities->getContentEntity(content), content->getEntity());
    }
    EXPECT_EQ(entities->getContentEntity("stones:dirt")->getName(), "stone dirt");
    EXPECT_EQ(entities->getContentEntity("granite"), stash.get("granite")->getEntity());
    // Resetting the manager also takes the entities away from the contents. The stash is reset
    // after that, so this test's tree does not linger in the game's own stash.
    entities->reset();
    EXPECT_FALSE(stash.get("granite")->getEntity());
    stash.reset();
}

}  // namespace
