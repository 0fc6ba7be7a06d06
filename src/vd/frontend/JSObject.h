#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vd/frontend/JSValue.h"

namespace vd {

class JSArray;

enum class JSObjectType { Local = 0, Remote = 1, RemoteGlobal = 2 };

enum class JSError { None = 0, BadParameters = 1, ObjectGone = 2, ConnectionGone = 3, TimedOut = 4, WebViewGone = 5,
                     Generic = 6 };

// The page that owns remote objects (a web view of the HTML engine backend).
class JSRemoteHost {
public:
    virtual ~JSRemoteHost() = default;
    virtual JSError setCustomMethod(unsigned remoteId, const std::string& name, bool hasReturnValue) = 0;
    virtual JSError invoke(unsigned remoteId, const std::string& name, const JSArray& arguments, JSValue& result) = 0;
    virtual JSError getProperty(unsigned remoteId, const std::string& name, JSValue& result) = 0;
    virtual JSError setProperty(unsigned remoteId, const std::string& name, const JSValue& value) = 0;
    virtual JSError getPropertyNames(unsigned remoteId, JSArray& names) = 0;
};

// A JavaScript object. A local one holds its properties by value; a remote one is a
// handle on an object of a page, and its copies name that same object.
class JSObject {
public:
    JSObject();
    // A handle on the page object `remoteId` of `host`; usable while the host lives.
    JSObject(std::weak_ptr<JSRemoteHost> host, unsigned remoteId, JSObjectType type);
    JSObject(const JSObject& other);
    JSObject& operator=(const JSObject& other);
    JSObject(JSObject&&) noexcept;
    JSObject& operator=(JSObject&&) noexcept;
    ~JSObject();

    JSObjectType type() const { return m_type; }
    unsigned remoteId() const { return m_remoteId; }

    // Names in the order they were first set.
    JSArray getPropertyNames() const;
    bool hasProperty(const std::string& name) const;
    // Undefined when the object has no such property.
    JSValue getProperty(const std::string& name) const;
    void setProperty(const std::string& name, const JSValue& value);

    JSArray getMethodNames() const;
    bool hasMethod(const std::string& name) const;
    // Makes `name` a method whose calls reach the engine's method handler (remote
    // objects only; a local object answers BadParameters).
    void setCustomMethod(const std::string& name, bool hasReturnValue);
    JSValue invoke(const std::string& name, const JSArray& arguments);

    std::string toString() const;
    // The outcome of the last operation that can fail.
    JSError lastError() const { return m_lastError; }

    bool operator==(const JSObject& other) const;

private:
    std::shared_ptr<JSRemoteHost> host() const;

    JSObjectType m_type = JSObjectType::Local;
    unsigned m_remoteId = 0;
    std::weak_ptr<JSRemoteHost> m_host;
    std::vector<std::pair<std::string, JSValue>> m_properties;
    std::vector<std::string> m_methods;
    mutable JSError m_lastError = JSError::None;
};

// Registers JSObject, JSObjectType and AwesomiumError into the current scope.
void exportJSObject();

}  // namespace vd
