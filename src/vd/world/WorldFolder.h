#pragma once

#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

namespace vd {

// The folder under which every world and realm is saved.
inline const char* const WORLDS_FOLDER = "worlds";

// Whether a world or realm name can become one folder under "worlds": not empty, not
// absolute, without a path separator, a NUL or "..".
bool isPlainFolderName(const std::string& name);

// The name of the world folder a path names, when it is "worlds"/<plain name> (relative
// to the working folder, or the same folder given absolutely); otherwise nothing.
std::optional<std::string> worldFolderName(const boost::filesystem::path& folder);

}  // namespace vd
