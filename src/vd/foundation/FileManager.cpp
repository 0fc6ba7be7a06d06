#include "vd/foundation/FileManager.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include <boost/exception/errinfo_errno.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/python.hpp>

#include "vd/foundation/Exception.h"
#include "vd/foundation/File.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Parallel.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptPath.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

std::string describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileNotFound&) {
        return "file not found";
    } catch (const FileReadError&) {
        return "not a valid engine file";
    } catch (const boost::exception& e) {
        if (const int* number = boost::get_error_info<boost::errinfo_errno>(e)) {
            return std::system_category().message(*number);
        }
        return "file error";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

FileManager::FileManager(bool startThreads)
{
    if (startThreads) {
        start();
    }
}

FileManager::~FileManager()
{
    // Queued writes are done even by a manager whose threads never started.
    start();
    {
        std::lock_guard lock(m_readMutex);
        m_stopReading = true;
    }
    m_readCondition.notify_all();
    {
        std::lock_guard lock(m_writeMutex);
        m_stopWriting = true;
    }
    m_writeCondition.notify_all();
    // Each thread empties its queue before it stops, so every queued write reaches the disk.
    for (std::thread& reader : m_readers) {
        reader.join();
    }
    if (m_writer.joinable()) {
        m_writer.join();
    }
}

void FileManager::start()
{
    if (m_readers.empty()) {
        // One reader for each processor the program may run on: the files of a load are
        // read and prepared side by side. Two at least, so a long read does not hold up
        // every other.
        for (std::size_t count = std::max<std::size_t>(parallelThreads(), 2); count > 0; --count) {
            m_readers.emplace_back([this] { readLoop(); });
        }
        m_writer = std::thread([this] { writeLoop(); });
    }
}

std::string FileManager::pathKey(const fs::path& filePath)
{
    boost::system::error_code error;
    fs::path absolute = fs::absolute(filePath, fs::current_path(error));
    return absolute.lexically_normal().string();
}

void FileManager::asyncRead(const fs::path& filePath, const Callback& callback, bool isVornFile,
                            bool mayBeMissing)
{
    asyncRead(filePath, callback, isVornFile, mayBeMissing, Prepare());
}

void FileManager::asyncRead(const fs::path& filePath, const Callback& callback, bool isVornFile,
                            bool mayBeMissing, const Prepare& prepare)
{
    Request request;
    request.prepare = prepare;
    request.filePath = filePath;
    request.callback = callback;
    request.isVornFile = isVornFile;
    request.mayBeMissing = mayBeMissing;
    {
        // Only writes queued before the read hold it back: with none pending there is no
        // path to match, and a load of many files asks no working folder for each.
        std::lock_guard lock(m_writeMutex);
        request.sequence = m_sequence.fetch_add(1);
        if (!m_pendingWrites.empty()) {
            request.key = pathKey(filePath);
        }
    }
    {
        std::lock_guard lock(m_readMutex);
        m_readQueue.push_back(std::move(request));
    }
    m_readCondition.notify_one();
}

void FileManager::asyncWrite(const fs::path& filePath, const DataStream& stream)
{
    asyncWrite(filePath, stream, WriteCallback());
}

void FileManager::asyncWrite(const fs::path& filePath, const DataStream& stream, const WriteCallback& done)
{
    Request request;
    request.filePath = filePath;
    request.stream = stream;
    request.key = pathKey(filePath);
    if (done) {
        request.writeCallbacks.push_back(done);
    }
    {
        std::lock_guard lock(m_writeMutex);
        request.sequence = m_sequence.fetch_add(1);
        PendingWrite& pending = m_pendingWrites[request.key];
        if (pending.queued) {
            // The older pending write would be overwritten anyway: the newer one takes its
            // place, and reads queued after the older one wait for it.
            for (auto it = m_writeQueue.begin(); it != m_writeQueue.end(); ++it) {
                if (it->key == request.key) {
                    request.writeCallbacks.insert(request.writeCallbacks.begin(), it->writeCallbacks.begin(),
                                                  it->writeCallbacks.end());
                    m_writeQueue.erase(it);
                    break;
                }
            }
            request.sequence = pending.queuedSequence;
        } else {
            pending.queued = true;
            pending.queuedSequence = request.sequence;
        }
        m_writeQueue.push_back(std::move(request));
    }
    m_writeCondition.notify_one();
}

void FileManager::waitForWrites(const std::string& key, std::uint64_t sequence)
{
    std::unique_lock lock(m_writeMutex);
    m_writeDone.wait(lock, [&] {
        auto it = m_pendingWrites.find(key);
        if (it == m_pendingWrites.end()) {
            return true;
        }
        const PendingWrite& pending = it->second;
        return !(pending.running && pending.runningSequence < sequence) &&
               !(pending.queued && pending.queuedSequence < sequence);
    });
}

void FileManager::readLoop()
{
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_readMutex);
            m_readCondition.wait(lock, [this] { return !m_readQueue.empty() || m_stopReading; });
            if (m_readQueue.empty()) {
                return;
            }
            // The newest first.
            request = std::move(m_readQueue.back());
            m_readQueue.pop_back();
            if (m_readersBusy++ == 0) {
                m_runCompleted = 0;
            }
        }
        readFile(request);
        if (request.prepare) {
            try {
                request.prepare(request.stream);
            } catch (...) {
                request.error = describe(std::current_exception());
                request.stream = DataStream();
            }
        }
        // Only a flush waits, and only for the last one.
        if (completeRead(request)) {
            m_readDone.notify_all();
        }
    }
}

bool FileManager::completeRead(Request& request)
{
    std::lock_guard lock(m_readMutex);
    // Reads finished side by side while the readers were busy are handed over as if read
    // one after another, newest first: behind those of the run asked for after them.
    auto place = m_completedQueue.end();
    for (std::size_t passed = 0; passed < m_runCompleted && std::prev(place)->sequence < request.sequence; ++passed) {
        --place;
    }
    m_completedQueue.insert(place, std::move(request));
    ++m_runCompleted;
    --m_readersBusy;
    return m_readersBusy == 0 && m_readQueue.empty();
}

void FileManager::readFile(Request& request)
{
    if (!request.key.empty()) {
        waitForWrites(request.key, request.sequence);
    }
    // A failure stays on this thread: update() reports it and the callback gets an
    // empty stream.
    // Looked for after the writes of the path, so a file still being saved counts as there.
    try {
        // A file allowed to be missing that is not there leaves the stream empty.
        if (request.mayBeMissing && request.isVornFile) {
            File::loadIfThere(request.filePath, request.stream);
        } else if (request.mayBeMissing) {
            File::readIfThere(request.filePath, request.stream);
        } else if (request.isVornFile) {
            File::load(request.filePath, request.stream);
        } else {
            File::read(request.filePath, request.stream);
        }
    } catch (...) {
        request.error = describe(std::current_exception());
        request.stream = DataStream();
    }
}

namespace {

// The most writes saved together; more wait for the next turn.
constexpr std::size_t WRITE_BATCH = 64;

// Saves every request's stream; gives each one's error, empty when it was saved.
std::vector<std::string> saveEach(const std::vector<FileManager::Request>& batch)
{
    std::vector<std::string> errors(batch.size());
    if (batch.size() > 1) {
        // Together, each file is still complete on disk before it replaces the old one,
        // while the disk works on all of them at once instead of one after another.
        std::vector<std::pair<fs::path, const DataStream*>> files;
        files.reserve(batch.size());
        for (const FileManager::Request& request : batch) {
            files.emplace_back(request.filePath, &request.stream);
        }
        try {
            File::saveAll(files);
            return errors;
        } catch (...) {
            // One failure fails the whole set: each is tried alone to tell which.
        }
    }
    for (std::size_t index = 0; index < batch.size(); ++index) {
        try {
            File::save(batch[index].filePath, batch[index].stream);
        } catch (...) {
            errors[index] = describe(std::current_exception());
        }
    }
    return errors;
}

}  // namespace

void FileManager::writeLoop()
{
    for (;;) {
        std::vector<Request> batch;
        {
            std::unique_lock lock(m_writeMutex);
            m_writeCondition.wait(lock, [this] { return !m_writeQueue.empty() || m_stopWriting; });
            if (m_writeQueue.empty()) {
                return;
            }
            // A path is queued once at most, so a batch never holds two writes of one file.
            while (!m_writeQueue.empty() && batch.size() < WRITE_BATCH) {
                batch.push_back(std::move(m_writeQueue.back()));
                m_writeQueue.pop_back();
                PendingWrite& pending = m_pendingWrites[batch.back().key];
                pending.queued = false;
                pending.running = true;
                pending.runningSequence = batch.back().sequence;
            }
            m_writerBusy = true;
        }
        const std::vector<std::string> errors = saveEach(batch);
        {
            std::lock_guard lock(m_writeMutex);
            for (std::size_t index = 0; index < batch.size(); ++index) {
                Request& request = batch[index];
                auto it = m_pendingWrites.find(request.key);
                it->second.running = false;
                if (!it->second.queued) {
                    m_pendingWrites.erase(it);
                }
                if (!errors[index].empty()) {
                    m_failedWrites.push_back("Could not save: " + request.filePath.string() + ": " + errors[index]);
                }
                if (!request.writeCallbacks.empty()) {
                    request.stream = DataStream();
                    m_finishedWrites.emplace_back(std::move(request), errors[index].empty());
                }
            }
            m_writerBusy = false;
        }
        m_writeDone.notify_all();
    }
}

void FileManager::flush()
{
    {
        std::unique_lock lock(m_writeMutex);
        m_writeDone.wait(lock, [this] { return m_writeQueue.empty() && !m_writerBusy; });
    }
    std::unique_lock lock(m_readMutex);
    m_readDone.wait(lock, [this] { return m_readQueue.empty() && m_readersBusy == 0; });
}

void FileManager::update()
{
    std::vector<std::string> failedWrites;
    {
        std::lock_guard lock(m_writeMutex);
        failedWrites.swap(m_failedWrites);
    }
    for (const std::string& message : failedWrites) {
        VD_ERROR(message);
    }
    std::deque<std::pair<Request, bool>> finishedWrites;
    {
        std::lock_guard lock(m_writeMutex);
        finishedWrites.swap(m_finishedWrites);
    }
    for (auto& [request, written] : finishedWrites) {
        for (const WriteCallback& callback : request.writeCallbacks) {
            callback(request.filePath, written);
        }
    }

    std::unique_lock lock(m_readMutex);
    while (!m_completedQueue.empty()) {
        Request request = std::move(m_completedQueue.back());
        m_completedQueue.pop_back();
        // Those of a run lie last.
        if (m_runCompleted > 0) {
            --m_runCompleted;
        }
        lock.unlock();
        if (!request.error.empty()) {
            VD_ERROR("Could not read: " << printable(request.filePath.string()) << ": " << request.error);
        }
        if (request.callback) {
            request.callback(request.filePath, request.stream);
        }
        lock.lock();
    }
}

// ---- script binding ----

namespace {

// Releases its script object with the interpreter lock, whichever thread drops it last.
struct LockedRelease {
    void operator()(bp::object* object) const
    {
        if (Py_IsInitialized()) {
            PyGILState_STATE state = PyGILState_Ensure();
            delete object;
            PyGILState_Release(state);
        }
    }
};

class ScriptCallback {
public:
    explicit ScriptCallback(const bp::object& callable) : m_callable(new bp::object(callable), LockedRelease()) {}

    void operator()(const fs::path& filePath, DataStream& stream) const
    {
        try {
            bp::object pathObject = pathToScript(filePath);
            // The script gets a stream of its own, which it may keep.
            bp::object streamObject{DataStream()};
            DataStream& target = bp::extract<DataStream&>(streamObject);
            target = std::move(stream);
            (*m_callable)(pathObject, streamObject);
        } catch (const bp::error_already_set&) {
            logPythonError("Error in file read callback");
        }
    }

private:
    std::shared_ptr<bp::object> m_callable;
};

void scriptAsyncRead(FileManager& self, const bp::object& filePath, const bp::object& onComplete, bool isVornFile)
{
    FileManager::Callback callback;
    if (!onComplete.is_none()) {
        if (!PyCallable_Check(onComplete.ptr())) {
            raiseScriptError(PyExc_TypeError, "onComplete must be callable or None");
        }
        callback = ScriptCallback(onComplete);
    }
    self.asyncRead(scriptPath(filePath), callback, isVornFile);
}

void scriptAsyncWrite(FileManager& self, const bp::object& filePath, const DataStream& stream)
{
    self.asyncWrite(scriptPath(filePath), stream);
}

}  // namespace

void exportFileManager()
{
    using bp::arg;
    bp::class_<FileManager, std::shared_ptr<FileManager>, boost::noncopyable>("FileManager", bp::no_init)
        .def("asyncWrite", &scriptAsyncWrite, (arg("self"), arg("filePath"), arg("stream")))
        .def("asyncRead", &scriptAsyncRead, (arg("self"), arg("filePath"), arg("onComplete"), arg("isVornFile")))
        .def("update", &FileManager::update,
             "Hands finished reads and writes to their callbacks, as the main loop does every frame; a "
             "script that runs without the main loop calls it itself.");
}

}  // namespace vd
