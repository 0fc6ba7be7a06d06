#pragma once

#include <boost/python.hpp>
#include <boost/shared_ptr.hpp>

namespace vd {

// A lower floor holds a Concrete object of a higher one through an Interface it owns.
// Scripts keep seeing only the Concrete class: a Concrete object (or None) converts to
// boost::shared_ptr<Interface>, and such a pointer reaches scripts as the Concrete object
// it points to (the very object a script passed in, when it came from one).
template <class Interface, class Concrete>
void registerInterface()
{
    struct ToScript {
        static PyObject* convert(const boost::shared_ptr<Interface>& pointer)
        {
            boost::python::object concrete(boost::dynamic_pointer_cast<Concrete>(pointer));
            return boost::python::incref(concrete.ptr());
        }
    };
    boost::python::implicitly_convertible<boost::shared_ptr<Concrete>, boost::shared_ptr<Interface>>();
    boost::python::to_python_converter<boost::shared_ptr<Interface>, ToScript>();
}

}  // namespace vd
