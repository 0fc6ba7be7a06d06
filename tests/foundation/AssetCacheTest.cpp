/*
 * Checks how asset paths are resolved, confined to the mods folder, redirected and, for fonts,
 * cached. getFullPath joins a relative path to the folder of a content file or of the running
 * script and throws when the result leads out of mods. isReceivableFile is stricter and answers
 * only yes or no. The tests work in a temporary folder that is also the working folder, so paths
 * such as "mods/pkg/a.png" refer to files in it.
 */
#include <gtest/gtest.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem.hpp>
#include <SFML/Graphics/Font.hpp>
#include <SFML/System/Err.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "support/TempFolder.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/FontCache.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;
using vd::AssetCache;
using vd::test::TempFolder;

namespace {

// One row for getFullPath: the path asked for, the content file it is relative to, and the exact
// text expected.
struct Resolve {
    const char* relative;
    const char* contentPath;
    const char* expected;
};

// A fresh temporary folder for each test, so files written by one are not found by another.
class AssetCacheTest : public ::testing::Test {
protected:
    TempFolder folder;
};

// Runs getFullPath from a script whose file name is scriptFile.
std::string resolveFromScript(const std::string& relative, const std::string& scriptFile)
{
    bp::dict ns;
    ns["__builtins__"] = bp::import("builtins");
    ns["AssetCache"] = bp::import("vardo.util").attr("AssetCache");
    std::string code = "result = AssetCache.getFullPath('" + relative + "', '')\n";
    // Compiled with an explicit file name because that name is what the running frame reports, and
    // getFullPath takes the script's folder from there. Code run from a plain string would carry
    // no usable path.
    bp::object compiled = bp::import("builtins").attr("compile")(code, scriptFile, "exec");
    bp::import("builtins").attr("exec")(compiled, ns);
    return bp::extract<std::string>(ns["result"]);
}

}  // namespace

// The first folder is matched without regard to case, but its spelling is kept. Dots are kept too:
// "../a.png" from mods/pkg gives "mods/pkg/../a.png", which is still under mods, so the text isn't
// shortened.
TEST_F(AssetCacheTest, ResolvesAgainstTheContentFile)
{
    const Resolve cases[] = {
        {"mods/pkg/a.png", "mods/other/x.ce", "mods/pkg/a.png"},
        {"MODS/pkg/a.png", "mods/other/x.ce", "MODS/pkg/a.png"},
        // Only a slash after the four letters marks a path that is already full.
        {"mods\\pkg\\a.png", "mods/pkg/x.ce", "mods/pkg/mods\\pkg\\a.png"},
        {"", "mods/pkg/x.ce", ""},
        {"images/a.png", "mods/pkg/content/item.ce", "mods/pkg/content/images/a.png"},
        {"../a.png", "mods/pkg/x.ce", "mods/pkg/../a.png"},
        {"../other/a.png", "mods/pkg/x.ce", "mods/pkg/../other/a.png"},
        // A bare file name adds no folder: the relative path itself.
        {"./mods/a.png", "item.ce", "./mods/a.png"},
    };
    for (const Resolve& c : cases) {
        EXPECT_EQ(AssetCache::getFullPath(c.relative, c.contentPath).string(), c.expected)
            << c.relative << " from " << c.contentPath;
    }
    fs::path absolute = folder.path() / "mods/pkg/x.ce";
    // An absolute content path gives an absolute result, accepted here because it runs through a
    // mods folder.
    EXPECT_EQ(AssetCache::getFullPath("a.png", absolute), folder.path() / "mods/pkg/a.png");
}

// What counts is where the joined path ends. "../../a.png" from mods/pkg/x.ce climbs out of pkg
// and then out of mods, whereas a single "../" would stay inside. A plain "a.png" beside "item.ce"
// never enters mods at all.
TEST_F(AssetCacheTest, RefusesPathsLeavingTheModsFolder)
{
    const Resolve cases[] = {
        {"mods/../secret.txt", "mods/pkg/x.ce", ""},
        {"MODS/pkg/../../../etc/passwd", "", ""},
        {"../../a.png", "mods/pkg/x.ce", ""},
        {"a.png", "item.ce", ""},
        {"/etc/passwd", "item.ce", ""},
        {"a.png", "/etc/x.ce", ""},
        {"a.png", "other/x.ce", ""},
    };
    for (const Resolve& c : cases) {
        // Caught by hand instead of with EXPECT_THROW so that the message can be checked and a
        // failure names the row.
        try {
            AssetCache::getFullPath(c.relative, c.contentPath);
            ADD_FAILURE() << c.relative << " from " << c.contentPath << " was accepted";
        } catch (const vd::UnsafePath& error) {
            EXPECT_NE(std::string(error.what()).find("Path leads outside the mods folder: \""), std::string::npos)
                << error.what();
        }
    }
}

// A path received from a peer must start with exactly "mods", hold no ".." and name an existing
// regular file. Even "mods/pkg/../pkg/sound.ogg", which leads back to a served file, is refused,
// so no answer depends on how links and dots combine.
TEST_F(AssetCacheTest, APeerNamesOnlyPlainFilesUnderMods)
{
    folder.write("mods/pkg/sound.ogg", "ogg");
    folder.write("elsewhere/inner/x", "");
    folder.write("elsewhere/secret.ogg", "secret");
    // A package folder may be a link: its ".." is the link target's parent, out of "mods".
    fs::create_directory_symlink(folder.path() / "elsewhere" / "inner", "mods/link");
    // A folder with a sound file's extension: it exists, but it is not a regular file.
    fs::create_directory("mods/pkg/dir.ogg");
    // A folder that differs from "mods" only in case: only the exact first name is served.
    folder.write("MODS/pkg/sound.ogg", "ogg");
    struct Case {
        const char* path;
        bool receivable;
    };
    const Case cases[] = {
        {"mods/pkg/sound.ogg", true},    {"mods/pkg/../pkg/sound.ogg", false}, {"mods/link/../secret.ogg", false},
        {"mods/pkg/missing.ogg", false}, {"mods/pkg/dir.ogg", false},          {"elsewhere/secret.ogg", false},
        {"", false},                     {"./mods/pkg/sound.ogg", false},      {"MODS/pkg/sound.ogg", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AssetCache::isReceivableFile(c.path), c.receivable) << c.path;
    }
    // The same served file by its absolute path is refused as well.
    EXPECT_FALSE(AssetCache::isReceivableFile(folder.path() / "mods/pkg/sound.ogg"));
}

// Script file names are absolute, so the working folder is cut off the front to leave a path that
// starts with mods.
TEST_F(AssetCacheTest, ResolvesAgainstTheRunningScript)
{
    std::string cwd = fs::current_path().string();
    EXPECT_EQ(resolveFromScript("a.png", cwd + "/mods/pkg/s.py"), "mods/pkg/a.png");
    // The working folder matches without regard to case, as on the original platform.
    EXPECT_EQ(resolveFromScript("a.png", boost::algorithm::to_upper_copy(cwd) + "/mods/pkg/s.py"), "mods/pkg/a.png");
    // A script under a sibling folder that merely starts like the working folder is not
    // cut down into an absolute path; it lies outside and is refused.
    EXPECT_THROW(resolveFromScript("a.png", cwd + "x/mods/pkg/s.py"), bp::error_already_set);
    // Inside Python the refusal appears as a ValueError, which then reaches C++ as
    // error_already_set.
    EXPECT_NE(vd::getPythonError().find("ValueError"), std::string::npos);
}

// Called straight from C++ there is no Python frame to ask for a file name. The Python error
// raised by that lookup is passed on, so callers must expect error_already_set here besides
// UnsafePath.
TEST_F(AssetCacheTest, WithoutARunningScriptTheFrameErrorPropagates)
{
    EXPECT_THROW(AssetCache::getFullPath("a.png", ""), bp::error_already_set);
    EXPECT_FALSE(vd::getPythonError().empty());
}

// A lookup follows one entry and stops: a leads to b although b itself leads to c, so chains are
// not followed and a cycle can't loop. A path without an entry comes back unchanged, and a second
// entry for a path replaces the first.
TEST_F(AssetCacheTest, RedirectionsAreOneHopAndReplaceable)
{
    AssetCache cache;
    EXPECT_EQ(cache.redirect("mods/a.png"), fs::path("mods/a.png"));
    cache.redirection("mods/a.png", "mods/b.png");
    cache.redirection("mods/b.png", "mods/c.png");
    EXPECT_EQ(cache.redirect("mods/a.png"), fs::path("mods/b.png"));
    cache.redirection("mods/a.png", "mods/d.png");
    EXPECT_EQ(cache.redirect("mods/a.png"), fs::path("mods/d.png"));
    // Keys are compared as written.
    EXPECT_EQ(cache.redirect("MODS/a.png"), fs::path("MODS/a.png"));

    // The target is checked before it is stored, so a refused redirection leaves the earlier one,
    // to d.png, in force.
    EXPECT_THROW(cache.redirection("mods/a.png", "mods/../../x.png"), vd::UnsafePath);
    EXPECT_EQ(cache.redirect("mods/a.png"), fs::path("mods/d.png"));

    cache.clean();
    EXPECT_EQ(cache.redirect("mods/a.png"), fs::path("mods/a.png"));
}

// Adds a real font file to the asset tests, which are skipped on machines that don't have it.
class FontCacheTest : public AssetCacheTest {
protected:
    void SetUp() override
    {
        if (!fs::exists(source)) {
            GTEST_SKIP() << "no font file at " << source;
        }
        // The font cache is one shared instance that outlives a test. Fonts kept under the same
        // mods paths would otherwise be handed to the next one.
        vd::FontCache::instance()->clean();
        fs::create_directories("mods/fonts");
        // SFML reports failed loads on its own stream; keep the test output clean.
        previous = sf::err().rdbuf(nullptr);
    }
    void TearDown() override
    {
        sf::err().rdbuf(previous);
        vd::FontCache::instance()->clean();
    }
    const fs::path source = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::streambuf* previous = nullptr;
};

// get returns a reference even when loading fails, so callers always receive a font; an empty
// family name shows that nothing was loaded. That empty font is cached like any other, which
// spares repeated attempts for a missing file.
TEST_F(FontCacheTest, LoadsOncePerPathUntilCleaned)
{
    EXPECT_EQ(vd::FontCache::instance(), vd::FontCache::instance());
    sf::Font& missing = vd::FontCache::get("mods/fonts/f.ttf");
    EXPECT_TRUE(missing.getInfo().family.empty());

    // The failed load is kept: a file that appears later is not read until clean.
    fs::copy_file(source, "mods/fonts/f.ttf");
    sf::Font& again = vd::FontCache::get("mods/fonts/f.ttf");
    // The same address proves a cache hit, where equal contents would not.
    EXPECT_EQ(&again, &missing);
    EXPECT_TRUE(again.getInfo().family.empty());

    vd::FontCache::instance()->clean();
    EXPECT_EQ(vd::FontCache::get("mods/fonts/f.ttf").getInfo().family, "DejaVu Sans");
}

// Fonts are stored under the path after redirection. Paths a, b and the real one therefore give
// one object, and the file is loaded once.
TEST_F(FontCacheTest, RedirectedPathsShareTheReplacementsFont)
{
    fs::copy_file(source, "mods/fonts/real.ttf");
    auto cache = vd::FontCache::instance();
    cache->redirection("mods/fonts/a.ttf", "mods/fonts/real.ttf");
    cache->redirection("mods/fonts/b.ttf", "mods/fonts/real.ttf");
    sf::Font& a = vd::FontCache::get("mods/fonts/a.ttf");
    EXPECT_EQ(&a, &vd::FontCache::get("mods/fonts/b.ttf"));
    EXPECT_EQ(&a, &vd::FontCache::get("mods/fonts/real.ttf"));
    EXPECT_EQ(a.getInfo().family, "DejaVu Sans");
}

// A valid font is placed at the outside path, so an empty family can only mean refusal and not a
// missing file.
TEST_F(FontCacheTest, RefusesFontsOutsideTheModsFolder)
{
    fs::copy_file(source, "outside.ttf");
    vd::test::LogCapture log;
    sf::Font& font = vd::FontCache::get("mods/../outside.ttf");
    EXPECT_TRUE(font.getInfo().family.empty());
    EXPECT_EQ(&font, &vd::FontCache::get("mods/../outside.ttf"));
    // A single message after two requests: the refused path is remembered with its empty font, so
    // asking again doesn't log again.
    ASSERT_EQ(log.find("Font path leads outside the mods folder: mods/../outside.ttf").size(), 1u);
}
