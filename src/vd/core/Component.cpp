/*
 * Gives components their default behaviour and lets classes written in script take part as
 * components. A change on the host passes through dirty, which saves the previous step, marks the
 * entity and raises the flag; clean saves the current step and lowers it again. ComponentWrap
 * turns the engine's virtual calls into calls of script overrides, with a default where the script
 * has none. exportComponent binds all this to Python, along with factories that wrap a script
 * callable.
 */
#include "vd/core/Component.h"

#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

#include "util/Map.h"
#include "vd/core/GameManager.h"
#include "vd/core/Role.h"
#include "vd/core/ScriptOwned.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

// The copy starts with an ownership base of its own, not tied to the other's shared pointers.
// m_frozen is left out, so a copy of a frozen component starts unfrozen.
Component::Component(const Component& other)
    : boost::enable_shared_from_this<Component>()
    , m_parent(other.m_parent)
    , m_parentObject(other.m_parentObject)
    , m_dirty(other.m_dirty)
{
}

Component::~Component() = default;

void Component::update(std::uint32_t) {}

void Component::destroy() {}

void Component::dirty()
{
    // Only the first change after a clean gets past this line, so later changes do not overwrite
    // the saved state. A new component is already dirty: until its first clean, dirty neither
    // saves nor marks the entity.
    if (!role::isHost() || m_dirty || m_frozen) {
        return;
    }
    // The state at the end of the previous step, before this step's change; during
    // step 0 that is step 4294967295.
    save(GameManager::getStep() - 1u);
    // With a clean at step 7 and a first change in step 8, the save above is filed under 7. A kind
    // whose save copies its fields therefore needs dirty called before the fields change.
    if (boost::shared_ptr<Entity> parent = m_parent.lock()) {
        parent->markDirty(getCid());
    }
    // Raised last: if a script's save throws, the flag stays down and the next dirty tries again.
    m_dirty = true;
}

bool Component::isDirty() { return m_dirty; }

// Raises the flag alone: no state is saved, the entity is not marked, and neither the host role
// nor freezing is checked.
void Component::fullDirty() { m_dirty = true; }

void Component::clean()
{
    // Saved before the flag drops, so a save that throws leaves the component dirty.
    save(GameManager::getStep());
    m_dirty = false;
}

void Component::pack(DataStream& stream) { write(stream); }

// By default the packed form is the written form, read back as the kind's own current version. A
// kind that overrides pack has to override unpack to match.
void Component::unpack(DataStream& stream) { read(stream, getVersion()); }

void Component::write(DataStream&) {}

void Component::read(DataStream&, std::uint16_t) {}

void Component::save(std::uint32_t) {}

void Component::restore(std::uint32_t) {}

bool Component::validate() { return true; }

void Component::__setattr__(const bp::object& self, const std::string& name, const bp::object& value)
{
    strictSetattr(self, name, value);
}

boost::shared_ptr<Entity> Component::getParent() const { return m_parent.lock(); }

namespace {

// The engine side of a component class written in script. The script object owns it
// (see ScriptOwned.h); its kind's names are read once, when the script object is made.
class ComponentWrap : public Component, public bp::wrapper<Component> {
public:
    // The wrapper must be tied to its script object before any override can be found. The borrowed
    // handle takes a reference of its own, so releasing it leaves the caller's count intact. A
    // missing TYPE, CID or VERSION, or one that does not convert, makes the construction fail.
    explicit ComponentWrap(PyObject* self)
    {
        bp::detail::initialize_wrapper(self, this);
        bp::object object{bp::handle<>(bp::borrowed(self))};
        m_type = bp::extract<std::string>(object.attr("TYPE"));
        m_cid = bp::extract<std::uint16_t>(object.attr("CID"));
        m_version = bp::extract<std::uint16_t>(object.attr("VERSION"));
    }

    std::string getType() const override { return m_type; }
    std::uint16_t getCid() const override { return m_cid; }
    std::uint16_t getVersion() const override { return m_version; }

    void update(std::uint32_t frameTime) override
    {
        // A script error is logged and ends here, so one failing component does not stop the
        // system's pass over the others.
        try {
            if (bp::override method = overrideOf("update")) {
                method(frameTime);
            }
        } catch (const bp::error_already_set&) {
            logPythonError("Error updating component");
        }
    }

    void destroy() override
    {
        try {
            if (bp::override method = overrideOf("destroy")) {
                method();
            }
        } catch (const bp::error_already_set&) {
            logPythonError("Error destroying component");
        }
    }

    bool isDirty() override
    {
        // Unlike in update and destroy, a script error here reaches the caller. Any Python value
        // will do as the answer: an empty list counts as clean, [0] as dirty.
        if (bp::override method = overrideOf("isDirty")) {
            return truth(method().as<bp::object>());
        }
        return Component::isDirty();
    }

    void fullDirty() override
    {
        try {
            // An override replaces the default entirely: the flag is then left to the script,
            // which can call the base method to raise it.
            if (bp::override method = overrideOf("fullDirty")) {
                method();
                return;
            }
        } catch (const bp::error_already_set&) {
            logPythonError("Error destroying component");
            return;
        }
        Component::fullDirty();
    }

    void clean() override
    {
        // An override has to call the base clean as well. Otherwise the flag stays up, and dirty
        // keeps returning early without saving or marking the entity.
        if (bp::override method = overrideOf("clean")) {
            method();
            return;
        }
        Component::clean();
    }

    // Streams go to the script by reference: it works on the caller's stream.
    void pack(DataStream& stream) override { forward("pack", stream); }
    void unpack(DataStream& stream) override { forward("unpack", stream); }
    void write(DataStream& stream) override { forward("write", stream); }

    void read(DataStream& stream, std::uint16_t version) override
    {
        if (bp::override method = overrideOf("read")) {
            method(bp::ptr(&stream), static_cast<int>(version));
        }
    }

    void save(std::uint32_t step) override
    {
        if (bp::override method = overrideOf("save")) {
            method(step);
        }
    }

    void restore(std::uint32_t step) override
    {
        if (bp::override method = overrideOf("restore")) {
            method(step);
        }
    }

    bool validate() override
    {
        if (bp::override method = overrideOf("validate")) {
            return truth(method().as<bp::object>());
        }
        return true;
    }

    void __setattr__(const bp::object& self, const std::string& name, const bp::object& value) override
    {
        setattrChecked(self.ptr(), name, value, m_frozen);
    }

    void freeze() { m_frozen = true; }

    // What the engine's own binding does when a script subclass calls the base.
    void baseUpdate(std::uint32_t) {}
    void baseDestroy() {}
    // These name Component explicitly: a plain virtual call would land in the script override that
    // is calling the base, and recurse without end.
    bool baseIsDirty() { return Component::isDirty(); }
    void baseFullDirty() { Component::fullDirty(); }
    void baseClean() { Component::clean(); }
    // A script that calls the base pack or unpack moves no data; it is not sent on to write or
    // read.
    void baseStream(DataStream&) {}
    void baseRead(DataStream&, std::uint16_t) {}
    void baseStep(std::uint32_t) {}
    bool baseValidate() { return true; }

private:
    static bool truth(const bp::object& value)
    {
        // The result is -1, with a Python error pending, when the value's own truth test raises.
        int result = PyObject_IsTrue(value.ptr());
        if (result < 0) {
            bp::throw_error_already_set();
        }
        return result != 0;
    }

    // Gives an empty override when the script class has not redefined the method; callers then
    // take their default.
    bp::override overrideOf(const char* name) const
    {
        bp::override method = get_override(name);
        // A failed lookup must not leave an error pending for the next call.
        if (PyErr_Occurred()) {
            bp::throw_error_already_set();
        }
        return method;
    }

    void forward(const char* name, DataStream& stream)
    {
        // Without an override the stream stays untouched, so a script class that defines only
        // write packs nothing. The script gets a bare pointer and must not keep the stream after
        // the call.
        if (bp::override method = overrideOf(name)) {
            method(bp::ptr(&stream));
        }
    }

    std::string m_type;
    std::uint16_t m_cid = 0;
    std::uint16_t m_version = 0;
    // Separate from the base class's private flag of the same name: this one goes to
    // setattrChecked, while dirty looks only at the base's. Freezing a script component therefore
    // does not silence dirty.
    bool m_frozen = false;
};

}  // namespace

}  // namespace vd

namespace boost::python {
// Makes Boost.Python pass the script object as the first constructor argument, which ComponentWrap
// needs even though the class is exposed with an empty init. It has to be seen before
// exportComponent instantiates the class.
template <>
struct has_back_reference<vd::ComponentWrap> : mpl::true_ {};
}  // namespace boost::python

namespace vd {

namespace {

void componentSetattr(const bp::object& self, const std::string& name, const bp::object& value)
{
    bp::extract<Component&> component(self);
    // Before the base __init__ ran there is no component to ask yet.
    if (!component.check()) {
        script::genericSetattr(self, name, value);
        return;
    }
    component().__setattr__(self, name, value);
}

void freezeComponent(Component& component)
{
    // Components that are not script classes are left as they are.
    if (auto* wrap = dynamic_cast<ComponentWrap*>(&component)) {
        wrap->freeze();
    }
}

ComponentFactory makeFactory(bp::object callable)
{
    // The captured callable lives as long as any copy of the factory. Copying or destroying one
    // changes a Python reference count, so the interpreter lock must be held.
    return [callable](boost::shared_ptr<Entity> entity, const std::string& key, bp::object definition) {
        bp::object made = callable(entity, key, definition);
        // A result that does not convert to a component pointer raises here, to whoever called the
        // factory.
        return bp::extract<boost::shared_ptr<Component>>(made)();
    };
}

boost::shared_ptr<Component> callFactory(const ComponentFactory& factory, boost::shared_ptr<Entity> entity,
                                         const std::string& key, bp::object definition)
{
    return factory(entity, key, definition);
}

}  // namespace

void exportComponent()
{
    using bp::arg;
    using W = ComponentWrap;
    // Where two functions are given, the first makes the virtual call and the second serves a
    // script's call to the base. dirty has no second one, and ComponentWrap does not override it,
    // so the engine's calls to dirty do not reach a script method of that name.
    bp::class_<ComponentWrap, boost::noncopyable>("Component", bp::init<>())
        .def("getType", &Component::getType)
        .def("getCid", &Component::getCid)
        .def("getVersion", &Component::getVersion)
        .def("__setattr__", &componentSetattr, (arg("self"), arg("attr"), arg("value")))
        .def("update", &Component::update, &W::baseUpdate, (arg("self"), arg("frameTime")))
        .def("destroy", &Component::destroy, &W::baseDestroy)
        .def("fullDirty", &Component::fullDirty, &W::baseFullDirty)
        .def("isDirty", &Component::isDirty, &W::baseIsDirty)
        .def("clean", &Component::clean, &W::baseClean)
        .def("dirty", &Component::dirty)
        .def("getParent", &Component::getParent)
        .def("pack", &Component::pack, &W::baseStream, (arg("self"), arg("stream")))
        .def("unpack", &Component::unpack, &W::baseStream, (arg("self"), arg("stream")))
        .def("write", &Component::write, &W::baseStream, (arg("self"), arg("stream")))
        .def("read", &Component::read, &W::baseRead, (arg("self"), arg("stream"), arg("version")))
        .def("save", &Component::save, &W::baseStep, (arg("self"), arg("state")))
        .def("restore", &Component::restore, &W::baseStep, (arg("self"), arg("state")))
        .def("validate", &Component::validate, &W::baseValidate)
        .def("freeze", &freezeComponent);
    script::registerScriptOwned<Component, ComponentWrap>();

    using ComponentMap = util::Map<std::string, boost::shared_ptr<Component>>;
    // Values are shared pointers: entries need no proxies.
    bp::class_<ComponentMap>("ComponentMap").def(bp::map_indexing_suite<ComponentMap, true>());

    // Scripts cannot construct a factory directly; the static create is their way to make one.
    bp::class_<ComponentFactory>("ComponentFactory", bp::no_init)
        .def("create", &makeFactory, (arg("function")))
        .staticmethod("create")
        .def("__call__", &callFactory, (arg("self"), arg("entity"), arg("key"), arg("definition")));
}

}  // namespace vd
