#include <gtest/gtest.h>

#include <string>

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
    const char* bad[] = {"", "tru", "01", "1.", "-", "[1,]", "[1 2]", "{\"a\" 1}", "{a:1}", "\"open",
                         "\"bad\\q\"", "\"tab\there\"", "1 2", "[", "{\"a\":1", "\"\\u12\""};
    for (const char* text : bad) {
        JSValue value(1);
        EXPECT_FALSE(vd::parseJson(text, value)) << text;
        EXPECT_TRUE(value.isUndefined()) << text;
    }
    std::string deep(64, '[');
    deep += std::string(64, ']');
    JSValue value;
    EXPECT_TRUE(vd::parseJson(deep, value, 64));
    EXPECT_FALSE(vd::parseJson("[" + deep + "]", value, 64));
    EXPECT_FALSE(vd::parseJson("12345", value, 64, 4));
}

TEST(Json, WritesWhatItReads)
{
    JSObject inner;
    inner.setProperty("q\"</script>", JSValue("line\nnext\xE2\x80\xA8"));
    JSArray array;
    array.push(JSValue(3));
    array.push(JSValue(-1.25));
    array.push(JSValue(false));
    array.push(JSValue(inner));
    JSValue original(array);
    std::string json = vd::toJson(original);
    EXPECT_EQ(json.find("</"), std::string::npos);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    JSValue back;
    ASSERT_TRUE(vd::parseJson(json, back)) << json;
    EXPECT_EQ(back, original);

    EXPECT_EQ(vd::toJson(JSValue()), "null");
    EXPECT_EQ(vd::toJson(JSValue(0.0 / 0.0)), "null");
    EXPECT_EQ(vd::toJson(JSValue(1e21)), "1e+21");
}

TEST(JsNumber, FormatsAsJavaScriptDoes)
{
    EXPECT_EQ(vd::jsNumberToString(3.0), "3");
    EXPECT_EQ(vd::jsNumberToString(-0.5), "-0.5");
    EXPECT_EQ(vd::jsNumberToString(1e-7), "1e-7");
    EXPECT_EQ(vd::jsNumberToString(1e21), "1e+21");
    EXPECT_EQ(vd::jsNumberToString(-1.0 / 0.0), "-Infinity");
}

}  // namespace
