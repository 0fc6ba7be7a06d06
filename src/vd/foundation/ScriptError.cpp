#include "vd/foundation/ScriptError.h"

#include <boost/python.hpp>

#include "vd/foundation/Log.h"

namespace bp = boost::python;

namespace vd {

namespace {

// str(object) as UTF-8; false when str fails or the text cannot be encoded.
// Any error raised on the way is cleared, so nothing stays pending.
bool strOf(PyObject* object, std::string& out)
{
    PyObject* text = PyObject_Str(object);
    if (!text) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    bool ok = data != nullptr;
    if (ok) {
        out.assign(data, static_cast<size_t>(size));
    } else {
        PyErr_Clear();
    }
    Py_DECREF(text);
    return ok;
}

bool formatTraceback(PyObject* traceback, std::string& out)
{
    PyObject* module = PyImport_ImportModule("traceback");
    if (!module) {
        PyErr_Clear();
        return false;
    }
    PyObject* entries = PyObject_CallMethod(module, "format_tb", "O", traceback);
    Py_DECREF(module);
    if (!entries) {
        PyErr_Clear();
        return false;
    }
    PyObject* separator = PyUnicode_FromString("\n");
    PyObject* joined = separator ? PyUnicode_Join(separator, entries) : nullptr;
    Py_XDECREF(separator);
    Py_DECREF(entries);
    if (!joined) {
        PyErr_Clear();
        return false;
    }
    bool ok = strOf(joined, out);
    Py_DECREF(joined);
    return ok;
}

}  // namespace

std::string getPythonError()
{
    if (!Py_IsInitialized()) {
        return "Unfetchable Python error";
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);

    std::string text;
    if (type) {
        if (!strOf(type, text)) {
            text = "Unknown exception type";
        }
    } else {
        text = "Unfetchable Python error";
    }
    if (value) {
        std::string part;
        text += strOf(value, part) ? ": " + part : std::string(": Unparseable Python error: ");
    }
    if (traceback) {
        std::string part;
        text += formatTraceback(traceback, part) ? ": " + part : std::string(": Unparseable Python traceback");
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_Clear();
    return text;
}

void logPythonError(const std::string& context)
{
    std::string error = getPythonError();
    VD_ERROR(context << ": " << error);
}

bool hasattr(const bp::object& object, const std::string& name)
{
    PyObject* attribute = PyObject_GetAttrString(object.ptr(), name.c_str());
    if (!attribute) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(attribute);
    return true;
}

void raiseScriptError(PyObject* type, const std::string& message)
{
    PyErr_SetString(type, message.c_str());
    bp::throw_error_already_set();
    // throw_error_already_set always throws; this keeps the promise of [[noreturn]].
    throw bp::error_already_set();
}

void raiseScriptError(PyObject* type, const bp::object& value)
{
    PyErr_SetObject(type, value.ptr());
    bp::throw_error_already_set();
    throw bp::error_already_set();
}

namespace {

void refuseAttribute(PyObject* self, const std::string& name)
{
    std::string objectText;
    if (!strOf(self, objectText)) {
        objectText = "<unprintable object>";
    }
    std::string className = Py_TYPE(self)->tp_name;
    if (PyObject* cls = PyObject_GetAttrString(self, "__class__")) {
        if (PyObject* clsName = PyObject_GetAttrString(cls, "__name__")) {
            strOf(clsName, className);
            Py_DECREF(clsName);
        } else {
            PyErr_Clear();
        }
        Py_DECREF(cls);
    } else {
        PyErr_Clear();
    }
    raiseScriptError(PyExc_TypeError,
                     "Tried to set an invalid attribute (" + name + ") on " + objectText + " of type " + className);
}

void genericSetattr(PyObject* self, const std::string& name, const bp::object& value)
{
    bp::object key(bp::handle<>(PyUnicode_FromString(name.c_str())));
    if (PyObject_GenericSetAttr(self, key.ptr(), value.ptr()) != 0) {
        bp::throw_error_already_set();
    }
}

}  // namespace

void strictSetattr(bp::object self, const std::string& name, bp::object value)
{
    setattrChecked(self.ptr(), name, value, true);
}

void setattrChecked(PyObject* self, const std::string& name, bp::object value, bool strict)
{
    if (strict && !hasattr(bp::object(bp::borrowed(self)), name)) {
        refuseAttribute(self, name);
    }
    genericSetattr(self, name, value);
}

}  // namespace vd
