/*
 * Drives the game frame by frame with a faked mouse button, cursor and shift key, and checks which
 * item messages come out and what they do to the realm. A test calls play() with a cursor
 * position, sets up the toolbar or the item on the cursor, changes the button and steps with
 * frames(). The messages collect in sent, which ids() reduces to their kinds, while the tile
 * layers show the effect on the host. Frames last 16 ms, so an item's use time decides in which
 * frame a held button may act again. The parameterised suites run one such script over a table of
 * cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/python.hpp>
#include <SFML/Window/Keyboard.hpp>
#include <SFML/Window/Mouse.hpp>

#include "frontend/ItemActionsFixture.h"
#include "support/LogCapture.h"
#include "vd/characters/CombatComponent.h"
#include "vd/items/DroppedHandler.h"
#include "vd/world/PlacementHandler.h"

using namespace vd;
using namespace vd::test;

namespace {

class ItemActionsTest : public ItemActionsFixture {};

}  // namespace

// The inputs are set directly here, without a mouse event, so the test covers just the step from
// input to action state.
TEST_F(ItemActionsTest, TheUseActionsFollowTheirInputsEachPlayedFrame)
{
    play(IN_THE_AIR);
    const auto& primary = *gameplay().getPrimaryAction();
    const auto& secondary = *gameplay().getSecondaryAction();
    ASSERT_EQ(primary.inputs.size(), 1u);
    ASSERT_EQ(secondary.inputs.size(), 1u);
    EXPECT_EQ(primary.inputs[0], gameplay().getPrimaryInput());
    EXPECT_EQ(secondary.inputs[0], gameplay().getSecondaryInput());

    gameplay().getPrimaryInput()->isPressed = true;
    frames(1);
    EXPECT_TRUE(primary.isPressed && primary.justPressed);
    EXPECT_FALSE(secondary.isPressed);
    frames(2);
    EXPECT_TRUE(primary.isPressed && !primary.justPressed);
    // The frame of the press adds nothing to elapsed: the two frames after it give 2 * 16 = 32.
    EXPECT_EQ(primary.elapsed, 32u);
    gameplay().getPrimaryInput()->isPressed = false;
    frames(1);
    EXPECT_TRUE(primary.justReleased && !primary.isPressed);
}

TEST_F(ItemActionsTest, WithoutFocusBothActionsAndTheirButtonsAreClearedAndNothingIsUsed)
{
    play(ABOVE_FLOOR);
    // The button goes down before the focus is lost and no release is delivered, so the clearing
    // has to come from the loss of focus itself.
    button(sf::Mouse::Left, true);
    game->setFocus(false);
    frames(3);
    // Even a disabled action is cleared.
    gameplay().getSecondaryAction()->isDisabled = true;
    frames(1);
    for (const auto& action : {gameplay().getPrimaryAction(), gameplay().getSecondaryAction()}) {
        EXPECT_FALSE(action->isDisabled || action->isPressed || action->justPressed || action->justReleased);
        EXPECT_EQ(action->elapsed, 0u);
    }
    // The release happened in another window: the button must not stay down when the focus returns.
    game->setFocus(true);
    frames(2);
    EXPECT_FALSE(gameplay().getPrimaryAction()->isPressed);
    EXPECT_TRUE(sent.empty());
    // ABOVE_FLOOR lies in the cell (22, 39), where a use of the selected mud would have put a
    // tile.
    EXPECT_TRUE(ground->isEmpty(TilePosition(22, 39, realm->getRealmSize())));
}

TEST_F(ItemActionsTest, HoldingTheButtonUsesTheItemWheneverTheUseTimerHasRunOut)
{
    play(tileCentre(21, 40));
    toolbar()->setSelected(1);
    button(sf::Mouse::Left, true);
    // The count stands at 1 when play() returns, so these are frames 2 to 8. After a use the 40 ms
    // timer needs three frames, because two give only 32 ms.
    frames(7);
    // The pick's use time is 40 ms, frames are 16: uses in frames 2, 5 and 8.
    ASSERT_EQ(ids(), (std::vector<std::uint8_t>{ITEM_USE, ITEM_USE, ITEM_USE}));
    EXPECT_EQ(sent[0].frame, 2);
    EXPECT_EQ(sent[1].frame, 5);
    EXPECT_EQ(sent[2].frame, 8);
    // The arguments are the toolbar entry, the cursor, a value that is 2 when the item comes from
    // the cursor, then the shift key and the flip setting.
    EXPECT_EQ(sent[0].body, useBody(1, tileCentre(21, 40), 0, 0, 0));
    // Power 25 against durability 40: the second hit broke the tile.
    EXPECT_TRUE(ground->isEmpty(TilePosition(21, 40, realm->getRealmSize())));

    button(sf::Mouse::Left, false);
    // A button still held would act again in frame 11, so frames 9 to 12 are enough to show that
    // the release ended the use.
    frames(4);
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(ItemActionsTest, AClickShorterThanAFrameIsOneUseAndALongerOneLetsGoAtOnce)
{
    play(tileCentre(21, 40));
    toolbar()->setSelected(1);
    const ActionState& primary = *gameplay().getPrimaryAction();
    // Pressed and released between two frames, as on a slow frame.
    button(sf::Mouse::Left, true);
    button(sf::Mouse::Left, false);
    frames(1);
    EXPECT_EQ(ids(), std::vector<std::uint8_t>{ITEM_USE});
    // The button is already up, yet the action counts as pressed for this one frame. Without that,
    // a quick click would be lost; the release follows in the next frame.
    EXPECT_TRUE(primary.isPressed);
    frames(1);
    EXPECT_TRUE(primary.justReleased);
    // The timer started in frame 2 runs out in frame 5, so a button still taken as held would show
    // up as a second message here.
    frames(4);
    EXPECT_EQ(sent.size(), 1u);

    button(sf::Mouse::Left, true);
    frames(1);
    EXPECT_EQ(sent.size(), 2u);
    button(sf::Mouse::Left, false);
    // An ordinary click gets no extra frame: the release is seen in the first frame after it.
    frames(1);
    EXPECT_TRUE(primary.justReleased);
    frames(4);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ItemActionsTest, TheReleaseUsesNoItemNotEvenOfAnEntrySelectedSince)
{
    play(tileCentre(21, 40));
    toolbar()->setSelected(1);
    button(sf::Mouse::Left, true);
    // The pick's hits in frames 2 and 5 break the tile; its use timer runs out at 8.
    frames(6);
    ASSERT_EQ(sent.size(), 2u);
    const TilePosition dug(21, 40, realm->getRealmSize());
    ASSERT_TRUE(ground->isEmpty(dug));
    // The mud's key and the release reach the same frame, as on a slow one.
    toolbar()->setSelected(0);
    button(sf::Mouse::Left, false);
    frames(3);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(ground->isEmpty(dug));
}

TEST_F(ItemActionsTest, ATileIsUsedOnlyWhereItFitsAndShiftMakesTheWallDecide)
{
    play(ABOVE_FLOOR);
    player->flipPlacedItems = true;
    button(sf::Mouse::Left, true);
    // The button stays down for four frames but only the first use happens. The timer is not what
    // stops the rest: the shifted use below goes through in the very next frame.
    frames(4);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, useBody(0, ABOVE_FLOOR, 0, 0, 1));
    const TilePosition spot(22, 39, realm->getRealmSize());
    EXPECT_EQ(ground->getTile(spot), mudId());
    EXPECT_TRUE(wall->isEmpty(spot));

    // The ground is taken; the wall behind it may lean on it.
    keys->held = {sf::Keyboard::RShift};
    frames(1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, useBody(0, ABOVE_FLOOR, 0, 1, 1));
    EXPECT_EQ(wall->getTile(spot), mudId());
    // These frames let the timer of the second use run out, so that in the next block only the two
    // filled layers can refuse the tile.
    frames(4);
    keys->held = {sf::Keyboard::LShift};
    frames(4);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ItemActionsTest, NoItemIsUsedWhileThePlayerIsNotIdle)
{
    play(tileCentre(21, 40));
    toolbar()->setSelected(1);
    // The status is set before the press, so the button is already held when the player becomes
    // idle again.
    player->entity->getComponent<CombatComponent>()->setStatus(CombatStatus::Attacking);
    button(sf::Mouse::Left, true);
    frames(3);
    EXPECT_TRUE(sent.empty());
    player->entity->getComponent<CombatComponent>()->setStatus(CombatStatus::Idle);
    // The refused frames did not start the use timer: the held button acts in the first idle
    // frame, without a new press.
    frames(1);
    EXPECT_EQ(ids(), std::vector<std::uint8_t>{ITEM_USE});
}

namespace {

// A click: what is held, where the cursor is and which button; what the host's handler
// read, which inputs stay down, and what the host did.
struct Click {
    const char* name;
    Vector cursor;
    // Runs after play() and one frame before the button goes down, to put an item on the cursor or
    // change the toolbar.
    std::function<void(ItemActionsTest&)> hold;
    sf::Mouse::Button button;
    std::vector<std::uint8_t> ids;
    // Compared with the first message, and only when one was sent; it stays empty for a message
    // without a body.
    std::vector<std::uint8_t> body;
    // Whether the input is still down after three frames with the button held. False means the
    // click was taken as a single action and cannot repeat.
    bool primaryDown;
    bool secondaryDown;
    std::function<void(ItemActionsTest&)> check;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const Click& click, std::ostream* out)
{
    *out << click.name;
}

class ClickTest : public ItemActionsTest, public testing::WithParamInterface<Click> {};

// The table is built before any fixture exists, so items such as t.mud are named inside the
// lambdas, which run during a test.
const Click CLICKS[] = {
    {"GrabbedTileWithNowhereToGoIsDropped", IN_THE_AIR, [](ItemActionsTest& t) { t.hold(Item(t.mud, 3)); },
     sf::Mouse::Left, {ITEM_DROP_GRAB}, {}, false, false,
     [](ItemActionsTest& t) {
         EXPECT_FALSE(t.player->grabbed);
         EXPECT_EQ(t.realm->getDropped()->getDropped().size(), 1u);
     }},
    {"GrabbedTileThatFitsIsKeptAndUsedOnce", ABOVE_FLOOR, [](ItemActionsTest& t) { t.hold(Item(t.mud, 3)); },
     sf::Mouse::Left, {ITEM_USE}, useBody(0, ABOVE_FLOOR, 2, 0, 0), false, false,
     [](ItemActionsTest& t) {
         // Three were held and one was used, which leaves two on the cursor.
         EXPECT_EQ(t.player->grabbed.item.quantity, 2u);
         EXPECT_EQ(t.ground->getTile(TilePosition(22, 39, t.realm->getRealmSize())), t.mudId());
     }},
    {"ShrineIsInteractedWith", AT_THE_SHRINE, [](ItemActionsTest&) {}, sf::Mouse::Right, {ITEM_INTERACT},
     interactBody(AT_THE_SHRINE), false, false,
     [](ItemActionsTest& t) { EXPECT_EQ(bp::len(t.interactions), 1); }},
    {"EmptySpaceTakesTheRightButtonAsAUse", IN_THE_AIR, [](ItemActionsTest&) {}, sf::Mouse::Right, {}, {}, false,
     true, [](ItemActionsTest&) {}},
    {"SkillOnTheCursorIsNeverUsed", ABOVE_FLOOR,
     [](ItemActionsTest& t) {
         // Gives the right button a pick of its own, so that an empty result also shows that the
         // toolbar does not step in for the skill on the cursor.
         t.toolbar()->set(0, Tool::RIGHT, ToolItem(Item(t.pick, 1)));
         t.player->grabbed.item = ItemActionsTest::skill();
     },
     sf::Mouse::Right, {}, {}, false, true, [](ItemActionsTest&) {}},
};

}  // namespace

TEST_P(ClickTest, BecomesItsItemMessage)
{
    const Click& click = GetParam();
    play(click.cursor);
    click.hold(*this);
    frames(1);
    // Capturing starts after the set-up, so the records counted below belong to the click.
    vd::test::LogCapture log;
    button(click.button, true);
    frames(3);
    EXPECT_EQ(ids(), click.ids);
    if (!sent.empty()) {
        EXPECT_EQ(sent[0].body, click.body);
    }
    // The test never releases the button, so an input that is up here was cleared by the click's
    // own handling.
    EXPECT_EQ(gameplay().getPrimaryInput()->isPressed, click.primaryDown);
    EXPECT_EQ(gameplay().getSecondaryInput()->isPressed, click.secondaryDown);
    const bool interacted = click.ids == std::vector<std::uint8_t>{ITEM_INTERACT};
    auto records = log.find("Interacting with item: ");
    // ASSERT rather than EXPECT, because records[0] is read next and must exist.
    ASSERT_EQ(records.size(), interacted ? 1u : 0u);
    if (interacted) {
        EXPECT_EQ(records[0].level, log4cplus::INFO_LOG_LEVEL);
        EXPECT_THAT(records[0].message, testing::HasSubstr("name='shrine'"));
    }
    click.check(*this);
}

// The case name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Clicks, ClickTest, testing::ValuesIn(CLICKS),
                         [](const testing::TestParamInfo<Click>& info) { return std::string(info.param.name); });

TEST_F(ItemActionsTest, AGrabbedEntityIsPlacedWhereThePreviewShowsItWhenTheButtonIsReleased)
{
    play(VASE_SPOT);
    const Vector placed = realm->getPlacement()->calculatePosition(VASE_SPOT, vase);
    // A zero vector would mean that the chosen spot yields no position to compare with, so the
    // test stops here.
    ASSERT_NE(placed, Vector(0, 0));
    player->flipPlacedItems = true;
    hold(Item(vase, 1));
    frames(1);
    EXPECT_EQ(gameplay().getPreviewEntity(), vase);
    EXPECT_EQ(gameplay().getPreviewPosition(), placed);
    // Drawn centred where it would stand, facing as placed items face.
    gameplay().render(nullptr);
    EXPECT_EQ(vase->getPosition(), placed);
    EXPECT_EQ(vase->getRender()->getOrigin(), Vector(8, 8));
    EXPECT_TRUE(vase->getRender()->getFlipX());

    button(sf::Mouse::Left, true);
    // A grabbed tile is used on the press, but a grabbed entity waits: three frames with the
    // button held send nothing and leave the input down.
    frames(3);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(gameplay().getPrimaryInput()->isPressed);
    EXPECT_TRUE(player->grabbed);

    button(sf::Mouse::Left, false);
    frames(1);
    ASSERT_EQ(ids(), std::vector<std::uint8_t>{ITEM_USE});
    // The third value is 2 as for the grabbed mud, although one vase was held and not three: it
    // tells where the item comes from, not how many there are.
    EXPECT_EQ(sent[0].body, useBody(0, VASE_SPOT, 2, 0, 1));
    EXPECT_FALSE(player->grabbed);
}

namespace {

// A player whose content lacks a part the item actions read.
struct Incomplete {
    const char* name;
    const char* content;
    // Passed on to play() as its third argument; the NoCombat row is the only one that sets it to
    // false, with content that is otherwise complete.
    bool fighter;
};

class IncompletePlayerTest : public ItemActionsTest, public testing::WithParamInterface<Incomplete> {};

void PrintTo(const Incomplete& incomplete, std::ostream* out)
{
    *out << incomplete.name;
}

const Incomplete INCOMPLETE[] = {
    {"NoStats", "nostats", true},
    {"NoReach", "noreach", true},
    {"NoToolbar", "notoolbar", true},
    {"NoCombat", "hero", false},
};

}  // namespace

TEST_P(IncompletePlayerTest, PreviewsAndUsesNothingAndWarnsOnce)
{
    // Must exist before play(), since the warning may already come in the frames played there.
    vd::test::LogCapture log;
    play(ABOVE_FLOOR, GetParam().content, GetParam().fighter);
    hold(Item(mud, 3));
    button(sf::Mouse::Right, true);
    frames(5);
    EXPECT_FALSE(gameplay().getPreviewEntity());
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(ground->isEmpty(TilePosition(22, 39, realm->getRealmSize())));
    // One warning for the whole run, even though the button is held over five frames.
    EXPECT_EQ(log.find("its items cannot be used").size(), 1u);
}

// The same hold and click with every part present: the cases above fail for the part alone.
TEST_F(ItemActionsTest, ACompletePlayerUsesWhatTheIncompleteOnesCannot)
{
    vd::test::LogCapture log;
    play(ABOVE_FLOOR);
    hold(Item(mud, 3));
    frames(1);
    // Checked before the click, because a use starts the timer and no preview is shown while it
    // runs.
    EXPECT_EQ(gameplay().getPreviewEntity(), mud);
    button(sf::Mouse::Right, true);
    frames(5);
    EXPECT_EQ(ids(), std::vector<std::uint8_t>{ITEM_USE});
    EXPECT_EQ(ground->getTile(TilePosition(22, 39, realm->getRealmSize())), mudId());
    EXPECT_TRUE(log.find("its items cannot be used").empty());
}

INSTANTIATE_TEST_SUITE_P(Parts, IncompletePlayerTest, testing::ValuesIn(INCOMPLETE),
                         [](const testing::TestParamInfo<Incomplete>& info) { return std::string(info.param.name); });

TEST_F(ItemActionsTest, TheTilePreviewFollowsTheShiftKeyAndSnapsToTheGrid)
{
    // An offset of (3, 13) inside the cell tells the raw cursor from the snapped corner: the
    // preview position keeps the offset, and only drawing removes it.
    const Vector cursor(22 * TILE + 3, 39 * TILE + 13);
    play(cursor);
    frames(1);
    EXPECT_EQ(gameplay().getPreviewEntity(), mud);
    EXPECT_EQ(gameplay().getPreviewPosition(), cursor);

    // Nothing on the wall layer holds a wall tile there.
    keys->held = {sf::Keyboard::LShift};
    frames(1);
    EXPECT_FALSE(gameplay().getPreviewEntity());
    keys->held.clear();
    // The preview has to be back before render() below, or there would be nothing to draw.
    frames(1);

    const sf::Color colour = mud->getRender()->getSprite().getColor();
    gameplay().render(nullptr);
    EXPECT_EQ(mud->getPosition(), Vector(22 * TILE, 39 * TILE));
    EXPECT_EQ(mud->getRender()->getOrigin(), Vector(0, 0));
    // The preview's transparency is for its draw alone.
    EXPECT_EQ(mud->getRender()->getSprite().getColor(), colour);
}

TEST_F(ItemActionsTest, AtTheSeamTheTilePreviewStaysUnderTheCursor)
{
    // The looked-up value is dropped, so this line counts only for what indexing does to the
    // container, as when a map adds a missing entry; setTile() then writes to that segment.
    ground->tiles[TilePosition(255, 40, realm->getRealmSize()).segment];
    // The cursor at x = -5 falls into column -1, which wraps to 255, and into row 39. This tile
    // lies directly below that cell and holds up the mud.
    ground->setTile(TilePosition(255, 40, realm->getRealmSize()), mudId());
    // Left of the realm's first column lies its last.
    const Vector cursor(-5, 39 * TILE + 3);
    play(cursor);
    // Moves the player next to the seam, to within reach of the cursor.
    player->entity->setPosition(Vector(8, 38 * TILE));
    frames(1);
    ASSERT_EQ(gameplay().getPreviewEntity(), mud);
    gameplay().render(nullptr);
    // One tile left of zero, not at column 255 on the far side of the realm.
    EXPECT_EQ(mud->getPosition(), Vector(-TILE, 39 * TILE));
}

TEST_F(ItemActionsTest, NoPreviewWhileTheUseTimerRunsOrForAnItemThatPlacesNothing)
{
    play(ABOVE_FLOOR);
    // One frame takes 16 of these 100 ms, so the timer is still running when the preview is
    // decided.
    player->useTimer.reset(100);
    frames(1);
    EXPECT_FALSE(gameplay().getPreviewEntity());
    player->useTimer.reset(0);
    frames(1);
    EXPECT_EQ(gameplay().getPreviewEntity(), mud);

    // A pick on the cursor shows nothing, and the toolbar is not tried instead.
    hold(Item(pick, 1));
    frames(1);
    EXPECT_FALSE(gameplay().getPreviewEntity());
    // An entry the toolbar does not have shows nothing either, without an error each frame.
    hold(Item());
    vd::test::LogCapture log;
    // SIZE is one past the last valid entry.
    toolbar()->setSelected(ToolbarComponent::SIZE);
    frames(2);
    EXPECT_FALSE(gameplay().getPreviewEntity());
    for (const auto& record : log.records()) {
        EXPECT_LT(record.level, log4cplus::ERROR_LOG_LEVEL) << record.message;
    }
}

// The host predicts nothing: its handler does the use. A client predicts before sending.
class PredictionTest : public ItemActionsTest, public testing::WithParamInterface<bool> {};

TEST_P(PredictionTest, OnlyAClientPredictsAUse)
{
    const bool host = GetParam();
    play(tileCentre(21, 40));
    bp::list delays;
    // The outer lambda binds the list and returns the listener, which notes the item of each
    // use_delay event.
    bp::object(player->entity).attr("event")["use_delay"].attr("listen")(
        bp::eval("lambda seen: (lambda item, arg: seen.append(item))")(delays));
    if (!host) {
        // A client whose host never answers: what it sends goes nowhere.
        network->setupClient("127.0.0.1", 9, "");
    }
    toolbar()->setSelected(1);
    button(sf::Mouse::Left, true);
    frames(1);
    // One delay in either role: the client's comes from its prediction, the host's from its
    // handler. A host that predicted as well would show two.
    EXPECT_EQ(bp::len(delays), 1);
    EXPECT_EQ(player->useTimer.remaining(), 40);
    // sent holds what the host's handler has read, so a client's message does not appear in it.
    EXPECT_EQ(sent.size(), host ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Roles, PredictionTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Host" : "Client"; });
