/*
 * Turns the interpreter's pending error into text for logs and modders, raises script exceptions
 * from C++, and guards attribute assignment on script objects. Both text builders take the error
 * first, which leaves none pending, so the str and attribute lookups they then make run on a clean
 * state and clear the failures they cause themselves. Assignment goes through setattrChecked,
 * which either refuses an unknown name or stores the value by the generic route. Nothing here
 * acquires the interpreter lock, so callers must already hold it.
 */
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptErrorText.h"

#include <boost/filesystem/operations.hpp>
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
        // The buffer belongs to text, so it is copied before the release below; the explicit size
        // keeps embedded NUL characters.
        out.assign(data, static_cast<size_t>(size));
    } else {
        PyErr_Clear();
    }
    Py_DECREF(text);
    return ok;
}

// Joins the entries of Python's own traceback.format_tb. Each entry already ends in a newline, so
// the added separator leaves a blank line between them. On failure the error is cleared and false
// returned, so the caller can put in a substitute.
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

// The attribute as text or a number; false when it is missing or of another kind.
bool textAttribute(PyObject* object, const char* name, std::string& out)
{
    PyObject* value = PyObject_GetAttrString(object, name);
    if (!value) {
        PyErr_Clear();
        return false;
    }
    // None fails the kind check, so a syntax error without a file name yields no place.
    bool ok = value != Py_None && (PyUnicode_Check(value) || PyLong_Check(value)) && strOf(value, out);
    Py_DECREF(value);
    return ok;
}

// Where the error was raised: the syntax error's file and line, else the innermost frame's.
bool errorPlace(PyObject* value, PyObject* traceback, std::string& file, std::string& line)
{
    // The traceback of a syntax error leads to the code that asked for the compilation, not to the
    // faulty line, so the exception's own fields are used and there is no fallback to the frames.
    if (value && PyErr_GivenExceptionMatches(value, PyExc_SyntaxError)) {
        return textAttribute(value, "filename", file) && textAttribute(value, "lineno", line);
    }
    if (!traceback) {
        return false;
    }
    PyObject* entry = traceback;
    // The walk owns one reference to the current entry, so each step can release the old entry and
    // adopt the new one alike.
    Py_INCREF(entry);
    for (;;) {
        PyObject* next = PyObject_GetAttrString(entry, "tb_next");
        if (!next || next == Py_None) {
            Py_XDECREF(next);
            break;
        }
        Py_DECREF(entry);
        entry = next;
    }
    // A failed tb_next lookup ends the walk at the entry reached so far; its error must not stay
    // pending during the lookups below.
    PyErr_Clear();
    bool ok = false;
    if (PyObject* frame = PyObject_GetAttrString(entry, "tb_frame")) {
        if (PyObject* code = PyObject_GetAttrString(frame, "f_code")) {
            ok = textAttribute(code, "co_filename", file) && textAttribute(entry, "tb_lineno", line);
            Py_DECREF(code);
        }
        Py_DECREF(frame);
    }
    PyErr_Clear();
    Py_DECREF(entry);
    return ok;
}

// Paths below the working folder as the package list names them: "mods/brick/...".
std::string relativeToWorkingFolder(const std::string& file)
{
    boost::system::error_code error;
    const boost::filesystem::path current = boost::filesystem::current_path(error);
    // With the working folder /game, "/game/mods/a.py" becomes "mods/a.py", while the trailing
    // slash keeps "/game2/a.py" whole. If the folder cannot be read, the prefix would be a bare
    // "/" and match every absolute path, hence the error test below.
    const std::string prefix = current.string() + "/";
    if (!error && file.compare(0, prefix.size(), prefix) == 0) {
        return file.substr(prefix.size());
    }
    return file;
}

}  // namespace

std::string describePythonError()
{
    if (!Py_IsInitialized() || !PyErr_Occurred()) {
        return getPythonError();
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // The fetched value may still be a bare argument or null. Normalizing makes it an exception
    // instance, which the attribute reads of msg, filename and lineno depend on.
    PyErr_NormalizeException(&type, &value, &traceback);

    std::string text = "Unknown exception type";
    if (type && PyType_Check(type)) {
        text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    }
    std::string message;
    // A syntax error's str repeats the place in short; its "msg" is the message alone.
    const bool syntax = value && PyErr_GivenExceptionMatches(value, PyExc_SyntaxError);
    // An empty message is dropped, so a plain "raise ValueError()" reads "ValueError" without a
    // dangling colon.
    if (value && ((syntax && textAttribute(value, "msg", message)) || (!syntax && strOf(value, message))) &&
        !message.empty()) {
        text += ": " + message;
    }
    std::string file;
    std::string line;
    if (errorPlace(value, traceback, file, line)) {
        text += " (" + relativeToWorkingFolder(file) + ", line " + line + ")";
    }
    // The fetch handed over ownership of all three references, and each of them may be null.
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_Clear();
    return text;
}

// Works on the error as fetched, without normalizing it. The type is written through str, so a
// ValueError starts with "<class 'ValueError'>". A part that cannot be turned into text is
// replaced by a fixed phrase, so the rest still gets reported.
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
    // Taken in its own statement, so clearing the error does not hinge on the macro evaluating its
    // stream expression.
    std::string error = getPythonError();
    VD_ERROR(context << ": " << error);
}

bool hasattr(const bp::object& object, const std::string& name)
{
    // This is a full lookup: property getters and __getattr__ run, so testing a name can execute
    // script code.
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

// A tuple is unpacked into the exception's arguments, and None gives an exception without
// arguments.
void raiseScriptError(PyObject* type, const bp::object& value)
{
    PyErr_SetObject(type, value.ptr());
    bp::throw_error_already_set();
    throw bp::error_already_set();
}

namespace {

// Always leaves by the exception raised at its end; setattrChecked relies on that to skip the
// assignment.
void refuseAttribute(PyObject* self, const std::string& name)
{
    std::string objectText;
    if (!strOf(self, objectText)) {
        objectText = "<unprintable object>";
    }
    // Starts with the C-level type name; strOf writes only on success, so this name stands
    // whenever __class__ or __name__ cannot be read.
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
    // The generic setter bypasses the class's __setattr__. An ordinary setattr would call back
    // into the guard and recurse without end.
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
    // The borrowed wrapper adds its own reference, so the temporary object does not use up the
    // caller's. Attributes found on the class count as present too.
    if (strict && !hasattr(bp::object(bp::borrowed(self)), name)) {
        refuseAttribute(self, name);
    }
    genericSetattr(self, name, value);
}

}  // namespace vd
