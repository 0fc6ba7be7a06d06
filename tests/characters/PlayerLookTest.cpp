/*
 * Checks how a player's look is put together from its body and its customization choices. The
 * first two tests create files in a temporary folder and ask Player::bodyImage which image fits a
 * body. The last one builds a player with a render and a body component, queues three choices and
 * applies them. It then reads the render component's pending changes, which are kept because the
 * test runs in the host role.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "support/Components.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vd/characters/BodyComponent.h"
#include "vd/characters/Player.h"
#include "vd/entity/Entity.h"
#include "vd/render/ModularRenderComponent.h"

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
        // A fresh folder for each case, or a file from an earlier row would be found again.
        vd::test::TempFolder folder;
        for (const std::string& file : each.present) {
            // The content is no image: the lookup goes by the file's presence, not by what it
            // holds.
            folder.write(file, "x");
        }
        EXPECT_EQ(vd::Player::bodyImage("mods/hair/hair1.png", "female", {"a", "b"}), each.expected);
    }
}

TEST(PlayerLookTest, AnImageWithoutExtensionGetsTheBodyNameAtItsEnd)
{
    vd::test::TempFolder folder;
    // With no dot to insert before, hair1 becomes hair1_female; with no folders given, the image's
    // own folder is still searched.
    folder.write("mods/hair1_female", "x");
    EXPECT_EQ(vd::Player::bodyImage("mods/hair1", "female", {}), "mods/hair1_female");
}

// What a choice does to the look shows in the changes a host keeps for its peers.
TEST(PlayerLookTest, EmptyChoicesHideTheirSlotsPartAndTheBodyChoiceColoursTheBody)
{
    vd::test::HostRole host;
    vd::test::LogCapture log;
    auto player = boost::make_shared<vd::Player>();
    player->entity = boost::make_shared<vd::Entity>("Ann", 40, nullptr);
    auto render = boost::make_shared<vd::ModularRenderComponent>(vd::ModularRenderDefinition(), nullptr, nullptr);
    player->entity->addRender(render);
    vd::BodyDefinition definition("human");
    // Ties the choice group hair to the part head, the name under which the hiding is reported
    // below.
    definition.addCustom(vd::BodyCustomization("hair", "head"));
    definition.addCustom(vd::BodyCustomization("eyes", "face"));
    player->entity->add(boost::make_shared<vd::BodyComponent>(definition));
    auto choose = [&](const std::string& content, const std::string& group, const vd::Vector3& hsv) {
        vd::CustomizationInfo chosen;
        chosen.content = content;
        chosen.group = group;
        chosen.hsv = hsv;
        player->info.customizations.push_back(chosen);
    };
    choose("", "hair", vd::Vector3(0, 0, 0));
    choose("Body", "", vd::Vector3(0.5f, 1, 1));
    choose("gone", "eyes", vd::Vector3(0, 0, 0));

    player->applyCustomizations(nullptr, nullptr);
    const std::vector<vd::SpriteChange>& changes = render->getPendingChanges();
    // Three choices give two changes, in the order chosen: the unknown one is logged and changes
    // nothing. The size is asserted because the lines below index the list.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, vd::SpriteChange::VISIBILITY);
    EXPECT_EQ(changes[0].name, "head");
    EXPECT_FALSE(changes[0].visible);
    EXPECT_EQ(changes[1].kind, vd::SpriteChange::COLOR);
    EXPECT_EQ(changes[1].name, "body");
    EXPECT_EQ(changes[1].hsv, vd::Vector3(0.5f, 1, 1));
    EXPECT_EQ(log.find("Skipped the unknown customization gone").size(), 1u);
}

}  // namespace
