/*
 * Converts file paths between scripts and C++, and registers those conversions with boost.python.
 * pathFromScript and pathToScript do the work through the interpreter's file-system encoding; the
 * two converter structs only adapt them to the registry's interface. exportPathConversion must run
 * before a script calls a function that takes or returns a path.
 */
#include "vd/foundation/ScriptPath.h"

#include <cstring>
#include <string>

#include <boost/python.hpp>

#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

fs::path pathFromScript(const bp::object& value)
{
    PyObject* raw = PyOS_FSPath(value.ptr());
    if (!raw) {
        bp::throw_error_already_set();
    }
    bp::object path{bp::handle<>(raw)};
    if (PyUnicode_Check(raw)) {
        raw = PyUnicode_EncodeFSDefault(raw);
        if (!raw) {
            bp::throw_error_already_set();
        }
        // Replacing the str with its encoded bytes keeps raw owned by path, so the buffer read
        // below stays alive until it is copied.
        path = bp::object(bp::handle<>(raw));
    }
    std::string text(PyBytes_AS_STRING(raw), static_cast<std::size_t>(PyBytes_GET_SIZE(raw)));
    if (text.find('\0') != std::string::npos) {
        raiseScriptError(PyExc_ValueError, "embedded null byte in path");
    }
    return fs::path(text);
}

bp::object pathToScript(const fs::path& path)
{
    const std::string& text = path.native();
    PyObject* decoded = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!decoded) {
        bp::throw_error_already_set();
    }
    return bp::object(bp::handle<>(decoded));
}

namespace {

struct PathFromScript {
    static void* convertible(PyObject* object)
    {
        if (PyUnicode_Check(object) || PyBytes_Check(object)) {
            return object;
        }
        // Looks for __fspath__ on the type, as PyOS_FSPath does, so an attribute set only on an
        // instance does not make it a path.
        return PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__fspath__") ? object
                                                                                                   : nullptr;
    }

    static void construct(PyObject* object, bp::converter::rvalue_from_python_stage1_data* data)
    {
        // The conversion may throw, so it finishes before the storage is touched. Setting
        // convertible afterwards tells boost.python that the storage holds a path it must destroy.
        fs::path path = pathFromScript(bp::object(bp::handle<>(bp::borrowed(object))));
        void* storage = reinterpret_cast<bp::converter::rvalue_from_python_storage<fs::path>*>(data)->storage.bytes;
        new (storage) fs::path(std::move(path));
        data->convertible = storage;
    }
};

struct PathToScript {
    static PyObject* convert(const fs::path& path) { return bp::incref(pathToScript(path).ptr()); }
};

}  // namespace

void exportPathConversion()
{
    bp::converter::registry::push_back(&PathFromScript::convertible, &PathFromScript::construct,
                                       bp::type_id<fs::path>());
    bp::to_python_converter<fs::path, PathToScript>();
}

}  // namespace vd
