/*
 * Turns a path into a world's name purely by its text, then holds that name to the same plain-name
 * rule callers can apply directly.
 */
#include "vd/world/WorldFolder.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace vd {

bool isPlainFolderName(const std::string& name)
{
    // The search covers the whole name, so "a..b" is refused as well as "..".
    return !name.empty() && name != "." && name.find("..") == std::string::npos &&
           name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

std::optional<std::string> worldFolderName(const fs::path& folder)
{
    fs::path normal = folder.lexically_normal();
    if (normal.is_absolute()) {
        boost::system::error_code error;
        fs::path base = fs::current_path(error);
        if (error) {
            return std::nullopt;
        }
        // A folder outside the working folder comes out empty or led by "..", so the first-part
        // check below refuses it.
        normal = normal.lexically_relative(base.lexically_normal());
    }
    // "worlds/a/" normalises with a trailing ".".
    if (!normal.empty() && normal.filename() == ".") {
        normal = normal.parent_path();
    }
    auto part = normal.begin();
    if (part == normal.end() || *part != WORLDS_FOLDER) {
        return std::nullopt;
    }
    ++part;
    if (part == normal.end()) {
        return std::nullopt;
    }
    std::string name = part->string();
    ++part;
    // Exactly two parts may remain: "worlds/a/b" is refused.
    if (part != normal.end() || !isPlainFolderName(name)) {
        return std::nullopt;
    }
    return name;
}

}  // namespace vd
