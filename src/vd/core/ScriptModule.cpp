#include "vd/core/ScriptModule.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

namespace {

bp::object& moduleBeingInitialized()
{
    // Leaked: the module must not be released after the interpreter has gone.
    static auto* module = new bp::object();
    return *module;
}

}  // namespace

bp::object createSubmodule(const std::string& name)
{
    bp::scope current;
    std::string fullName = bp::extract<std::string>(current.attr("__name__"));
    fullName += "." + name;
    // PyImport_AddModule makes the module once and returns the same one afterwards.
    PyObject* module = PyImport_AddModule(fullName.c_str());
    if (!module) {
        bp::throw_error_already_set();
    }
    bp::object submodule{bp::handle<>(bp::borrowed(module))};
    current.attr(name.c_str()) = submodule;
    return submodule;
}

bp::object getScriptModule()
{
    if (!moduleBeingInitialized().is_none()) {
        return moduleBeingInitialized();
    }
    return bp::import("vardo");
}

void beginScriptModule()
{
    moduleBeingInitialized() = bp::scope();
}

}  // namespace vd
