/*
 * Checks the size limits a character record is read under, by writing records to a memory stream
 * and reading them back into a fresh object. Records within the limits must survive the round
 * trip, and those beyond them must raise a FileReadError whose reason gives the offending size and
 * the limit. Writing does not enforce these limits, so the tests also use it to build oversized
 * records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "vd/characters/CharacterInfo.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"

namespace {

// The reason a refused record gives, empty when it was not refused.
std::string refusal(vd::CharacterInfo& info, vd::DataStream& stream,
                    std::uint32_t allowed = vd::CharacterInfo::MAX_CUSTOMIZATIONS)
{
    try {
        info.read(stream, allowed);
    } catch (const vd::FileReadError& error) {
        const std::string* reason = boost::get_error_info<vd::tag_content_info>(error);
        // A refusal without a reason still gives text, so it cannot pass for an accepted record.
        return reason ? *reason : "no reason";
    }
    return "";
}

TEST(CharacterInfoTest, NamesLongerThanTheCapAreRefusedUnread)
{
    for (std::uint32_t length : {0u, 1u, vd::CharacterInfo::MAX_NAME_LENGTH}) {
        SCOPED_TRACE(length);
        vd::CharacterInfo sent;
        sent.name = std::string(length, 'n');
        // The body follows the name in the record, so reading it back intact shows that the name
        // took exactly its own bytes.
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
    // The first claim is one past the cap, 65 bytes; the second is 16777216 bytes. Both must be
    // refused from the length alone.
    for (std::uint32_t claimed : {over, 16u << 20}) {
        SCOPED_TRACE(claimed);
        vd::DataStream stream;
        stream.writeUint32(claimed);
        // Only the first byte is there: the refusal never waits for the rest.
        stream.writeUint8('n');
        vd::test::LogCapture log;
        vd::CharacterInfo read;
        EXPECT_EQ(refusal(read, stream), "Refused a character name of " + std::to_string(claimed) +
                                             " bytes: at most 64 are allowed");
        // The caller logs the refusal, naming whose record it was.
        EXPECT_TRUE(log.records().empty());
        EXPECT_TRUE(read.name.empty());
    }
}

TEST(CharacterInfoTest, BodyNamesAndCustomizationsAreBoundedOnEachSide)
{
    // allowed is the caller's own limit on customizations; an empty refusal marks a record that
    // must be accepted.
    struct Case {
        std::uint32_t bodyLength;
        std::uint32_t customizations;
        std::uint32_t allowed;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {255, 3, 3, ""},
        {256, 0, 3, "Refused a body name of 256 bytes: at most 255 are allowed"},
        {4, 4, 3, "Refused a character of 4 customizations: at most 3 are allowed"},
        {4, 64, vd::CharacterInfo::MAX_CUSTOMIZATIONS, ""},
        {4, 65, vd::CharacterInfo::MAX_CUSTOMIZATIONS, "Refused a character of 65 customizations: at most 64 are allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        vd::CharacterInfo sent;
        sent.name = "Ann";
        sent.body = std::string(c.bodyLength, 'b');
        sent.customizations.resize(c.customizations);
        vd::DataStream stream;
        sent.write(stream);
        vd::CharacterInfo read;
        if (c.refusal.empty()) {
            read.read(stream, c.allowed);
            EXPECT_TRUE(stream.good());
            EXPECT_EQ(read.customizations.size(), c.customizations);
        } else {
            // The start of the reason is compared, so it may carry more text after the limit.
            EXPECT_EQ(refusal(read, stream, c.allowed).substr(0, c.refusal.size()), c.refusal);
            EXPECT_TRUE(read.customizations.empty());
        }
    }

    // A content or group name over the cap refuses the record as well.
    vd::CharacterInfo sent;
    // The record's name and body stay empty, so the group is what gets it refused.
    sent.customizations.resize(1);
    sent.customizations[0].group = std::string(256, 'g');
    vd::DataStream stream;
    sent.write(stream);
    vd::CharacterInfo read;
    EXPECT_EQ(refusal(read, stream), "Refused a customization group of 256 bytes: at most 255 are allowed");
}

}  // namespace
