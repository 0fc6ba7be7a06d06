/*
 * Checks how a page's file requests are answered: with the file's bytes and a type, or with null
 * data and a warning in the log. The fixture writes a small tree of files, and its request helper
 * turns the source's callback into an Answer a test can compare. Paths the source reports for
 * watching land in a list that the tests clear before a request and look at after it. A second,
 * deliberately faulty source is asked directly, to pin that the base class passes on one answer
 * whatever its subclass does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vd/frontend/DataSource.h"

namespace {

struct Answer {
    unsigned id;
    std::string bytes;
    std::string mime;
    // Tells a null pointer from data of no length, which both leave bytes empty.
    bool hadData;
};

// A run folder with a package of pages; requests answered into a list.
class DataSourceTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder.write("mods/core/ui/menu.html", "<p>menu</p>");
        folder.write("mods/core/ui/style.css", "p{}");
        folder.write("mods/core/ui/code.js", "1;");
        folder.write("mods/core/ui/ICON.PNG", "png!");
        folder.write("mods/core/ui/data.txt", "text");
        folder.write("secret.txt", "secret");
        folder.write("other/secret.txt", "secret");
    }

    Answer request(const std::string& path)
    {
        std::vector<Answer> answers;
        // The callback writes into a local list, so the source has to answer before its request
        // call returns.
        source.request(++nextId, path, [&](unsigned id, const char* data, std::size_t size, const std::string& mime) {
            // A std::string must not be built from a null pointer, so null becomes an empty string
            // of length 0.
            answers.push_back({id, std::string(data ? data : "", data ? size : 0), mime, data != nullptr});
        });
        EXPECT_EQ(answers.size(), 1u) << path;
        // With no answer the failure is already recorded above; front() on an empty list would be
        // undefined.
        return answers.empty() ? Answer{} : answers.front();
    }

    vd::test::TempFolder folder;
    std::vector<std::string> watched;
    // Declared after the list its callback fills, so it is destroyed before that list.
    vd::VornDataSource source{[this](const std::string& path) { watched.push_back(path); }};
    unsigned nextId = 0;
};

TEST_F(DataSourceTest, ServesFilesWithTheTypeOfTheirEnding)
{
    struct Case {
        const char* path;
        const char* bytes;
        const char* mime;
        bool watched;
    };
    // ICON.PNG gets no type although a.png does below: the ending is matched by case. The last
    // row's dots lead back to menu.html.
    const Case cases[] = {
        {"mods/core/ui/menu.html", "<p>menu</p>", "text/html", true},
        {"mods/core/ui/style.css", "p{}", "text/css", true},
        {"mods/core/ui/code.js", "1;", "application/javascript", true},
        {"mods/core/ui/ICON.PNG", "png!", "", false},
        {"mods/core/ui/data.txt", "text", "", false},
        {"mods/core/./ui/../ui/menu.html", "<p>menu</p>", "text/html", true},
    };
    for (const Case& c : cases) {
        watched.clear();
        Answer answer = request(c.path);
        EXPECT_EQ(answer.id, nextId);
        EXPECT_EQ(answer.bytes, c.bytes) << c.path;
        EXPECT_EQ(answer.mime, c.mime) << c.path;
        EXPECT_EQ(watched.size(), c.watched ? 1u : 0u) << c.path;
    }
    // Still holds the report of the last case, whose path had dots in it: the callback is given
    // the reduced path, not the requested one.
    EXPECT_EQ(watched, std::vector<std::string>{"mods/core/ui/menu.html"});
    EXPECT_EQ(vd::VornDataSource::mimeType("a.jpeg"), "image/jpeg");
    EXPECT_EQ(vd::VornDataSource::mimeType("a.jpg"), "image/jpeg");
    EXPECT_EQ(vd::VornDataSource::mimeType("a.gif"), "image/gif");
    EXPECT_EQ(vd::VornDataSource::mimeType("a.png"), "image/png");
}

TEST_F(DataSourceTest, MissingAndEscapingPathsGetTheWarningAndTheEmptyAnswer)
{
    // Both secret.txt files exist, so they are refused for lying outside mods and not for being
    // absent. The last path is 22 characters naming a real page, a NUL and an x, 24 in all; the
    // explicit length keeps what follows the NUL.
    const std::string refused[] = {"mods/core/ui/missing.css", "mods/../secret.txt", "../secret.txt",
                                   "mods/core/../../secret.txt", "/etc/passwd", "secret.txt", "other/secret.txt", "",
                                   "mods", std::string("mods/core/ui/menu.html\0x", 24)};
    for (const std::string& path : refused) {
        vd::test::LogCapture log;
        watched.clear();
        Answer answer = request(path);
        EXPECT_EQ(answer.bytes, "") << path;
        EXPECT_FALSE(answer.hadData) << path;
        EXPECT_EQ(answer.mime, "") << path;
        EXPECT_TRUE(watched.empty()) << path;
        // The warning names the path up to its first NUL. Without one, find gives npos and substr
        // keeps the whole path.
        auto warnings = log.find("UI requested file that does not exist: " + path.substr(0, path.find('\0')));
        ASSERT_EQ(warnings.size(), 1u) << path;
        EXPECT_EQ(warnings.front().level, log4cplus::WARN_LOG_LEVEL);
    }
}

TEST_F(DataSourceTest, AFolderGetsTheEmptyAnswer)
{
    vd::test::LogCapture log;
    Answer answer = request("mods/core/ui");
    EXPECT_EQ(answer.bytes, "");
    EXPECT_FALSE(answer.hadData);
    EXPECT_EQ(log.find("not a file").size(), 1u);
}

// A source that fails, or answers twice, still gives the backend exactly one answer.
class Faulty : public vd::HtmlDataSource {
public:
    bool fail = false;

protected:
    void onRequest(unsigned id, const std::string&) override
    {
        if (fail) {
            throw std::runtime_error("broken");
        }
        // The two answers differ in bytes and in type, so the test can tell that the first is the
        // one kept.
        sendResponse(id, 2, "ab", "x/y");
        sendResponse(id, 2, "cd", "x/z");
    }
};

TEST(HtmlDataSource, AnswersEachRequestExactlyOnce)
{
    Faulty source;
    // The same source serves both passes, so the failing request follows one that was answered.
    for (bool fail : {false, true}) {
        source.fail = fail;
        std::vector<std::string> answers;
        source.request(7, "p", [&](unsigned id, const char* data, std::size_t size, const std::string& mime) {
            EXPECT_EQ(id, 7u);
            answers.push_back(std::string(data ? data : "", size) + "|" + mime);
        });
        // The exception does not leave request: the caller gets an empty answer with no type,
        // which reads as a bare "|".
        EXPECT_EQ(answers, std::vector<std::string>{fail ? "|" : "ab|x/y"});
    }
}

}  // namespace
