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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vd::printable(c.text), c.expected);
    }
}

}  // namespace
