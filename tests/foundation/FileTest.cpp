/*
 * Pins down how vd::File saves, loads, opens and replaces files, using real files in a temporary
 * folder. The fixture gives its tests a fresh folder each and helpers that handle raw bytes
 * without going through vd::File, so saving is checked against the bytes on disk and loading
 * against bytes laid out by hand. Those hand-made files mostly start from EMPTY_FILE, a header
 * without payload, which tests copy, alter or extend. Failures are judged by the exception and its
 * attached details, by the captured log records, or by what is left in the folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <boost/exception/errinfo_errno.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem.hpp>

#include "support/LogCapture.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/File.h"

namespace fs = boost::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

class FileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // unique_path turns each % into a random hex digit, so test processes running side by side
        // do not share a folder.
        m_folder = fs::temp_directory_path() / fs::unique_path("vorn-file-%%%%-%%%%");
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path path(const std::string& name) const { return m_folder / name; }

    // Gives the whole file as it lies on disk, header included. A file that cannot be opened gives
    // an empty vector, not an error.
    static Bytes readBytes(const fs::path& p)
    {
        std::ifstream in(p.string(), std::ios::binary);
        // istreambuf_iterator hands over every byte; istream_iterator would skip those that look
        // like white space.
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Replaces what the file held and adds no header. The stream is closed on return, so the bytes
    // can be read back at once.
    static void writeBytes(const fs::path& p, const Bytes& bytes)
    {
        std::ofstream out(p.string(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Names directly inside the folder, in no fixed order, so lists of several names have to be
    // compared unordered. Leftover temporary files would show up here.
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path m_folder;
};

// What a save of an empty stream gives, 19 bytes: a four-byte big-endian 9, the nine characters it
// counts, the two bytes 0 and 1, then the payload length in bytes 15 to 18. The payload starts at
// offset 19. Tests rely on these offsets, so a change of layout has to be carried into their
// indices too.
const Bytes EMPTY_FILE = {0, 0, 0, 9, 'V', 'O', 'R', 'N', '_', 'F', 'I', 'L', 'E', 0, 1, 0, 0, 0, 0};

}  // namespace

TEST_F(FileTest, SaveWritesHeaderAndPayload)
{
    vd::DataStream empty;
    vd::File::save(path("empty"), empty);
    EXPECT_EQ(readBytes(path("empty")), EMPTY_FILE);

    vd::DataStream five;
    for (std::uint8_t b : {1, 2, 3, 4, 5}) {
        five.writeUint8(b);
    }
    five.readUint8();  // the read position does not matter
    vd::File::save(path("five"), five);
    Bytes bytes = readBytes(path("five"));
    // 19 header bytes and 5 of payload. ASSERT, because the ranges below would run past the end of
    // a shorter vector.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(Bytes(bytes.begin() + 15, bytes.begin() + 19), (Bytes{0, 0, 0, 5}));
    EXPECT_EQ(Bytes(bytes.begin() + 19, bytes.end()), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_THAT(folderEntries(), testing::UnorderedElementsAre("empty", "five"));
}

TEST_F(FileTest, LoadGivesTheSavedBytes)
{
    vd::DataStream saved;
    saved.writeString("region");
    saved.writeInt32(-4);
    // The payload is saved in its compressed form, and load does not unpack it: the loaded bytes
    // equal the compressed ones, and the reader has to call decompress itself before reading
    // values.
    saved.compress();
    vd::File::save(path("r"), saved);

    vd::DataStream loaded;
    vd::File::load(path("r"), loaded);
    // Built with an explicit size, so that zero bytes inside the data are compared too and do not
    // end the string.
    EXPECT_EQ(std::string(loaded.data(), loaded.size()), std::string(saved.data(), saved.size()));
    EXPECT_EQ(loaded.readPosition(), 0u);
    EXPECT_TRUE(loaded.good());
    loaded.decompress();
    EXPECT_EQ(loaded.readString(), "region");
    EXPECT_EQ(loaded.readInt32(), -4);
}

TEST_F(FileTest, LoadIgnoresTheStoredPayloadLength)
{
    Bytes bytes = EMPTY_FILE;
    // Lowest byte of the big-endian payload length: the header now claims 200 bytes while only
    // three follow. The load goes by what is really in the file and gives 3.
    bytes[18] = 200;
    bytes.insert(bytes.end(), {7, 8, 9});
    writeBytes(path("odd"), bytes);
    vd::DataStream loaded;
    vd::File::load(path("odd"), loaded);
    EXPECT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded.readUint8(), 7);
}

TEST_F(FileTest, LoadOfShortOrForeignFiles)
{
    // Ten bytes are fewer than the header needs. Such a file loads as an empty stream without an
    // exception, unlike a full-sized header with the wrong tag.
    writeBytes(path("short"), Bytes(10, 0));
    vd::DataStream fresh;
    EXPECT_NO_THROW(vd::File::load(path("short"), fresh));
    EXPECT_EQ(fresh.size(), 0u);

    Bytes foreign = EMPTY_FILE;
    // Index 4 is the first character after the four-byte length, so only the tag is wrong and the
    // rest of the header still fits.
    foreign[4] = 'X';
    writeBytes(path("foreign"), foreign);
    vd::test::LogCapture log;
    vd::DataStream target;
    EXPECT_THROW(vd::File::load(path("foreign"), target), vd::FileReadError);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, log4cplus::WARN_LOG_LEVEL);
    EXPECT_EQ(log.records()[0].message, "File flag did not match. Not a valid file then.");
}

// A missing file noted goes to the innermost scope open, once; without a scope nobody takes
// it, and File::open has logged it then.
TEST(MissingFileReported, NotesReachTheInnermostScopeOnce)
{
    // No scope is open yet, so the return value is false; it turns true as soon as any scope takes
    // the note.
    EXPECT_FALSE(vd::MissingFileReported::note("mods/a.png"));
    vd::MissingFileReported outer;
    EXPECT_TRUE(vd::MissingFileReported::note("mods/a.png"));
    {
        vd::MissingFileReported inner;
        EXPECT_TRUE(vd::MissingFileReported::note("mods/b.png"));
        // A repeated name is still accepted, hence true, but the list keeps it once and in the
        // order of first mention.
        EXPECT_TRUE(vd::MissingFileReported::note("mods/b.png"));
        EXPECT_TRUE(vd::MissingFileReported::note("mods/c.png"));
        EXPECT_EQ(inner.missing(), (std::vector<std::string>{"mods/b.png", "mods/c.png"}));
    }
    // With inner gone, outer is the innermost scope again. It did not receive the names noted
    // while inner was open.
    EXPECT_TRUE(vd::MissingFileReported::note("mods/d.png"));
    EXPECT_EQ(outer.missing(), (std::vector<std::string>{"mods/a.png", "mods/d.png"}));
}

TEST_F(FileTest, OpenFailures)
{
    vd::test::LogCapture log;
    try {
        vd::File::open(path("missing"));
        FAIL() << "no exception";
    } catch (const vd::FileNotFound& e) {
        EXPECT_EQ(*boost::get_error_info<boost::errinfo_file_name>(e), path("missing").string());
    }
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(log.records()[0].message, "Could not open: " + path("missing").string());

    // A caller that says what the file's absence means takes the record over.
    {
        vd::MissingFileReported reported;
        EXPECT_THROW(vd::File::open(path("missing")), vd::FileNotFound);
    }
    // Still the one record from the first attempt: the open inside the scope threw as before but
    // logged nothing.
    EXPECT_EQ(log.records().size(), 1u);

    try {
        // A folder can be found but not opened as a file, so it has to raise something other than
        // FileNotFound; callers may treat that one as mere absence.
        vd::File::open(m_folder);
        FAIL() << "no exception";
    } catch (const vd::FileNotFound&) {
        FAIL() << "a folder exists";
    } catch (const vd::BasicException& e) {
        EXPECT_EQ(*boost::get_error_info<boost::errinfo_api_function>(e), std::string("File::open"));
    }

    writeBytes(path("data"), {1, 2, 3});
    auto file = vd::File::open(path("data"));
    EXPECT_EQ(file->size(), 3u);
    EXPECT_EQ(file->data()[2], 3);
}

// A load replaces what the stream held with the payload; a foreign file leaves its header
// behind what was there.
TEST_F(FileTest, LoadIntoAStreamThatHoldsBytes)
{
    Bytes bytes = EMPTY_FILE;
    bytes.insert(bytes.end(), {7, 8});
    writeBytes(path("two"), bytes);
    vd::DataStream loaded;
    loaded.writeUint32(0xdeadbeef);
    // Moves the read position to 1, so that the check for 0 after the load proves a reset.
    loaded.readUint8();
    vd::File::load(path("two"), loaded);
    EXPECT_EQ(std::string(loaded.data(), loaded.size()), std::string("\x07\x08"));
    EXPECT_EQ(loaded.readPosition(), 0u);

    bytes[4] = 'X';
    writeBytes(path("foreign"), bytes);
    vd::DataStream held;
    held.writeUint8(1);
    EXPECT_THROW(vd::File::load(path("foreign"), held), vd::FileReadError);
    // The byte held before plus the header that was read. The altered tag character, at index 4 in
    // the file, therefore sits at index 5 here.
    ASSERT_EQ(held.size(), 1u + vd::FileHeader::SIZE);
    EXPECT_EQ(held.data()[0], 1);
    EXPECT_EQ(held.data()[5], 'X');
}

// Nothing at the path is no failure, unlogged; anything else fails as load and read do,
// a link to nothing too.
TEST_F(FileTest, ReadsOfFilesThatMayBeMissing)
{
    Bytes bytes = EMPTY_FILE;
    bytes.push_back(42);
    writeBytes(path("there"), bytes);
    fs::create_symlink(path("gone"), path("dangling"));
    using Reader = bool (*)(const fs::path&, vd::DataStream&);
    const struct {
        const char* name;
        Reader reader;
        // Expected stream size for the one-byte payload: load strips the header, read keeps it in
        // front.
        std::uint32_t size;
    } readers[] = {{"load", &vd::File::loadIfThere, 1}, {"read", &vd::File::readIfThere, vd::FileHeader::SIZE + 1}};
    for (const auto& each : readers) {
        SCOPED_TRACE(each.name);
        vd::test::LogCapture log;
        vd::DataStream absent;
        EXPECT_FALSE(each.reader(path("absent"), absent));
        // Goes through a regular file as if it were a folder. No file can exist there, so it
        // counts as missing, not as an error.
        EXPECT_FALSE(each.reader(path("there") / "below", absent));
        EXPECT_EQ(absent.size(), 0u);
        EXPECT_TRUE(log.records().empty());

        vd::DataStream present;
        EXPECT_TRUE(each.reader(path("there"), present));
        ASSERT_EQ(present.size(), each.size);
        EXPECT_EQ(present.data()[each.size - 1], 42);

        vd::DataStream linked;
        EXPECT_THROW(each.reader(path("dangling"), linked), vd::FileNotFound);
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].message, "Could not open: " + path("dangling").string());

        vd::DataStream folder;
        try {
            each.reader(m_folder, folder);
            // ADD_FAILURE carries on where FAIL would leave the test, so the second reader is
            // still tried when the first one misbehaves.
            ADD_FAILURE() << "no exception";
        } catch (const vd::FileNotFound&) {
            ADD_FAILURE() << "a folder exists";
        } catch (const vd::BasicException& e) {
            EXPECT_EQ(*boost::get_error_info<boost::errinfo_errno>(e), EISDIR);
        }
    }
}

TEST_F(FileTest, FailedSaveRaisesAndKeepsTheOldFile)
{
    vd::DataStream data;
    data.writeUint32(1);
    try {
        vd::File::save(path("no-such-folder") / "x", data);
        FAIL() << "no exception";
    } catch (const vd::BasicException& e) {
        EXPECT_EQ(*boost::get_error_info<boost::errinfo_api_function>(e), std::string("File::save"));
        EXPECT_NE(boost::get_error_info<boost::errinfo_errno>(e), nullptr);
    }

    // A folder in the way of the target: the rename fails, nothing is left behind.
    fs::create_directory(path("folder"));
    writeBytes(path("folder") / "inside", {42});
    EXPECT_THROW(vd::File::save(path("folder"), data), vd::BasicException);
    // The file inside shows that the folder in the way was neither emptied nor replaced.
    EXPECT_EQ(readBytes(path("folder") / "inside"), Bytes{42});
    EXPECT_THAT(folderEntries(), testing::ElementsAre("folder"));
}

TEST_F(FileTest, SaveReplacesAnExistingFileAndFollowsLinks)
{
    writeBytes(path("world"), Bytes(100, 1));
    fs::create_symlink(path("world"), path("link"));
    vd::DataStream data;
    data.writeUint8(9);
    // Saving through the link has to replace the file it points to. Replacing the link itself
    // would leave the old 100 bytes in "world" and turn "link" into a regular file.
    vd::File::save(path("link"), data);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    Bytes bytes = readBytes(path("world"));
    // 19 header bytes and one of payload; nothing of the longer old content remains.
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(bytes[19], 9);
}

namespace {

TEST_F(FileTest, SaveAllReplacesEveryFileOrNone)
{
    writeBytes(path("a"), {1});
    writeBytes(path("b"), {2});
    vd::DataStream first;
    first.writeUint8(10);
    vd::DataStream second;
    second.writeUint8(20);
    // "c" does not exist yet, so one call covers replacing and creating, and one stream may serve
    // several targets.
    vd::File::saveAll({{path("a"), &first}, {path("b"), &second}, {path("c"), &second}});
    EXPECT_EQ(readBytes(path("a")).back(), 10);
    EXPECT_EQ(readBytes(path("c")).back(), 20);

    // The last file cannot be written: the first two keep their old content.
    vd::DataStream third;
    third.writeUint8(30);
    fs::create_directory(path("folder"));
    // Two ways to fail: a folder sits where the file should go, or the parent folder is missing.
    // The blocked target comes last, after two that could be written, so a save done file by file
    // would already have changed "a" and "b".
    for (const fs::path& blocked : {path("folder"), path("none") / "x"}) {
        SCOPED_TRACE(blocked.string());
        try {
            vd::File::saveAll({{path("a"), &third}, {path("b"), &third}, {blocked, &third}});
            FAIL() << "no exception";
        } catch (const vd::BasicException& e) {
            EXPECT_EQ(*boost::get_error_info<boost::errinfo_api_function>(e), std::string("File::saveAll"));
            EXPECT_EQ(*boost::get_error_info<boost::errinfo_file_name>(e), blocked.string());
        }
        EXPECT_EQ(readBytes(path("a")).back(), 10);
        EXPECT_EQ(readBytes(path("b")).back(), 20);
        // "c" stems from the successful call above. Any temporary file left by the failed one
        // would be an extra name.
        EXPECT_THAT(folderEntries(), testing::UnorderedElementsAre("a", "b", "c", "folder"));
    }
}

// The descriptors of this process that name something in the folder, there or replaced
// ("... (deleted)"); those other work of the process holds elsewhere are not counted.
std::vector<std::string> descriptorsInside(const fs::path& folder)
{
    // The links in /proc hold resolved paths, so the folder is resolved too. The closing slash
    // keeps out a sibling whose name merely begins the same. The folder has to exist, or canonical
    // throws.
    const std::string prefix = fs::canonical(folder).string() + "/";
    std::vector<std::string> found;
    boost::system::error_code error;
    // Uses the error_code forms, since descriptors come and go while the list is walked. An error
    // ends the walk and keeps what was found so far.
    for (fs::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end; entry.increment(error)) {
        // A descriptor closed since the listing has no link any more.
        boost::system::error_code gone;
        const std::string target = fs::read_symlink(entry->path(), gone).string();
        // Compares only the beginning, so the "(deleted)" mark at the end of a replaced file's
        // link does not matter.
        if (!gone && target.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(target);
        }
    }
    return found;
}

// The files a save replaces are let go after it, whatever lay at their paths: a pipe
// there is replaced without being opened for reading, which would wait for a writer.
TEST_F(FileTest, SaveAllLetsGoOfTheFilesItReplaced)
{
    writeBytes(path("a"), Bytes(5000, 1));
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0644), 0);
    vd::DataStream data;
    data.writeUint8(7);
    // The first round replaces the pipe and creates "b"; the later ones replace regular files.
    // Repeating it makes descriptors that are not let go pile up.
    for (int round = 0; round < 20; ++round) {
        vd::File::saveAll({{path("a"), &data}, {path("b"), &data}, {path("pipe"), &data}});
    }
    for (const char* name : {"a", "b", "pipe"}) {
        EXPECT_TRUE(fs::is_regular_file(path(name))) << name;
        EXPECT_EQ(readBytes(path(name)).back(), 7) << name;
    }
    // Closed on a thread of their own, soon after.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls until the descriptors are gone, with a limit of 20 seconds so that a leak fails the
    // test instead of hanging it. The check below then lists whatever is still open.
    while (!descriptorsInside(m_folder).empty() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_THAT(descriptorsInside(m_folder), testing::IsEmpty());
}

}  // namespace
