#include <gtest/gtest.h>

#include <string>

#include "vd/foundation/Log.h"

namespace {

TEST(PrintableTest, ControlCharactersCannotForgeRecords)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"Hero", "Hero"},
        {"Hero\nERROR|forged", "Hero\\nERROR|forged"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"back\\nslash", "back\\\\nslash"},  // a typed escape stays told apart from a real one
        {"Grüße ☺", "Grüße ☺"},              // UTF-8 passes as it is
        // The edges of the escaped range: the last control byte, the first printable one,
        // the last printable one before DEL, and DEL.
        {"a\x1f" "b", "a\\x1fb"},
        {"a\x20" "b", "a b"},
        {"a\x7e" "b", "a~b"},
        {"a\x7f" "b", "a\\x7fb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vd::printable(c.text), c.expected);
    }
}

TEST(PrintableTest, LongTextIsCutAtItsLimitWithItsLength)
{
    const std::string limit(vd::PRINTABLE_LENGTH, 'a');
    EXPECT_EQ(vd::printable(limit), limit);
    EXPECT_EQ(vd::printable(limit + "b"), limit + "... (257 bytes)");
    // The cut never splits a character: "é" is two bytes, the second would be the 257th.
    const std::string kept(vd::PRINTABLE_LENGTH - 1, 'a');
    EXPECT_EQ(vd::printable(kept + "\xc3\xa9"), kept + "... (257 bytes)");
    // Escapes do not count against the limit: it measures the text quoted.
    EXPECT_EQ(vd::printable(std::string(3, '\n'), 3), "\\n\\n\\n");
    EXPECT_EQ(vd::printable(std::string(1u << 20, '\x1b')).size(), 4 * vd::PRINTABLE_LENGTH + 19);
}

TEST(PrintableTest, ARecordQuotesStringsAndKeepsItsOwnWords)
{
    const std::string sent = "slot\n" + std::string(300, 's');
    const std::string text = vd::recordText("gear slot '", sent, "' of ", 7, " refused");
    EXPECT_EQ(text, "gear slot '" + vd::printable(sent) + "' of 7 refused");
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
