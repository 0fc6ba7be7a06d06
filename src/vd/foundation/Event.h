#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/python/dict.hpp>
#include <boost/python/list.hpp>
#include <boost/python/object.hpp>
#include <boost/python/ptr.hpp>

namespace vd {

// A value that listeners may adjust: they read start and write final, and the engine
// reads final back after the raise.
struct EventArg {
    explicit EventArg(boost::python::object value = boost::python::object()) : start(value), final(value) {}

    boost::python::object start;
    boost::python::object final;
};

namespace detail {

// Engine values become script values once per listener call.
template <class T>
boost::python::object toScriptArg(const T& value)
{
    return boost::python::object(value);
}

inline boost::python::object toScriptArg(const boost::python::object& value) { return value; }

// By reference, so listeners change the engine's own record.
inline boost::python::object toScriptArg(EventArg& value) { return boost::python::object(boost::python::ptr(&value)); }

}  // namespace detail

// An ordered list of script callables raised together. Listeners are called in the
// order they were added; one that answers true is removed, and one that fails is
// logged without stopping the others.
class Event {
public:
    using Caller = std::function<boost::python::object(const boost::python::object& listener)>;
    // Told after listen adds a listener, so that an owner that skips an event nobody listens
    // to learns that it must raise it again. A copy has no hook: its context is the owner's.
    using ListenHook = void (*)(void* context);

    Event() = default;
    Event(const Event& other) : m_listeners(other.m_listeners) {}
    Event& operator=(const Event& other)
    {
        m_listeners = other.m_listeners;
        return *this;
    }
    void setListenHook(ListenHook hook, void* context)
    {
        m_hook = hook;
        m_hookContext = context;
    }

    // Appends without any check; duplicates are allowed.
    void listen(const boost::python::object& listener);
    // Removes the first equal listener (partials compare by func, args, keywords).
    bool remove(const boost::python::object& listener);
    void clear();

    std::size_t size() const { return m_listeners.size(); }
    bool empty() const { return m_listeners.empty(); }
    const std::vector<boost::python::object>& listeners() const { return m_listeners; }

    template <class... Args>
    void invoke(Args&&... args)
    {
        raise([&](const boost::python::object& listener) { return listener(detail::toScriptArg(args)...); });
    }

    // Each listener gets the list's items as positional and the dict's as keyword arguments.
    void invokeExpand(const boost::python::list& args, const boost::python::dict& kwargs);

private:
    // Calls every listener of a copy of the list through call.
    void raise(const Caller& call);

    std::vector<boost::python::object> m_listeners;
    ListenHook m_hook = nullptr;
    void* m_hookContext = nullptr;
};

// vardo.util.GameEvent and EventArg.
void exportEvent();

}  // namespace vd
