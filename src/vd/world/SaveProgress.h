#pragma once

#include <functional>

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/foundation/FileManager.h"

namespace vd {

class DataStream;

// Follows the files of one save until every one of them has been written or has failed,
// then tells its owner once whether all were written. Main thread only.
class SaveProgress : public boost::enable_shared_from_this<SaveProgress> {
public:
    using Done = std::function<void(bool written)>;

    explicit SaveProgress(Done done = Done());

    // Saves the stream as an engine file, making the folder first: at once when not
    // asynchronous, else on the file manager's writer thread. The outcome counts toward
    // this save; afterwards, when given, written learns it too. A failure is logged.
    void write(FileManager& files, const boost::filesystem::path& filePath, const DataStream& stream,
               bool asynchronous, const FileManager::WriteCallback& written = FileManager::WriteCallback());
    // No more files will be added: the owner is told as soon as the last one is done.
    void seal();
    bool hasFailed() const { return m_failed; }

private:
    void finish(bool written);
    void tell();

    Done m_done;
    int m_pending = 0;
    bool m_failed = false;
    bool m_sealed = false;
    bool m_told = false;
};

}  // namespace vd
