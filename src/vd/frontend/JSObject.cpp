/*
 * Implements a JavaScript object that either keeps its own properties or forwards to an object
 * inside a page. Property operations branch on m_type: a local object works on the m_properties
 * list, while the remote types lock the weak host through host() and pass it m_remoteId. Failures
 * go into m_lastError instead of being thrown here, so a caller has to read lastError() before the
 * next operation overwrites it. Custom method names live in m_methods on the handle itself.
 */
#include "vd/frontend/JSObject.h"

#include <algorithm>

#include <boost/python.hpp>

#include "vd/frontend/JSArray.h"

namespace bp = boost::python;

namespace vd {

JSObject::JSObject() = default;

JSObject::JSObject(std::weak_ptr<JSRemoteHost> host, unsigned remoteId, JSObjectType type)
    : m_type(type), m_remoteId(remoteId), m_host(std::move(host))
{
}

// A copy gets its own m_methods and m_lastError, so a custom method set through one handle is not
// listed by another handle on the same page object.
JSObject::JSObject(const JSObject& other) = default;
JSObject& JSObject::operator=(const JSObject& other) = default;
JSObject::JSObject(JSObject&&) noexcept = default;
JSObject& JSObject::operator=(JSObject&&) noexcept = default;
JSObject::~JSObject() = default;

std::shared_ptr<JSRemoteHost> JSObject::host() const
{
    // The returned pointer keeps the host alive for the length of the caller's operation. If the
    // host is gone, WebViewGone stays as the outcome; otherwise the caller overwrites None with
    // the host's own answer.
    std::shared_ptr<JSRemoteHost> host = m_host.lock();
    m_lastError = host ? JSError::None : JSError::WebViewGone;
    return host;
}

JSArray JSObject::getPropertyNames() const
{
    JSArray names;
    if (m_type != JSObjectType::Local) {
        if (auto remote = host()) {
            m_lastError = remote->getPropertyNames(m_remoteId, names);
        }
        return names;
    }
    m_lastError = JSError::None;
    for (const auto& [name, value] : m_properties) {
        names.push(JSValue(name));
    }
    return names;
}

bool JSObject::hasProperty(const std::string& name) const
{
    if (m_type != JSObjectType::Local) {
        // A remote host has no direct existence query, so the value is fetched and tested. A gone
        // host leaves it undefined and the answer is false; lastError() tells that apart from a
        // missing property.
        JSValue value;
        if (auto remote = host()) {
            m_lastError = remote->getProperty(m_remoteId, name, value);
        }
        return !value.isUndefined();
    }
    m_lastError = JSError::None;
    return std::any_of(m_properties.begin(), m_properties.end(), [&](const auto& entry) { return entry.first == name; });
}

JSValue JSObject::getProperty(const std::string& name) const
{
    JSValue value;
    if (m_type != JSObjectType::Local) {
        if (auto remote = host()) {
            m_lastError = remote->getProperty(m_remoteId, name, value);
        }
        return value;
    }
    m_lastError = JSError::None;
    for (const auto& [key, stored] : m_properties) {
        if (key == name) {
            return stored;
        }
    }
    return value;
}

void JSObject::setProperty(const std::string& name, const JSValue& value)
{
    if (m_type != JSObjectType::Local) {
        if (auto remote = host()) {
            m_lastError = remote->setProperty(m_remoteId, name, value);
        }
        return;
    }
    m_lastError = JSError::None;
    // Overwriting in place keeps each name unique and in its first position: setting a, b, then a
    // again still lists a, b.
    for (auto& [key, stored] : m_properties) {
        if (key == name) {
            stored = value;
            return;
        }
    }
    m_properties.emplace_back(name, value);
}

JSArray JSObject::getMethodNames() const
{
    // Answered from the handle's own list without asking the host, so it names only methods
    // registered through setCustomMethod() and works even after the page is gone.
    m_lastError = JSError::None;
    JSArray names;
    for (const std::string& name : m_methods) {
        names.push(JSValue(name));
    }
    return names;
}

bool JSObject::hasMethod(const std::string& name) const
{
    m_lastError = JSError::None;
    return std::find(m_methods.begin(), m_methods.end(), name) != m_methods.end();
}

void JSObject::setCustomMethod(const std::string& name, bool hasReturnValue)
{
    if (m_type == JSObjectType::Local) {
        m_lastError = JSError::BadParameters;
        return;
    }
    auto remote = host();
    if (!remote) {
        return;
    }
    m_lastError = remote->setCustomMethod(m_remoteId, name, hasReturnValue);
    // The name is recorded only once the host has accepted it. The hasMethod() test avoids a
    // duplicate when a method is set again, perhaps with another hasReturnValue; it resets
    // m_lastError to None, which it already is at this point.
    if (m_lastError == JSError::None && !hasMethod(name)) {
        m_methods.push_back(name);
    }
}

JSValue JSObject::invoke(const std::string& name, const JSArray& arguments)
{
    JSValue result;
    if (m_type == JSObjectType::Local) {
        m_lastError = JSError::BadParameters;
        return result;
    }
    // m_methods is not consulted, so methods the page defined itself can be called too. With the
    // host gone the result stays undefined.
    if (auto remote = host()) {
        m_lastError = remote->invoke(m_remoteId, name, arguments, result);
    }
    return result;
}

std::string JSObject::toString() const
{
    return "[object Object]";
}

bool JSObject::operator==(const JSObject& other) const
{
    if (m_type != other.m_type) {
        return false;
    }
    if (m_type != JSObjectType::Local) {
        // Comparing owners instead of locked pointers works even after the host has expired. The
        // id alone is not enough, as id 7 under two hosts names two objects.
        return m_remoteId == other.m_remoteId && !m_host.owner_before(other.m_host) && !other.m_host.owner_before(m_host);
    }
    // Pairs are compared in order, so a then b differs from b then a even with equal values.
    // Methods and the last error do not count.
    return m_properties == other.m_properties;
}

namespace {

std::string objectText(const JSObject& object)
{
    return object.toString();
}

}  // namespace

void exportJSObject()
{
    // These value names are what scripts spell out, as in JSObjectType.kJSObjectType_Local; they
    // are not exported into the enclosing scope.
    bp::enum_<JSObjectType>("JSObjectType")
        .value("kJSObjectType_Local", JSObjectType::Local)
        .value("kJSObjectType_Remote", JSObjectType::Remote)
        .value("kJSObjectType_RemoteGlobal", JSObjectType::RemoteGlobal);
    bp::enum_<JSError>("AwesomiumError")
        .value("kError_None", JSError::None)
        .value("kError_BadParameters", JSError::BadParameters)
        .value("kError_ObjectGone", JSError::ObjectGone)
        .value("kError_ConnectionGone", JSError::ConnectionGone)
        .value("kError_TimedOut", JSError::TimedOut)
        .value("kError_WebViewGone", JSError::WebViewGone)
        .value("kError_Generic", JSError::Generic);

    bp::class_<JSObject>("JSObject", "A JavaScript object: local (held by value) or a handle on a page's object.",
                         bp::init<>())
        .def("type", &JSObject::type)
        .def("getPropertyNames", &JSObject::getPropertyNames, "The property names, as a JSArray of strings.")
        .def("hasProperty", &JSObject::hasProperty, bp::arg("name"))
        .def("getProperty", &JSObject::getProperty, bp::arg("name"), "A copy of the property; undefined when absent.")
        .def("setProperty", &JSObject::setProperty, (bp::arg("name"), bp::arg("value")))
        .def("getMethodNames", &JSObject::getMethodNames)
        .def("hasMethod", &JSObject::hasMethod, bp::arg("name"))
        .def("setCustomMethod", &JSObject::setCustomMethod, (bp::arg("name"), bp::arg("hasReturnValue")),
             "Makes the page's calls of the method reach the engine (page objects only).")
        .def("invoke", &JSObject::invoke, (bp::arg("name"), bp::arg("arguments")),
             "Calls a method of a page object; undefined for a local object.")
        .def("toString", &objectText)
        .def("lastError", &JSObject::lastError, "The outcome of the last operation that can fail.");
}

}  // namespace vd
