#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempFolder.h"
#include "vd/characters/Player.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> present;
    std::string expected;
};

// Images made for the body are looked for in the given folders in order, then beside the
// general image; the general image is kept when none has one.
TEST(PlayerLookTest, BodyImagesComeFromTheFirstFolderThatHasThem)
{
    const std::vector<Case> cases = {
        {"folder b before the image's own", {"b/hair1_female.png", "mods/hair/hair1_female.png"}, "b/hair1_female.png"},
        {"folder a before b", {"a/hair1_female.png", "b/hair1_female.png"}, "a/hair1_female.png"},
        {"the image's own folder last", {"mods/hair/hair1_female.png"}, "mods/hair/hair1_female.png"},
        {"another body's image is not taken", {"b/hair1_male.png"}, "mods/hair/hair1.png"},
        {"none anywhere", {}, "mods/hair/hair1.png"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        vd::test::TempFolder folder;
        for (const std::string& file : each.present) {
            folder.write(file, "x");
        }
        EXPECT_EQ(vd::Player::bodyImage("mods/hair/hair1.png", "female", {"a", "b"}), each.expected);
    }
}

TEST(PlayerLookTest, AnImageWithoutExtensionGetsTheBodyNameAtItsEnd)
{
    vd::test::TempFolder folder;
    folder.write("mods/hair1_female", "x");
    EXPECT_EQ(vd::Player::bodyImage("mods/hair1", "female", {}), "mods/hair1_female");
}

}  // namespace
