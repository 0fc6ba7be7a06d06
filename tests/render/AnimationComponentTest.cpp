/*
 * Checks how an animation component steps sprite frames by time, and what it reports to Python
 * listeners, to the log and into a byte stream. Sprite data built by hand gives the animations
 * known delays, so the state after a number of milliseconds can be worked out. A test starts an
 * animation, calls update with a time step, then reads the group's state from the component and
 * the displayed picture from the render component. Animations run in named groups: the one with
 * the empty name is the default, and others may be bound to follow it. The last test reaches the
 * component through the animation system instead.
 */
#include "vd/render/AnimationComponent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/render/AnimationDefinition.h"
#include "vd/render/AnimationSource.h"
#include "vd/render/AnimationSystem.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;
using vd::Animation;
using vd::AnimationComponent;
using vd::AnimationDefinition;
using vd::AnimationFrame;

namespace {

using Bytes = std::vector<unsigned char>;

// One recorded setFrame call. The name is what identifies the hiding frame "empty"; the frames
// built by animation() are given only an index and a delay.
struct Shown {
    std::string name;
    std::uint32_t index;
    std::string group;
};

// A render component that records every frame it is asked to show.
class RecordingRender : public vd::RenderComponent {
public:
    void setFrame(const AnimationFrame& frame, const std::string& group) override
    {
        shown.push_back(Shown{frame.name, frame.index, group});
        // The base class must still get the frame, because the tests also read getFrameIndex,
        // which this class does not override.
        vd::RenderComponent::setFrame(frame, group);
    }
    std::vector<Shown> shown;
};

// A render component whose animations come from keys, as the modular one's do.
class KeyedRender : public RecordingRender, public vd::AnimationSource {
public:
    std::vector<vd::KeyedAnimation> getKeyedAnimations() const override { return keyed; }
    // Filled by the test before it builds the component; getKeyedAnimations hands out a copy.
    std::vector<vd::KeyedAnimation> keyed;
};

// Builds an animation whose frames show consecutive pictures from firstIndex on, one per delay in
// milliseconds. Three delays and a firstIndex of 3 give the pictures 3, 4 and 5.
Animation animation(const std::string& name, std::vector<std::uint32_t> delays, bool looped,
                    std::uint32_t firstIndex = 0)
{
    Animation result;
    result.name = name;
    result.looped = looped;
    for (std::uint32_t delay : delays) {
        result.frames.emplace_back(firstIndex++, delay);
    }
    return result;
}

// Sprite data of ten frames: walk (looping) and swing, jump, swing_arm, wave (not
// looping), still (first delay 0).
boost::shared_ptr<RecordingRender> makeRender()
{
    auto render = boost::make_shared<RecordingRender>();
    vd::SpriteData& data = render->getSpriteData();
    // Every animation below must stay within these ten pictures; the highest index used is 8, by
    // wave. swing shows 3 to 5 and swing_arm 4 to 6, so an index alone does not tell which of the
    // two was shown.
    data.frames.assign(10, vd::Frame(0, 0, 4, 4));
    data.addAnimation(animation("walk", {100, 100, 100}, true));
    data.addAnimation(animation("swing", {100, 100, 100}, false, 3));
    data.addAnimation(animation("jump", {50, 50}, false, 6));
    data.addAnimation(animation("swing_arm", {100, 100, 100}, false, 4));
    data.addAnimation(animation("wave", {40}, false, 8));
    data.addAnimation(animation("still", {0, 100}, false));
    return render;
}

// Collects onFinished calls as (animation, group) in the script list "seen".
struct FinishedLog {
    // The script runs in the initializer, so "note" exists before the body looks it up. Create the
    // log before the updates whose ends are to be counted.
    explicit FinishedLog(AnimationComponent& component)
        : ns(vd::test::runScript("seen = []\ndef note(a, g):\n    seen.append((a, g))\n"))
    {
        component.getOnFinished().listen(ns["note"]);
    }
    std::vector<std::pair<std::string, std::string>> calls() const
    {
        std::vector<std::pair<std::string, std::string>> result;
        // Extracts the script's own list anew at each call, so the result holds the ends reported
        // so far, in order and with duplicates.
        bp::list seen = bp::extract<bp::list>(ns["seen"]);
        for (bp::ssize_t i = 0; i < bp::len(seen); ++i) {
            result.emplace_back(bp::extract<std::string>(seen[i][0]), bp::extract<std::string>(seen[i][1]));
        }
        return result;
    }
    bp::dict ns;
};

Bytes bytesOf(const vd::DataStream& stream)
{
    return Bytes(stream.data(), stream.data() + stream.size());
}

void putString(Bytes& bytes, const std::string& text)
{
    // A packed string is a four-byte length, highest byte first, then the characters. Only the
    // lowest length byte is filled here, so the text must be shorter than 256 bytes.
    bytes.insert(bytes.end(), {0, 0, 0, static_cast<unsigned char>(text.size())});
    bytes.insert(bytes.end(), text.begin(), text.end());
}

}  // namespace

// A frame advances only when its time is greater than its delay, and the delay is then subtracted.
// In step 2, 120 exceeds 100, which leaves 20 on frame 2. In step 6, 160 exceeds 100, so the loop
// wraps to frame 1 with 60 left, reports one finish and takes the 300 ms length off the play time.
TEST(AnimationComponentTest, SixtyMillisecondStepsAdvanceWhenTheFrameTimeExceedsTheDelay)
{
    auto render = makeRender();
    AnimationComponent walk(AnimationDefinition(), render);
    FinishedLog finished(walk);
    walk.play("walk");
    EXPECT_EQ(walk.getFrame(), 1u);
    EXPECT_EQ(walk.getAnimationLength(""), 300);
    struct Step {
        std::uint32_t frame, frameTime, playTime;
        std::size_t finished;
    };
    // The fifth step leaves the frame time exactly at the delay: no advance.
    const std::vector<Step> steps{{1, 60, 60, 0},  {2, 20, 120, 0},  {2, 80, 180, 0},
                                  {3, 40, 240, 0}, {3, 100, 300, 0}, {1, 60, 60, 1}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        walk.update(60);
        SCOPED_TRACE("step " + std::to_string(i + 1));
        EXPECT_EQ(walk.getFrame(), steps[i].frame);
        EXPECT_EQ(walk.getFrameTime(), steps[i].frameTime);
        EXPECT_EQ(walk.getPlayTime(), steps[i].playTime);
        EXPECT_EQ(finished.calls().size(), steps[i].finished);
        // getFrame counts from 1, while walk's pictures start at index 0, hence the difference of
        // one.
        EXPECT_EQ(render->getFrameIndex(), static_cast<std::int32_t>(steps[i].frame - 1));
    }
}

TEST(AnimationComponentTest, OneLongUpdatePassesSeveralFramesWithOneFinish)
{
    auto render = makeRender();
    AnimationComponent looping(AnimationDefinition(), render);
    FinishedLog finished(looping);
    looping.play("walk");
    // 350 ms passes three delays of 100: frames 2 and 3, then the end and back to frame 1. The
    // remaining 50 is both the frame time and the play time of the new turn.
    looping.update(350);
    EXPECT_EQ(finished.calls(), (std::vector<std::pair<std::string, std::string>>{{"walk", ""}}));
    EXPECT_EQ(looping.getFrame(), 1u);
    EXPECT_EQ(looping.getPlayTime(), 50u);
    EXPECT_EQ(looping.getFrameTime(), 50u);
    // Animation names are compared without regard to case.
    EXPECT_TRUE(looping.isPlaying("WALK"));

    // Without a loop the group stops on the last frame, and that frame is shown.
    auto other = makeRender();
    AnimationComponent once(AnimationDefinition(), other);
    once.play("swing");
    once.update(350);
    EXPECT_FALSE(once.isPlayingGroup());
    EXPECT_TRUE(once.wasPlaying("Swing"));
    EXPECT_EQ(once.getFrame(), 3u);
    // swing's pictures start at index 3, so its third frame is picture 5.
    EXPECT_EQ(other->getFrameIndex(), 5);
    EXPECT_FALSE(once.isAnyGroupPlaying());
}

// The factor is the wanted total divided by the animation's length: 150 / 300 gives 0.5 and 600 /
// 300 gives 2. With downOnly a factor above 1 is not applied, so 600 leaves the delays at 100.
TEST(AnimationComponentTest, ScaleFitsTheAnimationIntoATotalDelay)
{
    struct Case {
        std::uint32_t total;
        bool downOnly;
        std::uint32_t frameAfter120;
        std::uint32_t frameAfter240;
    };
    // Delays 100 each: halved to 50, kept, doubled to 200.
    const std::vector<Case> cases{{150, true, 3, 2}, {600, true, 2, 3}, {600, false, 1, 2}, {300, false, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + (c.downOnly ? " down only" : " both ways"));
        AnimationComponent walk(AnimationDefinition(), makeRender());
        walk.play("walk");
        walk.scale(c.total, "", c.downOnly);
        walk.update(60);
        walk.update(60);
        EXPECT_EQ(walk.getFrame(), c.frameAfter120);
        walk.update(60);
        walk.update(60);
        EXPECT_EQ(walk.getFrame(), c.frameAfter240);
    }
    // A new play starts at scale 1 again.
    AnimationComponent walk(AnimationDefinition(), makeRender());
    walk.play("walk");
    walk.scale(150);
    walk.play("swing");
    walk.update(60);
    // At the old factor of 0.5 the delay would be 50, and 60 ms would already have reached frame
    // 2.
    EXPECT_EQ(walk.getFrame(), 1u);
}

TEST(AnimationComponentTest, PlayIgnoresWhatAlreadyPlaysUnlessForced)
{
    auto render = makeRender();
    AnimationComponent component(AnimationDefinition(), render);
    vd::test::LogCapture log;
    component.play("swing");
    component.update(150);
    ASSERT_EQ(component.getFrame(), 2u);
    // Neither the same name in other case nor an empty name restarts swing, which stays on frame 2
    // without a log record.
    component.play("SWING");
    component.play("");
    EXPECT_EQ(component.getFrame(), 2u);
    EXPECT_TRUE(log.find("Canceling animation").empty());

    component.play("swing", "", true);
    EXPECT_EQ(component.getFrame(), 1u);
    EXPECT_EQ(component.getFrameTime(), 0u);
    ASSERT_EQ(log.find("Canceling animation (swing) to play a new one (swing)").size(), 1u);
    EXPECT_EQ(log.find("Canceling animation")[0].level, log4cplus::DEBUG_LOG_LEVEL);

    // A looping animation restarts quietly.
    component.play("walk");
    component.play("walk", "", true);
    // Still the one record from swing: neither the change from swing to walk nor the forced
    // restart of walk adds another.
    EXPECT_EQ(log.find("Canceling animation").size(), 1u);

    // A still picture: shown, not playing.
    component.play("still");
    EXPECT_FALSE(component.isPlaying("still"));
    EXPECT_EQ(component.getAnimationName(), "still");
    EXPECT_EQ(render->getFrameIndex(), 0);
    EXPECT_FALSE(component.isAnyGroupPlaying());
}

// A failed play is only a trace record naming the entity, while a failed queue is an error that
// speaks of the sprite. In both cases walk plays on, and asking about the group "legs" does not
// create it.
TEST(AnimationComponentTest, AnUnknownAnimationChangesNothing)
{
    auto render = makeRender();
    auto component = boost::make_shared<AnimationComponent>(AnimationDefinition(), render);
    auto entity = boost::make_shared<vd::Entity>("goblin", 7, nullptr);
    entity->add(component);
    component->play("walk");
    vd::test::LogCapture log;
    component->play("fly");
    ASSERT_EQ(log.find("The specified animation, fly, does not exist for goblin.").size(), 1u);
    EXPECT_EQ(log.find("does not exist")[0].level, log4cplus::TRACE_LOG_LEVEL);
    EXPECT_TRUE(component->isPlaying("walk"));

    component->queue("fly");
    ASSERT_EQ(log.find("The specified animation, fly, does not exist for the sprite.").size(), 1u);
    EXPECT_EQ(log.find("for the sprite")[0].level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_FALSE(component->has("fly"));
    EXPECT_TRUE(component->has("walk"));
    EXPECT_FALSE(component->has("walk", "legs"));
    EXPECT_EQ(component->getGroups().count("legs"), 0u);
}

TEST(AnimationComponentTest, QueuedAnimationsPlayAfterTheCurrentOneEnds)
{
    auto render = makeRender();
    AnimationComponent component(AnimationDefinition(), render);
    FinishedLog finished(component);
    component.play("swing");
    component.queue("jump");
    component.queue("walk");
    component.play("wave", "arm");
    // swing lasts 300 ms, so 310 passes its end and takes jump from the queue, leaving walk as the
    // one entry.
    component.update(310);
    // The default group's end cut the update short: arm, later in name order, waited.
    EXPECT_TRUE(component.isPlaying("jump"));
    EXPECT_EQ(component.getFrameTime("arm"), 0u);
    EXPECT_EQ(component.getGroups().at("").queue.size(), 1u);
    component.update(110);
    EXPECT_TRUE(component.isPlaying("walk"));
    EXPECT_TRUE(component.getGroups().at("").queue.empty());
    // wave is absent although it lasts only 40 ms: jump's end, after 100 ms, cuts the second
    // update short as well, so arm has still not been stepped.
    EXPECT_EQ(finished.calls(), (std::vector<std::pair<std::string, std::string>>{{"swing", ""}, {"jump", ""}}));

    // Queueing what plays consumes the entry but restarts nothing.
    AnimationComponent again(AnimationDefinition(), makeRender());
    again.play("swing");
    again.queue("swing");
    // 310 ms passes swing's end and uses up the queued entry, but swing is still the playing
    // animation, so it stays on frame 3. The next end finds the queue empty and stops the group.
    again.update(310);
    EXPECT_TRUE(again.getGroups().at("").queue.empty());
    EXPECT_TRUE(again.isPlaying("swing"));
    EXPECT_EQ(again.getFrame(), 3u);
    again.update(110);
    EXPECT_FALSE(again.isPlayingGroup());

    // Queueing into a group that plays nothing plays at once; clearQueue empties.
    AnimationComponent idle(AnimationDefinition(), makeRender());
    idle.queue("jump");
    EXPECT_TRUE(idle.isPlaying("jump"));
    idle.queue("walk");
    idle.clearQueue();
    // Clearing the queue of an unknown group is allowed and does not create that group.
    idle.clearQueue("nobody");
    EXPECT_TRUE(idle.getGroups().at("").queue.empty());
    EXPECT_EQ(idle.getGroups().count("nobody"), 0u);
}

TEST(AnimationComponentTest, BoundGroupsFollowTheDefaultGroup)
{
    AnimationDefinition definition;
    definition.bind("arm", "swing_arm", "swing");
    auto render = makeRender();
    AnimationComponent component(definition, render);
    // A binding alone creates its group, before anything has played.
    EXPECT_EQ(component.getGroups().at("arm").groupName, "arm");

    component.play("walk");
    component.update(150);
    // walk was on frame 2, but swing starts afresh, so arm begins at frame 1 too. arm's frame is
    // shown after the default group's: the last record is picture 4, the first of swing_arm.
    component.play("swing");
    EXPECT_TRUE(component.isPlaying("swing_arm", "arm"));
    EXPECT_EQ(component.getFrame("arm"), 1u);
    EXPECT_EQ(render->shown.back().group, "arm");
    EXPECT_EQ(render->shown.back().index, 4u);

    // A playing group keeps its animation unless the play is forced.
    component.play("wave", "arm");
    component.play("walk");
    component.play("swing");
    EXPECT_TRUE(component.isPlaying("wave", "arm"));
    // Halves swing's delays to 50, so the 60 ms update brings the default group to frame 2 and
    // also passes wave's 40 ms.
    component.scale(150);
    component.update(60);
    // wave ended: arm took up swing_arm at the default group's frame and scale.
    EXPECT_TRUE(component.isPlaying("swing_arm", "arm"));
    EXPECT_EQ(component.getFrame("arm"), 2u);
    EXPECT_EQ(component.getGroups().at("arm").scale, 0.5f);
    component.play("wave", "arm");
    // The force extends to the bound group: wave is replaced although it has not ended, and
    // swing_arm starts at frame 1 with the default group.
    component.play("swing", "", true);
    EXPECT_TRUE(component.isPlaying("swing_arm", "arm"));
    EXPECT_EQ(component.getFrame("arm"), 1u);

    // A bound "empty" hides the group.
    AnimationDefinition hiding;
    hiding.bind("arm", "empty", "swing");
    auto hidden = makeRender();
    AnimationComponent other(hiding, hidden);
    other.play("swing");
    ASSERT_FALSE(hidden->shown.empty());
    EXPECT_EQ(hidden->shown.back().name, "empty");
    EXPECT_EQ(hidden->shown.back().group, "arm");
    // The hiding frame belongs to arm only; the sprite itself still shows swing's first picture.
    EXPECT_EQ(hidden->getFrameIndex(), 3);
    EXPECT_FALSE(other.isPlayingGroup("arm"));
}

TEST(AnimationComponentTest, AGroupWhoseAnimationEndsTakesUpTheDefaultGroupsAgain)
{
    AnimationDefinition definition;
    definition.bind("arm", "swing_arm", "walk");
    AnimationComponent component(definition, makeRender());
    component.play("walk");
    EXPECT_TRUE(component.isPlaying("swing_arm", "arm"));
    component.play("wave", "arm", true);
    // walk goes to frame 2 with 20 ms left. The next checks compare arm with the default group,
    // because arm joins at that point instead of starting swing_arm from its beginning.
    component.update(120);
    // wave ended after 40 ms; arm took the default group's frame and frame time.
    EXPECT_TRUE(component.isPlaying("swing_arm", "arm"));
    EXPECT_EQ(component.getFrame("arm"), component.getFrame(""));
    EXPECT_EQ(component.getFrameTime("arm"), component.getFrameTime(""));

    // A held group stays on its finished animation.
    component.play("wave", "arm", true);
    // Without the hold, wave's end after 40 ms would give arm back to swing_arm, as above.
    component.hold("arm");
    component.update(120);
    EXPECT_TRUE(component.wasPlaying("wave", "arm"));
}

TEST(AnimationComponentTest, PackWritesEveryGroupByteForByte)
{
    AnimationDefinition definition;
    definition.bind("arm", "swing_arm");
    AnimationComponent component(definition, makeRender());
    component.play("swing_arm", "arm");
    // 130 ms passes one delay of 100, which leaves arm on its second frame with a frame time of 30
    // and a play time of 130.
    component.update(130);
    vd::DataStream stream;
    component.pack(stream);

    // The layout is the number of groups, then for each group its name and a playing flag. A group
    // that does not play ends there, as the default one does here.
    Bytes expected{2};
    putString(expected, "");
    expected.push_back(0);
    putString(expected, "arm");
    expected.push_back(1);
    putString(expected, "swing_arm");
    // A playing group goes on with its animation name, frame time and play time in four bytes each
    // and the frame in two, highest byte first. The packed frame counts from 0, so 1 stands for
    // getFrame() == 2.
    expected.insert(expected.end(), {0, 0, 0, 30, 0, 0, 0, 130, 0, 1});
    EXPECT_EQ(bytesOf(stream), expected);

    // A second component takes the state over; its hold stays its own.
    AnimationComponent copy(AnimationDefinition(), makeRender());
    // The packed bytes carry no hold flag, so unpacking must leave this one as it was set.
    copy.hold("arm");
    copy.unpack(stream);
    EXPECT_TRUE(stream.good());
    EXPECT_TRUE(copy.isPlaying("swing_arm", "arm"));
    EXPECT_EQ(copy.getFrame("arm"), 2u);
    EXPECT_EQ(copy.getFrameTime("arm"), 30u);
    EXPECT_EQ(copy.getPlayTime("arm"), 130u);
    EXPECT_TRUE(copy.isAnyGroupPlaying());
    EXPECT_TRUE(copy.getGroups().at("arm").hold);
}

TEST(AnimationComponentTest, UnpackRefusesShortOrOversizedInput)
{
    AnimationComponent component(AnimationDefinition(), makeRender());
    component.play("walk");
    vd::DataStream full;
    component.pack(full);
    const Bytes bytes = bytesOf(full);

    // The first cut loses the last byte of the frame index. The second keeps 6 bytes, the group
    // count, the four-byte length of the empty name and the playing flag, and ends before the
    // animation name. Either way nothing may start to play.
    for (std::size_t cut : {bytes.size() - 1, std::size_t(6)}) {
        AnimationComponent target(AnimationDefinition(), makeRender());
        vd::test::LogCapture log;
        vd::DataStream stream;
        stream.append(bytes.data(), cut);
        target.unpack(stream);
        EXPECT_EQ(log.find("cut short").size(), 1u);
        EXPECT_FALSE(target.isPlayingGroup());
    }

    // A received frame index beyond the animation is kept but never advanced or shown.
    Bytes far{1};
    putString(far, "");
    far.push_back(1);
    putString(far, "walk");
    // The packed frame 0x7FFF counts from 0, so getFrame reports 0x8000, far beyond walk's three
    // frames. The render component keeps -1, meaning no frame was ever set.
    far.insert(far.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF});
    auto render = makeRender();
    AnimationComponent target(AnimationDefinition(), render);
    vd::DataStream stream;
    stream.append(far.data(), far.size());
    target.unpack(stream);
    EXPECT_TRUE(target.isPlayingGroup());
    target.update(1000);
    EXPECT_EQ(target.getFrame(), 0x8000u);
    EXPECT_EQ(render->getFrameIndex(), -1);
}

TEST(AnimationComponentTest, AReceivedFrameTimeCountsForAtMostOneTurnOfItsAnimation)
{
    // walk: three frames of 100 ms, looping.
    const auto received = [](std::uint32_t frameTime) {
        Bytes bytes{1};
        putString(bytes, "");
        bytes.push_back(1);
        putString(bytes, "walk");
        // Frame time from the argument, highest byte first, then a play time of 0 and the packed
        // frame 1, which is getFrame() == 2.
        bytes.insert(bytes.end(), {static_cast<unsigned char>(frameTime >> 24), static_cast<unsigned char>(frameTime >> 16),
                                   static_cast<unsigned char>(frameTime >> 8), static_cast<unsigned char>(frameTime),
                                   0, 0, 0, 0, 0, 1});
        vd::DataStream stream;
        stream.append(bytes.data(), bytes.size());
        return stream;
    };
    // A frame time above walk's 300 ms length is cut to 300. Uncut, 301 would leave 101 on frame
    // 1, more than the delay, and move on to frame 2, while 3000000 would run through thousands of
    // turns.
    for (auto [frameTime, kept] : {std::pair<std::uint32_t, std::uint32_t>{300, 300}, {301, 300}, {3000000, 300}}) {
        AnimationComponent target(AnimationDefinition(), makeRender());
        FinishedLog finished(target);
        vd::DataStream stream = received(frameTime);
        target.unpack(stream);
        EXPECT_EQ(target.getFrameTime(), kept) << frameTime;
        // One turn from frame 1 passes the end once and comes back to it.
        target.update(0);
        EXPECT_EQ(finished.calls().size(), 1u) << frameTime;
        EXPECT_EQ(target.getFrame(), 1u) << frameTime;
    }
}

TEST(AnimationComponentTest, TheTwoHundredFiftySixthGroupIsRefused)
{
    AnimationComponent component(AnimationDefinition(), makeRender());
    for (int i = 1; i < 255; ++i) {
        // stop creates a group it does not know. These 254 names and the default group make 255.
        component.stop("g" + std::to_string(i));
    }
    ASSERT_EQ(component.getGroups().size(), 255u);
    {
        vd::test::LogCapture log;
        EXPECT_THROW(component.play("walk", "one too many"), vd::BasicException);
        EXPECT_EQ(log.find("at most 255 groups").size(), 1u);
    }
    // At the limit, groups that already exist can still be used.
    component.play("walk", "g1");
    vd::DataStream stream;
    component.pack(stream);
    // The group count is packed in a single byte, and 255 is the largest value it holds.
    EXPECT_EQ(bytesOf(stream)[0], 255);

    // A peer's record of a new group beyond the limit is refused too.
    AnimationComponent target(component);
    // The first record is for g2, which the copied component already has, and is applied. The
    // second names a new group and is refused without undoing the first.
    Bytes extra{2};
    putString(extra, "g2");
    extra.push_back(1);
    putString(extra, "walk");
    extra.insert(extra.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    putString(extra, "new");
    extra.push_back(0);
    vd::DataStream in;
    in.append(extra.data(), extra.size());
    vd::test::LogCapture log;
    target.unpack(in);
    EXPECT_EQ(log.find("beyond the 255th").size(), 1u);
    EXPECT_EQ(target.getGroups().count("new"), 0u);
    EXPECT_TRUE(target.getGroups().at("g2").playing);
}

TEST(AnimationComponentTest, RestoreBringsBackTheGroupsOfAStep)
{
    auto render = makeRender();
    AnimationComponent component(AnimationDefinition(), render);
    component.play("walk");
    component.save(10);
    component.update(150);
    component.save(11);
    component.stop();
    EXPECT_FALSE(component.isAnyGroupPlaying());

    // Goes back to the state before the 150 ms update: walk plays on frame 1 and its picture is
    // shown again. Of the two saved steps one is left in the history.
    component.restore(10);
    EXPECT_TRUE(component.isPlaying("walk"));
    EXPECT_EQ(component.getFrame(), 1u);
    EXPECT_EQ(render->getFrameIndex(), 0);
    EXPECT_TRUE(component.isAnyGroupPlaying());
    EXPECT_EQ(component.getHistory().size(), 1u);
    // Older than the history: only the flag is recomputed.
    component.pause();
    component.restore(3);
    EXPECT_FALSE(component.isAnyGroupPlaying());
    for (std::uint32_t step = 20; step < 40; ++step) {
        component.save(step);
    }
    // The history is bounded: after twenty more saves only 16 steps are kept.
    EXPECT_EQ(component.getHistory().size(), 16u);
}

TEST(AnimationComponentTest, KeyedAnimationsAreTimedFromTheirKeys)
{
    auto render = boost::make_shared<KeyedRender>();
    render->getSpriteData().frames.assign(4, vd::Frame(0, 0, 4, 4));
    // Each key is a picture index and its start time. A frame lasts until the next key, the last
    // one until the total length: 150 - 0, 300 - 150 and 400 - 300 give 150, 150 and 100.
    render->keyed.push_back({"run", 400, {{2, 0}, {7, 150}, {3, 300}}});
    render->keyed.push_back({"nothing", 100, {}});
    AnimationDefinition definition;
    definition.setLooping("run", false);
    definition.setLooping("ghost", true);
    AnimationComponent component(definition, render);
    const Animation& run = component.getAnimations().at("run");
    ASSERT_EQ(run.frames.size(), 3u);
    EXPECT_EQ(run.frames[0], AnimationFrame("run", 2, 150));
    EXPECT_EQ(run.frames[1], AnimationFrame("run", 7, 150));
    EXPECT_EQ(run.frames[2], AnimationFrame("run", 3, 100));
    EXPECT_EQ(run.delay, 400);
    EXPECT_FALSE(run.looped);
    // An animation without keys is left out, while a name known only from the definition, such as
    // ghost, gets an entry without frames.
    EXPECT_EQ(component.getAnimations().count("nothing"), 0u);
    EXPECT_TRUE(component.getAnimations().at("ghost").frames.empty());
}

TEST(AnimationSystemTest, UpdatesOnlyComponentsThatPlay)
{
    auto system = boost::make_shared<vd::AnimationSystem>();
    auto entity = boost::make_shared<vd::Entity>("goblin", 7, nullptr);
    auto render = makeRender();
    // The render component has to be added before the animation component is created; the entity
    // "ghost" below has none, and create throws for it.
    entity->addRender(boost::static_pointer_cast<vd::RenderComponent>(render));
    system->create(entity, "animation", bp::object(AnimationDefinition("walk")));
    auto component = entity->getComponent<AnimationComponent>();
    ASSERT_TRUE(component);
    // The name given to the definition starts playing on creation, without a call to play.
    EXPECT_TRUE(component->isPlaying("walk"));
    EXPECT_EQ(system->getComponents().size(), 1u);

    system->update(150);
    EXPECT_EQ(component->getFrame(), 2u);
    component->pause();
    system->update(150);
    // 150 ms left walk on frame 2 with 50; the paused component keeps that through the second
    // update.
    EXPECT_EQ(component->getFrameTime(), 50u);
    system->remove(entity);
    EXPECT_TRUE(system->getComponents().empty());

    auto bare = boost::make_shared<vd::Entity>("ghost", 8, nullptr);
    EXPECT_THROW(system->create(bare, "animation", bp::object(AnimationDefinition())), vd::ComponentOrderError);
    // An entity with the id 0 gets its component, but the system does not list it among those it
    // updates.
    auto content = boost::make_shared<vd::Entity>("goblin", 0, nullptr);
    content->addRender(boost::static_pointer_cast<vd::RenderComponent>(makeRender()));
    system->create(content, "animation", bp::object(AnimationDefinition()));
    EXPECT_TRUE(system->getComponents().empty());
    EXPECT_TRUE(content->has(std::uint16_t(1)));
}
