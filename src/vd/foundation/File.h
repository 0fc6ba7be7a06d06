#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/python/object_fwd.hpp>

namespace vd {

class DataStream;

// The header in front of every engine file: tag string, format version, payload length.
struct FileHeader {
    static constexpr std::uint32_t SIZE = 19;
    static constexpr const char* TAG = "VORN_FILE";
    static constexpr std::uint16_t VERSION = 1;
};

// While one lives on the thread, File leaves a missing file unlogged: the caller says what
// the file's absence means (a content without its picture, ...) in its own record.
class MissingFileReported {
public:
    MissingFileReported();
    ~MissingFileReported();
    MissingFileReported(const MissingFileReported&) = delete;
    MissingFileReported& operator=(const MissingFileReported&) = delete;

    // Code that went on without a missing file notes it in the innermost scope, whose owner
    // reports it; false when no scope is open (File::open has logged it then).
    static bool note(const std::string& file);
    // The files noted in this scope, each once, in the order noted.
    const std::vector<std::string>& missing() const { return m_missing; }

private:
    MissingFileReported* m_outer;
    std::vector<std::string> m_missing;
};

// A whole file's bytes in memory; copies share them.
class File {
public:
    // Every byte of the file. Raises FileNotFound when nothing is at the path and
    // BasicException ("File::open") when it cannot be read as a file.
    static std::shared_ptr<File> open(const boost::filesystem::path& filePath);
    // Puts an engine file's payload into the stream. A file shorter than the header leaves
    // the stream untouched; a wrong tag raises FileReadError.
    static void load(const boost::filesystem::path& filePath, DataStream& data);
    // Appends every byte of the file to the stream; fails as open does.
    static void read(const boost::filesystem::path& filePath, DataStream& data);
    // As load and read, but nothing at the path gives false, unlogged, the stream untouched.
    static bool loadIfThere(const boost::filesystem::path& filePath, DataStream& data);
    static bool readIfThere(const boost::filesystem::path& filePath, DataStream& data);
    // Writes the header and every byte of the stream. The old file is replaced only once
    // the new one is complete; a failure raises BasicException ("File::save") and leaves
    // the old file as it was.
    static void save(const boost::filesystem::path& filePath, const DataStream& data);
    // Saves several engine files as one: each is written beside its target, and only
    // once every one is complete and on disk are they renamed over the old files, so a
    // failure before that point leaves every old file as it was; their folders are synced
    // last. A failure raises BasicException ("File::saveAll") naming the file (or folder);
    // should a rename fail, the files whose renames succeeded stay new.
    static void saveAll(const std::vector<std::pair<boost::filesystem::path, const DataStream*>>& files);

    // Removes the temporary files under the folder that saves of processes no longer
    // running left behind when they were killed part way; returns how many.
    static std::size_t removeStaleTemporaries(const boost::filesystem::path& folder);

    std::uint64_t size() const { return m_size; }
    const char* data() const { return m_data.get(); }

private:
    File(std::uint64_t size, std::shared_ptr<char[]> data) : m_size(size), m_data(std::move(data)) {}

    std::uint64_t m_size = 0;
    std::shared_ptr<char[]> m_data;
};

// A path handed in by a script: str, bytes or os.PathLike (the global conversion).
boost::filesystem::path scriptPath(const boost::python::object& filePath);

// Registers File into the current scope.
void exportFile();

}  // namespace vd
