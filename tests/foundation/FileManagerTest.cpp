/*
 * Checks the manager that reads and writes files in the background and reports back through
 * callbacks. Tests queue work with asyncRead and asyncWrite, wait for it with flush, and then call
 * update, which runs the callbacks and logs failures; nothing is reported before update. A manager
 * built with false holds its queue until start, which lets a test fix what is waiting together and
 * so the order. The fixture gives each test its own folder and collects what the callbacks saw in
 * m_deliveries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/File.h"
#include "vd/foundation/FileManager.h"

namespace fs = boost::filesystem;
namespace bp = boost::python;

namespace {

// Holds copies made during the callback, because the tests look at them after the callback's
// stream is out of reach.
struct Delivery {
    std::string name;
    std::string content;
    std::uint32_t position;
};

class FileManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The random part of the name keeps test runs going on side by side out of each other's
        // files.
        m_folder = fs::temp_directory_path() / fs::unique_path("vorn-fm-%%%%-%%%%");
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path path(const std::string& name) const { return m_folder / name; }

    static vd::DataStream streamOf(const std::string& text)
    {
        vd::DataStream stream;
        stream.append(text.data(), text.size());
        return stream;
    }
    static std::string contentOf(const vd::DataStream& stream) { return std::string(stream.data(), stream.size()); }

    // The callback writes into this fixture, so it must not outlive it; the managers it is given
    // to are locals of the test bodies. It notes the read position before anything has been read.
    vd::FileManager::Callback record()
    {
        return [this](const fs::path& p, vd::DataStream& s) {
            m_deliveries.push_back({p.filename().string(), contentOf(s), s.readPosition()});
        };
    }
    std::vector<std::string> deliveredNames() const
    {
        std::vector<std::string> names;
        for (const auto& d : m_deliveries) {
            names.push_back(d.name);
        }
        return names;
    }

    fs::path m_folder;
    std::vector<Delivery> m_deliveries;
};

}  // namespace

TEST_F(FileManagerTest, WritesThenReadsEngineAndPlainFiles)
{
    vd::FileManager manager;
    vd::DataStream data = streamOf("payload");
    manager.asyncWrite(path("a"), data);
    data.clear();  // the manager saves its own copy
    // The same file is read twice: as an engine file, which delivers the payload alone, and as a
    // plain file, which delivers the raw bytes, 19 of header and 7 of payload.
    manager.asyncRead(path("a"), record(), true);
    manager.asyncRead(path("a"), record(), false);
    manager.flush();
    manager.update();
    ASSERT_EQ(m_deliveries.size(), 2u);
    for (const auto& d : m_deliveries) {
        EXPECT_EQ(d.position, 0u);
    }
    std::vector<std::string> contents = {m_deliveries[0].content, m_deliveries[1].content};
    // The manager is already running and may take the two reads separately or together, so their
    // order is left open.
    EXPECT_THAT(contents, testing::UnorderedElementsAre("payload", testing::SizeIs(19 + 7)));
    // A delivered read is gone from the queue: another update must not call back again.
    manager.update();
    EXPECT_EQ(m_deliveries.size(), 2u);
}

TEST_F(FileManagerTest, ReadsTakenAndDeliveredNewestFirst)
{
    for (const char* name : {"r1", "r2", "r3"}) {
        vd::File::save(path(name), streamOf(name));
    }
    // Not started yet, so the three reads wait together and the order in which they are taken is
    // certain.
    vd::FileManager manager(false);
    manager.asyncRead(path("r1"), record(), true);
    manager.asyncRead(path("r2"), record(), true);
    manager.asyncRead(path("r3"), record(), true);
    manager.start();
    manager.flush();
    manager.update();
    // Read r3, r2, r1; the most recently completed (r1) is delivered first.
    EXPECT_EQ(deliveredNames(), (std::vector<std::string>{"r1", "r2", "r3"}));
    // Also shows that each callback got the content of its own file and not a neighbour's.
    EXPECT_EQ(m_deliveries[2].content, "r3");
}

// Prepared reads waiting together are prepared side by side, each before its callback,
// off the calling thread; a plain read among them and the delivery order are as before,
// and a prepare that throws makes its read a failed one.
TEST_F(FileManagerTest, PreparedReadsArePreparedOffTheMainThreadBeforeTheirCallbacks)
{
    std::vector<std::string> names;
    for (int index = 0; index < 20; ++index) {
        names.push_back("p" + std::to_string(index));
        vd::File::save(path(names.back()), streamOf(names.back()));
    }
    vd::File::save(path("plain"), streamOf("plain"));
    const std::thread::id caller = std::this_thread::get_id();
    // Atomic because the prepare function may run on several threads at once.
    std::atomic<int> onCaller{0};
    auto upper = [&](vd::DataStream& stream) {
        if (std::this_thread::get_id() == caller) {
            ++onCaller;
        }
        std::string text = contentOf(stream);
        if (text == "p7") {
            // Only p7 fails, in the midst of the others, which must not be disturbed by it.
            throw std::runtime_error("refused");
        }
        for (char& letter : text) {
            letter = static_cast<char>(std::toupper(letter));
        }
        // Replacing the stream is allowed: whatever prepare leaves in it is what the callback
        // receives.
        stream = streamOf(text);
    };
    vd::test::LogCapture log;
    vd::FileManager manager(false);
    manager.asyncRead(path("plain"), record(), true);
    for (const std::string& name : names) {
        manager.asyncRead(path(name), record(), true, false, upper);
    }
    // The second true allows the file to be missing, so this read arrives empty and without a
    // record, even though it comes with a prepare function.
    manager.asyncRead(path("missing"), record(), true, true, upper);
    manager.start();
    manager.flush();
    manager.update();

    EXPECT_EQ(onCaller.load(), 0);
    // Read newest first, the oldest delivered first.
    std::vector<std::string> expected = {"plain"};
    expected.insert(expected.end(), names.begin(), names.end());
    expected.push_back("missing");
    EXPECT_EQ(deliveredNames(), expected);
    for (const Delivery& delivery : m_deliveries) {
        if (delivery.name == "plain") {
            EXPECT_EQ(delivery.content, "plain");
        } else if (delivery.name == "p7" || delivery.name == "missing") {
            EXPECT_EQ(delivery.content, "") << delivery.name;
        } else {
            std::string upperName = delivery.name;
            // The names are one letter and digits, and toupper leaves digits alone, so p12 becomes
            // P12.
            upperName[0] = 'P';
            EXPECT_EQ(delivery.content, upperName);
        }
    }
    EXPECT_EQ(log.find("Could not read: " + path("p7").string() + ": refused").size(), 1u);
    // The total must also be one: p7 is logged, the missing file is not.
    EXPECT_EQ(log.find("Could not read").size(), 1u);
}

TEST_F(FileManagerTest, FailedReadsAreLoggedAndDeliverAnEmptyStream)
{
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // manager reads it.
    std::ofstream(path("foreign").string()) << "this is not an engine file at all";
    vd::test::LogCapture log;
    {
        vd::FileManager manager;
        manager.asyncRead(path("missing"), record(), true);
        manager.asyncRead(path("foreign"), record(), true);
        // Reading the folder itself as a plain file fails with the system's own message, a third
        // kind of failure beside a missing and a foreign file.
        manager.asyncRead(m_folder, record(), false);
        manager.flush();
        manager.update();
    }
    // Failed reads call back too, so a caller waiting for its file is never left without an
    // answer; an empty stream is how it notices.
    ASSERT_EQ(m_deliveries.size(), 3u);
    for (const auto& d : m_deliveries) {
        EXPECT_EQ(d.content, "") << d.name;
    }
    EXPECT_EQ(log.find("Could not read: " + path("missing").string() + ": file not found").size(), 1u);
    EXPECT_EQ(log.find("Could not read: " + path("foreign").string() + ": not a valid engine file").size(), 1u);
    EXPECT_EQ(log.find("Could not read: " + m_folder.string() + ": Is a directory").size(), 1u);
}

TEST_F(FileManagerTest, AFileThatMayBeMissingArrivesEmptyWithoutARecord)
{
    std::ofstream(path("foreign").string()) << "this is not an engine file at all";
    vd::test::LogCapture log;
    {
        // Held back until start, so the write and the reads are all queued before anything runs.
        vd::FileManager manager(false);
        manager.asyncRead(path("absent"), record(), true, true);
        // Saved before the read is asked: the read waits for it and finds it.
        manager.asyncWrite(path("late"), streamOf("late"));
        manager.asyncRead(path("late"), record(), true, true);
        // Being allowed to be missing excuses nothing else.
        manager.asyncRead(path("foreign"), record(), true, true);
        manager.start();
        manager.flush();
        manager.update();
    }
    ASSERT_EQ(m_deliveries.size(), 3u);
    for (const auto& d : m_deliveries) {
        EXPECT_EQ(d.content, d.name == "late" ? "late" : "") << d.name;
    }
    EXPECT_TRUE(log.find("absent").empty());
    EXPECT_TRUE(log.find("late").empty());
    EXPECT_EQ(log.find("Could not read: " + path("foreign").string() + ": not a valid engine file").size(), 1u);
}

TEST_F(FileManagerTest, FailedWritesAreLoggedOnUpdate)
{
    vd::test::LogCapture log;
    vd::FileManager manager;
    // The parent folder does not exist, and the manager does not create it.
    manager.asyncWrite(path("none") / "x", streamOf("lost"));
    manager.flush();
    // The write has already failed by now, yet the record waits for update.
    EXPECT_TRUE(log.find("Could not save").empty());
    manager.update();
    EXPECT_EQ(log.find("Could not save: " + (path("none") / "x").string() + ": No such file or directory").size(), 1u);
}

TEST_F(FileManagerTest, LaterWriteOfAPathWins)
{
    vd::FileManager manager;
    // A megabyte keeps the writer occupied for a while, so the small write of the same path is
    // likely to be queued before the big one is finished. If the two could overtake each other,
    // the old content would end up on disk.
    std::string big(1 << 20, 'x');
    for (int round = 0; round < 20; ++round) {
        manager.asyncWrite(path("w"), streamOf(big));
        manager.asyncWrite(path("other"), streamOf("o"));
        manager.asyncWrite(path("w"), streamOf("round " + std::to_string(round)));
        // Spelled differently, the same file.
        manager.asyncWrite(m_folder / "." / "w2", streamOf(big));
        manager.asyncWrite(path("w2"), streamOf("w2 " + std::to_string(round)));
    }
    manager.flush();
    vd::DataStream w, w2;
    vd::File::load(path("w"), w);
    vd::File::load(path("w2"), w2);
    // Only the text of the last round may remain; leftovers of the big write would make the
    // content longer.
    EXPECT_EQ(contentOf(w), "round 19");
    EXPECT_EQ(contentOf(w2), "w2 19");
}

TEST_F(FileManagerTest, ReadQueuedAfterAWriteSeesIt)
{
    vd::FileManager manager;
    for (int round = 0; round < 10; ++round) {
        // The round number in front makes each round's content different, so a read that ran
        // before its write would deliver the previous round's.
        std::string content = std::to_string(round) + std::string(256 * 1024, 'y');
        manager.asyncWrite(path("f"), streamOf(content));
        manager.asyncRead(path("f"), record(), true);
        manager.flush();
        manager.update();
        ASSERT_EQ(m_deliveries.size(), 1u);
        EXPECT_EQ(m_deliveries[0].content, content);
        m_deliveries.clear();
    }
}

TEST_F(FileManagerTest, QueuedWritesReachTheDiskBeforeDestruction)
{
    {
        // No flush here: the destructor itself has to wait until the queued writes are done.
        vd::FileManager manager;
        for (int i = 0; i < 20; ++i) {
            manager.asyncWrite(path("f" + std::to_string(i)), streamOf(std::string(64 * 1024, char('a' + i))));
        }
    }
    {
        // This manager is never started, and its write must be saved all the same.
        vd::FileManager idle(false);
        idle.asyncWrite(path("f20"), streamOf(std::string(64 * 1024, 'z')));
    }
    for (int i = 0; i <= 20; ++i) {
        vd::DataStream loaded;
        vd::File::load(path("f" + std::to_string(i)), loaded);
        EXPECT_EQ(loaded.size(), 64u * 1024) << i;
    }
}

TEST_F(FileManagerTest, ThrowingCallbackLeavesTheRestQueued)
{
    for (const char* name : {"a", "b", "c"}) {
        vd::File::save(path(name), streamOf(name));
    }
    vd::FileManager manager(false);
    manager.asyncRead(path("a"), record(), true);
    manager.asyncRead(path("b"), [](const fs::path&, vd::DataStream&) { throw std::runtime_error("boom"); }, true);
    manager.asyncRead(path("c"), record(), true);
    manager.start();
    manager.flush();
    // The reads are delivered as a, b, c. The exception from b leaves update at once, with c still
    // waiting.
    EXPECT_THROW(manager.update(), std::runtime_error);
    EXPECT_EQ(deliveredNames(), std::vector<std::string>{"a"});
    // Continues with c. The read whose callback threw counts as delivered and does not come again.
    manager.update();
    EXPECT_EQ(deliveredNames(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(FileManagerTest, CallbacksMayQueueMoreWork)
{
    vd::File::save(path("first"), streamOf("1"));
    vd::FileManager manager;
    manager.asyncRead(
        path("first"),
        [&](const fs::path&, vd::DataStream& s) {
            // Runs inside update, so the manager has to accept new work while it is delivering.
            // The write is queued before the read, which therefore finds the file.
            manager.asyncWrite(path("second"), s);
            manager.asyncRead(path("second"), record(), true);
        },
        true);
    manager.flush();
    manager.update();
    // The work queued by the callback needs a second round of flush and update to be done and
    // delivered.
    manager.flush();
    manager.update();
    ASSERT_EQ(m_deliveries.size(), 1u);
    EXPECT_EQ(m_deliveries[0].content, "1");
}

TEST_F(FileManagerTest, ScriptCallbacks)
{
    auto manager = std::make_shared<vd::FileManager>();
    bp::dict ns = vd::test::runScript(
        "from vardo.io import DataStream, File, FileManager\n"
        "got = []\n"
        "def keep(path, stream):\n"
        "    got.append((path, stream.readString()))\n"
        "def fail(path, stream):\n"
        "    raise ValueError('bad callback')\n");
    ns["fm"] = manager;
    ns["folder"] = m_folder.string();
    vd::test::LogCapture log;
    vd::test::runScript("");
    // The argument names are part of the interface that scripts use, so they are spelled out here;
    // the call further down passes them by position.
    bp::exec(
        "import os\n"
        "s = DataStream()\n"
        "s.writeString('from script')\n"
        "fm.asyncWrite(filePath=os.path.join(folder, 'x'), stream=s)\n"
        "fm.asyncRead(filePath=os.path.join(folder, 'x'), onComplete=keep, isVornFile=True)\n",
        ns, ns);
    manager->flush();
    manager->update();
    bp::exec("fm.asyncRead(os.path.join(folder, 'x'), fail, True)\n", ns, ns);
    manager->flush();
    // An exception in a script callback is logged and goes no further, whereas one thrown by a C++
    // callback leaves update.
    EXPECT_NO_THROW(manager->update());
    EXPECT_EQ(bp::extract<std::string>(bp::eval("repr(got)", ns, ns))(),
              "[('" + (m_folder / "x").string() + "', 'from script')]");
    EXPECT_EQ(log.find("Error in file read callback").size(), 1u);
    // Something that cannot be called is turned down when the read is asked for, not later at
    // delivery. The Python error has to be cleared so that it does not reach the next test.
    EXPECT_THROW(bp::exec("fm.asyncRead(os.path.join(folder, 'x'), 5, True)\n", ns, ns), bp::error_already_set);
    PyErr_Clear();
}

namespace {

TEST_F(FileManagerTest, WriteCallbacksLearnTheOutcomeOnUpdate)
{
    vd::FileManager manager;
    std::vector<std::pair<std::string, bool>> outcomes;
    auto note = [&outcomes](const fs::path& written, bool done) {
        outcomes.emplace_back(written.filename().string(), done);
    };
    manager.asyncWrite(path("good"), streamOf("g"), note);
    // The folder none does not exist, so this write fails; its callback must still run, with
    // false.
    manager.asyncWrite(path("none") / "bad", streamOf("b"), note);
    manager.flush();
    // flush finishes the writes but tells nobody: outcomes are held until update.
    EXPECT_TRUE(outcomes.empty());
    manager.update();
    EXPECT_THAT(outcomes, testing::UnorderedElementsAre(std::make_pair(std::string("good"), true),
                                                        std::make_pair(std::string("bad"), false)));

    // A write replaced by a newer one of the same path is told the newer one's outcome.
    outcomes.clear();
    std::string big(1 << 20, 'x');
    for (int round = 0; round < 5; ++round) {
        // The big write, which has no callback, keeps the writer busy so that the first write to
        // same is likely to be replaced while it still waits.
        manager.asyncWrite(path("slow"), streamOf(big));
        manager.asyncWrite(path("same"), streamOf("1"), note);
        manager.asyncWrite(path("same"), streamOf("2"), note);
    }
    manager.flush();
    manager.update();
    // Five rounds with two callbacks each: a replaced write is neither forgotten nor reported as
    // failed.
    EXPECT_EQ(outcomes.size(), 10u);
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome, std::make_pair(std::string("same"), true));
    }
}

// Writes queued while the writer is busy go to disk together; one that cannot be saved
// fails alone, and the others of its turn are saved.
TEST_F(FileManagerTest, WritesQueuedTogetherSucceedOrFailEachOnItsOwn)
{
    vd::test::LogCapture log;
    // Held back so that the three writes wait together and go out in one turn.
    vd::FileManager manager(false);
    std::vector<std::pair<std::string, bool>> outcomes;
    auto note = [&outcomes](const fs::path& written, bool done) {
        outcomes.emplace_back(written.filename().string(), done);
    };
    // A folder already stands at the path of the middle write, which therefore cannot be saved as
    // a file.
    fs::create_directory(path("folder"));
    manager.asyncWrite(path("a"), streamOf("a"), note);
    manager.asyncWrite(path("folder"), streamOf("in the way"), note);
    manager.asyncWrite(path("b"), streamOf("b"), note);
    manager.start();
    manager.flush();
    manager.update();
    EXPECT_THAT(outcomes, testing::UnorderedElementsAre(std::make_pair(std::string("a"), true),
                                                        std::make_pair(std::string("folder"), false),
                                                        std::make_pair(std::string("b"), true)));
    // Reading the files back shows that the reported success is true on disk, for the write before
    // the failing one and for the one after it.
    for (const char* name : {"a", "b"}) {
        vd::DataStream saved;
        vd::File::load(path(name), saved);
        EXPECT_EQ(contentOf(saved), name);
    }
    EXPECT_EQ(log.find("Could not save: " + path("folder").string()).size(), 1u);
}

}  // namespace
