#include "vd/core/Subsystem.h"

#include <boost/python.hpp>

#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

void exportSubsystem()
{
    bp::class_<Subsystem, boost::shared_ptr<Subsystem>, boost::noncopyable>("Subsystem", bp::no_init)
        .def("update", &Subsystem::update, (bp::arg("frameTime")))
        .def("clear", &Subsystem::clear)
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
