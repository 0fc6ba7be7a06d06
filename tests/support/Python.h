#pragma once

#include <string>

#include <boost/python.hpp>

namespace vd::test {

// The __main__ namespace of the test program's interpreter.
boost::python::object mainNamespace();

// Runs script text in a fresh namespace (with vardo imported) and returns that namespace.
boost::python::dict runScript(const std::string& code);

}  // namespace vd::test
