#include "vd/world/SaveProgress.h"

#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include <boost/exception/errinfo_errno.hpp>
#include <boost/exception/errinfo_file_name.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/filesystem/operations.hpp>

#include "vd/foundation/File.h"
#include "vd/foundation/Log.h"

namespace fs = boost::filesystem;

namespace vd {

namespace {

// "<file>: <reason>" of a failed save.
std::string describe(const std::exception& error)
{
    std::string text;
    if (const std::string* file = boost::get_error_info<boost::errinfo_file_name>(error)) {
        text = *file + ": ";
    }
    if (const int* number = boost::get_error_info<boost::errinfo_errno>(error)) {
        return text + std::strerror(*number);
    }
    return text + error.what();
}

}  // namespace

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
    if (!asynchronous) {
        m_files = &files;
        m_held.push_back(Held{filePath, stream, written});
        return;
    }
    ++m_pending;
    boost::shared_ptr<SaveProgress> self = shared_from_this();
    files.asyncWrite(filePath, stream, [self, written](const fs::path& path, bool done) {
        self->finish(done);
        if (written) {
            written(path, done);
        }
    });
}

void SaveProgress::commit()
{
    if (m_held.empty()) {
        return;
    }
    std::vector<Held> held;
    held.swap(m_held);
    if (m_files != nullptr) {
        m_files->flush();
    }
    std::vector<std::pair<fs::path, const DataStream*>> files;
    files.reserve(held.size());
    for (const Held& each : held) {
        files.emplace_back(each.path, &each.stream);
    }
    bool done = true;
    try {
        File::saveAll(files);
    } catch (const std::exception& error) {
        VD_ERROR("Could not save: " << describe(error));
        done = false;
        m_failed = true;
    }
    for (const Held& each : held) {
        if (each.written) {
            each.written(each.path, done);
        }
    }
}

void SaveProgress::seal()
{
    commit();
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
        m_told = true;
        if (m_done) {
            m_done(!m_failed);
        }
    }
}

}  // namespace vd
