#pragma once

#include <string>

#include <boost/python/object.hpp>

namespace vd {

// Makes (or finds) the submodule `name` of the current scope, entered in sys.modules
// under its dotted name and set as an attribute of the scope. Does not enter it.
boost::python::object createSubmodule(const std::string& name);

// The module vardo, also while its initialisation is still filling it (it is not
// importable by name until that returns).
boost::python::object getScriptModule();

// Marks the current scope as the module vardo while its initialisation fills it.
void beginScriptModule();

}  // namespace vd
