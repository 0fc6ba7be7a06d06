/*
 * Describes one package folder under "mods": its details come from a Python module, its contents
 * from the ".ce" files in its sub-folders, and both folder and contents can travel through a
 * DataStream record. A package gets its path from loadInfo or read, and discover needs that path
 * to search. A recorded content whose file is absent stays in m_contents as an empty pointer, with
 * its id and path in m_missing; discover turns it back into a content under the old id, and write
 * passes it on unchanged.
 */
#include "vd/entity/Package.h"

#include <locale>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Mistake.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptErrorText.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

// The smallest content entry of a record: an id and an empty path.
constexpr std::uint32_t MIN_CONTENT_ENTRY = 8;

// Counts as nothing left once a read has failed, so a size check made with it then refuses any
// count above zero.
std::uint32_t bytesLeft(const DataStream& stream)
{
    return stream.good() ? stream.size() - stream.readPosition() : 0;
}

// Whether the import system would take the module from a package folder "mods/<name>" or
// a file "mods/<name>.py"; asked without running the module. A module it cannot find at
// all counts, so that importing it reports what is missing.
bool isModuleUnderMods(const std::string& moduleName)
{
    // A dotted name would import its parent to be looked up, and never lies directly in "mods".
    if (moduleName.find('.') != std::string::npos) {
        return false;
    }
    // find_spec only locates a top-level module. An error it raises passes through to loadInfo,
    // which reports it and refuses the package.
    const bp::object spec = bp::import("importlib.util").attr("find_spec")(moduleName);
    if (spec.is_none()) {
        return true;
    }
    const bp::object origin = bp::getattr(spec, "origin", bp::object());
    // A folder without "__init__.py" is a namespace package and has no origin file, so it is
    // turned down.
    if (origin.is_none()) {
        return false;
    }
    const fs::path file{bp::extract<std::string>(bp::str(origin))()};
    const fs::path folder = file.parent_path();
    // For a package the origin is its "__init__.py", so the name to compare is one level up:
    // "mods/brick/__init__.py" gives the folder "brick" and the parent "mods". A built-in module's
    // origin is no such path and fails both tests.
    if (file.filename() == "__init__.py") {
        return folder.filename() == moduleName && folder.parent_path().filename() == "mods";
    }
    return file.stem() == moduleName && file.extension() == ".py" && folder.filename() == "mods";
}

// A path read from a stream is run or listed later: it must stay inside "mods".
void requireModsPath(const fs::path& path, const char* what)
{
    // The log line says which part of the record was at fault; raising the refusal is left to
    // requireInsideMods.
    if (!AssetCache::isInsideMods(path)) {
        VD_ERROR("Refused a package record: its " << what << " " << printable(quotedPath(path))
                                                 << " is not inside the mods folder");
        AssetCache::requireInsideMods(path, "Package::read");
    }
}

// Only the separators change: letter case and ".." elements stay as they are.
std::string slashed(const fs::path& path)
{
    std::string text = path.string();
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

}  // namespace

// The last dot decides and case is ignored: "brick.CE" is a content file, "brick.ce.bak" is not.
bool isContentFileName(const fs::path& path)
{
    const std::string element = path.filename().string();
    if (element == "." || element == "..") {
        return false;
    }
    const std::string::size_type dot = element.rfind('.');
    return dot != std::string::npos && boost::algorithm::iequals(element.substr(dot), ".ce", std::locale());
}

// Compares text without touching the disk, so "mods\a\b.ce" equals "mods/a/b.ce" while two
// spellings that differ in case do not match. _discover relies on it to recognise a content it
// already has.
bool samePath(const fs::path& a, const fs::path& b)
{
    return slashed(a) == slashed(b);
}

// Case is ignored, so a folder named "Core" counts too.
bool Package::isCore() const
{
    return boost::algorithm::iequals(m_name, "core", std::locale());
}

// Reads the details from the package's module. The name and path are set last, so after a failure
// they still hold their former values.
bool Package::loadInfo(const fs::path& path)
{
    const std::string name = printable(path.filename().string());
    try {
        // "my.pack" is the module "my"; the package keeps the whole folder name.
        const std::string folder = path.filename().string();
        const std::string::size_type dot = folder.rfind('.');
        // Only the part after the last dot is cut: "my.pack.v2" gives "my.pack", which still has a
        // dot and is therefore refused by isModuleUnderMods.
        const std::string moduleName = dot == std::string::npos ? folder : folder.substr(0, dot);
        // A folder name from a record must not reach a module of the interpreter's own
        // library: that is settled before the module's code runs.
        if (!isModuleUnderMods(moduleName)) {
            VD_MISTAKE(log4cplus::WARN_LOG_LEVEL, "Failed to load package information of " + name + ": the module " +
                                                       printable(moduleName) +
                                                       " is not a package under mods: the package is not loaded");
            return false;
        }
        // The first import runs the module's code; a later one in the same interpreter takes the
        // loaded module, so edits to the file do not show.
        bp::object module = bp::import(bp::str(moduleName));
        m_title = bp::extract<std::string>(module.attr("title"))();
        m_author = bp::extract<std::string>(module.attr("author"))();
        m_description = bp::extract<std::string>(module.attr("description"))();
        m_version = bp::extract<std::uint32_t>(module.attr("version"))();
        // The priority is the one optional attribute; without it m_priority keeps its value. A
        // missing title, author, description or version fails the load.
        if (hasattr(module, "priority")) {
            m_priority = bp::extract<std::int16_t>(module.attr("priority"))();
        }
    } catch (const bp::error_already_set&) {
        // error_already_set does not derive from std::exception, so the handler below would not
        // catch it.
        VD_MISTAKE(log4cplus::WARN_LOG_LEVEL, "Failed to load package information of " + name + ": " +
                                                   describePythonError() + ": the package is not loaded");
        return false;
    } catch (const std::exception& error) {
        // A number out of range is refused by the conversion itself, outside the interpreter.
        VD_MISTAKE(log4cplus::WARN_LOG_LEVEL, "Failed to load package information of " + name + ": " +
                                                   error.what() + ": the package is not loaded");
        return false;
    }
    m_name = path.filename().string();
    m_path = path;
    return true;
}

// Looks only into sub-folders: a ".ce" file lying directly in the package folder is not taken. A
// folder that cannot be opened yields no contents and no error.
void Package::discover()
{
    boost::system::error_code error;
    for (fs::directory_iterator entry(m_path, error), end; !error && entry != end; entry.increment(error)) {
        if (fs::is_directory(entry->path(), error)) {
            _discover(entry->path());
        }
        // A failed query about one entry must not end the loop, whose condition tests the same
        // error code.
        error.clear();
    }
}

// Walks the folder and everything below it. It may run again on a filled package: contents already
// known by name and path are kept with their ids, and only new or returned files get an object.
void Package::_discover(const fs::path& folder)
{
    boost::system::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path& path = entry->path();
        const fs::file_status status = fs::status(path, error);
        error.clear();
        if (fs::is_directory(status)) {
            _discover(path);
            continue;
        }
        if (!fs::is_regular_file(status) || !isContentFileName(path)) {
            continue;
        }
        const std::string name = Content::nameFromPath(path);
        auto known = m_contents.find(name);
        // An empty pointer is a content recorded as missing; it is no collision and goes on to be
        // filled below.
        if (known != m_contents.end() && known->second) {
            if (samePath(known->second->getPath(), path)) {
                continue;
            }
            VD_INFO("Content name collision (" << printable(name) << ") inside package: " << printable(quotedPath(m_path)));
            // Names are unique in the whole package, not per folder, because m_contents has the
            // name as its key: two files in different sub-folders that yield one name cannot both
            // be kept.
            BOOST_THROW_EXCEPTION(ContentNameCollision() << boost::errinfo_api_function("Package::_discover")
                                                         << tag_content_info(name));
        }
        // A content whose file was missing when read and has turned up again (moved to
        // another sub-folder) keeps its id, so saved references to it still hold.
        auto missing = m_missing.find(name);
        // The counter is asked only for a name without a kept id, so a returning file uses up no
        // new one.
        const std::uint32_t id =
            missing != m_missing.end() ? missing->second.id : ContentStash::nextContentId();
        if (missing != m_missing.end()) {
            // Keeps the two maps in step: a name with a content object has no entry in m_missing.
            m_missing.erase(missing);
        }
        m_contents[name] = boost::make_shared<Content>(id, m_name, path);
    }
}

// True when the folder and the file of each content exist; a package without contents needs only
// its folder. It stops at the first failure and changes nothing.
bool Package::validate() const
{
    boost::system::error_code error;
    if (!fs::exists(m_path, error) || error) {
        VD_INFO("Package path does not exist: " << printable(quotedPath(m_path)));
        return false;
    }
    for (const auto& [name, content] : m_contents) {
        fs::path path;
        if (content) {
            path = content->getPath();
        } else if (auto missing = m_missing.find(name); missing != m_missing.end()) {
            path = missing->second.path;
        }
        // An empty content fails even if its file is back on disk, since the object is made only
        // by discover or read. The path looked up above serves the log line, with the name as a
        // fallback.
        if (!content || !fs::exists(path, error) || error) {
            VD_INFO("Content file not exist: " << printable(quotedPath(path.empty() ? fs::path(name) : path)));
            return false;
        }
    }
    return true;
}

// Empty both for an unknown name and for a content whose file is missing.
boost::shared_ptr<Content> Package::get(const std::string& name) const
{
    auto found = m_contents.find(name);
    return found == m_contents.end() ? boost::shared_ptr<Content>() : found->second;
}

// The order of fields is the record format and must match read. Content names are not written, as
// read derives them from the paths; title, author and description are not part of the record.
void Package::write(DataStream& stream) const
{
    stream.writeString(m_path.string());
    stream.writeString(m_name);
    stream.writeUint32(m_version);
    // The priority travels as a flag: 5 is written as true and comes back as 1.
    stream.writeBool(m_priority != 0);
    stream.writeUint32(static_cast<std::uint32_t>(m_contents.size()));
    for (const auto& [name, content] : m_contents) {
        if (content) {
            stream.writeUint32(content->getId());
            stream.writeString(content->getPath().string());
        } else {
            // A missing content is written with the id and path it was read with, so passing a
            // record on loses no reference.
            auto missing = m_missing.find(name);
            const MissingContent entry = missing != m_missing.end() ? missing->second : MissingContent();
            stream.writeUint32(entry.id);
            stream.writeString(entry.path.string());
        }
    }
}

// Replaces the package's folder, name, version, priority and contents with those of the record.
// Everything is read and checked in locals first, so a refused record leaves the package as it
// was.
void Package::read(DataStream& stream)
{
    const fs::path path = stream.readString();
    const std::string name = stream.readString();
    const std::uint32_t version = stream.readUint32();
    const std::int16_t priority = stream.readBool() ? 1 : 0;
    const std::uint32_t count = stream.readUint32();
    // Checked before any field is used, since values read past the end mean nothing.
    if (!stream.good()) {
        const std::string reason = "Refused a package record: it ends before its contents";
        VD_REFUSE(FileReadError() << tag_content_info(reason), reason);
    }
    requireModsPath(path, "folder");
    // Bounds the count by what the bytes could hold before looping: with 20 bytes left, 20 / 8
    // allows 2 entries and a count of 3 is refused.
    if (count > bytesLeft(stream) / MIN_CONTENT_ENTRY) {
        const std::string reason = "Refused the package record of " + quotedPath(path) + ": it counts " +
                                   std::to_string(count) + " contents in " + std::to_string(bytesLeft(stream)) +
                                   " bytes";
        VD_REFUSE(FileReadError() << tag_content_info(reason), reason);
    }

    ContentMap contents;
    util::Map<std::string, MissingContent> missing;
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::uint32_t id = stream.readUint32();
        const fs::path contentPath = stream.readString();
        if (!stream.good()) {
            const std::string reason =
                "Refused the package record of " + quotedPath(path) + ": it ends inside its contents";
            VD_REFUSE(FileReadError() << tag_content_info(reason), reason);
        }
        if (!isContentFileName(contentPath)) {
            VD_ERROR("Refused a package record: its content " << printable(quotedPath(contentPath)) << " is not a \".ce\" file");
            BOOST_THROW_EXCEPTION(UnsafePath() << boost::errinfo_api_function("Package::read")
                                               << boost::errinfo_file_name(contentPath.string()));
        }
        requireModsPath(contentPath, "content");
        const std::string contentName = Content::nameFromPath(contentPath);
        boost::system::error_code error;
        if (fs::exists(contentPath, error) && !error) {
            // The id comes from the record, not from the counter, so that references made with it
            // still match.
            contents[contentName] = boost::make_shared<Content>(id, name, contentPath);
            // If a record lists a name twice, the later entry wins; dropping the earlier missing
            // entry keeps a name from being both present and missing.
            missing.erase(contentName);
        } else {
            contents[contentName].reset();
            missing[contentName] = MissingContent{id, contentPath};
        }
    }

    m_path = path;
    m_name = name;
    m_version = version;
    m_priority = priority;
    // The former contents leave with the locals; no check follows that could refuse the record
    // half applied.
    m_contents.swap(contents);
    m_missing.swap(missing);
}

namespace {

std::string pathOf(const Package& package)
{
    return package.getPath().string();
}

// Returns a copy of the map: a script that adds or removes entries does not change the package,
// though the contents in it are shared.
Package::ContentMap contentsOf(const Package& package)
{
    return package.getContents();
}

}  // namespace

void exportPackage()
{
    using bp::arg;
    using copied = bp::return_value_policy<bp::copy_const_reference>;
    // Names here do not tell properties from methods: a script reads package.getName without
    // parentheses but calls package.isEnabled(). The properties have no setters, and the strings
    // are copied, so a value a script keeps does not depend on the package.
    bp::class_<Package, boost::shared_ptr<Package>, boost::noncopyable>("Package", bp::init<>())
        .add_property("getName", bp::make_function(&Package::getName, copied()))
        .add_property("title", bp::make_function(&Package::getTitle, copied()))
        .add_property("getAuthor", bp::make_function(&Package::getAuthor, copied()))
        .add_property("getDescription", bp::make_function(&Package::getDescription, copied()))
        .add_property("version", &Package::getVersion)
        .add_property("path", &pathOf)
        .add_property("priority", &Package::getPriority)
        .def("isEnabled", &Package::isEnabled)
        .def("getContents", &contentsOf)
        .def("validate", &Package::validate)
        .def("has", &Package::has, (arg("self"), arg("name")))
        .def("get", &Package::get, (arg("self"), arg("name")))
        .def("write", &Package::write, (arg("self"), arg("stream")))
        .def("read", &Package::read, (arg("self"), arg("stream")))
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
