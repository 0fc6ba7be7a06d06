#include "vd/frontend/JSValueJson.h"

#include <charconv>
#include <climits>
#include <optional>

#include <nlohmann/json.hpp>

#include "vd/frontend/JSArray.h"
#include "vd/frontend/JSObject.h"

namespace vd {

namespace {

// Ordered, so that an object keeps the order of its properties both ways.
using Json = nlohmann::ordered_json;

constexpr std::string_view REPLACEMENT_ESCAPE = "\\ufffd";

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The surrogate range of the \u escape starting at `at` (a backslash): 1 high, 2 low, 0 neither.
int surrogateAt(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at + 1] != 'u' || !isHex(text[at + 2]) || !isHex(text[at + 3]) ||
        !isHex(text[at + 4]) || !isHex(text[at + 5])) {
        return 0;
    }
    unsigned code = 0;
    std::from_chars(text.data() + at + 2, text.data() + at + 6, code, 16);
    if (code >= 0xD800 && code <= 0xDBFF) {
        return 1;
    }
    return code >= 0xDC00 && code <= 0xDFFF ? 2 : 0;
}

// A page's strings are UTF-16 and may hold a lone surrogate, which its JSON writes as an
// escape; the parser refuses those, and they have no UTF-8 form: they read as U+FFFD.
// Empty when the text has none.
std::optional<std::string> withoutLoneSurrogates(std::string_view text)
{
    std::optional<std::string> out;
    std::size_t copied = 0;
    for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        const int kind = surrogateAt(text, at);
        if (kind == 1 && surrogateAt(text, at + 6) == 2) {
            at += 12;
            continue;
        }
        if (kind == 0) {
            // Any other escape, "\\" included, is two characters (or its own \u form).
            at += 2;
            continue;
        }
        if (!out) {
            out.emplace();
            out->reserve(text.size());
        }
        out->append(text.substr(copied, at - copied));
        out->append(REPLACEMENT_ESCAPE);
        at += 6;
        copied = at;
    }
    if (out) {
        out->append(text.substr(copied));
    }
    return out;
}

// Numbers without fraction or exponent that fit 32 bits are integers. The parser keeps
// a literal with a minus sign signed and one without unsigned, so a signed zero was "-0".
JSValue fromJson(const Json& json)
{
    switch (json.type()) {
    case Json::value_t::null:
        return JSValue::null();
    case Json::value_t::boolean:
        return JSValue(json.get<bool>());
    case Json::value_t::number_unsigned: {
        const auto number = json.get<std::uint64_t>();
        return number <= INT_MAX ? JSValue(static_cast<int>(number)) : JSValue(static_cast<double>(number));
    }
    case Json::value_t::number_integer: {
        const auto number = json.get<std::int64_t>();
        if (number == 0) {
            return JSValue(-0.0);
        }
        return number >= INT_MIN ? JSValue(static_cast<int>(number)) : JSValue(static_cast<double>(number));
    }
    case Json::value_t::number_float:
        return JSValue(json.get<double>());
    case Json::value_t::string:
        return JSValue(json.get_ref<const std::string&>());
    case Json::value_t::array: {
        JSArray array;
        for (const Json& element : json) {
            array.push(fromJson(element));
        }
        return JSValue(array);
    }
    case Json::value_t::object: {
        JSObject object;
        for (const auto& [name, element] : json.items()) {
            object.setProperty(name, fromJson(element));
        }
        return JSValue(object);
    }
    default:
        // Binary values and the discarded mark never come out of text.
        return JSValue();
    }
}

Json toJsonValue(const JSValue& value)
{
    switch (value.kind()) {
    case JSValue::Kind::Undefined:
    case JSValue::Kind::Null:
        return nullptr;
    case JSValue::Kind::Boolean:
        return value.toBoolean();
    case JSValue::Kind::Integer:
        return value.toInteger();
    case JSValue::Kind::Double:
        // The writer turns non-finite numbers into null.
        return value.toDouble();
    case JSValue::Kind::String:
        return value.toString();
    case JSValue::Kind::Array: {
        Json array = Json::array();
        const JSArray& elements = value.toArray();
        for (unsigned i = 0; i < elements.size(); ++i) {
            array.push_back(toJsonValue(elements.at(i)));
        }
        return array;
    }
    case JSValue::Kind::Object: {
        Json object = Json::object();
        const JSObject& source = value.toObject();
        // A page's own object is not ours to copy.
        if (source.type() == JSObjectType::Local) {
            JSArray names = source.getPropertyNames();
            for (unsigned i = 0; i < names.size(); ++i) {
                const std::string name = names.at(i).toString();
                object[name] = toJsonValue(source.getProperty(name));
            }
        }
        return object;
    }
    }
    return nullptr;
}

// JSON goes into scripts' source: "</script>" would end an inline script, and line and
// paragraph separators end a line in older script parsers. Both occur only inside strings.
std::string safeInScript(std::string json)
{
    if (json.find_first_of("<\xE2") == std::string::npos) {
        return json;
    }
    std::string out;
    out.reserve(json.size() + 16);
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '<') {
            out += "\\u003c";
        } else if (json.compare(i, 3, "\xE2\x80\xA8") == 0 || json.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += json[i];
        }
    }
    return out;
}

std::string dump(const Json& json)
{
    // Invalid UTF-8 in an engine string is written as U+FFFD rather than refused.
    return safeInScript(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

bool parseJson(std::string_view text, JSValue& value, std::size_t maxDepth, std::size_t maxSize)
{
    value = JSValue();
    // The library's lexer takes a NUL for the end of the text and would accept what follows
    // it unread; no whole JSON value holds a raw NUL.
    if (text.size() > maxSize || text.find('\0') != std::string_view::npos) {
        return false;
    }
    bool tooDeep = false;
    // The depth is that of the containers around the one starting; a value too deep is
    // dropped as it is read, and the parse then fails.
    const Json::parser_callback_t limitDepth = [&](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= maxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    const std::optional<std::string> replaced = withoutLoneSurrogates(text);
    const std::string_view input = replaced ? std::string_view(*replaced) : text;
    const Json parsed = Json::parse(input.begin(), input.end(), limitDepth, false);
    if (tooDeep || parsed.is_discarded()) {
        return false;
    }
    value = fromJson(parsed);
    return true;
}

std::string toJson(const JSValue& value)
{
    return dump(toJsonValue(value));
}

std::string jsonQuote(std::string_view text)
{
    return dump(Json(std::string(text)));
}

}  // namespace vd
