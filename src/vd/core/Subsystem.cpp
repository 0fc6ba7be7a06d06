#include "vd/core/Subsystem.h"

#include <boost/python.hpp>

#include "vd/core/ScriptOwned.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

void Subsystem::__setattr__(const bp::object& self, const std::string& name, const bp::object& value)
{
    strictSetattr(self, name, value);
}

namespace {

// The engine side of a subsystem class written in script. The script object owns it
// (see ScriptOwned.h). Every operation calls the script method of its name; a script
// error, a missing method included, is logged and the engine goes on.
class SubsystemWrap : public Subsystem, public bp::wrapper<Subsystem> {
public:
    explicit SubsystemWrap(PyObject* self) { bp::detail::initialize_wrapper(self, this); }

    void create(boost::shared_ptr<Entity> entity, const std::string& key, bp::object definition) override
    {
        call("create", entity, key, definition);
    }
    void add(boost::shared_ptr<Entity> entity) override { call("add", entity); }
    void remove(boost::shared_ptr<Entity> entity) override { call("remove", entity); }
    void update(std::uint32_t frameTime) override { call("update", frameTime); }
    void clear() override { call("clear"); }

    void __setattr__(const bp::object& self, const std::string& name, const bp::object& value) override
    {
        setattrChecked(self.ptr(), name, value, m_frozen);
    }

    void freeze() { m_frozen = true; }

private:
    template <class... Args>
    void call(const char* name, const Args&... args)
    {
        try {
            bp::call_method<void>(bp::detail::wrapper_base_::get_owner(*this), name, args...);
        } catch (const bp::error_already_set&) {
            logPythonError("Subsystem error");
        }
    }

    bool m_frozen = false;
};

}  // namespace

}  // namespace vd

namespace boost::python {
template <>
struct has_back_reference<vd::SubsystemWrap> : mpl::true_ {};
}  // namespace boost::python

namespace vd {

namespace {

void subsystemSetattr(const bp::object& self, const std::string& name, const bp::object& value)
{
    bp::extract<Subsystem&> subsystem(self);
    if (!subsystem.check()) {
        script::genericSetattr(self, name, value);
        return;
    }
    subsystem().__setattr__(self, name, value);
}

void freezeSubsystem(Subsystem& subsystem)
{
    if (auto* wrap = dynamic_cast<SubsystemWrap*>(&subsystem)) {
        wrap->freeze();
    }
}

}  // namespace

void exportSubsystem()
{
    using bp::arg;
    // The five operations have no body for script subclasses: they provide them.
    bp::class_<SubsystemWrap, boost::noncopyable>("Subsystem", bp::init<>())
        .def("create", bp::pure_virtual(&Subsystem::create), (arg("self"), arg("entity"), arg("key"), arg("definition")))
        .def("add", bp::pure_virtual(&Subsystem::add), (arg("self"), arg("entity")))
        .def("remove", bp::pure_virtual(&Subsystem::remove), (arg("self"), arg("entity")))
        .def("clear", bp::pure_virtual(&Subsystem::clear))
        .def("update", bp::pure_virtual(&Subsystem::update), (arg("self"), arg("frameTime")))
        .def("freeze", &freezeSubsystem)
        .def("__setattr__", &subsystemSetattr, (arg("self"), arg("attr"), arg("value")));
    script::registerScriptOwned<Subsystem, SubsystemWrap>();
}

}  // namespace vd
