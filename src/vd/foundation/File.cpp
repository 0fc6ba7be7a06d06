#include "vd/foundation/File.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/exception/errinfo_errno.hpp>
#include <boost/exception/errinfo_file_name.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/python.hpp>

#include "vd/foundation/Assert.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Parallel.h"
#include "vd/foundation/ScriptPath.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

thread_local MissingFileReported* s_innermost = nullptr;

[[noreturn]] void raiseFileError(const char* function, const fs::path& filePath, int error)
{
    BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function(function)
                                           << boost::errinfo_file_name(filePath.string())
                                           << boost::errinfo_errno(error));
}

bool writeAll(int fd, const char* bytes, std::size_t count)
{
    while (count > 0) {
        ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Unique within the process and across processes, in the target's own folder so that
// the rename cannot cross file systems.
fs::path temporaryPathFor(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                       std::to_string(counter.fetch_add(1)) + ".tmp";
    return target.parent_path() / name;
}

// The process that wrote a temporary file, from its name; 0 when the name is not one.
pid_t temporaryOwner(const std::string& name)
{
    const std::string suffix = ".tmp";
    if (name.size() < 1 + suffix.size() || name[0] != '.' || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return 0;
    }
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const std::size_t counterDot = stem.rfind('.');
    if (counterDot == std::string::npos || counterDot == 0) {
        return 0;
    }
    const std::size_t pidDot = stem.rfind('.', counterDot - 1);
    if (pidDot == std::string::npos || pidDot == 0) {
        return 0;
    }
    auto digits = [](const std::string& text) {
        return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string pid = stem.substr(pidDot + 1, counterDot - pidDot - 1);
    if (!digits(pid) || !digits(stem.substr(counterDot + 1))) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(pid));
}

}  // namespace

namespace {

// A regular file open for reading; fails as File::open describes. A load reads many
// small files: open, fstat and one read each, nothing more.
class OpenFile {
public:
    // With missing given, nothing at the path sets it and leaves the file closed, unlogged.
    explicit OpenFile(const fs::path& filePath, bool* missing = nullptr) : m_path(filePath)
    {
        // Not blocking: a pipe without a writer would hold the open forever.
        m_fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0) {
            const int saved = errno;
            if (saved != ENOENT && saved != ENOTDIR) {
                raiseFileError("File::open", filePath, saved);
            }
            // A link to nothing is there, yet cannot be read.
            struct stat info {};
            if (missing != nullptr && ::lstat(filePath.c_str(), &info) != 0) {
                *missing = true;
                return;
            }
            // The program goes on without the file: not FATAL.
            if (s_innermost == nullptr) {
                VD_ERROR("Could not open: " << printable(filePath.string()));
            }
            BOOST_THROW_EXCEPTION(FileNotFound() << boost::errinfo_file_name(filePath.string()));
        }
        struct stat info {};
        if (::fstat(m_fd, &info) != 0) {
            const int saved = errno;
            ::close(m_fd);
            raiseFileError("File::open", filePath, saved);
        }
        // Folders, pipes and devices are not files to read whole.
        if (!S_ISREG(info.st_mode)) {
            ::close(m_fd);
            raiseFileError("File::open", filePath, EISDIR);
        }
        m_size = static_cast<std::uint64_t>(info.st_size);
    }
    ~OpenFile()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    std::uint64_t size() const { return m_size; }

    // The file's first bytes into first, those after them into second: one call for
    // the whole file most of the time. Fewer bytes when the file ended sooner.
    std::size_t readInto(char* first, std::size_t firstCount, char* second, std::size_t secondCount)
    {
        const std::size_t total = firstCount + secondCount;
        std::size_t done = 0;
        while (done < total) {
            iovec parts[2];
            int count = 0;
            if (done < firstCount) {
                parts[count++] = iovec{first + done, firstCount - done};
                parts[count++] = iovec{second, secondCount};
            } else {
                parts[count++] = iovec{second + (done - firstCount), total - done};
            }
            ssize_t got = ::preadv(m_fd, parts, count, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                raiseFileError("File::open", m_path, errno);
            }
            if (got == 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    // Appends the file's bytes past the first skip ones to the stream, without an extra
    // copy; those first ones go to skipped. False when the file ended within them.
    bool appendTo(DataStream& data, char* skipped, std::uint32_t skip)
    {
        std::uint64_t count = m_size - std::min<std::uint64_t>(m_size, skip);
        if (count > std::numeric_limits<std::uint32_t>::max() - data.size()) {
            BOOST_THROW_EXCEPTION(FileReadError() << boost::errinfo_api_function("File::open")
                                                  << boost::errinfo_file_name(m_path.string()));
        }
        std::size_t got = 0;
        data.appendFrom(static_cast<std::uint32_t>(count), [&](char* target, std::uint32_t room) {
            got = readInto(skipped, skip, target, room);
            return got > skip ? got - skip : 0;
        });
        return got >= skip;
    }

private:
    fs::path m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

void readOpen(OpenFile& file, DataStream& data)
{
    file.appendTo(data, nullptr, 0);
}

void loadOpen(OpenFile& file, const fs::path& filePath, DataStream& data)
{
    if (file.size() < FileHeader::SIZE) {
        return;
    }
    if (data.size() != 0) {
        // The payload replaces what the stream held; a foreign file's header follows it.
        DataStream fresh;
        try {
            loadOpen(file, filePath, fresh);
        } catch (const FileReadError&) {
            data.append(fresh);
            throw;
        }
        data.clear();
        data.append(fresh);
        return;
    }
    // The payload is read with the header, in one call, and kept once the header proves good.
    char header[FileHeader::SIZE];
    if (!file.appendTo(data, header, FileHeader::SIZE)) {
        return;
    }
    DataStream headerStream;
    headerStream.append(header, FileHeader::SIZE);
    std::string tag = headerStream.readString();
    headerStream.readUint16();
    headerStream.readUint32();
    if (tag != FileHeader::TAG) {
        data.clear();
        data.append(header, FileHeader::SIZE);
        VD_WARN("File flag did not match. Not a valid file then.");
        BOOST_THROW_EXCEPTION(FileReadError() << boost::errinfo_api_function("File::load")
                                              << boost::errinfo_file_name(filePath.string()));
    }
    // The stored payload length is informative only: the payload is the rest of the file.
    data.rewind();
}

}  // namespace

MissingFileReported::MissingFileReported() : m_outer(s_innermost) { s_innermost = this; }

MissingFileReported::~MissingFileReported() { s_innermost = m_outer; }

bool MissingFileReported::note(const std::string& file)
{
    if (s_innermost == nullptr) {
        return false;
    }
    std::vector<std::string>& missing = s_innermost->m_missing;
    if (std::find(missing.begin(), missing.end(), file) == missing.end()) {
        missing.push_back(file);
    }
    return true;
}

std::shared_ptr<File> File::open(const fs::path& filePath)
{
    OpenFile file(filePath);
    std::shared_ptr<char[]> bytes(new char[file.size()]);
    std::size_t size = file.readInto(nullptr, 0, bytes.get(), file.size());
    return std::shared_ptr<File>(new File(size, std::move(bytes)));
}

void File::read(const fs::path& filePath, DataStream& data)
{
    OpenFile file(filePath);
    readOpen(file, data);
}

void File::load(const fs::path& filePath, DataStream& data)
{
    OpenFile file(filePath);
    loadOpen(file, filePath, data);
}

bool File::readIfThere(const fs::path& filePath, DataStream& data)
{
    bool missing = false;
    OpenFile file(filePath, &missing);
    if (missing) {
        return false;
    }
    readOpen(file, data);
    return true;
}

bool File::loadIfThere(const fs::path& filePath, DataStream& data)
{
    bool missing = false;
    OpenFile file(filePath, &missing);
    if (missing) {
        return false;
    }
    loadOpen(file, filePath, data);
    return true;
}

namespace {

DataStream headerFor(const DataStream& data)
{
    DataStream headerStream;
    headerStream.writeString(FileHeader::TAG);
    headerStream.writeUint16(FileHeader::VERSION);
    headerStream.writeUint32(data.size());
    ENGINE_ASSERT(FileHeader::SIZE == headerStream.size(), "FileHeader::SIZE == headerStream.size()");
    return headerStream;
}

// Saving through a link replaces the file it points to, not the link.
fs::path resolvedTarget(const fs::path& filePath)
{
    boost::system::error_code error;
    if (fs::is_symlink(fs::symlink_status(filePath, error))) {
        fs::path resolved = fs::canonical(filePath, error);
        if (!error) {
            return resolved;
        }
    }
    return filePath;
}

// A file written beside its target, not yet renamed over it.
struct Pending {
    fs::path requested;
    fs::path target;
    fs::path temporary;
    int fd = -1;  // kept open until the file is on disk
    int replaced = -1;  // the old file, held through the rename
};

// Freeing a replaced file's blocks takes about as long as writing it, and a rename over
// it does that freeing while the save waits. Held open through the rename, the old file
// is freed when it is closed, which is done here, on a thread of its own.
class ReplacedFiles {
public:
    // Never destroyed, as the pool of threads is not: a save may still be under way on
    // another thread when the process ends; the system closes what is left then.
    static ReplacedFiles& get()
    {
        static auto* made = new ReplacedFiles();
        return *made;
    }

    // Takes every descriptor; a process forked from a saving one closes its own.
    void close(std::vector<int>& files)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (::getpid() == m_owner && start()) {
            m_files.insert(m_files.end(), files.begin(), files.end());
            lock.unlock();
            m_wake.notify_one();
        } else {
            lock.unlock();
            closeAll(files);
        }
        files.clear();
    }

private:
    ReplacedFiles() : m_owner(::getpid()) {}

    static void closeAll(const std::vector<int>& files)
    {
        for (int fd : files) {
            ::close(fd);
        }
    }

    bool start()
    {
        if (!m_closer.joinable()) {
            try {
                m_closer = std::thread([this] { closeLoop(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        return true;
    }

    void closeLoop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_files.empty(); });
            std::vector<int> files;
            files.swap(m_files);
            lock.unlock();
            closeAll(files);
            lock.lock();
        }
    }

    const pid_t m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<int> m_files;
    std::thread m_closer;
};

// Hands the old files of the renames on to be closed.
void closeReplaced(std::vector<Pending>& pending)
{
    std::vector<int> files;
    for (Pending& each : pending) {
        if (each.replaced >= 0) {
            files.push_back(each.replaced);
            each.replaced = -1;
        }
    }
    if (!files.empty()) {
        ReplacedFiles::get().close(files);
    }
}

// Writes header and payload into a new temporary file beside the target, left open in
// pending.fd. Returns 0, or the errno of the failure (no temporary file is left then).
int writeTemporary(Pending& pending, const DataStream& data)
{
    const DataStream headerStream = headerFor(data);
    pending.target = resolvedTarget(pending.requested);
    pending.temporary = temporaryPathFor(pending.target);
    int fd = ::open(pending.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    if (!writeAll(fd, headerStream.data(), headerStream.size()) || !writeAll(fd, data.data(), data.size())) {
        int saved = errno != 0 ? errno : EIO;
        ::close(fd);
        ::unlink(pending.temporary.c_str());
        return saved;
    }
    pending.fd = fd;
    return 0;
}

// Writes, syncs and closes a temporary file; returns 0 or the errno of the failure.
int writeSynced(Pending& pending, const DataStream& data)
{
    if (int error = writeTemporary(pending, data)) {
        return error;
    }
    int saved = ::fsync(pending.fd) != 0 ? errno : 0;
    if (::close(pending.fd) != 0 && saved == 0) {
        saved = errno;
    }
    pending.fd = -1;
    if (saved != 0) {
        ::unlink(pending.temporary.c_str());
    }
    return saved;
}

// Makes the renames in a folder durable.
int syncFolder(const fs::path& folder)
{
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // A file system that cannot sync a folder (EINVAL) keeps the renames as it may.
    int result = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return result;
}

// Each file's own data only: a whole file system's flush would wait on every other
// program's writes too. Synced from several threads at once, so the journal commits
// the files' metadata together instead of once per file. Returns 0 or the first errno.
int syncEach(const std::vector<Pending>& pending)
{
    std::atomic<int> failure{0};
    runParallel(pending.size(), [&](std::size_t index) {
        if (::fdatasync(pending[index].fd) != 0) {
            int expected = 0;
            failure.compare_exchange_strong(expected, errno);
        }
    });
    return failure.load();
}

// The index of the first nonzero error, or errors.size().
std::size_t firstFailure(const std::vector<int>& errors)
{
    return static_cast<std::size_t>(std::find_if(errors.begin(), errors.end(), [](int error) { return error != 0; }) -
                                    errors.begin());
}

}  // namespace

void File::save(const fs::path& filePath, const DataStream& data)
{
    // Written beside the target and renamed over it, so a failed save never leaves a
    // truncated file behind and a reader never sees a half-written one.
    Pending pending{filePath, fs::path(), fs::path()};
    int error = writeSynced(pending, data);
    if (error == 0 && ::rename(pending.temporary.c_str(), pending.target.c_str()) != 0) {
        error = errno;
        ::unlink(pending.temporary.c_str());
    } else if (error == 0) {
        // Without it a crash soon after may bring back the old name's file, or none.
        error = syncFolder(pending.target.parent_path());
    }
    if (error != 0) {
        raiseFileError("File::save", filePath, error);
    }
}

void File::saveAll(const std::vector<std::pair<fs::path, const DataStream*>>& files)
{
    std::vector<Pending> pending(files.size());
    auto discard = [&pending] {
        for (Pending& each : pending) {
            if (each.fd >= 0) {
                ::close(each.fd);
                each.fd = -1;
            }
            if (!each.temporary.empty()) {
                ::unlink(each.temporary.c_str());
            }
        }
    };
    // Files are independent until the renames: written on several threads at once.
    std::vector<int> errors(files.size(), 0);
    runParallel(files.size(), [&](std::size_t index) {
        pending[index].requested = files[index].first;
        errors[index] = writeTemporary(pending[index], *files[index].second);
        if (errors[index] != 0) {
            pending[index].temporary.clear();
            return;
        }
        // The disk starts on this file while the next ones are written.
        ::sync_file_range(pending[index].fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    });
    if (std::size_t failed = firstFailure(errors); failed < files.size()) {
        discard();
        raiseFileError("File::saveAll", files[failed].first, errors[failed]);
    }
    const int synced = syncEach(pending);
    for (Pending& each : pending) {
        // A folder in the way is the one thing that fails only at the rename: found now,
        // no old file has been replaced yet.
        boost::system::error_code ignored;
        int error = fs::is_directory(fs::symlink_status(each.target, ignored)) ? EISDIR : synced;
        if (::close(each.fd) != 0 && error == 0) {
            error = errno;
        }
        each.fd = -1;
        if (error != 0) {
            discard();
            raiseFileError("File::saveAll", each.requested, error);
        }
    }
    runParallel(pending.size(), [&](std::size_t index) {
        // A path, not an open for reading: nothing at the target (a pipe, a device) acts on it.
        pending[index].replaced = ::open(pending[index].target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (::rename(pending[index].temporary.c_str(), pending[index].target.c_str()) != 0) {
            errors[index] = errno;
            ::unlink(pending[index].temporary.c_str());
        }
    });
    closeReplaced(pending);
    if (std::size_t failed = firstFailure(errors); failed < pending.size()) {
        raiseFileError("File::saveAll", pending[failed].requested, errors[failed]);
    }
    std::vector<fs::path> folders;
    for (const Pending& each : pending) {
        const fs::path folder = each.target.parent_path();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    // Every file is complete on disk before any rename, so a crash at any point leaves
    // each file old or new, whole; the folders' sync makes the new names last.
    for (const fs::path& folder : folders) {
        if (int error = syncFolder(folder)) {
            raiseFileError("File::saveAll", folder, error);
        }
    }
}

std::size_t File::removeStaleTemporaries(const fs::path& folder)
{
    std::size_t removed = 0;
    boost::system::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const pid_t owner = temporaryOwner(entry->path().filename().string());
        // A temporary of a running process may be a save under way.
        if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) {
            continue;
        }
        boost::system::error_code ignored;
        if (fs::is_regular_file(entry->symlink_status(ignored)) && fs::remove(entry->path(), ignored)) {
            VD_INFO("Removed the temporary file of an interrupted save: " << printable(entry->path().string()));
            ++removed;
        }
    }
    return removed;
}

fs::path scriptPath(const bp::object& filePath)
{
    return pathFromScript(filePath);
}

namespace {

std::shared_ptr<File> scriptOpen(const bp::object& filePath)
{
    return File::open(scriptPath(filePath));
}

void scriptLoad(const bp::object& filePath, DataStream& data)
{
    File::load(scriptPath(filePath), data);
}

void scriptSave(const bp::object& filePath, const DataStream& data)
{
    File::save(scriptPath(filePath), data);
}

}  // namespace

void exportFile()
{
    using bp::arg;
    bp::class_<File, std::shared_ptr<File>, boost::noncopyable>("File", bp::no_init)
        .def("open", &scriptOpen, (arg("filePath"))).staticmethod("open")
        .def("save", &scriptSave, (arg("filePath"), arg("data"))).staticmethod("save")
        .def("load", &scriptLoad, (arg("filePath"), arg("data"))).staticmethod("load");
}

}  // namespace vd
