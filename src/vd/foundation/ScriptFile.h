#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/python/object.hpp>

namespace vd {

// Reads, compiles and runs a script file with the given namespaces (globals a dict).
// A file that cannot be opened or read throws std::invalid_argument naming it, which
// scripts see as ValueError; errors of the script itself leave as
// boost::python::error_already_set.
void runScriptFile(const boost::filesystem::path& file, const boost::python::object& globals,
                   const boost::python::object& locals);

}  // namespace vd
