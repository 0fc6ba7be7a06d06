#include <gtest/gtest.h>

#include <string>

#include "support/LogCapture.h"
#include "vd/characters/CharacterInfo.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"

namespace {

TEST(CharacterInfoTest, NamesLongerThanTheCapAreRefusedUnread)
{
    for (std::uint32_t length : {0u, 1u, vd::CharacterInfo::MAX_NAME_LENGTH}) {
        SCOPED_TRACE(length);
        vd::CharacterInfo sent;
        sent.name = std::string(length, 'n');
        sent.body = "body";
        vd::DataStream stream;
        sent.write(stream);
        vd::CharacterInfo read;
        read.read(stream);
        EXPECT_TRUE(stream.good());
        EXPECT_EQ(read.name, sent.name);
        EXPECT_EQ(read.body, "body");
    }

    const std::uint32_t over = vd::CharacterInfo::MAX_NAME_LENGTH + 1;
    for (std::uint32_t claimed : {over, 16u << 20}) {
        SCOPED_TRACE(claimed);
        vd::DataStream stream;
        stream.writeUint32(claimed);
        // Only the first byte is there: the refusal never waits for the rest.
        stream.writeUint8('n');
        vd::test::LogCapture log;
        vd::CharacterInfo read;
        EXPECT_THROW(read.read(stream), vd::FileReadError);
        EXPECT_EQ(log.find("Refused a character name of " + std::to_string(claimed) + " bytes: at most 64 are allowed")
                      .size(),
                  1u);
        EXPECT_TRUE(read.name.empty());
    }
}

}  // namespace
