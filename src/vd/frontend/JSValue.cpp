#include "vd/frontend/JSValue.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <boost/python.hpp>
#include <boost/make_shared.hpp>
#include <boost/python/make_constructor.hpp>

#include "vd/frontend/JSArray.h"
#include "vd/frontend/JSObject.h"

namespace bp = boost::python;

namespace vd {

JSValue::JSValue() = default;

JSValue::JSValue(bool value) : m_kind(Kind::Boolean), m_boolean(value) {}

JSValue::JSValue(int value) : m_kind(Kind::Integer), m_integer(value) {}

JSValue::JSValue(double value) : m_kind(Kind::Double), m_double(value) {}

JSValue::JSValue(std::string value) : m_kind(Kind::String), m_string(std::move(value)) {}

// Without this overload a string literal would pick the bool constructor, because pointer to bool
// is a built-in conversion and beats the one to std::string. A null pointer becomes the empty
// string.
JSValue::JSValue(const char* value) : m_kind(Kind::String), m_string(value ? value : "") {}

JSValue::JSValue(const JSObject& value) : m_kind(Kind::Object), m_object(std::make_unique<JSObject>(value)) {}

JSValue::JSValue(const JSArray& value) : m_kind(Kind::Array), m_array(std::make_unique<JSArray>(value)) {}

// Written out because the owning pointers cannot be copied: the object or array held is cloned,
// and an empty pointer stays empty.
JSValue::JSValue(const JSValue& other)
    : m_kind(other.m_kind)
    , m_boolean(other.m_boolean)
    , m_integer(other.m_integer)
    , m_double(other.m_double)
    , m_string(other.m_string)
    , m_object(other.m_object ? std::make_unique<JSObject>(*other.m_object) : nullptr)
    , m_array(other.m_array ? std::make_unique<JSArray>(*other.m_array) : nullptr)
{
}

JSValue::JSValue(JSValue&& other) noexcept = default;

JSValue& JSValue::operator=(const JSValue& other)
{
    if (this != &other) {
        // The copy is finished before the old content is released, so assigning a value from
        // inside itself works, such as an element of its own array.
        JSValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JSValue& JSValue::operator=(JSValue&& other) noexcept = default;

// Defined here, where JSObject and JSArray are complete types, as the owning pointers need that to
// delete them.
JSValue::~JSValue() = default;

const JSValue& JSValue::undefined()
{
    static const JSValue value;
    return value;
}

const JSValue& JSValue::null()
{
    // No constructor makes a Null, so the kind is set by hand on an undefined value, once, at the
    // first call.
    static const JSValue value = [] {
        JSValue made;
        made.m_kind = Kind::Null;
        return made;
    }();
    return value;
}

namespace {

bool isJsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// JavaScript's ToNumber of a string, for the forms pages and scripts use.
double stringToNumber(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isJsSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isJsSpace(text[end - 1])) {
        --end;
    }
    std::string trimmed = text.substr(begin, end - begin);
    // Blank text counts as 0, not NaN, as in JavaScript; this is also how an empty array converts
    // to 0.
    if (trimmed.empty()) {
        return 0.0;
    }
    if (trimmed == "Infinity" || trimmed == "+Infinity") {
        return INFINITY;
    }
    if (trimmed == "-Infinity") {
        return -INFINITY;
    }
    // "0x1F" gives 31. The whole rest must parse, so "0x1G" gives NaN; a bare "0x" skips this
    // branch and fails on the x below.
    if (trimmed.size() > 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X')) {
        unsigned long long parsed = 0;
        auto [rest, error] = std::from_chars(trimmed.data() + 2, trimmed.data() + trimmed.size(), parsed, 16);
        return error == std::errc() && rest == trimmed.data() + trimmed.size() ? static_cast<double>(parsed) : NAN;
    }
    // strtod also reads "inf", "nan" and hexadecimal floats, which JavaScript does not.
    for (char c : trimmed) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
            return NAN;
        }
    }
    const char* start = trimmed.c_str();
    char* stop = nullptr;
    double parsed = std::strtod(start, &stop);
    // strtod stops at the first character it cannot use, so "1e5" gives 100000 while "1e" and
    // "1.2.3" stop early and give NaN.
    return stop == start + trimmed.size() ? parsed : NAN;
}

// Wraps a number into 32 bits the way JavaScript's ToInt32 does. 4294967295 keeps its value
// through fmod and comes out as -1; 4294967296 wraps to 0.
int toInt32(double value)
{
    if (!std::isfinite(value)) {
        return 0;
    }
    double truncated = std::trunc(value);
    double wrapped = std::fmod(truncated, 4294967296.0);
    // fmod keeps the sign of its input, and converting a negative double to an unsigned type is
    // undefined, so -1 is first moved up to 4294967295.
    if (wrapped < 0) {
        wrapped += 4294967296.0;
    }
    auto bits = static_cast<std::uint32_t>(wrapped);
    return static_cast<int>(bits);
}

const JSObject& emptyObject()
{
    // One shared instance lets the const toObject() return a reference for any kind without
    // creating anything in the value.
    static const JSObject object;
    return object;
}

const JSArray& emptyArray()
{
    static const JSArray array;
    return array;
}

}  // namespace

std::string jsNumberToString(double value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    // Catches negative zero as well, which would otherwise be written with its sign.
    if (value == 0) {
        return "0";
    }
    // Whole numbers below 1e21 have at most 21 digits, so with a sign they fit the 32-byte buffer.
    if (std::trunc(value) == value && std::fabs(value) < 1e21) {
        char buffer[32];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
        return std::string(buffer, end);
    }
    char buffer[64];
    double magnitude = std::fabs(value);
    // With no precision given, to_chars writes the shortest digits that read back as the same
    // double. 0.000001 is still written out in full; 1e-7 takes the exponent form.
    auto format = magnitude >= 1e21 || magnitude < 1e-6 ? std::chars_format::scientific : std::chars_format::fixed;
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    std::string text(buffer, end);
    // C++ writes "1e-07" and "1e+21"; JavaScript writes "1e-7" and "1e+21".
    std::size_t exponent = text.find('e');
    if (exponent != std::string::npos) {
        // Skips the e and the sign, then drops leading zeros but keeps the last digit: "1.5e-07"
        // becomes "1.5e-7".
        std::size_t digits = exponent + 2;
        while (digits + 1 < text.size() && text[digits] == '0') {
            text.erase(digits, 1);
        }
    }
    return text;
}

bool JSValue::toBoolean() const
{
    switch (m_kind) {
    case Kind::Undefined:
    case Kind::Null:
        return false;
    case Kind::Boolean:
        return m_boolean;
    case Kind::Integer:
        return m_integer != 0;
    case Kind::Double:
        return m_double != 0 && !std::isnan(m_double);
    case Kind::String:
        // Only emptiness counts, so "0" and "false" are both true.
        return !m_string.empty();
    case Kind::Object:
    case Kind::Array:
        return true;
    }
    return false;
}

double JSValue::toDouble() const
{
    switch (m_kind) {
    case Kind::Undefined:
        return NAN;
    case Kind::Null:
        return 0.0;
    case Kind::Boolean:
        return m_boolean ? 1.0 : 0.0;
    case Kind::Integer:
        return m_integer;
    case Kind::Double:
        return m_double;
    case Kind::String:
        return stringToNumber(m_string);
    case Kind::Object:
        return NAN;
    case Kind::Array:
        // Goes through the joined text: [7] reads as "7" and gives 7, while [1,2] reads as "1,2"
        // and gives NaN because of the comma.
        return stringToNumber(toString());
    }
    return NAN;
}

int JSValue::toInteger() const
{
    // Other kinds go through a double, so undefined becomes NaN and then 0, and "0x10" becomes 16.
    return m_kind == Kind::Integer ? m_integer : toInt32(toDouble());
}

std::string JSValue::toString() const
{
    switch (m_kind) {
    case Kind::Undefined:
        return "undefined";
    case Kind::Null:
        return "null";
    case Kind::Boolean:
        return m_boolean ? "true" : "false";
    case Kind::Integer:
        return std::to_string(m_integer);
    case Kind::Double:
        return jsNumberToString(m_double);
    case Kind::String:
        return m_string;
    case Kind::Object:
        return m_object->toString();
    case Kind::Array: {
        std::string text;
        for (unsigned i = 0; i < m_array->size(); ++i) {
            if (i > 0) {
                text += ',';
            }
            const JSValue& element = m_array->at(i);
            // Undefined and null elements leave an empty slot but keep their comma: [1, undefined,
            // 2] gives "1,,2". Nested arrays recurse and lose their brackets.
            if (!element.isUndefined() && !element.isNull()) {
                text += element.toString();
            }
        }
        return text;
    }
    }
    return {};
}

const JSObject& JSValue::toObject() const
{
    return m_object ? *m_object : emptyObject();
}

const JSArray& JSValue::toArray() const
{
    return m_array ? *m_array : emptyArray();
}

JSObject& JSValue::toObject()
{
    // The writable form converts the value itself: a number or string held before is discarded and
    // an empty local object takes its place. The const overload leaves the value unchanged.
    if (!m_object) {
        *this = JSValue(JSObject());
    }
    return *m_object;
}

JSArray& JSValue::toArray()
{
    if (!m_array) {
        *this = JSValue(JSArray());
    }
    return *m_array;
}

bool JSValue::operator==(const JSValue& other) const
{
    // No conversion between kinds takes place, so the integer 1 and the double 1.0 are unequal.
    if (m_kind != other.m_kind) {
        return false;
    }
    switch (m_kind) {
    case Kind::Undefined:
    case Kind::Null:
        return true;
    case Kind::Boolean:
        return m_boolean == other.m_boolean;
    case Kind::Integer:
        return m_integer == other.m_integer;
    case Kind::Double:
        // Plain double comparison, so a NaN is not equal even to itself.
        return m_double == other.m_double;
    case Kind::String:
        return m_string == other.m_string;
    case Kind::Object:
        return *m_object == *other.m_object;
    case Kind::Array:
        return *m_array == *other.m_array;
    }
    return false;
}

// Copies valid UTF-8 unchanged and puts U+FFFD in place of each byte that does not start a valid
// sequence.
std::string validUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        unsigned char lead = bytes[i];
        std::size_t length = 0;
        // The smallest code point that needs this length; anything lower is an overlong encoding
        // and is refused below. A lead byte matching no pattern keeps length 0 and is invalid.
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            minimum = 0x10000;
        }
        bool valid = length > 0 && i + length <= size;
        // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths
        // 2, 3 and 4. For C3 A9 that is 3, and the loop makes it (3 << 6) | 0x29 = 0xE9. The
        // bounds test above must come first, since the loop reads ahead.
        std::uint32_t code = valid ? lead & (0xFF >> (length + 1)) : 0;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        valid = valid && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a broken lead byte
            // survives. A cut-off E2 82 yields two replacement characters.
            ++i;
        }
    }
    return out;
}

namespace {

// Script text in: str as UTF-8, bytes taken as UTF-8.
bool scriptString(PyObject* object, std::string& text)
{
    // Taking the size along keeps embedded null characters. A str with lone surrogates has no
    // UTF-8 form; Python's error is then passed on.
    if (PyUnicode_Check(object)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(object, &size);
        if (!data) {
            bp::throw_error_already_set();
        }
        text.assign(data, static_cast<std::size_t>(size));
        return true;
    }
    if (PyBytes_Check(object)) {
        text = validUtf8(std::string_view(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object))));
        return true;
    }
    return false;
}

boost::shared_ptr<JSValue> makeValue(const bp::object& source)
{
    PyObject* object = source.ptr();
    // bool before int: Python's bool is an int, and a page must get true, not 1.
    if (PyBool_Check(object)) {
        return boost::make_shared<JSValue>(object == Py_True);
    }
    if (PyLong_Check(object)) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
        // The overflow flag has to be tested too: on overflow the call returns -1, which would
        // pass the range test. 2147483647 stays an integer, 2147483648 becomes a double.
        if (overflow == 0 && value >= INT_MIN && value <= INT_MAX) {
            return boost::make_shared<JSValue>(static_cast<int>(value));
        }
        // Past 32 bits JavaScript holds the number as a double as well.
        double wide = PyLong_AsDouble(object);
        // -1.0 is also the error result, so the error state decides. An int too large for a double
        // raises OverflowError.
        if (wide == -1.0 && PyErr_Occurred()) {
            bp::throw_error_already_set();
        }
        return boost::make_shared<JSValue>(wide);
    }
    if (PyFloat_Check(object)) {
        return boost::make_shared<JSValue>(PyFloat_AS_DOUBLE(object));
    }
    std::string text;
    if (scriptString(object, text)) {
        return boost::make_shared<JSValue>(std::move(text));
    }
    bp::extract<const JSValue&> value(source);
    if (value.check()) {
        return boost::make_shared<JSValue>(value());
    }
    bp::extract<const JSObject&> jsObject(source);
    if (jsObject.check()) {
        return boost::make_shared<JSValue>(jsObject());
    }
    bp::extract<const JSArray&> array(source);
    if (array.check()) {
        return boost::make_shared<JSValue>(array());
    }
    PyErr_Format(PyExc_TypeError, "JSValue cannot hold a value of type %s", Py_TYPE(object)->tp_name);
    bp::throw_error_already_set();
    // Not reached, as the call above throws; it only satisfies the return type.
    return {};
}

JSValue undefinedValue()
{
    return JSValue::undefined();
}

JSValue nullValue()
{
    // Scripts have always been given the undefined value here; pages rely on it.
    return JSValue::undefined();
}

JSArray arrayCopy(const JSValue& value)
{
    return value.toArray();
}

// Scripts edit a copy: setting a property on a local object obtained here leaves the JSValue
// unchanged, while a remote copy still acts on the same page object.
JSObject objectCopy(const JSValue& value)
{
    return value.toObject();
}

std::string valueText(const JSValue& value)
{
    // Python decodes the returned text as strict UTF-8, so stray bytes are replaced first instead
    // of raising an error.
    return validUtf8(value.toString());
}

}  // namespace

void exportJSValue()
{
    // The holder type matches what makeValue() returns, which lets make_constructor install that
    // pointer as the new instance. With no argument the plain constructor gives undefined.
    bp::class_<JSValue, boost::shared_ptr<JSValue>>("JSValue", "A JavaScript value, held by value.", bp::init<>())
        .def("__init__", bp::make_constructor(&makeValue),
             "A value from a bool, int, float, str or bytes, JSObject, JSArray or JSValue (copied).")
        .def("undefined", &undefinedValue, "The undefined value.")
        .staticmethod("undefined")
        .def("null", &nullValue, "The undefined value as well.")
        .staticmethod("null")
        .def("isArray", &JSValue::isArray)
        .def("isBoolean", &JSValue::isBoolean)
        .def("isDouble", &JSValue::isDouble)
        .def("isInteger", &JSValue::isInteger)
        .def("isNull", &JSValue::isNull)
        .def("isNumber", &JSValue::isNumber)
        .def("isObject", &JSValue::isObject)
        .def("isString", &JSValue::isString)
        .def("isUndefined", &JSValue::isUndefined)
        .def("toArray", &arrayCopy, "A copy of the array held (empty for any other kind).")
        .def("toBoolean", &JSValue::toBoolean)
        .def("toDouble", &JSValue::toDouble)
        .def("toInteger", &JSValue::toInteger)
        .def("toObject", &objectCopy, "A copy of the object held (empty for any other kind).")
        .def("toString", &valueText, "JavaScript's string of the value.");
}

}  // namespace vd
