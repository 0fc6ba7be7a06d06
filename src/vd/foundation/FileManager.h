#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>

#include "vd/foundation/DataStream.h"

namespace vd {

// Reads files on a few worker threads, side by side, and writes them on one more; finished
// reads are handed back to the main thread, whose update() runs their callbacks.
class FileManager {
public:
    typedef boost::function<void(const boost::filesystem::path&, DataStream&)> Callback;
    // Told whether a write reached the disk.
    typedef boost::function<void(const boost::filesystem::path&, bool)> WriteCallback;
    // Work on a read file's stream away from the main thread, before its callback runs.
    typedef boost::function<void(DataStream&)> Prepare;

    struct Request {
        boost::filesystem::path filePath;
        // For a read the file's bytes arrive here; for a write, the stream to save.
        DataStream stream;
        Callback callback;
        // For a read: run on the stream, as it reaches the callback, on another thread.
        Prepare prepare;
        // For a read: whether the file is an engine file whose header is checked and stripped.
        bool isVornFile = false;
        // For a read: a missing file is normal and arrives as an empty stream, unlogged.
        bool mayBeMissing = false;
        // Call order, so that a read waits for the writes of its path queued before it.
        std::uint64_t sequence = 0;
        std::string key;  // the path made absolute and normal, to match requests
        // Why the file work failed; empty when it did not.
        std::string error;
        // For a write: told its outcome, with those of the older writes it replaced.
        std::vector<WriteCallback> writeCallbacks;
    };

    // Starts the reader threads, then the writer thread; with start false, only start() does.
    explicit FileManager(bool start = true);
    // Finishes every queued read and write, then stops the threads. Reads finished
    // but not delivered by update() are dropped.
    ~FileManager();
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    // The callback runs later on the main thread, in update(). When the file cannot be
    // read, the failure is logged there and the callback gets an empty stream; with
    // mayBeMissing, a file that does not exist gets the empty stream without a record.
    void asyncRead(const boost::filesystem::path& filePath, const Callback& callback, bool isVornFile,
                   bool mayBeMissing = false);
    // The same; prepare runs first, off the main thread, on the stream the callback will
    // get (an empty one too); an exception prepare raises counts as a failed read.
    void asyncRead(const boost::filesystem::path& filePath, const Callback& callback, bool isVornFile,
                   bool mayBeMissing, const Prepare& prepare);
    // Saves a copy of the stream; the caller may change or drop its own at once.
    void asyncWrite(const boost::filesystem::path& filePath, const DataStream& stream);
    // The same; done runs later on the main thread, in update(), with the outcome. A write
    // replaced by a newer one of the same path is told the newer one's outcome.
    void asyncWrite(const boost::filesystem::path& filePath, const DataStream& stream, const WriteCallback& done);

    // Main thread, once a frame: logs failed writes, tells finished writes' callbacks
    // their outcome, and runs the callbacks of finished reads, the most recently finished
    // first (reads are taken newest first; those finished side by side count as finished
    // in that order). No lock is held while a callback runs.
    void update();

    // Starts the threads of a manager made with start false; does nothing otherwise.
    void start();
    // Blocks until every queued read and write is done (reads still wait for update()).
    void flush();

private:
    // One pending or running write per path: a newer write replaces the pending one.
    struct PendingWrite {
        bool queued = false;
        bool running = false;
        std::uint64_t queuedSequence = 0;   // of the first write merged into the queued one
        std::uint64_t runningSequence = 0;
    };

    void readLoop();
    // Hands the read to update(); true when no read is left waiting or running.
    bool completeRead(Request& request);
    // Reads the request's file into its stream, or records why it could not.
    void readFile(Request& request);
    void writeLoop();
    // Blocks until no write of the path queued before `sequence` is pending or running.
    void waitForWrites(const std::string& key, std::uint64_t sequence);
    static std::string pathKey(const boost::filesystem::path& filePath);

    std::deque<Request> m_readQueue;
    std::deque<Request> m_completedQueue;
    std::vector<std::thread> m_readers;
    std::mutex m_readMutex;
    std::condition_variable m_readCondition;
    std::condition_variable m_readDone;
    // Readers at work; a run lasts while one is.
    std::size_t m_readersBusy = 0;
    // How many of the completed reads, the last ones, the current run finished.
    std::size_t m_runCompleted = 0;
    bool m_stopReading = false;

    std::deque<Request> m_writeQueue;
    std::thread m_writer;
    std::mutex m_writeMutex;
    std::condition_variable m_writeCondition;
    // Wakes readers waiting for a write of their path.
    std::condition_variable m_writeDone;
    std::map<std::string, PendingWrite> m_pendingWrites;
    std::vector<std::string> m_failedWrites;
    // Outcomes of writes whose callbacks update() has yet to run.
    std::deque<std::pair<Request, bool>> m_finishedWrites;
    bool m_writerBusy = false;
    bool m_stopWriting = false;

    std::atomic<std::uint64_t> m_sequence{0};
};

// Registers FileManager into the current scope.
void exportFileManager();

}  // namespace vd
