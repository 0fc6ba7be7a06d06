/*
 * Gives an array of JavaScript values its range-checked access and edits, and offers it to Python.
 * Reads, writable access, erase() and the script accessors share the check in the const at(),
 * while insert() has its own because it accepts one more position. A bad index throws before the
 * vector is touched.
 */
#include "vd/frontend/JSArray.h"

#include <stdexcept>

#include <boost/python.hpp>

#include "vd/frontend/JSObject.h"

namespace bp = boost::python;

namespace vd {

const JSValue& JSArray::at(unsigned index) const
{
    if (index >= m_values.size()) {
        throw std::out_of_range("JSArray index " + std::to_string(index) + " out of range (size " +
                                std::to_string(m_values.size()) + ")");
    }
    return m_values[index];
}

JSValue& JSArray::at(unsigned index)
{
    // Casting const away is allowed here because this overload runs only on a non-const array.
    return const_cast<JSValue&>(static_cast<const JSArray&>(*this).at(index));
}

void JSArray::pop()
{
    // std::vector::pop_back on an empty vector is undefined behaviour, hence the test.
    if (!m_values.empty()) {
        m_values.pop_back();
    }
}

void JSArray::insert(const JSValue& value, unsigned index)
{
    // The index may equal the size here: with 3 elements, 3 appends and 4 throws.
    if (index > m_values.size()) {
        throw std::out_of_range("JSArray insert position " + std::to_string(index) + " past the end (size " +
                                std::to_string(m_values.size()) + ")");
    }
    m_values.insert(m_values.begin() + index, value);
}

void JSArray::erase(unsigned index)
{
    // Called only for its throw, since std::vector cannot erase at end() or beyond.
    at(index);
    m_values.erase(m_values.begin() + index);
}

namespace {

// Elements go to scripts as copies, so changing one never changes the array.
JSValue elementCopy(const JSArray& array, unsigned index)
{
    return array.at(index);
}

}  // namespace

void exportJSArray()
{
    // The binding library raises IndexError for std::out_of_range.
    bp::class_<JSArray>("JSArray", "A JavaScript array, held by value.", bp::init<>())
        .def("size", &JSArray::size)
        .def("capacity", &JSArray::capacity)
        .def("at", &elementCopy, bp::arg("index"), "A copy of the element; IndexError past the end.")
        .def("__getitem__", &elementCopy, "A copy of the element; IndexError past the end.")
        .def("clear", &JSArray::clear)
        .def("erase", &JSArray::erase, bp::arg("index"), "Removes the element; IndexError past the end.")
        .def("insert", &JSArray::insert, (bp::arg("value"), bp::arg("index")),
             "Puts the value before the index (the size appends); IndexError past the end.")
        .def("pop", &JSArray::pop, "Drops the last element, if any.")
        .def("push", &JSArray::push, bp::arg("value"));
}

}  // namespace vd
