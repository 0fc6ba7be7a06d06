// The table is process-wide and never emptied: each test uses its own locale names
// and keys.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/Locale.h"

namespace fs = boost::filesystem;
using vd::Locale;
using vd::test::LogCapture;
using vd::test::TempFolder;

namespace {

// The order counts: texts from mods/extra override those from mods/core.
const std::vector<fs::path> CORE_EXTRA = {"mods/core", "mods/extra"};

class LocaleTest : public ::testing::Test {
protected:
    TempFolder folder;
};

}  // namespace

// Covers precedence within a file and between packages, and what None does in either place.
TEST_F(LocaleTest, LaterCallsAndLaterPackagesWin)
{
    folder.write("mods/core/locale/ov.locale",
                 "locale('ov.title', 'A')\n"
                 "locale('ov.title', 'B')\n"
                 "locale('ov.kept', 'core')\n"
                 "for i in range(3):\n"
                 "    locale('ov.n%d' % i, str(i))\n");
    folder.write("mods/extra/locale/ov.locale",
                 "locale('ov.other', 'extra')\n"
                 "locale('ov.kept', None)\n"
                 "locale('ov.none', None)\n");
    Locale::setLocale("ov", CORE_EXTRA);
    EXPECT_EQ(Locale::get("ov.title"), "B");
    EXPECT_EQ(Locale::get("ov.n2"), "2");
    // None neither creates a key nor removes an earlier package's text.
    EXPECT_EQ(Locale::get("ov.kept"), "core");
    EXPECT_FALSE(Locale::has("ov.none"));
    // A key without text comes back as itself, so has is the way to tell the two apart.
    EXPECT_EQ(Locale::get("ov.none"), "ov.none");

    // Written before the core file, so the result can only follow the order of the package list,
    // not that in which the files were made.
    folder.write("mods/extra/locale/ov2.locale", "locale('ov2.title', 'extra')\n");
    folder.write("mods/core/locale/ov2.locale", "locale('ov2.title', 'core')\n");
    Locale::setLocale("ov2", CORE_EXTRA);
    EXPECT_EQ(Locale::get("ov2.title"), "extra");
    EXPECT_EQ(Locale::getLocale(), "ov2");
}

TEST_F(LocaleTest, FailingFilesAreLoggedAndTheRestGoesOn)
{
    // Ten good calls come before the error, and none of them may reach the table: texts are copied
    // only once the script has run to its end.
    folder.write("mods/core/locale/er.locale",
                 "for i in range(10):\n"
                 "    locale('er.early%d' % i, 'x')\n"
                 "raise RuntimeError('broken file')\n");
    // This script runs through, and the number used as a key fails only during copying. er.a is
    // already in by then; er.b, after it, is lost.
    folder.write("mods/extra/locale/er.locale",
                 "locale('er.a', 'A')\n"
                 "locale(5, 'five')\n"
                 "locale('er.b', 'B')\n");
    // The closing bracket is missing, so the script does not even start.
    folder.write("mods/third/locale/er.locale", "locale('er.c', 'C'\n");
    folder.write("mods/fourth/locale/er.locale", "locale('er.d', 'D')\n");
    LogCapture log;
    Locale::setLocale("er", {"mods/core", "mods/extra", "mods/third", "mods/fourth"});

    // A file that fails while running gives nothing; one that fails while its texts are
    // copied keeps those before the failure.
    EXPECT_FALSE(Locale::has("er.early0"));
    EXPECT_EQ(Locale::get("er.a"), "A");
    EXPECT_FALSE(Locale::has("er.b"));
    EXPECT_EQ(Locale::get("er.d"), "D");

    auto records = log.find("Error executing locale content: ");
    // One record for each of the first three packages, in package order; the fourth loads without
    // trouble.
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records) {
        EXPECT_EQ(record.level, log4cplus::WARN_LOG_LEVEL);
        EXPECT_NE(record.file.find("Locale"), std::string::npos);
    }
    EXPECT_NE(records[0].message.find("broken file"), std::string::npos);
    EXPECT_NE(records[2].message.find("SyntaxError"), std::string::npos);
}

TEST_F(LocaleTest, SameLocaleIsNotReloadedButSwitchingBackIs)
{
    folder.write("mods/core/locale/sw1.locale", "locale('sw.title', 'one')\nlocale('sw.only1', 'first')\n");
    folder.write("mods/core/locale/sw2.locale", "locale('sw.title', 'two')\n");
    Locale::setLocale("sw1", CORE_EXTRA);
    // Changes the file while its locale is current. The next call names the same locale, so the
    // file is not read again and the old text stays.
    folder.write("mods/core/locale/sw1.locale", "locale('sw.title', 'changed')\n");
    Locale::setLocale("sw1", CORE_EXTRA);
    EXPECT_EQ(Locale::get("sw.title"), "one");

    Locale::setLocale("sw2", CORE_EXTRA);
    EXPECT_EQ(Locale::get("sw.title"), "two");
    // Switching adds and overwrites but removes nothing: sw2 has no such key, so the text from sw1
    // is still there.
    EXPECT_EQ(Locale::get("sw.only1"), "first");
    Locale::setLocale("sw1", CORE_EXTRA);
    // Coming back from sw2 reads the file anew, which is when the changed text appears.
    EXPECT_EQ(Locale::get("sw.title"), "changed");
}

TEST_F(LocaleTest, FileNamesMatchWithoutRegardToCase)
{
    // Name and extension both differ in case from what is asked for, and the file is still found.
    folder.write("mods/core/locale/FN.Locale", "locale('fn.upper', 'yes')\n");
    // The whole name has to match, so a longer one that begins with "fn" does not count. Nor does
    // another extension, or a file in a subfolder.
    folder.write("mods/core/locale/fn_us.locale", "locale('fn.us', 'no')\n");
    folder.write("mods/core/locale/fn.txt", "locale('fn.txt', 'no')\n");
    folder.write("mods/core/locale/deeper/fn.locale", "locale('fn.deeper', 'no')\n");
    fs::create_directories("mods/core/locale/dir.locale");
    // A package whose "locale" is a file, and one without it, are skipped silently.
    folder.write("mods/extra/locale", "not a folder");
    fs::create_directories("mods/bare");
    LogCapture log;
    // mods/missing does not exist at all, which is passed over as quietly as a package without
    // locale files.
    Locale::setLocale("fn", {"mods/core", "mods/extra", "mods/bare", "mods/missing"});
    EXPECT_EQ(Locale::get("fn.upper"), "yes");
    for (const char* key : {"fn.us", "fn.txt", "fn.deeper"}) {
        EXPECT_FALSE(Locale::has(key)) << key;
    }
    EXPECT_TRUE(log.records().empty());
}

TEST_F(LocaleTest, EmptyKeyAndEscaping)
{
    folder.write("mods/core/locale/es.locale", "locale('', 'empty')\nlocale('es.q', \"it's\")\n");
    Locale::setLocale("es", CORE_EXTRA);
    // The empty key is stored, as has shows, yet get answers with an empty text and not with the
    // stored one.
    EXPECT_EQ(Locale::get(""), "");
    EXPECT_EQ(Locale::getEscaped(""), "");
    EXPECT_TRUE(Locale::has(""));
    EXPECT_EQ(Locale::get("es.q"), "it's");
    EXPECT_EQ(Locale::getEscaped("es.q"), "it\\'s");
    // No such key exists, so the key itself comes back, and without the backslash that a found
    // text gets.
    EXPECT_EQ(Locale::getEscaped("it's"), "it's");
    EXPECT_TRUE(Locale::getLocales().empty());
}

TEST_F(LocaleTest, PackageFoldersOutsideModsAreRefusedBeforeAnythingChanges)
{
    folder.write("elsewhere/locale/un.locale", "locale('un.key', 'x')\n");
    // The current locale is process-wide and depends on the tests run before, so it is compared
    // with its earlier value, not with a fixed name.
    std::string before = Locale::getLocale();
    // The valid package comes first: one bad folder anywhere in the list has to stop the whole
    // call.
    EXPECT_THROW(Locale::setLocale("un", {"mods/core", "elsewhere"}), vd::UnsafePath);
    // Begins with mods/ but leads out of it through "..", so a look at the first part alone would
    // let it pass.
    EXPECT_THROW(Locale::setLocale("un", {"mods/../elsewhere"}), vd::UnsafePath);
    EXPECT_EQ(Locale::getLocale(), before);
    EXPECT_FALSE(Locale::has("un.key"));
}
