/*
 * Resolves content paths named by scripts and packages, and keeps a table that replaces one path
 * by another. A relative path is joined to the folder of a content file or of the running script,
 * and the result must pass the check that it lies inside "mods". That check works on the names of
 * the path after "." and ".." are applied, and a failure is thrown as UnsafePath, which Python
 * code sees as a ValueError.
 */
#include "vd/foundation/AssetCache.h"

#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/python.hpp>

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

const char* UnsafePath::what() const noexcept
{
    // Built on each call, since the path is attached only after construction. The text lives in
    // the member so that the returned pointer stays valid after the return.
    m_what = "Path leads outside the mods folder";
    if (const std::string* path = boost::get_error_info<boost::errinfo_file_name>(*this)) {
        m_what += ": \"" + *path + "\"";
    }
    return m_what.c_str();
}

namespace {

// The file of the innermost running script frame, relative to the working folder
// when it lies inside it. Raises the interpreter's error when no frame is running.
fs::path runningScriptFile()
{
    bp::object inspect = bp::import("inspect");
    // currentframe gives the frame of its caller, and C++ calls add no Python frames, so this is
    // the script that called into the engine.
    bp::object frame = inspect.attr("currentframe")();
    std::string file = bp::extract<std::string>(inspect.attr("getfile")(frame));
    std::string cwd = fs::current_path().string();
    if (!cwd.empty() && file.size() > cwd.size() && boost::algorithm::istarts_with(file, cwd)) {
        // Only a whole folder name may match: "/game" must not strip "/gamex/...",
        // which would leave an absolute path behind.
        if (cwd.back() == '/') {
            // Reached with "/" as working folder, where "/mods/a.py" becomes "mods/a.py".
            return file.substr(cwd.size());
        }
        // With "/game" as working folder, "/game/mods/a.py" becomes "mods/a.py".
        if (file[cwd.size()] == '/') {
            return file.substr(cwd.size() + 1);
        }
    }
    return file;
}

// The path's names after "." and ".." are applied; false when ".." climbs above its start.
bool normalNames(const fs::path& path, std::vector<std::string>& names)
{
    // Works on text alone: "mods/a/../b" leaves mods, b, while "mods/../../b" fails at the second
    // "..".
    for (const fs::path& element : path) {
        const std::string& name = element.string();
        // The root and a trailing slash also appear as elements and are no names.
        if (name.empty() || name == "." || name == "/") {
            continue;
        }
        if (name == "..") {
            if (names.empty()) {
                return false;
            }
            names.pop_back();
        } else {
            names.push_back(name);
        }
    }
    return true;
}

}  // namespace

AssetCache::AssetCache() = default;
AssetCache::~AssetCache() = default;

fs::path AssetCache::getFullPath(const fs::path& relative, const fs::path& contentPath)
{
    if (relative.empty()) {
        return relative;
    }
    // Such a path already starts at the working folder and is not joined to a base. It is checked
    // all the same, because "mods/../x" begins this way too.
    if (boost::algorithm::istarts_with(relative.string(), "mods/")) {
        requireInsideMods(relative, "AssetCache::getFullPath");
        return relative;
    }
    fs::path base = contentPath.empty() ? runningScriptFile() : contentPath;
    // "../c/x.png" named by "mods/a/b.ce" gives "mods/a/../c/x.png"; the ".." stays in the
    // returned path.
    fs::path full = base.parent_path() / relative;
    requireInsideMods(full, "AssetCache::getFullPath");
    return full;
}

fs::path AssetCache::redirect(const fs::path& path) const
{
    // The lookup is by exact text, so another spelling of the same file, such as one with "..", is
    // not redirected.
    auto found = m_redirections.find(path.string());
    return found == m_redirections.end() ? path : fs::path(found->second);
}

void AssetCache::redirection(const fs::path& from, const fs::path& to)
{
    // Only the target is checked, as from serves merely as a key. Registering the same from again
    // replaces its target.
    requireInsideMods(to, "AssetCache::redirection");
    m_redirections[from.string()] = to.string();
}

void AssetCache::clean()
{
    m_redirections.clear();
}

bool AssetCache::isReceivableFile(const fs::path& path)
{
    // The empty test must come first, since begin() of an empty path may not be dereferenced.
    // Unlike isInsideMods, this accepts "mods" in lower case only.
    if (path.empty() || path.is_absolute() || *path.begin() != "mods") {
        return false;
    }
    for (const fs::path& element : path) {
        // Refused even where the text stays inside: behind a linked folder the system climbs from
        // the link's target, not from the link.
        if (element == "..") {
            return false;
        }
    }
    // With the error argument a file that cannot be examined gives false instead of an exception.
    boost::system::error_code error;
    return isInsideMods(path) && fs::is_regular_file(path, error);
}

bool AssetCache::isInsideMods(const fs::path& path)
{
    std::vector<std::string> names;
    if (!normalNames(path, names)) {
        return false;
    }
    // The index at which "mods" must stand: 0 for a relative path, the number of working folder
    // names for an absolute one.
    std::size_t modsAt = 0;
    if (path.has_root_directory()) {
        std::vector<std::string> cwd;
        normalNames(fs::current_path(), cwd);
        // The size test comes first so that std::equal cannot read past names. In "/srv/game", the
        // path "/srv/game/mods/x" matches two names, and names[2] must be "mods".
        if (names.size() <= cwd.size() || !std::equal(cwd.begin(), cwd.end(), names.begin())) {
            return false;
        }
        modsAt = cwd.size();
    }
    // Any case of "mods" is kept, as package paths are written "MODS/" too: a name
    // of the working folder itself cannot climb out of it.
    return names.size() > modsAt && boost::algorithm::iequals(names[modsAt], "mods");
}

void AssetCache::requireInsideMods(const fs::path& path, const char* operation)
{
    if (!isInsideMods(path)) {
        BOOST_THROW_EXCEPTION(UnsafePath() << boost::errinfo_api_function(operation)
                                           << boost::errinfo_file_name(path.string()));
    }
}

namespace {

void translateUnsafePath(const UnsafePath& error)
{
    PyErr_SetString(PyExc_ValueError, error.what());
}

}  // namespace

void exportAssetCache()
{
    // Turns an UnsafePath that leaves a bound function into a ValueError carrying the offending
    // path.
    bp::register_exception_translator<UnsafePath>(&translateUnsafePath);

    bp::class_<AssetCache, boost::noncopyable>("AssetCache", bp::init<>())
        .def("getFullPath", &AssetCache::getFullPath, (bp::arg("relative"), bp::arg("contentPath")))
        .staticmethod("getFullPath")
        .def("redirect", &AssetCache::redirect, (bp::arg("self"), bp::arg("path")))
        .def("redirection", &AssetCache::redirection, (bp::arg("self"), bp::arg("from"), bp::arg("to")))
        .def("clean", &AssetCache::clean);
}

}  // namespace vd
