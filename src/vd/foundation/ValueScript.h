#pragma once

// Pieces shared by the script classes of the unit-scaled value types. Binding code only.

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>

#include <boost/python.hpp>

#include "vd/foundation/ScriptError.h"
#include "vd/foundation/Sizes.h"

namespace vd::detail {

// The __name__ of the script class registered for V.
template <class V>
std::string scriptClassName()
{
    PyTypeObject* type = boost::python::converter::registered<V>::converters.get_class_object();
    boost::python::object cls{boost::python::handle<>(boost::python::borrowed(reinterpret_cast<PyObject*>(type)))};
    return boost::python::extract<std::string>(cls.attr("__name__"));
}

// Integers in decimal, floats as a stream writes them by default (six significant digits).
template <class T>
void writeElement(std::ostream& out, T value)
{
    out << value;
}

// A hash that agrees with field-wise equality: the hash of the tuple of the fields.
template <class... T>
long hashFields(T... fields)
{
    boost::python::object tuple = boost::python::make_tuple(fields...);
    Py_hash_t hash = PyObject_Hash(tuple.ptr());
    if (hash == -1) {
        boost::python::throw_error_already_set();
    }
    return static_cast<long>(hash);
}

// A change of unit for values from scripts: a result the target type cannot hold is refused
// instead of being clamped.
template <class To, class From>
To scriptConvertElement(From value, double factor)
{
    if constexpr (std::is_integral_v<To>) {
        double product = std::trunc(static_cast<double>(value) * factor);
        if (!std::isfinite(product) || product < static_cast<double>(std::numeric_limits<To>::min()) ||
            product > static_cast<double>(std::numeric_limits<To>::max())) {
            std::ostringstream message;
            message << "value " << value << " does not fit the integer class";
            raiseScriptError(PyExc_ValueError, message.str());
        }
    }
    return convertElement<To>(value, factor);
}

// Rejects infinite and not-a-number floats from scripts where they cannot give a value.
template <class T>
void requireFinite(T value, const char* what)
{
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) {
            raiseScriptError(PyExc_ValueError, std::string(what) + " must be a finite number");
        }
    }
}

}  // namespace vd::detail
