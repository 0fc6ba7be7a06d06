#pragma once

#include <functional>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/FileManager.h"

namespace vd {

// Follows the files of one save until every one of them has been written or has failed,
// then tells its owner once whether all were written. Files written at once are held
// until commit and then saved together: either all of them replace their old files or
// none does. Main thread only.
class SaveProgress : public boost::enable_shared_from_this<SaveProgress> {
public:
    using Done = std::function<void(bool written)>;

    explicit SaveProgress(Done done = Done());

    // Saves the stream as an engine file, making its folder first: with the next commit
    // when not asynchronous, else on the file manager's writer thread. The outcome counts
    // toward this save; written, when given, learns it too. A failure is logged.
    void write(FileManager& files, const boost::filesystem::path& filePath, const DataStream& stream,
               bool asynchronous, const FileManager::WriteCallback& written = FileManager::WriteCallback());
    // Saves the files held so far, after the file manager's queued writes, so that an
    // older queued save never lands over them.
    void commit();
    // No more files will be added: commits, and the owner is told as soon as the last
    // file is done.
    void seal();
    bool hasFailed() const { return m_failed; }

private:
    struct Held {
        boost::filesystem::path path;
        DataStream stream;
        FileManager::WriteCallback written;
    };

    void finish(bool written);
    void tell();

    Done m_done;
    FileManager* m_files = nullptr;
    std::vector<Held> m_held;
    int m_pending = 0;
    bool m_failed = false;
    bool m_sealed = false;
    bool m_told = false;
};

}  // namespace vd
