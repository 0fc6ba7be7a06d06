#include "vd/foundation/Property.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

namespace {

template <class T>
void setOne(Property<T>& property, const T& value)
{
    property.set(value);
}

template <class T>
void setWithArgs(Property<T>& property, const T& value, bp::list args)
{
    property.set(value, args);
}

template <class T>
void exportPropertyClass(const char* name)
{
    using P = Property<T>;
    bp::class_<P, boost::noncopyable>(name)
        .def("get", &P::get)
        .def("set", &setOne<T>, bp::arg("value"))
        .def("set", &setWithArgs<T>, (bp::arg("value"), bp::arg("args")))
        .add_property("onChange", bp::make_getter(&P::onChange, bp::return_internal_reference<>()));
}

}  // namespace

void exportProperty()
{
    exportPropertyClass<bool>("PropertyBool");
    exportPropertyClass<std::int32_t>("PropertyInt");
    exportPropertyClass<std::string>("PropertyStr");
    exportPropertyClass<bp::object>("Property");
}

}  // namespace vd
