#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <boost/python/dict.hpp>
#include <boost/python/list.hpp>
#include <boost/python/object.hpp>

#include "vd/foundation/Event.h"

namespace vd {

class DataStream;

// A single value with a change event, so scripts and the interface can listen for
// changes instead of polling.
template <class T>
class Property {
public:
    Property() : m_value() {}
    explicit Property(T value) : m_value(std::move(value)) {}

    T get() const { return m_value; }

    // Stores, then raises onChange(old, new); no comparison, the same value raises too.
    void set(const T& value)
    {
        T old = m_value;
        T now = value;
        m_value = value;
        onChange.invoke(old, now);
    }

    // Appends old and new to args, raises onChange with all of args, and only then
    // stores: listeners still see the old value through get.
    void set(const T& value, boost::python::list& args)
    {
        args.append(m_value);
        args.append(value);
        onChange.invokeExpand(args, boost::python::dict());
        m_value = value;
    }

    // The value in its stream form; a script object writes itself through its own
    // write method when it has one.
    void write(DataStream& stream) const;

    // Reads a value and applies it through the two-argument set only when it differs
    // (a script object says so through its own read method's answer). A read that
    // runs short of data changes nothing.
    void read(DataStream& stream, boost::python::list args = boost::python::list());

    Event onChange;

private:
    T m_value;
};

template <>
void Property<boost::python::object>::write(DataStream& stream) const;
template <>
void Property<boost::python::object>::read(DataStream& stream, boost::python::list args);

extern template class Property<std::int32_t>;
extern template class Property<bool>;
extern template class Property<std::string>;
extern template class Property<boost::python::object>;

using PropertyInt = Property<std::int32_t>;
using PropertyBool = Property<bool>;
using PropertyStr = Property<std::string>;
using PropertyObject = Property<boost::python::object>;

// vardo.util.PropertyBool, PropertyInt, PropertyStr and Property, in that order.
void exportProperty();

}  // namespace vd
