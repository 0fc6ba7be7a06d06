/*
 * Exposes Cooldown to Python as a value with writable fields, built either empty, with a blank key
 * and a duration of 0, or from both arguments.
 */
#include "vd/items/Cooldown.h"

#include <boost/python.hpp>

#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

void exportCooldown()
{
    bp::class_<Cooldown>("Cooldown", bp::init<>())
        .def(bp::init<const std::string&, std::uint32_t>((bp::arg("key"), bp::arg("duration"))))
        .def_readwrite("key", &Cooldown::key, "(str) Uses with the same key wait together.")
        .def_readwrite("duration", &Cooldown::duration, "(int) Milliseconds; 0 is no cooldown.")
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
