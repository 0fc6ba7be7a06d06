#include "vd/core/ComponentDefinition.h"

#include <boost/python.hpp>

#include "vd/core/ScriptOwned.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

ComponentDefinition::~ComponentDefinition() = default;

void ComponentDefinition::read(DataStream&) {}

void ComponentDefinition::write(DataStream&) const {}

namespace {

// The engine side of a definition class written in script. The script object owns it.
class ComponentDefinitionWrap : public ComponentDefinition, public bp::wrapper<ComponentDefinition> {
public:
    explicit ComponentDefinitionWrap(PyObject* self) : ComponentDefinition(false)
    {
        bp::detail::initialize_wrapper(self, this);
    }

    // Script definition classes must define getType; the error reaches the caller.
    std::string getType() const override
    {
        return bp::call_method<std::string>(bp::detail::wrapper_base_::get_owner(*this), "getType");
    }
};

}  // namespace

}  // namespace vd

namespace boost::python {
template <>
struct has_back_reference<vd::ComponentDefinitionWrap> : mpl::true_ {};
}  // namespace boost::python

namespace vd {

void setSingle(const bp::object& definition, const std::string& name, const bp::object& kwargs)
{
    if (!PyMapping_Check(kwargs.ptr()) || PyMapping_HasKeyString(kwargs.ptr(), name.c_str()) == 0) {
        return;
    }
    if (!hasattr(definition, name)) {
        // Content files are script input: refuse with a script error rather than end
        // the process.
        std::string type = bp::extract<std::string>(definition.attr("getType")());
        std::string message = "Trying to set invalid attribute (" + name + ") on " + type;
        PyErr_SetString(PyExc_AttributeError, message.c_str());
        bp::throw_error_already_set();
    }
    bp::setattr(definition, name.c_str(), kwargs[name]);
}

namespace {

void setOne(const bp::object& self, const std::string& name, const bp::object& kwargs)
{
    setSingle(self, name, kwargs);
}

void setMany(const bp::object& self, const bp::list& names, const bp::object& kwargs)
{
    for (bp::ssize_t index = 0, count = bp::len(names); index < count; ++index) {
        setSingle(self, bp::extract<std::string>(names[index]), kwargs);
    }
}

void definitionSetattr(const bp::object& self, const std::string& name, const bp::object& value)
{
    bp::extract<ComponentDefinition&> definition(self);
    // Before the base __init__ ran there is nothing to guard yet.
    if (definition.check() && definition().isFrozen() && !hasattr(self, name)) {
        PyErr_SetString(PyExc_TypeError, "Tried to set an invalid attribute.");
        bp::throw_error_already_set();
    }
    script::genericSetattr(self, name, value);
}

void definitionRead(ComponentDefinition& self, DataStream& stream) { self.read(stream); }

void definitionWrite(const ComponentDefinition& self, DataStream& stream) { self.write(stream); }

}  // namespace

void exportComponentDefinition()
{
    bp::class_<ComponentDefinitionWrap, boost::noncopyable>("ComponentDefinition", bp::init<>())
        .def("getType", bp::pure_virtual(&ComponentDefinition::getType))
        .def("__setattr__", &definitionSetattr)
        .def("set", &setOne, (bp::arg("self"), bp::arg("attr"), bp::arg("kwargs")))
        // Registered last so it is tried first: a list names several attributes.
        .def("set", &setMany, (bp::arg("self"), bp::arg("attr"), bp::arg("kwargs")))
        .def("read", &definitionRead, (bp::arg("self"), bp::arg("stream")))
        .def("write", &definitionWrite, (bp::arg("self"), bp::arg("stream")))
        .def("freeze", &ComponentDefinition::freeze)
        .add_property("isFrozen", &ComponentDefinition::isFrozen);
}

}  // namespace vd
