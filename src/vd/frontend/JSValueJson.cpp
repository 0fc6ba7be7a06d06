#include "vd/frontend/JSValueJson.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "vd/frontend/JSArray.h"
#include "vd/frontend/JSObject.h"

namespace vd {

namespace {

class JsonReader {
public:
    JsonReader(std::string_view text, std::size_t maxDepth) : m_text(text), m_maxDepth(maxDepth) {}

    bool read(JSValue& value)
    {
        skipSpace();
        if (!readValue(value, 0)) {
            return false;
        }
        skipSpace();
        return m_pos == m_text.size();
    }

private:
    void skipSpace()
    {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r')) {
            ++m_pos;
        }
    }

    bool literal(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word) {
            return false;
        }
        m_pos += word.size();
        return true;
    }

    bool readValue(JSValue& value, std::size_t depth)
    {
        if (m_pos >= m_text.size()) {
            return false;
        }
        char c = m_text[m_pos];
        switch (c) {
        case 'n':
            value = JSValue::null();
            return literal("null");
        case 't':
            value = JSValue(true);
            return literal("true");
        case 'f':
            value = JSValue(false);
            return literal("false");
        case '"': {
            std::string text;
            if (!readString(text)) {
                return false;
            }
            value = JSValue(std::move(text));
            return true;
        }
        case '[':
            return depth < m_maxDepth && readArray(value, depth + 1);
        case '{':
            return depth < m_maxDepth && readObject(value, depth + 1);
        default:
            return readNumber(value);
        }
    }

    bool readArray(JSValue& value, std::size_t depth)
    {
        ++m_pos;
        JSArray array;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            value = JSValue(array);
            return true;
        }
        while (true) {
            skipSpace();
            JSValue element;
            if (!readValue(element, depth)) {
                return false;
            }
            array.push(element);
            skipSpace();
            if (m_pos >= m_text.size()) {
                return false;
            }
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == ']') {
                ++m_pos;
                value = JSValue(array);
                return true;
            }
            return false;
        }
    }

    bool readObject(JSValue& value, std::size_t depth)
    {
        ++m_pos;
        JSObject object;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            value = JSValue(object);
            return true;
        }
        while (true) {
            skipSpace();
            std::string name;
            if (m_pos >= m_text.size() || m_text[m_pos] != '"' || !readString(name)) {
                return false;
            }
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':') {
                return false;
            }
            ++m_pos;
            skipSpace();
            JSValue element;
            if (!readValue(element, depth)) {
                return false;
            }
            object.setProperty(name, element);
            skipSpace();
            if (m_pos >= m_text.size()) {
                return false;
            }
            if (m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_text[m_pos] == '}') {
                ++m_pos;
                value = JSValue(object);
                return true;
            }
            return false;
        }
    }

    bool readHex4(std::uint32_t& code)
    {
        if (m_pos + 4 > m_text.size()) {
            return false;
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_pos++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    static void appendUtf8(std::string& out, std::uint32_t code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool readString(std::string& out)
    {
        ++m_pos;
        std::size_t rawStart = m_pos;
        std::string raw;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == '"') {
                raw.append(m_text.substr(rawStart, m_pos - rawStart));
                ++m_pos;
                out = validUtf8(raw);
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                ++m_pos;
                continue;
            }
            raw.append(m_text.substr(rawStart, m_pos - rawStart));
            ++m_pos;
            if (m_pos >= m_text.size()) {
                return false;
            }
            char escape = m_text[m_pos++];
            switch (escape) {
            case '"': raw += '"'; break;
            case '\\': raw += '\\'; break;
            case '/': raw += '/'; break;
            case 'b': raw += '\b'; break;
            case 'f': raw += '\f'; break;
            case 'n': raw += '\n'; break;
            case 'r': raw += '\r'; break;
            case 't': raw += '\t'; break;
            case 'u': {
                std::uint32_t code = 0;
                if (!readHex4(code)) {
                    return false;
                }
                if (code >= 0xD800 && code <= 0xDBFF && m_text.substr(m_pos, 2) == "\\u") {
                    std::size_t back = m_pos;
                    m_pos += 2;
                    std::uint32_t low = 0;
                    if (readHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        m_pos = back;
                    }
                }
                // A lone surrogate has no UTF-8 form.
                appendUtf8(raw, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
                break;
            }
            default:
                return false;
            }
            rawStart = m_pos;
        }
        return false;
    }

    bool readNumber(JSValue& value)
    {
        std::size_t start = m_pos;
        bool integral = true;
        if (m_pos < m_text.size() && m_text[m_pos] == '-') {
            ++m_pos;
        }
        std::size_t digits = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            ++m_pos;
        }
        if (m_pos == digits || (m_text[digits] == '0' && m_pos - digits > 1)) {
            return false;
        }
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            integral = false;
            std::size_t fraction = ++m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
                ++m_pos;
            }
            if (m_pos == fraction) {
                return false;
            }
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            integral = false;
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) {
                ++m_pos;
            }
            std::size_t exponent = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
                ++m_pos;
            }
            if (m_pos == exponent) {
                return false;
            }
        }
        std::string number(m_text.substr(start, m_pos - start));
        if (integral && number != "-0") {
            long long parsed = 0;
            auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
            if (error == std::errc() && parsed >= INT_MIN && parsed <= INT_MAX) {
                value = JSValue(static_cast<int>(parsed));
                return true;
            }
        }
        value = JSValue(std::strtod(number.c_str(), nullptr));
        return true;
    }

    std::string_view m_text;
    std::size_t m_maxDepth;
    std::size_t m_pos = 0;
};

void writeJson(const JSValue& value, std::string& out)
{
    switch (value.kind()) {
    case JSValue::Kind::Undefined:
    case JSValue::Kind::Null:
        out += "null";
        return;
    case JSValue::Kind::Boolean:
        out += value.toBoolean() ? "true" : "false";
        return;
    case JSValue::Kind::Integer:
        out += std::to_string(value.toInteger());
        return;
    case JSValue::Kind::Double:
        out += std::isfinite(value.toDouble()) ? jsNumberToString(value.toDouble()) : "null";
        return;
    case JSValue::Kind::String:
        out += jsonQuote(value.toString());
        return;
    case JSValue::Kind::Array: {
        const JSArray& array = value.toArray();
        out += '[';
        for (unsigned i = 0; i < array.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            writeJson(array.at(i), out);
        }
        out += ']';
        return;
    }
    case JSValue::Kind::Object: {
        const JSObject& object = value.toObject();
        out += '{';
        if (object.type() == JSObjectType::Local) {
            JSArray names = object.getPropertyNames();
            for (unsigned i = 0; i < names.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                std::string name = names.at(i).toString();
                out += jsonQuote(name);
                out += ':';
                writeJson(object.getProperty(name), out);
            }
        }
        out += '}';
        return;
    }
    }
}

}  // namespace

bool parseJson(std::string_view text, JSValue& value, std::size_t maxDepth, std::size_t maxSize)
{
    value = JSValue();
    if (text.size() > maxSize) {
        return false;
    }
    JSValue parsed;
    JsonReader reader(text, maxDepth);
    if (!reader.read(parsed)) {
        return false;
    }
    value = std::move(parsed);
    return true;
}

std::string toJson(const JSValue& value)
{
    std::string out;
    writeJson(value, out);
    return out;
}

std::string jsonQuote(std::string_view text)
{
    std::string valid = validUtf8(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < valid.size(); ++i) {
        auto c = static_cast<unsigned char>(valid[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;  // keeps "</script>" out of inline scripts
        default:
            if (c < 0x20) {
                static const char* hex = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else if (c == 0xE2 && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(valid[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(valid[i + 2]) == 0xA9)) {
                // Line and paragraph separators end a line in older script parsers.
                out += static_cast<unsigned char>(valid[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace vd
