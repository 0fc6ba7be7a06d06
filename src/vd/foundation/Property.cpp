/*
 * Moves Property values through a DataStream and exposes four kinds of Property to Python. The
 * plain types go through writeValue and readValue, chosen by type, while a script object is asked
 * to write and read itself, and errors its methods raise end here as warnings. Both reads finish
 * in the two-argument set, so listeners hear of a change before it is stored.
 */
#include "vd/foundation/Property.h"

#include <boost/python.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

namespace {

void writeValue(DataStream& stream, std::int32_t value) { stream.writeInt32(value); }
void writeValue(DataStream& stream, bool value) { stream.writeBool(value); }
void writeValue(DataStream& stream, const std::string& value) { stream.writeString(value); }

template <class T>
T readValue(DataStream& stream);

template <>
std::int32_t readValue<std::int32_t>(DataStream& stream)
{
    return stream.readInt32();
}

template <>
bool readValue<bool>(DataStream& stream)
{
    return stream.readBool();
}

template <>
std::string readValue<std::string>(DataStream& stream)
{
    return stream.readString();
}

// Takes the pending script error out of the interpreter, writing it when WARN is on.
void warnScriptError(const char* context)
{
    // Both branches must leave no error pending, or a later, unrelated Python call would appear to
    // fail.
    if (mainLogger().isEnabledFor(log4cplus::WARN_LOG_LEVEL)) {
        std::string error = getPythonError();
        VD_WARN(context << error);
    } else {
        PyErr_Clear();
    }
}

}  // namespace

template <class T>
void Property<T>::write(DataStream& stream) const
{
    writeValue(stream, m_value);
}

// With 3 held, 5 in the stream and args [7], listeners get 7, 3, 5 while get still answers 3. The
// list is shared with the caller, who finds the two values appended.
template <class T>
void Property<T>::read(DataStream& stream, bp::list args)
{
    T value = readValue<T>(stream);
    // Zeros from a short read are not a value the sender had.
    if (!stream.good() || value == m_value) {
        return;
    }
    set(value, args);
}

template <>
void Property<bp::object>::write(DataStream& stream) const
{
    if (!hasattr(m_value, "write")) {
        return;
    }
    try {
        // bp::ptr hands over the stream without copying or owning it, so the script must not use
        // it once the stream is gone.
        m_value.attr("write")(bp::ptr(&stream));
    } catch (const bp::error_already_set&) {
        warnScriptError("Failed to write Property: ");
    }
}

template <>
void Property<bp::object>::read(DataStream& stream, bp::list args)
{
    if (!hasattr(m_value, "read")) {
        return;
    }
    bool changed = false;
    try {
        bp::object answer = m_value.attr("read")(bp::ptr(&stream));
        int truth = PyObject_IsTrue(answer.ptr());
        // An answer whose truth test itself raises is handled like a failed read; None counts as
        // unchanged.
        if (truth < 0) {
            bp::throw_error_already_set();
        }
        changed = truth != 0;
    } catch (const bp::error_already_set&) {
        warnScriptError("Failed to read Property: ");
        return;
    }
    // set takes its value by reference; the local copy keeps a listener that sets this property
    // from altering what is stored at the end.
    if (changed) {
        // The object changed itself: it is both the old and the new value.
        bp::object held = m_value;
        set(held, args);
    }
}

template class Property<std::int32_t>;
template class Property<bool>;
template class Property<std::string>;
template class Property<bp::object>;

namespace {

template <class T>
void setOne(Property<T>& property, const T& value)
{
    property.set(value);
}

// Raises before storing, unlike setOne, which stores first.
template <class T>
void setWithArgs(Property<T>& property, const T& value, bp::list args)
{
    property.set(value, args);
}

template <class T>
void readFresh(Property<T>& property, DataStream& stream)
{
    // A new list for every call, never one shared default.
    property.read(stream, bp::list());
}

template <class T>
void readWithArgs(Property<T>& property, DataStream& stream, bp::list args)
{
    property.read(stream, args);
}

// Scripts can read onChange but not replace it, and the Event they get keeps its Property alive.
template <class T>
void exportPropertyClass(const char* name)
{
    using P = Property<T>;
    bp::class_<P, boost::noncopyable>(name)
        .def("get", &P::get)
        .def("set", &setOne<T>, bp::arg("value"))
        .def("set", &setWithArgs<T>, (bp::arg("value"), bp::arg("args")))
        .def("write", &P::write, bp::arg("stream"))
        .def("read", &readFresh<T>, bp::arg("stream"))
        .def("read", &readWithArgs<T>, (bp::arg("stream"), bp::arg("args")))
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
