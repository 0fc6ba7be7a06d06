/*
 * Gathers the results of a group of file writes into one success flag, reported once. An
 * asynchronous write is counted as pending until it finishes, while a write made at once only
 * records failure. The report waits for the seal and a pending count of zero.
 */
#include "vd/world/SaveProgress.h"

#include <exception>

#include <boost/filesystem/operations.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/File.h"
#include "vd/foundation/Log.h"

namespace fs = boost::filesystem;

namespace vd {

SaveProgress::SaveProgress(Done done)
    : m_done(std::move(done))
{
}

void SaveProgress::write(FileManager& files, const fs::path& filePath, const DataStream& stream, bool asynchronous,
                         const FileManager::WriteCallback& written)
{
    if (!filePath.parent_path().empty()) {
        boost::system::error_code error;
        fs::create_directories(filePath.parent_path(), error);
    }
    if (asynchronous) {
        ++m_pending;
        // The callback holds this object alive until the write reports, so a shared_ptr must
        // already own it.
        boost::shared_ptr<SaveProgress> self = shared_from_this();
        files.asyncWrite(filePath, stream, [self, written](const fs::path& path, bool done) {
            self->finish(done);
            if (written) {
                written(path, done);
            }
        });
        return;
    }
    bool done = true;
    try {
        File::save(filePath, stream);
    } catch (const std::exception& error) {
        VD_ERROR("Could not save: " << filePath.string() << ": " << error.what());
        done = false;
    }
    if (!done) {
        m_failed = true;
    }
    if (written) {
        written(filePath, done);
    }
}

// Without the seal, a first write finishing early would trigger the report before later writes
// were added.
void SaveProgress::seal()
{
    m_sealed = true;
    tell();
}

void SaveProgress::finish(bool written)
{
    --m_pending;
    if (!written) {
        m_failed = true;
    }
    tell();
}

void SaveProgress::tell()
{
    if (m_sealed && m_pending == 0 && !m_told) {
        // Set before the call, so a callback leading back here cannot report twice.
        m_told = true;
        if (m_done) {
            m_done(!m_failed);
        }
    }
}

}  // namespace vd
