/*
 * Follows a modular sprite from project text to drawn parts: XML is converted to a binary .dat,
 * vd::SpriteDataFile reads that back, and ModularRenderComponent turns it into a list of sprites
 * the tests inspect. Byte layouts are compared with a Payload built by hand, so a format change
 * shows even if writer and reader still agree with each other. The tests share two process-wide
 * states, the texture cache and the host role, which the fixture and Hosting reset. For drawing,
 * the order is setFrame, then update, then getSprites. Paths like "mods/pkg" are relative and need
 * the temporary folder as working directory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <SFML/Graphics/Image.hpp>

#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vd/core/Role.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/File.h"
#include "vd/render/AnimationComponent.h"
#include "vd/render/AnimationDefinition.h"
#include "vd/render/ModularRenderComponent.h"
#include "vd/render/PixelCheck.h"
#include "vd/render/SpriteDataFile.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace fs = boost::filesystem;
using vd::AnimationFrame;
using vd::ModularRenderComponent;
using vd::ModularRenderDefinition;
using vd::Substitution;
using vd::Vector;

namespace {

using Bytes = std::vector<unsigned char>;

// The expected bytes of a sprite data payload, written field by field from the format.
struct Payload {
    Bytes bytes;

    // The cast keeps the low eight bits, so a negative byte is given in its unsigned form: a spin
    // of -1 is written as u8(0xFF). The writers return *this so that a record can be chained in
    // field order.
    Payload& u8(unsigned value) { bytes.push_back(static_cast<unsigned char>(value)); return *this; }
    // Writes the most significant byte first whatever the host's own order: 300 gives 00 00 01 2C.
    // The loop index is signed because the loop ends by going from 0 to -8.
    Payload& u32(std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<unsigned char>(value >> shift));
        }
        return *this;
    }
    // Copies the four bytes as they lie in memory, so unlike u32 the order is the host's.
    Payload& f32(float value)
    {
        unsigned char raw[4];
        std::memcpy(raw, &value, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
        return *this;
    }
    // The prefix counts bytes and there is no terminator: "walk" gives 00 00 00 04 and then four
    // characters.
    Payload& str(const std::string& text)
    {
        u32(static_cast<std::uint32_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // A length-prefixed partition of what fill writes.
    Payload& part(const std::function<void(Payload&)>& fill)
    {
        // The inner payload is filled first because its size has to stand before its bytes. A part
        // holding a single u8(0) therefore takes five bytes: 00 00 00 01 00.
        Payload inner;
        fill(inner);
        u32(static_cast<std::uint32_t>(inner.bytes.size()));
        bytes.insert(bytes.end(), inner.bytes.begin(), inner.bytes.end());
        return *this;
    }
};

// Goes through vd::File::load, so the comparison is made on the payload as load delivers it and
// not on the raw content of the file.
Bytes payloadOf(const fs::path& file)
{
    vd::DataStream stream;
    vd::File::load(file, stream);
    return Bytes(stream.data(), stream.data() + stream.size());
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves only this one: the
// calling test is marked as failed but goes on. The parent folder is made first because saveToFile
// does not create it.
void writeImage(const std::string& path, unsigned width, unsigned height)
{
    sf::Image image;
    image.create(width, height, sf::Color::Red);
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(image.saveToFile(path));
}

// Stands for the animation component: each group's play time is set by the test.
class Clock : public vd::Component, public vd::ModularAnimationClock {
public:
    std::string getType() const override { return "animation"; }
    std::uint16_t getCid() const override { return 1; }
    std::uint16_t getVersion() const override { return 1; }
    // operator[] adds an unknown group with time 0, so a group the test never set stands at the
    // start of its animation.
    std::uint32_t groupPlayTime(const std::string& group) override { return times[group]; }

    std::map<std::string, std::uint32_t> times;
};

// Holds the process in the host role for one scope. The destructor also runs when a failed ASSERT
// returns early, so the role does not leak into later tests. It sets false and not the former
// value, so an inner object would end the role of an outer one.
class Hosting {
public:
    Hosting() { vd::role::setHost(true); }
    ~Hosting() { vd::role::setHost(false); }
};

// A working folder with "mods/pkg", and an empty texture cache around each test.
class ModularRenderTest : public testing::Test {
protected:
    // The cache is a singleton that outlives a test, while the tests reuse paths such as
    // "mods/pkg/body.png"; entries left from an earlier test could stand for files that are gone.
    void SetUp() override { vd::TextureCache::instance()->clean(); }
    void TearDown() override { vd::TextureCache::instance()->clean(); }

    // Converts the project text into mods/pkg/<name>.dat and answers that path.
    std::string convert(const std::string& name, const std::string& scml)
    {
        m_folder.write("mods/pkg/" + name + ".scml", scml);
        vd::convertScmlToData("mods/pkg/" + name + ".scml");
        return "mods/pkg/" + name + ".dat";
    }

    // The definition alone names the data file; the other two constructor arguments stay null. The
    // file is read during construction, so a damaged one makes this call throw.
    static boost::shared_ptr<ModularRenderComponent> make(const ModularRenderDefinition& definition)
    {
        return boost::make_shared<ModularRenderComponent>(definition, nullptr, nullptr);
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the folder is there
    // for the whole test, the cache cleaning included.
    vd::test::TempFolder m_folder;
};

// Attribute sets and comments among the children, a bone reference, a second entity,
// a character map, spins of -1 and 200 and a key without time: shaped like real projects.
const char* const HERO = R"(<?xml version="1.0" encoding="UTF-8"?>
<spriter_data scml_version="1.0" generator="BrashMonkey Spriter">
    <!-- exported -->
    <folder id="0" name="body">
        <file id="0" name="body/torso.png" width="4" height="4" pivot_x="0" pivot_y="1"/>
    </folder>
    <entity id="0" name="hero">
        <character_map id="0" name="armored"/>
        <animation id="0" name="walk" length="300" interval="100">
            <mainline>
                <key id="0" spin="-1">
                    <bone_ref id="0" timeline="1" key="0"/>
                    <object_ref id="0" timeline="0" key="0" z_index="0"/>
                </key>
            </mainline>
            <timeline id="0" name="torso">
                <key id="0" spin="200">
                    <object folder="0" file="0" x="10" y="5" angle="30"/>
                </key>
            </timeline>
        </animation>
    </entity>
    <entity id="1" name="ignored"/>
</spriter_data>
)";

// The lists in the payload keep a place for children the format has no use for, as a record with
// zero flags. That is why attribute sets, the comment and the bone reference show up in the
// expected bytes, while values such as width, pivot and interval do not.
TEST_F(ModularRenderTest, AConvertedProjectIsWrittenFieldForFieldAndReadBack)
{
    const std::string dat = convert("hero", HERO);
    Payload kind0;
    Payload expected;
    expected
        .part([](Payload& sheets) {
            sheets.part([](Payload& item) { item.u8(0); });  // the root's attribute set
            sheets.part([](Payload& item) { item.u8(0); });  // the comment
            sheets.part([](Payload& item) {
                // Flag 1 marks a folder, followed by its id and its entries. The first entry is
                // the folder's own attribute set, so the file comes second.
                item.u8(1).u32(0).part([](Payload& entries) {
                    entries.part([](Payload& entry) { entry.u8(0); });
                    entries.part([](Payload& entry) { entry.u8(1).u32(0).str("body/torso.png"); });
                });
            });
            sheets.part([](Payload& item) { item.u8(0); });  // entity
            sheets.part([](Payload& item) { item.u8(0); });  // second entity
        })
        .part([](Payload& animations) {
            // The second list covers the first entity only. The entity named "ignored" adds
            // nothing here, though it took a place in the first list.
            animations.part([](Payload& item) { item.u8(0); });
            animations.part([](Payload& item) { item.u8(0); });  // character map
            animations.part([](Payload& item) {
                item.u8(1).str("walk").u32(300).part([](Payload& lines) {
                    // A line starts with two flags, mainline and timeline: 0 0 for the attribute
                    // set, 1 0 for the mainline and 0 1 for a timeline. Only a flagged line goes
                    // on with its keys.
                    lines.part([](Payload& line) { line.u8(0).u8(0); });
                    lines.part([](Payload& line) {
                        line.u8(1).u8(0).part([](Payload& keys) {
                            keys.part([](Payload& key) {
                                // The key has no time in the project, yet its fields are written
                                // in full, with zero for what is absent. The spin of -1 takes one
                                // byte, 0xFF.
                                key.u8(1).u32(0).u32(0).u8(0xFF).part([](Payload& entries) {
                                    entries.part([](Payload& e) { e.u8(0); });
                                    entries.part([](Payload& e) { e.u8(0); });  // bone_ref
                                    entries.part([](Payload& e) { e.u8(1).u32(0); });
                                });
                            });
                        });
                    });
                    lines.part([](Payload& line) {
                        line.u8(0).u8(1).part([](Payload& keys) {
                            // The timeline has attributes of its own, so its key list opens with
                            // an empty record; the mainline has none and starts directly with its
                            // key.
                            keys.part([](Payload& key) { key.u8(0); });
                            keys.part([](Payload& key) {
                                // The project's spin of 200 is written as 1; merely cutting it to
                                // a byte would have given 0xC8, which read as a signed value is
                                // -56.
                                key.u8(1).u32(0).u32(0).u8(1).part([](Payload& entries) {
                                    entries.part([](Payload& e) { e.u8(0); });
                                    entries.part([](Payload& e) {
                                        // Flag 2 is an object with its own image, where flag 1 was
                                        // a reference to a timeline. After the two ids come angle,
                                        // x, y and both scales; the project gives no scales, so
                                        // they are written as 1. The signs are still those of the
                                        // project.
                                        e.u8(2).u32(0).u32(0).f32(30).f32(10).f32(5).f32(1).f32(1);
                                    });
                                });
                            });
                        });
                    });
                });
            });
        });
    EXPECT_EQ(payloadOf(dat), expected.bytes);

    const vd::SpriteDataFile data = vd::SpriteDataFile::read(dat);
    ASSERT_EQ(data.images.size(), 1u);
    // A part key is (folder + 1) * 1000 + file, so folder 0 and file 0 give 1000.
    EXPECT_EQ(data.images[0].key, 1000);
    // The project names "body/torso.png"; reading places it under the folder that holds the .dat
    // file.
    EXPECT_EQ(data.images[0].path, fs::path("mods/pkg/body/torso.png"));
    const vd::ModularAnimation& walk = data.animations.at("walk");
    EXPECT_EQ(walk.length, 300);
    ASSERT_EQ(walk.mainline.size(), 1u);
    EXPECT_EQ(walk.mainline[0].spin, -1);
    // Three records were written for this key. The attribute set and the bone reference are
    // dropped on reading, which leaves the one object reference.
    ASSERT_EQ(walk.mainline[0].entries.size(), 1u);
    EXPECT_EQ(walk.mainline[0].entries[0]->timeline, 0);
    // A reference has no image of its own, so it is listed in entries alone; the image comes from
    // the timeline key it points to.
    EXPECT_TRUE(walk.mainline[0].sprites.empty());
    ASSERT_EQ(walk.timelines.size(), 1u);
    const vd::ModularKey& key = walk.timelines[0][0];
    EXPECT_EQ(key.spin, 1);
    ASSERT_EQ(key.sprites.size(), 1u);
    // Both lists hold the same object and not copies, so a change made through one is seen through
    // the other.
    EXPECT_EQ(key.sprites[0], key.entries[0]);
    EXPECT_EQ(key.sprites[0]->spriteId, 1000);
    // Reading turns the vertical axis over, which also reverses the sense of rotation: angle 30
    // becomes -30 and y 5 becomes -5, while x stays 10.
    EXPECT_EQ(key.sprites[0]->rotation, -30.0f);
    EXPECT_EQ(key.sprites[0]->position, Vector(10, -5));
    EXPECT_EQ(key.sprites[0]->scale, Vector(1, 1));
}

TEST_F(ModularRenderTest, ConversionFailuresNameWhatIsMissingAndWriteNothing)
{
    struct Case {
        const char* scml;
        const char* error;
    };
    // In order: a root in the wrong letter case, a folder without id, an id that is not a number,
    // and a root without entity. The texts come from Boost.PropertyTree, so only a fragment of
    // each message is compared.
    const Case cases[] = {
        {"<Spriter_data><entity/></Spriter_data>", "No such node (spriter_data)"},
        {"<spriter_data><folder/><entity/></spriter_data>", "No such node (<xmlattr>.id)"},
        {"<spriter_data><folder id='x'/><entity/></spriter_data>", "conversion of data to type"},
        {"<spriter_data/>", "No such node (spriter_data.entity)"},
    };
    for (const Case& c : cases) {
        m_folder.write("mods/pkg/bad.scml", c.scml);
        try {
            vd::convertScmlToData("mods/pkg/bad.scml");
            // Reached only if nothing was thrown. ADD_FAILURE does not leave the test, so the
            // remaining cases still run; an exception of an unrelated type would pass the catch
            // below and end the test.
            ADD_FAILURE() << c.scml;
        } catch (const boost::property_tree::ptree_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
        // The cases share one path, so an output left by one of them would still be there for the
        // next check.
        EXPECT_FALSE(fs::exists("mods/pkg/bad.dat"));
    }
    // Letter case of child tags does not matter; a path without extension gains ".dat".
    m_folder.write("mods/pkg/plain",
                   "<spriter_data><Folder id='1'><FILE id='4' name='a.png'/></Folder><entity/></spriter_data>");
    vd::convertScmlToData("mods/pkg/plain");
    const vd::SpriteDataFile data = vd::SpriteDataFile::read("mods/pkg/plain.dat");
    ASSERT_EQ(data.images.size(), 1u);
    // Folder 1 and file 4 give (1 + 1) * 1000 + 4 = 2004.
    EXPECT_EQ(data.images[0].key, 2004);
}

// Three parts of 4 x 4 pixels, one animation per group, and a walk whose timeline has
// keys at 0, 100 and 300 milliseconds.
const char* const CHARACTER = R"(<spriter_data>
    <folder id="0">
        <file id="0" name="legs.png"/><file id="1" name="body.png"/><file id="2" name="head.png"/>
    </folder>
    <entity>
        <animation name="legs" length="100"><mainline><key id="0"><object folder="0" file="0" x="4"/></key></mainline></animation>
        <animation name="body" length="100"><mainline><key id="0"><object folder="0" file="1" x="4" y="5" angle="30"/></key></mainline></animation>
        <animation name="head" length="100"><mainline><key id="0"><object folder="0" file="2"/></key></mainline></animation>
        <animation name="walk" length="400">
            <mainline><key id="0"><object_ref timeline="0"/></key></mainline>
            <timeline>
                <key id="0" time="0"><object folder="0" file="0" x="0"/></key>
                <key id="1" time="100"><object folder="0" file="0" x="1"/></key>
                <key id="2" time="300"><object folder="0" file="0" x="2"/></key>
            </timeline>
        </animation>
        <animation name="loop" length="100">
            <mainline><key id="0"><object_ref timeline="0"/></key></mainline>
            <timeline><key id="0"><object_ref timeline="0"/><object folder="0" file="2"/></key></timeline>
        </animation>
    </entity>
</spriter_data>)";

// Adds the images and the converted project that the drawing tests need. The part keys are 1000
// for legs.png, 1001 for body.png and 1002 for head.png, and the tests use these numbers directly.
class CharacterTest : public ModularRenderTest {
protected:
    void SetUp() override
    {
        // Overriding SetUp replaces the base version, so it has to be called by hand; otherwise
        // the texture cache would not be cleared before the images are made.
        ModularRenderTest::SetUp();
        for (const char* part : {"legs", "body", "head"}) {
            writeImage(std::string("mods/pkg/") + part + ".png", 4, 4);
        }
        // The size differs from the 4 x 4 parts, so a section taken from this image can be told
        // from an original one by its rectangle.
        writeImage("mods/pkg/armor.png", 8, 6);
        m_file = convert("character", CHARACTER);
    }

    // Lists the part keys in the order of getSprites, so the drawing order can be compared as
    // plain numbers.
    std::vector<std::int32_t> drawnKeys(const ModularRenderComponent& component)
    {
        std::vector<std::int32_t> keys;
        for (const vd::ModularRenderSprite& record : component.getSprites()) {
            keys.push_back(record.modular->spriteId);
        }
        return keys;
    }

    std::string m_file;
};

TEST_F(CharacterTest, GroupsAreDrawnInTheirOrderAndFlippedPartsMirrorAboutThePivot)
{
    ModularRenderDefinition definition(m_file);
    definition.groups = {"legs", "body", "head"};
    definition.origin = Vector(16, 0);
    auto character = make(definition);
    EXPECT_EQ(character->getSpriteIds().at("body.png"), std::vector<std::int32_t>{1001});
    // Frames are set in the reverse of definition.groups, so the expected order can come only from
    // the definition and not from the order of these calls.
    for (const char* group : {"head", "body", "legs"}) {
        character->setFrame(AnimationFrame(group, 0, 100), group);
    }
    character->setPosition(100.4f, 50.6f, 0);
    character->update(0);
    EXPECT_EQ(drawnKeys(*character), (std::vector<std::int32_t>{1000, 1001, 1002}));
    const sf::Sprite& body = character->getSprites()[1].sprite;
    // The part's offset is (4, -5). 100.4 + 4 and 50.6 - 5 are brought to whole pixels, 104 and
    // 46.
    EXPECT_EQ(body.getPosition(), sf::Vector2f(104, 46));
    // SFML reports rotations between 0 and 360, so -30 reads as 330.
    EXPECT_EQ(body.getRotation(), 330.0f);

    character->flipX(true);
    character->update(0);
    const sf::Sprite& flipped = character->getSprites()[0].sprite;
    // The legs stand at offset 4; mirrored about origin.x = 16 that becomes 2 * 16 - 4 = 28. The
    // scale of -1 turns the picture itself round, and the rotation changes sign, so the body goes
    // from 330 to 30.
    EXPECT_EQ(flipped.getPosition(), sf::Vector2f(100 + 28, 51));
    EXPECT_EQ(flipped.getScale(), sf::Vector2f(-1, 1));
    EXPECT_EQ(character->getSprites()[1].sprite.getRotation(), 30.0f);

    // An unknown animation leaves the group's step; the default group alone is drawn
    // without an order.
    character->setFrame(AnimationFrame("walk", 0, 0), "legs");
    character->setFrame(AnimationFrame("run", 0, 0), "legs");
    EXPECT_EQ(character->getFrame("legs"), "walk");
    auto plain = make(ModularRenderDefinition(m_file));
    plain->setFrame(AnimationFrame("head", 0, 0), "head");
    plain->update(0);
    EXPECT_TRUE(plain->getSprites().empty());
    // With no sprite there is no extent to measure, and the answer is a rectangle of 1 x 1 and not
    // an empty one.
    EXPECT_EQ(plain->getRect(), vd::Rect(0, 0, 1, 1));
}

TEST_F(CharacterTest, TimelineKeysFollowTheGroupsPlayTime)
{
    auto entity = boost::make_shared<vd::Entity>("hero", 300, nullptr);
    auto clock = boost::make_shared<Clock>();
    // The clock is never handed to the character; being on the same entity is their only link.
    entity->add(clock);
    auto character = make(ModularRenderDefinition(m_file));
    entity->addRender(character);
    character->setFrame(AnimationFrame("walk", 0, 0), "");
    // Pairs of play time and expected x. The key in force is the last one whose time has been
    // reached, without blending: 150 and 299 both give 1. 5000 lies beyond the length of 400 and
    // stays on the last key, so the render component does not loop the time by itself.
    const std::pair<std::uint32_t, float> table[] = {{0, 0}, {99, 0}, {150, 1}, {299, 1}, {300, 2}, {5000, 2}};
    for (const auto& [time, x] : table) {
        clock->times[""] = time;
        character->update(0);
        ASSERT_EQ(character->getSprites().size(), 1u);
        EXPECT_EQ(character->getSprites()[0].sprite.getPosition().x, x) << time;
    }
}

// The real animation component plays the file's keyed animations and drives the timelines.
TEST_F(CharacterTest, TheAnimationComponentPlaysTheFilesAnimationsAndTimesTheirKeys)
{
    auto entity = boost::make_shared<vd::Entity>("hero", 300, nullptr);
    auto character = make(ModularRenderDefinition(m_file));
    entity->addRender(character);
    // The animation definition is empty, so "walk" can come only from the character's data file.
    auto animation = boost::make_shared<vd::AnimationComponent>(vd::AnimationDefinition(), character);
    entity->add(animation);
    animation->play("walk");
    EXPECT_EQ(character->getFrame(""), "walk");
    // The elapsed times add up to 0, 150 and 300, which fall on the keys at 0, 100 and 300.
    const std::pair<std::uint32_t, float> steps[] = {{0, 0}, {150, 1}, {150, 2}};
    for (const auto& [elapsed, x] : steps) {
        // The animation advances first; the other way round, the character would place its parts
        // by the play time of the previous step.
        animation->update(elapsed);
        character->update(0);
        ASSERT_EQ(character->getSprites().size(), 1u);
        EXPECT_EQ(character->getSprites()[0].sprite.getPosition().x, x) << animation->getPlayTime();
    }
}

TEST_F(CharacterTest, SelfReferringTimelinesStopAtTheDepthBound)
{
    vd::test::LogCapture log;
    auto character = make(ModularRenderDefinition(m_file));
    character->setFrame(AnimationFrame("loop", 0, 0), "");
    // Two updates run into the bound, yet the log must hold a single message: the warning is not
    // repeated on each frame.
    character->update(0);
    character->update(0);
    // Each pass through the timeline key adds one head.png and enters the same timeline again. The
    // mainline key takes up a level without adding a sprite, so the count is one below
    // MAX_KEY_DEPTH.
    EXPECT_EQ(character->getSprites().size(), static_cast<std::size_t>(ModularRenderComponent::MAX_KEY_DEPTH - 1));
    EXPECT_EQ(log.find("nest deeper than").size(), 1u);
}

TEST_F(CharacterTest, ASubstitutionAndAHiddenPartAreReplayedThroughPackAndUnpack)
{
    auto sender = make(ModularRenderDefinition(m_file));
    auto receiver = make(ModularRenderDefinition(m_file));
    vd::DataStream stream;
    {
        // Changes have to be made inside this scope to be queued. It ends before unpack, so the
        // receiver runs without the host role.
        Hosting host;
        sender->changeSprite(Substitution("body.png", "mods/pkg/armor.png", Vector(1, 2)));
        sender->hideSprite("head.png");
        sender->setPosition(7, 9, 0);
        ASSERT_EQ(sender->getPendingChanges().size(), 2u);
        sender->pack(stream);
        EXPECT_TRUE(sender->getPendingChanges().empty());
    }
    receiver->unpack(stream);
    EXPECT_TRUE(stream.good());
    // Reading to the exact end shows that unpack takes just what pack wrote; a byte left over
    // would shift whatever is read next from the same stream.
    EXPECT_EQ(stream.readPosition(), stream.size());
    EXPECT_EQ(receiver->getPosition(), Vector(7, 9));
    // A peer that does not host keeps no queue.
    EXPECT_TRUE(receiver->getPendingChanges().empty());
    const vd::TextureSection& body = receiver->getTextures().at(1001);
    EXPECT_EQ(body.texture, vd::TextureCache::getAbsolute("mods/pkg/armor.png"));
    // The substitution gives no rectangle, so the section covers the whole 8 x 6 image.
    EXPECT_EQ(body.rect, vd::PixelRect(0, 0, 8, 6));
    EXPECT_EQ(body.origin, Vector(1, 2));
    // The picture that was replaced stays in use as the mask of the new one.
    EXPECT_EQ(body.mask, vd::TextureCache::getAbsolute("mods/pkg/body.png"));
    // head.png occurs in the "head" and the "loop" animation, and one part key leads to a list of
    // sprites, so hiding has to reach each of them.
    for (const auto& sprite : receiver->getModularSprites().at(1002)) {
        EXPECT_FALSE(sprite->isVisible);
    }
    // The frame is set only after the changes arrived: a substitution belongs to the part key and
    // therefore shows in animations started later.
    receiver->setFrame(AnimationFrame("body", 0, 0), "");
    receiver->update(0);
    ASSERT_EQ(receiver->getSprites().size(), 1u);
    EXPECT_EQ(receiver->getSprites()[0].texture, body.texture);
}

TEST_F(CharacterTest, SheetsSubstituteAndHideEveryEntryInOrder)
{
    Hosting host;
    ModularRenderDefinition definition(m_file);
    // The name "suit" stands for two parts, each with its own rectangle and origin within the
    // substituted image. head.png is not among them, so changes to the sheet leave it alone.
    definition.sheets["suit"] = {vd::SheetEntry("legs.png", vd::PixelRect(0, 0, 2, 2), Vector(1, 1)),
                                 vd::SheetEntry("body.png", vd::PixelRect(2, 0, 2, 3), Vector(0, 1))};
    auto character = make(definition);
    character->hideSprite("head.png");
    character->changeSprite(Substitution("suit", "mods/pkg/armor.png"));
    EXPECT_TRUE(character->getModularSprites().at(1000)[0]->isVisible);
    const vd::TextureSection& body = character->getTextures().at(1001);
    EXPECT_EQ(body.texture, vd::TextureCache::getAbsolute("mods/pkg/armor.png"));
    EXPECT_EQ(body.rect, vd::PixelRect(2, 0, 2, 3));
    EXPECT_EQ(body.origin, Vector(0, 1));

    character->hideSprite("suit");
    character->changeSpriteColor("suit", vd::Vector3(1, 2, 3));
    vd::SubstitutionMap map;
    map["legs.png"] = Substitution("legs.png", "mods/pkg/head.png");
    map["body.png"] = Substitution("body.png", "");
    character->changeSprites(map);
    std::vector<std::pair<std::uint32_t, std::string>> queued;
    for (const vd::SpriteChange& change : character->getPendingChanges()) {
        // Kind 0 hides, 1 colours and 2 substitutes. A substitution carries its name in base, the
        // other two in name.
        queued.emplace_back(change.kind, change.kind == 2 ? change.substitution.base : change.name);
    }
    // Hiding the sheet is queued part by part, as "legs.png" and "body.png", while substituting
    // and colouring it are queued once under "suit". A maintainer who changes this changes what is
    // sent to the peers.
    const std::vector<std::pair<std::uint32_t, std::string>> expected = {
        {0, "head.png"}, {2, "suit"}, {0, "legs.png"}, {0, "body.png"}, {1, "suit"}, {0, "body.png"},
        {2, "legs.png"}};
    EXPECT_EQ(queued, expected);
    EXPECT_FALSE(character->getModularSprites().at(1001)[0]->isVisible);
    // The later substitution made the hidden legs.png visible again, so replaying the queue in
    // another order could end in a different state.
    EXPECT_TRUE(character->getModularSprites().at(1000)[0]->isVisible);
    EXPECT_EQ(character->getModularSprites().at(1000)[0]->hsv, vd::Vector3(360, 1, 1));
}

TEST_F(CharacterTest, ReceivedChangesAreCheckedBeforeAnyIsApplied)
{
    vd::test::LogCapture log;
    auto character = make(ModularRenderDefinition(m_file));
    // Writes the fixed 30 bytes that come before the change count, seven floats and two flags. A
    // new stream is made for each call because unpack consumes what it reads.
    auto placement = [] {
        vd::DataStream stream;
        stream.writeVector(Vector());
        stream.writeVector(Vector(3, 4));
        stream.writeFloat(0);
        stream.writeVector(Vector(1, 1));
        stream.writeBool(false);
        stream.writeBool(false);
        return stream;
    };
    vd::DataStream tooMany = placement();
    // Three changes are announced and one follows. That one is complete by itself, so head.png
    // staying visible shows that it was not applied on the way to the error.
    tooMany.writeInt32(3);
    tooMany.writeUint8(0);
    tooMany.writeString("head.png");
    character->unpack(tooMany);
    vd::DataStream negative = placement();
    negative.writeInt32(-1);
    character->unpack(negative);
    EXPECT_EQ(log.find("part changes").size(), 2u);
    EXPECT_TRUE(character->getModularSprites().at(1002)[0]->isVisible);

    // One absolute path, and one that begins with "mods" but climbs out of it, so comparing the
    // beginning of the text would not be enough.
    for (const char* path : {"/etc/passwd", "mods/../secret.png"}) {
        vd::DataStream outside = placement();
        outside.writeInt32(1);
        // A substitution is sent as its kind, the part's name, the image path and the origin.
        outside.writeUint8(2);
        outside.writeString("body.png");
        outside.writeString(path);
        outside.writeVector(Vector());
        character->unpack(outside);
        EXPECT_EQ(character->getTextures().at(1001).texture, vd::TextureCache::getAbsolute("mods/pkg/body.png"));
    }
    EXPECT_EQ(log.find("outside mods").size(), 2u);
}

TEST_F(ModularRenderTest, EntriesLeavingTheirFolderOrWithoutAKeyAreLeftOut)
{
    // The capture starts before the conversion, so messages from converting and from reading are
    // both counted.
    vd::test::LogCapture log;
    const std::string dat = convert("bad", R"(<spriter_data>
        <folder id="0"><file id="0" name="../../secret.png"/><file id="1" name="/etc/passwd"/><file id="2" name="ok.png"/></folder>
        <folder id="4294967"><file id="0" name="far.png"/></folder>
        <folder id="2147482"><file id="647" name="last.png"/><file id="648" name="over.png"/></folder>
        <entity/></spriter_data>)");
    const vd::SpriteDataFile data = vd::SpriteDataFile::read(dat);
    ASSERT_EQ(data.images.size(), 2u);
    EXPECT_EQ(data.images[0].key, 1002);
    // 2147483 * 1000 + 647 is exactly the largest signed 32-bit value, and file 648 is one past
    // it. Folder 4294967 gives 4294968000, which cut to 32 bits would be a plausible 704, so the
    // range has to be judged before the value is narrowed.
    EXPECT_EQ(data.images[1].key, 2147483647);
    EXPECT_EQ(log.find("leaves its folder").size(), 2u);
    EXPECT_EQ(log.find("has no valid part key").size(), 2u);
}

TEST_F(ModularRenderTest, ADamagedFileRaisesAndAMissingOneGivesAnIdleAnimation)
{
    fs::create_directories("mods/pkg");
    vd::DataStream stream;
    // The length prefix promises 40 bytes, but a single one follows.
    stream.writeUint32(40);
    stream.writeUint8(1);
    vd::File::save("mods/pkg/cut.dat", stream);
    EXPECT_THROW(vd::SpriteDataFile::read("mods/pkg/cut.dat"), vd::FileReadError);
    EXPECT_THROW(make(ModularRenderDefinition("mods/pkg/cut.dat")), vd::FileReadError);

    // No file was written at this path. A missing file is not an error: the component gets one
    // animation with one mainline key, so its table is not empty.
    auto empty = make(ModularRenderDefinition("mods/pkg/none.dat"));
    ASSERT_EQ(empty->getAnimations().count("idle"), 1u);
    EXPECT_EQ(empty->getAnimations().at("idle").mainline.size(), 1u);
}

TEST_F(CharacterTest, TheFileFormCarriesEveryGroupsStepAndIgnoringKeepsThePosition)
{
    auto saved = make(ModularRenderDefinition(m_file));
    saved->setFrame(AnimationFrame("walk", 0, 0), "");
    saved->setFrame(AnimationFrame("head", 0, 0), "arm");
    saved->setPosition(5, 6, 0);
    saved->flipX(true);
    vd::DataStream stream;
    saved->write(stream);
    Payload expected;
    // The placement comes first, as seven floats and two flags, flipX being the first flag. Then
    // comes the number of groups, and for each group its name, an integer and the name of its
    // animation.
    expected.f32(0).f32(0).f32(5).f32(6).f32(0).f32(1).f32(1).u8(1).u8(0).u32(2);
    expected.str("").u32(0).str("walk").str("arm").u32(0).str("head");
    EXPECT_EQ(Bytes(stream.data(), stream.data() + stream.size()), expected.bytes);

    auto loaded = make(ModularRenderDefinition(m_file));
    loaded->read(stream, 1);
    EXPECT_EQ(loaded->getFrame(""), "walk");
    EXPECT_EQ(loaded->getFrame("arm"), "head");
    EXPECT_EQ(loaded->getPosition(), Vector(5, 6));
    EXPECT_TRUE(loaded->getFlipX());

    // The first reader has used up the stream, so it has to go back to the start before the same
    // bytes can be read again.
    stream.rewind();
    auto ignoring = make(ModularRenderDefinition(m_file));
    ignoring->setShouldIgnorePosition();
    ignoring->setPosition(1, 2, 0);
    ignoring->read(stream, 1);
    EXPECT_EQ(ignoring->getPosition(), Vector(1, 2));
    // The setting covers more than the position: the flip and the group's animation in the stream
    // are not taken over either.
    EXPECT_FALSE(ignoring->getFlipX());
    EXPECT_EQ(ignoring->getFrame(""), "");
}

TEST_F(CharacterTest, TheNetworkFormWritesPlacementThenEachQueuedChange)
{
    Hosting host;
    auto character = make(ModularRenderDefinition(m_file));
    character->setPosition(2, 3, 0);
    character->changeSpriteColor("head.png", vd::Vector3(10, 0.5f, 2));
    vd::DataStream stream;
    character->pack(stream);
    // The placement is the same as in the file form, but no group steps follow, only the number of
    // changes and the changes. A colour change is kind 1, the part's name and three floats.
    Payload expected;
    expected.f32(0).f32(0).f32(2).f32(3).f32(0).f32(1).f32(1).u8(0).u8(0).u32(1);
    expected.u8(1).str("head.png").f32(10).f32(0.5f).f32(2);
    EXPECT_EQ(Bytes(stream.data(), stream.data() + stream.size()), expected.bytes);
    vd::DataStream again;
    character->pack(again);
    // Seven floats, two flags and a count of zero make 28 + 2 + 4 = 34 bytes. The first pack
    // emptied the queue, so the colour is not sent twice.
    EXPECT_EQ(again.size(), 4u * 7 + 2 + 4);
}

TEST_F(CharacterTest, TheTrailKeepsTheNewestSnapshotsUpToItsLength)
{
    auto character = make(ModularRenderDefinition(m_file));
    character->setFrame(AnimationFrame("head", 0, 0), "");
    character->update(0);
    character->setTrail(2, 2);
    for (int frame = 0; frame < 5; ++frame) {
        character->setPosition(static_cast<float>(frame), 0, 0);
        character->update(0);
        character->render(nullptr);
    }
    ASSERT_EQ(character->getSnapshots().size(), 2u);
    // Frames were rendered at x 0 to 4. With a length of two, those at 4 and 3 remain, the newest
    // in front.
    EXPECT_EQ(character->getSnapshots()[0][0].sprite.getPosition().x, 4.0f);
    EXPECT_EQ(character->getSnapshots()[1][0].sprite.getPosition().x, 3.0f);
    // Setting the trail starts it afresh, even with the same values.
    character->setTrail(2, 2);
    EXPECT_TRUE(character->getSnapshots().empty());
}

TEST_F(CharacterTest, PixelChecksUseTheDrawnParts)
{
    auto character = make(ModularRenderDefinition(m_file));
    character->setFrame(AnimationFrame("head", 0, 0), "");
    character->setPosition(10, 10, 0);
    character->update(0);
    boost::shared_ptr<vd::RenderComponent> asRender = character;
    // head.png is 4 x 4 pixels and stands at (10, 10), so it covers 10 to 13 on both axes; 14 is
    // the first column outside.
    EXPECT_TRUE(vd::PixelCheck::contains(asRender, vd::Rect(13, 13, 1, 1), 0));
    EXPECT_FALSE(vd::PixelCheck::contains(asRender, vd::Rect(14, 10, 1, 1), 0));
    EXPECT_TRUE(vd::PixelCheck::collision(character->getSprites(), character->getSprites(), 0));
    EXPECT_FALSE(vd::PixelCheck::collision(character->getSprites(), vd::ModularRenderSpriteList(), 0));
    EXPECT_EQ(character->getTopSprite(Vector(13, 13)).modular, character->getSprites()[0].modular);
    // A miss is answered with a record whose modular is null, so a caller has to test that field
    // before using it.
    EXPECT_FALSE(character->getTopSprite(Vector(14, 13)).modular);
}

}  // namespace
