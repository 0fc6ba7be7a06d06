/*
 * Pins both directions between JSON text and JSValue: what parseJson accepts and which kind each
 * value gets, and what toJson writes. Tables of cases go through parseJson, and where a refusal is
 * expected the value often starts as 1, so that a parser leaving it untouched is noticed. Depth
 * and size bounds are tried exactly at the limit and one past it. A round trip then joins reader
 * and writer, and the last tests fix the written text byte by byte, numbers included.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "vd/frontend/JSArray.h"
#include "vd/frontend/JSObject.h"
#include "vd/frontend/JSValue.h"
#include "vd/frontend/JSValueJson.h"

using vd::JSArray;
using vd::JSObject;
using vd::JSValue;

namespace {

struct ParseCase {
    const char* json;
    JSValue::Kind kind;
    const char* text;  // the value's toString
};

TEST(Json, ReadsEveryKind)
{
    // Integers are signed 32 bit: 2147483647 stays one, and one more becomes a double. -0 is a
    // double because an integer cannot hold its sign, and 1e3 is one because of its exponent. An
    // array's text joins nested elements flat and gives null no text, so [1,[2,"x"],null] ends in
    // a comma.
    const ParseCase cases[] = {
        {"42", JSValue::Kind::Integer, "42"},
        {" -7 ", JSValue::Kind::Integer, "-7"},
        {"2147483647", JSValue::Kind::Integer, "2147483647"},
        {"2147483648", JSValue::Kind::Double, "2147483648"},
        {"-0", JSValue::Kind::Double, "0"},
        {"1.5", JSValue::Kind::Double, "1.5"},
        {"1e3", JSValue::Kind::Double, "1000"},
        {"true", JSValue::Kind::Boolean, "true"},
        {"null", JSValue::Kind::Null, "null"},
        {R"("a\"b\\c\n")", JSValue::Kind::String, "a\"b\\c\n"},
        {R"("\u00e9\ud83d\ude00")", JSValue::Kind::String, "\xC3\xA9\xF0\x9F\x98\x80"},
        {R"("\ud800x")", JSValue::Kind::String, "\xEF\xBF\xBDx"},
        {"[1,[2,\"x\"],null]", JSValue::Kind::Array, "1,2,x,"},
        {R"({"a":1,"b":{"c":[]}})", JSValue::Kind::Object, "[object Object]"},
    };
    for (const ParseCase& c : cases) {
        JSValue value;
        ASSERT_TRUE(vd::parseJson(c.json, value)) << c.json;
        EXPECT_EQ(value.kind(), c.kind) << c.json;
        EXPECT_EQ(value.toString(), c.text) << c.json;
    }
}

TEST(Json, RefusesMalformedTextAndDepthPastTheBound)
{
    // Among these are a leading zero, a trailing comma, an unquoted name, an unknown escape, a raw
    // tab inside a string and a second value after the first.
    const char* bad[] = {"", "tru", "01", "1.", "-", "[1,]", "[1 2]", "{\"a\" 1}", "{a:1}", "\"open",
                         "\"bad\\q\"", "\"tab\there\"", "1 2", "[", "{\"a\":1", "\"\\u12\""};
    for (const char* text : bad) {
        // Starts as 1, so the check for undefined shows that a refusal resets the value.
        JSValue value(1);
        EXPECT_FALSE(vd::parseJson(text, value)) << text;
        EXPECT_TRUE(value.isUndefined()) << text;
    }
    // 64 brackets nested are exactly the bound of 64 and pass; one more pair round them makes 65
    // and is refused.
    std::string deep(64, '[');
    deep += std::string(64, ']');
    JSValue value;
    EXPECT_TRUE(vd::parseJson(deep, value, 64));
    EXPECT_FALSE(vd::parseJson("[" + deep + "]", value, 64));
    // The fourth argument bounds the text in bytes: five digits against four.
    EXPECT_FALSE(vd::parseJson("12345", value, 64, 4));
}

struct HostileCase {
    const char* what;
    // A std::string and not a char pointer, so that a case can carry a NUL in its text.
    std::string json;
    bool read;
};

// What a page, or whatever speaks for it, may send: each is read whole or refused, never
// half read, within the bounds the engine's page messages use.
TEST(Json, ReadsOrRefusesHostileText)
{
    constexpr std::size_t depth = 64;
    constexpr std::size_t size = 16 * 1024 * 1024;
    // Wraps the number 1 in the given count of levels. The number itself adds none, so nested(64,
    // ...) is exactly 64 deep.
    const auto nested = [](std::size_t levels, const char* open, const char* close) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) {
            text += open;
        }
        text += "1";
        for (std::size_t i = 0; i < levels; ++i) {
            text += close;
        }
        return text;
    };
    // A number too large for a double is refused, while one too small is read. An object round 64
    // arrays makes 65 levels, so both kinds share one count. A string of size - 2 letters and its
    // two quotes fills the size bound to the byte. The literal with \xFF is split in two because
    // the b after it would otherwise be taken as another hex digit, and texts with a NUL give
    // their length, 15 for 7 + 1 + 7 characters.
    const HostileCase cases[] = {
        {"arrays at the depth bound", nested(depth, "[", "]"), true},
        {"arrays one past the bound", nested(depth + 1, "[", "]"), false},
        {"objects at the depth bound", nested(depth, "{\"a\":", "}"), true},
        {"objects one past the bound", nested(depth + 1, "{\"a\":", "}"), false},
        {"a past-bound array inside an object", "{\"a\":" + nested(depth, "[", "]") + "}", false},
        {"a hundred thousand open arrays", std::string(100000, '['), false},
        {"a hundred thousand closed arrays", nested(100000, "[", "]"), false},
        {"the largest double", "1.7976931348623157e308", true},
        {"a number past the largest double", "1.8e308", false},
        {"an exponent past any double", "-1e400", false},
        {"four hundred digits", "1" + std::string(400, '0'), false},
        {"an integer past 64 bits", "184467440737095516160", true},
        {"a number too small for a double", "1e-400", true},
        {"valid UTF-8", "\"\xC3\xA9\"", true},
        {"a cut UTF-8 sequence", "\"\xC3\"", false},
        {"a byte that starts nothing", "\"a\xFF" "b\"", false},
        {"an overlong form", "\"\xC0\xAF\"", false},
        {"an encoded surrogate", "\"\xED\xA0\x80\"", false},
        {"a name that is not UTF-8", "{\"\x80\":1}", false},
        {"a string of the whole size", "\"" + std::string(size - 2, 'x') + "\"", true},
        {"a string one byte over the size", "\"" + std::string(size - 1, 'x') + "\"", false},
        // The library's lexer ends the text at a NUL; what follows must not be dropped unread.
        {"an object, a NUL and another object", std::string("{\"a\":1}\0{\"b\":2}", 15), false},
        {"a number and a NUL", std::string("123\0", 4), false},
        {"an array, a NUL and garbage", std::string("[1]\0garbage", 11), false},
        {"a NUL inside a string", std::string("\"a\0b\"", 5), false},
        {"a value and trailing whitespace", " [1] \n\t", true},
    };
    for (const HostileCase& c : cases) {
        JSValue value(1);
        EXPECT_EQ(vd::parseJson(c.json, value, depth, size), c.read) << c.what;
        // Undefined exactly when refused: neither the 1 from before nor a part already read may
        // remain.
        EXPECT_EQ(value.isUndefined(), !c.read) << c.what;
    }
}

// A page's strings are UTF-16: a lone surrogate comes escaped and has no UTF-8 form.
TEST(Json, ReadsAnEscapedLoneSurrogateAsAReplacementOnly)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"("\udc00")", "\xEF\xBF\xBD"},
        {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
        {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {R"("\\ud800")", "\\ud800"},
        {R"(["\ud800","\u00e9"])", "\xEF\xBF\xBD,\xC3\xA9"},
    };
    for (const auto& [json, text] : cases) {
        JSValue value;
        ASSERT_TRUE(vd::parseJson(json, value)) << json;
        EXPECT_EQ(value.toString(), text) << json;
    }
    JSValue value;
    // Replacing lone surrogates must not make bad text good: an open string and an escape outside
    // a string are still refused.
    EXPECT_FALSE(vd::parseJson(R"("\ud800)", value));
    EXPECT_FALSE(vd::parseJson(R"(\ud800)", value));
}

TEST(Json, WritesWhatItReads)
{
    JSObject inner;
    // The name has a quote and a closing script tag, the value a newline and U+2028, a line
    // separator: characters that are awkward inside a script.
    inner.setProperty("q\"</script>", JSValue("line\nnext\xE2\x80\xA8"));
    JSArray array;
    array.push(JSValue(3));
    array.push(JSValue(-1.25));
    array.push(JSValue(false));
    array.push(JSValue(inner));
    JSValue original(array);
    std::string json = vd::toJson(original);
    // A closing script tag in the text would end an inline script early, so the pair "</" must be
    // written in another way that still reads back the same.
    EXPECT_EQ(json.find("</"), std::string::npos);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    JSValue back;
    ASSERT_TRUE(vd::parseJson(json, back)) << json;
    EXPECT_EQ(back, original);

    // Undefined and NaN have no JSON form and are written as null, so these two do not survive a
    // round trip.
    EXPECT_EQ(vd::toJson(JSValue()), "null");
    EXPECT_EQ(vd::toJson(JSValue(0.0 / 0.0)), "null");
    EXPECT_EQ(vd::toJson(JSValue(1e21)), "1e+21");
}

// Names keep their order and integers and booleans their kind; an engine string that is
// not UTF-8 is written with replacements rather than as text a page cannot read.
TEST(Json, WritesKindsAndOrderAndOnlyValidText)
{
    JSObject object;
    object.setProperty("b", JSValue(1));
    object.setProperty("a", JSValue(true));
    // 0xFF cannot occur in UTF-8. That byte alone is replaced, and the x and y round it stay.
    object.setProperty("c\x01", JSValue(std::string("x\xFFy")));
    const std::string json = vd::toJson(JSValue(object));
    EXPECT_EQ(json, "{\"b\":1,\"a\":true,\"c\\u0001\":\"x\xEF\xBF\xBDy\"}");
    JSValue back;
    ASSERT_TRUE(vd::parseJson(json, back));
    EXPECT_EQ(back.toObject().getProperty("b").kind(), JSValue::Kind::Integer);
    // A sequence cut after its first byte becomes one replacement character.
    EXPECT_EQ(vd::jsonQuote("\xC3"), "\"\xEF\xBF\xBD\"");
}

TEST(JsNumber, FormatsAsJavaScriptDoes)
{
    // Whole doubles lose their fraction. As in JavaScript, exponents begin at 1e21 for large
    // numbers and below 1e-6 for small ones.
    EXPECT_EQ(vd::jsNumberToString(3.0), "3");
    EXPECT_EQ(vd::jsNumberToString(-0.5), "-0.5");
    EXPECT_EQ(vd::jsNumberToString(1e-7), "1e-7");
    EXPECT_EQ(vd::jsNumberToString(1e21), "1e+21");
    EXPECT_EQ(vd::jsNumberToString(-1.0 / 0.0), "-Infinity");
}

}  // namespace
