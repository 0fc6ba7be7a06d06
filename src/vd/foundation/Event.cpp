/*
 * Holds script callables in order and raises them together. Both ways of raising, invoke and
 * invokeExpand, only wrap how one listener is called and hand that to raise, which walks a copy of
 * the list, reads each answer and takes out listeners that answer true through remove. Python
 * errors travel as error_already_set: inside raise they are logged per listener, while those from
 * a direct remove reach the caller. exportEvent gives scripts the same operations.
 */
#include "vd/foundation/Event.h"

#include <algorithm>

#include <boost/python.hpp>

#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

namespace {

// None is false, an int (bool included) counts by its truth; anything else is an error.
bool answerIsTrue(const bp::object& answer)
{
    PyObject* raw = answer.ptr();
    if (raw == Py_None) {
        return false;
    }
    if (PyLong_Check(raw)) {
        // An int subclass may define its own truth test, so this can still fail with a Python
        // error set.
        int truth = PyObject_IsTrue(raw);
        if (truth < 0) {
            bp::throw_error_already_set();
        }
        return truth != 0;
    }
    PyErr_Format(PyExc_TypeError, "Event listener answered %s; expected None, a bool or an int", Py_TYPE(raw)->tp_name);
    // Thrown inside raise's try block, so a listener with a wrong answer is logged and stays
    // listed. The return below is never reached.
    bp::throw_error_already_set();
    return false;
}

bool isTrue(const bp::object& value)
{
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) {
        bp::throw_error_already_set();
    }
    return truth != 0;
}

// The flag describes the given listener only. Equality finds bound methods, which are new objects
// at each access, but functools.partial objects compare by identity, hence the field by field
// test.
bool sameListener(const bp::object& stored, const bp::object& given, bool partial)
{
    if (!partial) {
        return isTrue(stored == given);
    }
    if (!hasattr(stored, "func")) {
        return false;
    }
    return isTrue(stored.attr("func") == given.attr("func")) && isTrue(stored.attr("args") == given.attr("args")) &&
           isTrue(stored.attr("keywords") == given.attr("keywords"));
}

}  // namespace

void Event::listen(const bp::object& listener)
{
    m_listeners.push_back(listener);
    if (m_hook != nullptr) {
        m_hook(m_hookContext);
    }
}

bool Event::remove(const bp::object& listener)
{
    bool partial = hasattr(listener, "func");
    // Comparisons run script code that may change this list: walk a snapshot.
    std::vector<bp::object> snapshot = m_listeners;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        if (!sameListener(snapshot[i], listener, partial)) {
            continue;
        }
        PyObject* target = snapshot[i].ptr();
        // The index is only a first guess. If B matched at 1 in A, B, C but the comparison dropped
        // A, index 1 now holds C, so B is searched for by identity.
        auto entry = m_listeners.begin() + static_cast<std::ptrdiff_t>(std::min(i, m_listeners.size()));
        if (entry == m_listeners.end() || entry->ptr() != target) {
            entry = std::find_if(m_listeners.begin(), m_listeners.end(),
                                 [&](const bp::object& stored) { return stored.ptr() == target; });
        }
        // A comparison already removed it, so there is nothing left to erase.
        if (entry == m_listeners.end()) {
            return false;
        }
        m_listeners.erase(entry);
        return true;
    }
    return false;
}

void Event::clear()
{
    m_listeners.clear();
}

void Event::invokeExpand(const bp::list& args, const bp::dict& kwargs)
{
    // Outside the per-listener handling: a failure here reaches the caller.
    bp::tuple positional(args);
    raise([&](const bp::object& listener) {
        PyObject* result = PyObject_Call(listener.ptr(), positional.ptr(), kwargs.ptr());
        if (!result) {
            bp::throw_error_already_set();
        }
        return bp::object(bp::handle<>(result));
    });
}

void Event::raise(const Caller& call)
{
    // Listeners may listen, remove or clear while we run: work on a copy.
    std::vector<bp::object> listeners = m_listeners;
    // A listener removed by an earlier one is still called in this raise; one added now waits for
    // the next.
    for (const bp::object& listener : listeners) {
        try {
            if (answerIsTrue(call(listener))) {
                remove(listener);
            }
        } catch (const bp::error_already_set&) {
            logPythonError("Error invoking event");
        }
    }
}

namespace {

template <class... Args>
void invokeScript(Event& event, const Args&... args)
{
    event.invoke(args...);
}

}  // namespace

void exportEvent()
{
    using O = bp::object;
    // Overloads take zero to eight positional arguments; more, or keywords, go through
    // invokeExpand.
    bp::class_<Event>("GameEvent")
        .def("listen", &Event::listen, bp::arg("listener"))
        .def("remove", &Event::remove, bp::arg("listener"))
        .def("clear", &Event::clear)
        .def("invoke", &invokeScript<>)
        .def("invoke", &invokeScript<O>)
        .def("invoke", &invokeScript<O, O>)
        .def("invoke", &invokeScript<O, O, O>)
        .def("invoke", &invokeScript<O, O, O, O>)
        .def("invoke", &invokeScript<O, O, O, O, O>)
        .def("invoke", &invokeScript<O, O, O, O, O, O>)
        .def("invoke", &invokeScript<O, O, O, O, O, O, O>)
        .def("invoke", &invokeScript<O, O, O, O, O, O, O, O>)
        .def("invokeExpand", &Event::invokeExpand, (bp::arg("args"), bp::arg("kargs")));

    bp::class_<EventArg>("EventArg", bp::init<bp::object>(bp::arg("value")))
        .def_readwrite("start", &EventArg::start)
        .def_readwrite("final", &EventArg::final);
}

}  // namespace vd
