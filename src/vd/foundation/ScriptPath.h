#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/python/object_fwd.hpp>

namespace vd {

// A script str, bytes or os.PathLike as a path: text in the file-system encoding, bytes
// as they are. Anything else raises TypeError, an embedded NUL raises ValueError.
boost::filesystem::path pathFromScript(const boost::python::object& value);

// The path as script text; bytes the file-system encoding cannot decode survive as
// surrogate escapes, so the text converts back to the very same path.
boost::python::object pathToScript(const boost::filesystem::path& path);

// Converts paths both ways for every engine function that takes or returns a
// boost::filesystem::path, in every submodule.
void exportPathConversion();

}  // namespace vd
