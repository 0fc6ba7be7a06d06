#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vd {

class JSArray;
class JSObject;

// A JavaScript value held by value: copies are deep, so changing a copy never
// changes the value it came from.
class JSValue {
public:
    enum class Kind : std::uint8_t { Undefined, Null, Boolean, Integer, Double, String, Object, Array };

    JSValue();
    explicit JSValue(bool value);
    explicit JSValue(int value);
    explicit JSValue(double value);
    explicit JSValue(std::string value);
    explicit JSValue(const char* value);
    explicit JSValue(const JSObject& value);
    explicit JSValue(const JSArray& value);
    JSValue(const JSValue& other);
    JSValue(JSValue&& other) noexcept;
    JSValue& operator=(const JSValue& other);
    JSValue& operator=(JSValue&& other) noexcept;
    ~JSValue();

    static const JSValue& undefined();
    static const JSValue& null();

    Kind kind() const { return m_kind; }
    bool isBoolean() const { return m_kind == Kind::Boolean; }
    bool isInteger() const { return m_kind == Kind::Integer; }
    bool isDouble() const { return m_kind == Kind::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isString() const { return m_kind == Kind::String; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isObject() const { return m_kind == Kind::Object; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool isUndefined() const { return m_kind == Kind::Undefined; }

    // JavaScript's own conversions (truthiness, ToNumber, ToInt32, ToString).
    bool toBoolean() const;
    int toInteger() const;
    double toDouble() const;
    std::string toString() const;
    // The object or array held; an empty one for any other kind.
    const JSObject& toObject() const;
    const JSArray& toArray() const;
    JSObject& toObject();
    JSArray& toArray();

    bool operator==(const JSValue& other) const;

private:
    Kind m_kind = Kind::Undefined;
    bool m_boolean = false;
    int m_integer = 0;
    double m_double = 0.0;
    std::string m_string;
    std::unique_ptr<JSObject> m_object;
    std::unique_ptr<JSArray> m_array;
};

// JavaScript's ToString of a number ("3", "1.5", "NaN", "1e+21").
std::string jsNumberToString(double value);

// The text with every invalid UTF-8 sequence replaced by U+FFFD, so it always
// converts to a script str.
std::string validUtf8(std::string_view text);

// Registers JSValue into the current scope.
void exportJSValue();

}  // namespace vd
