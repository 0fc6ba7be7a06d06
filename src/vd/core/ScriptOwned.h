#pragma once
// Conversions for engine bases that scripts may derive from (components, subsystems).
// Include only from binding sources.
//
// Ownership: the script object owns its engine object (held by value), and every shared
// pointer the engine holds to it keeps the script object alive through the binding
// library's deleter. The engine object never holds a counted reference to its own script
// object, so the two form no cycle: both go when the last holder, engine or script,
// lets go.

#include <string>

#include <boost/get_pointer.hpp>
#include <boost/python.hpp>
#include <boost/python/converter/shared_ptr_deleter.hpp>
#include <boost/python/object/make_ptr_instance.hpp>
#include <boost/python/object/pointer_holder.hpp>
#include <boost/shared_ptr.hpp>

namespace vd::script {

// The ordinary attribute assignment, without the engine's guard.
inline void genericSetattr(const boost::python::object& self, const std::string& name,
                           const boost::python::object& value)
{
    boost::python::object key(boost::python::handle<>(PyUnicode_FromString(name.c_str())));
    if (PyObject_GenericSetAttr(self.ptr(), key.ptr(), value.ptr()) != 0) {
        boost::python::throw_error_already_set();
    }
}

// Script object -> boost::shared_ptr<T>, as the binding library does it, and in addition
// seats the object's shared-from-this on that pointer when it has no living owner yet, so
// shared_from_this works for script-made objects and keeps the script object alive too.
template <class T>
struct SharedFromScript {
    static void registerConverter()
    {
        boost::python::converter::registry::insert(&convertible, &construct,
                                                   boost::python::type_id<boost::shared_ptr<T>>(), &pytype);
    }

    static void* convertible(PyObject* source)
    {
        if (source == Py_None) {
            return source;
        }
        return boost::python::converter::get_lvalue_from_python(
            source, boost::python::converter::registered<T>::converters);
    }

    static void construct(PyObject* source, boost::python::converter::rvalue_from_python_stage1_data* data)
    {
        namespace bpc = boost::python::converter;
        void* storage = reinterpret_cast<bpc::rvalue_from_python_storage<boost::shared_ptr<T>>*>(data)->storage.bytes;
        if (data->convertible == source) {
            new (storage) boost::shared_ptr<T>();
        } else {
            boost::shared_ptr<void> keepAlive(
                static_cast<void*>(nullptr),
                bpc::shared_ptr_deleter(boost::python::handle<>(boost::python::borrowed(source))));
            T* object = static_cast<T*>(data->convertible);
            auto* pointer = new (storage) boost::shared_ptr<T>(keepAlive, object);
            object->_internal_accept_owner(pointer, object);
        }
        data->convertible = storage;
    }

    static const PyTypeObject* pytype()
    {
        return boost::python::converter::registered<T>::converters.get_class_object();
    }
};

// boost::shared_ptr<T> -> script object: the very script object when the pointer came
// from one or the object is a script subclass (Wrap); otherwise a new instance of the
// most derived registered class sharing the pointer; None for an empty pointer.
template <class T, class Wrap>
struct SharedToScript {
    static PyObject* convert(const boost::shared_ptr<T>& pointer)
    {
        namespace bp = boost::python;
        if (!pointer) {
            return bp::incref(Py_None);
        }
        if (auto* deleter = boost::get_deleter<bp::converter::shared_ptr_deleter>(pointer)) {
            return bp::incref(deleter->owner.get());
        }
        if (auto* wrap = dynamic_cast<Wrap*>(pointer.get())) {
            if (PyObject* owner = bp::detail::wrapper_base_::get_owner(*wrap)) {
                return bp::incref(owner);
            }
        }
        boost::shared_ptr<T> copy(pointer);
        return bp::objects::make_ptr_instance<T, bp::objects::pointer_holder<boost::shared_ptr<T>, T>>::execute(copy);
    }

    static const PyTypeObject* get_pytype()
    {
        return boost::python::converter::registered<T>::converters.get_class_object();
    }
};

// Both conversions for the base T whose script subclasses are made as Wrap. Call after
// the class of T is registered.
template <class T, class Wrap>
void registerScriptOwned()
{
    SharedFromScript<T>::registerConverter();
    boost::python::to_python_converter<boost::shared_ptr<T>, SharedToScript<T, Wrap>, true>();
}

}  // namespace vd::script
