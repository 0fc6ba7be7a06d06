#pragma once

#include <string>

#include <boost/python/object.hpp>

namespace vd {

// Takes the interpreter's pending error (none is pending afterwards) and returns
// "type: value: traceback entries", or "Unfetchable Python error" when none is pending.
std::string getPythonError();

// Takes the pending error and writes an ERROR record "<context>: <error text>".
// The error is always taken, even when ERROR is disabled.
void logPythonError(const std::string& context);

// Binding code's refusal: sets a script exception of the type (PyExc_ValueError, ...)
// with the message, or with the value as its argument, and throws
// boost::python::error_already_set for boost.python to hand it to the script.
[[noreturn]] void raiseScriptError(PyObject* type, const std::string& message);
[[noreturn]] void raiseScriptError(PyObject* type, const boost::python::object& value);

// Whether the attribute lookup succeeds; an error during the lookup counts as missing.
bool hasattr(const boost::python::object& object, const std::string& name);

// __setattr__ of engine classes: refuses names the object does not have with TypeError.
void strictSetattr(boost::python::object self, const std::string& name, boost::python::object value);

// The same guard for script subclasses: refuses new names only when strict is true.
void setattrChecked(PyObject* self, const std::string& name, boost::python::object value, bool strict);

}  // namespace vd
