#pragma once
// The script view shared by every set class (StringSet, Uint32Set, EntitySet, ...).
// Include only from binding sources: it pulls in the binding library's indexing suite.

#include <boost/python.hpp>
#include <boost/python/suite/indexing/indexing_suite.hpp>

namespace vd::util {

// Item access answers the key itself, assignment inserts the key (the value is only
// checked for convertibility), deletion removes it; slices are refused. On top of the
// protocol come add, remove, has and clear.
template <class Container>
class SetIndexingSuite
    : public boost::python::indexing_suite<Container, SetIndexingSuite<Container>, true, true,
                                           typename Container::value_type, typename Container::value_type,
                                           typename Container::value_type> {
public:
    using key_type = typename Container::value_type;
    using data_type = key_type;
    using index_type = key_type;

    template <class Class>
    static void extension_def(Class& cl)
    {
        namespace bp = boost::python;
        cl.def("add", &Container::add, bp::arg("value"))
            .def("remove", &Container::remove, bp::arg("value"))
            .def("has", &Container::has, bp::arg("value"))
            .def("clear", &Container::clear)
            // Overrides the suite's own test: a value that fails to convert (an
            // out-of-range number, say) is simply not a member.
            .def("__contains__", &contains_any);
    }

    static key_type get_item(Container& container, const index_type& key)
    {
        if (container.find(key) == container.end()) {
            PyErr_SetString(PyExc_KeyError, "Invalid key");
            boost::python::throw_error_already_set();
        }
        return key;
    }

    static void set_item(Container& container, const index_type& key, const data_type&) { container.insert(key); }

    static void delete_item(Container& container, const index_type& key) { container.erase(key); }

    static std::size_t size(Container& container) { return container.size(); }

    static bool contains(Container& container, const key_type& key) { return container.find(key) != container.end(); }

    static index_type convert_index(Container&, PyObject* index)
    {
        boost::python::extract<key_type> key(index);
        if (!key.check()) {
            PyErr_SetString(PyExc_TypeError, "Invalid index type");
            boost::python::throw_error_already_set();
        }
        return key();
    }

private:
    static bool contains_any(Container& container, boost::python::object value)
    {
        boost::python::extract<key_type> key(value);
        if (!key.check()) {
            return false;
        }
        try {
            return contains(container, key());
        } catch (const boost::python::error_already_set&) {
            PyErr_Clear();
            return false;
        } catch (const std::exception&) {
            return false;
        }
    }
};

}  // namespace vd::util
