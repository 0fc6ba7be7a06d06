/*
 * Exposes Substitution to Python with an empty and a two-string constructor and two writable
 * fields.
 */
#include "vd/render/Substitution.h"

#include <boost/python.hpp>

#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

void exportSubstitution()
{
    // Attribute assignments from scripts go through strictSetattr instead of Python's default
    // setter.
    bp::class_<Substitution>("Substitution", bp::init<>())
        .def(bp::init<const std::string&, const std::string&>((bp::arg("base"), bp::arg("replacement"))))
        .def_readwrite("base", &Substitution::base, "(str) The sprite part replaced; empty for none.")
        .def_readwrite("replacement", &Substitution::replacement, "(str) The path of the image put in its place.")
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
