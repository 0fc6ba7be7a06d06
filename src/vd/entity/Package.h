#pragma once

#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"

namespace vd {

class Content;
class DataStream;

// One script package: a folder under "mods" whose script module of the same name gives
// its title, author, description, version and priority, with the content files (".ce")
// found in its sub-folders. Main thread only.
class Package {
public:
    using ContentMap = util::Map<std::string, boost::shared_ptr<Content>>;

    // The id and path of a content a record named whose file was missing when it was
    // read: kept so that the package can be checked and written back as it came.
    struct MissingContent {
        std::uint32_t id = 0;
        boost::filesystem::path path;
    };

    Package() = default;
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Imports the module named after the folder and reads its attributes; false after a
    // WARN when that fails. Path and name are set only on success.
    bool loadInfo(const boost::filesystem::path& path);
    // Adds every new content file of the sub-folders, at any depth. Raises
    // ContentNameCollision when two different files share a content name.
    void discover();
    void _discover(const boost::filesystem::path& folder);
    // Whether the folder and every content file exist; logs the first one missing.
    bool validate() const;

    bool isEnabled() const { return m_priority != -1; }
    const ContentMap& getContents() const { return m_contents; }
    // Also true for an entry whose file was missing when the package was read.
    bool has(const std::string& name) const { return m_contents.count(name) > 0; }
    // Empty when there is no such entry or its file was missing.
    boost::shared_ptr<Content> get(const std::string& name) const;

    // The package record. Reading refuses (UnsafePath, FileReadError) a package folder
    // outside "mods", a content path that is not a ".ce" file inside "mods", a count
    // larger than the bytes present, or a record cut short; the package is then unchanged.
    void write(DataStream& stream) const;
    void read(DataStream& stream);

    const boost::filesystem::path& getPath() const { return m_path; }
    const std::string& getName() const { return m_name; }
    const std::string& getTitle() const { return m_title; }
    const std::string& getDescription() const { return m_description; }
    const std::string& getAuthor() const { return m_author; }
    std::uint32_t getVersion() const { return m_version; }
    std::int16_t getPriority() const { return m_priority; }
    // The package list places packages by it; -1 disables.
    void setPriority(std::int16_t priority) { m_priority = priority; }
    const util::Map<std::string, MissingContent>& getMissing() const { return m_missing; }

    // Whether the package is "core" in any letter case.
    bool isCore() const;

private:
    boost::filesystem::path m_path;
    std::string m_name;
    std::string m_title;
    std::string m_description;
    std::string m_author;
    std::uint32_t m_version = 0;
    std::int16_t m_priority = -1;
    ContentMap m_contents;
    util::Map<std::string, MissingContent> m_missing;
};

// Whether the path's last element ends ".ce" in any letter case.
bool isContentFileName(const boost::filesystem::path& path);

// Paths and names compare with a backslash equal to a slash.
bool samePath(const boost::filesystem::path& a, const boost::filesystem::path& b);

// Registers Package into the current scope.
void exportPackage();

}  // namespace vd
