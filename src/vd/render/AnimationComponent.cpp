/*
 * Plays named animations in independent groups and sends the current frame of each to the render
 * component. The constructor builds the animation table and the groups; play, queue and stop
 * change a group's state, and update moves it through its frames. The default group leads:
 * starting an animation there can start bound animations in named groups, and a named group that
 * ends can join it again. pack and unpack carry the state through a stream, while save and restore
 * keep it by step. m_anyPlaying caches whether a group plays and is recomputed after changes.
 */
#include "vd/render/AnimationComponent.h"

#include <cmath>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/python.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/render/AnimationSource.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;

namespace vd {

namespace {

// The key of the leading group. play, followDefault and update recognise it by an empty() test on
// the name, so the constant and those tests must keep agreeing.
const std::string DEFAULT_GROUP;
// As a bound name it tells followDefault to hide the group instead of playing something.
const char* const EMPTY_ANIMATION = "empty";

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& each : names) {
        if (each == name) {
            return true;
        }
    }
    return false;
}

// A delay of a file's keys that runs backwards counts as none.
std::uint32_t keyDelay(std::uint32_t from, std::uint32_t to)
{
    // The subtraction is unsigned, so without the test a key at 300 followed by one at 200 would
    // give a delay of more than four billion.
    return to > from ? to - from : 0;
}

// delay x scale truncated; beyond the range of the frame time it never ends.
std::uint32_t scaledDelay(std::uint32_t delay, float scale)
{
    const float scaled = static_cast<float>(delay) * scale;
    // Written as a negated comparison so that NaN also ends up as 0, together with zero and
    // negative products.
    if (!(scaled > 0.0f)) {
        return 0;
    }
    // Converting a float beyond the target's range is undefined, so such values are caught first.
    // Below the limit the fraction is dropped: a delay of 25 at scale 0.5 gives 12, and a delay of
    // 1 gives 0.
    if (scaled >= 4294967295.0f) {
        return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(scaled);
}

}  // namespace

AnimationComponent::AnimationComponent(const AnimationDefinition& definition, boost::shared_ptr<RenderComponent> render)
    : m_definition(definition)
    , m_render(std::move(render))
{
    if (m_render) {
        m_animations = m_render->getSpriteData().animations;
    }
    // Created before the bound groups, so the default group has its place whatever the definition
    // lists. The helpers that read the leading group rely on it being there.
    group(DEFAULT_GROUP);
    for (const auto& [name, animations] : m_definition.groupBindings) {
        // showFrame passes this stored name to the render component, which is how the frame
        // reaches the right group.
        group(name).groupName = name;
    }
    // A null render makes the cast yield null, so the plain branch is taken. There an animation's
    // length is the sum of its frame delays: 100, 100 and 50 give 250. Keyed animations bring
    // their own length.
    if (dynamic_cast<const AnimationSource*>(m_render.get())) {
        loadKeyedAnimations();
    } else {
        for (auto& [name, animation] : m_animations) {
            std::uint32_t length = 0;
            for (const AnimationFrame& frame : animation.frames) {
                length += frame.delay;
            }
            animation.delay = static_cast<std::int32_t>(length);
        }
    }
    // Applied last because loadKeyedAnimations marks its animations as looped and replaces entries
    // of the same name; the definition's setting has to win.
    for (const auto& [name, looped] : m_definition.looping) {
        m_animations[name].looped = looped;
    }
}

// Takes over the group states and the playing flag but not the definition, the animation table,
// the render component, the listeners or the history.
AnimationComponent::AnimationComponent(const AnimationComponent& other)
    : Component(other)
    , m_groups(other.m_groups)
    , m_anyPlaying(other.m_anyPlaying)
{}

void AnimationComponent::loadKeyedAnimations()
{
    // The result is used without a test, so this may only be called when the render component is
    // an AnimationSource, as the constructor has checked.
    const auto* source = dynamic_cast<const AnimationSource*>(m_render.get());
    for (const KeyedAnimation& keyed : source->getKeyedAnimations()) {
        if (keyed.keys.empty()) {
            continue;
        }
        Animation animation;
        animation.name = keyed.name;
        animation.delay = static_cast<std::int32_t>(keyed.length);
        animation.looped = true;
        for (std::size_t i = 0; i < keyed.keys.size(); ++i) {
            // Keys hold start times, while frames need durations, so each frame lasts until the
            // next key and the last one until the end. Keys at 0, 100 and 250 with a length of 400
            // give delays of 100, 150 and 150.
            const std::uint32_t next = i + 1 < keyed.keys.size() ? keyed.keys[i + 1].time : keyed.length;
            animation.frames.emplace_back(keyed.name, keyed.keys[i].index, keyDelay(keyed.keys[i].time, next));
        }
        m_animations[keyed.name] = std::move(animation);
    }
}

// Finds the group or creates it, so even a query such as isPlaying adds a group it is asked about.
// The limit applies to new names alone; existing groups are still found when the component is
// full.
AnimationDetails& AnimationComponent::group(const std::string& name)
{
    auto found = m_groups.find(name);
    if (found != m_groups.end()) {
        return found->second;
    }
    if (m_groups.size() >= MAX_GROUPS) {
        VD_REFUSE(BasicException(), "An animation component holds at most " + std::to_string(MAX_GROUPS) +
                                        " groups; refusing the group \"" + name + "\"");
    }
    return m_groups[name];
}

void AnimationComponent::showFrame(const AnimationDetails& details)
{
    // The index can lie beyond the animation, after unpack or after takeDefaultTiming copied it
    // from a longer one. The frame on show then stays.
    if (m_render && details.frameIndex < details.current.frames.size()) {
        m_render->setFrame(details.current.frames[details.frameIndex], details.groupName);
    }
}

// Must run after a change to a group's playing flag, otherwise m_anyPlaying goes stale. The
// helpers that follow the default group leave this to their callers.
void AnimationComponent::recomputePlaying()
{
    m_anyPlaying = false;
    for (const auto& [name, details] : m_groups) {
        if (details.playing) {
            m_anyPlaying = true;
            return;
        }
    }
}

void AnimationComponent::play(const std::string& name, const std::string& groupName, bool forceRestart)
{
    AnimationDetails& details = group(groupName);
    // A group that has stopped on this animation does not count as the same, so playing it again
    // restarts it without forceRestart.
    const bool same = details.playing && boost::algorithm::iequals(name, details.current.name);
    if (!forceRestart && (name.empty() || same)) {
        return;
    }
    auto found = m_animations.find(name);
    if (found == m_animations.end()) {
        if (boost::shared_ptr<Entity> entity = getParent()) {
            VD_TRACE("The specified animation, " << name << ", does not exist for " << entity->getName() << ".");
        }
        return;
    }
    // Reached once the animation is known to exist; an unknown name leaves the group as it was.
    dirty();
    // With same set, this point is reached with forceRestart alone, so the message reports a
    // one-shot animation that is cut off.
    if (same && !details.current.looped) {
        VD_DEBUG("Canceling animation (" << details.current.name << ") to play a new one (" << name << ")");
    }
    // A start clears hold and resets the scale to 1, so hold and scale must be called after play
    // to have an effect. The queue is kept.
    details.hold = false;
    details.frameTime = 0;
    details.scale = 1.0f;
    details.playTime = 0;
    details.frameIndex = 0;
    details.current = found->second;
    if (details.current.frames.empty()) {
        return;
    }
    // A first frame without delay is a still picture: it is shown, but the group does not count as
    // playing, so isPlaying is false and wasPlaying is true for it.
    details.playing = details.current.frames.front().delay != 0;
    showFrame(details);
    // Named groups follow the default group and never the other way round. The playing flag is
    // recomputed afterwards because following may start or hide groups.
    if (groupName.empty()) {
        followDefault(name, forceRestart);
    }
    recomputePlaying();
}

// Puts a group at the same point as the default group, so both run in step. Without withPlayTime
// the group keeps its own play time. The copied frame index may exceed a shorter animation, in
// which case update leaves the group waiting.
void AnimationComponent::takeDefaultTiming(AnimationDetails& details, const std::string& animation, bool withPlayTime)
{
    const AnimationDetails& base = m_groups[DEFAULT_GROUP];
    details.frameIndex = base.frameIndex;
    details.scale = base.scale;
    details.frameTime = base.frameTime;
    if (withPlayTime) {
        details.playTime = base.playTime;
    }
    details.current = m_animations[animation];
    details.playing = details.current.delay != 0;
    showFrame(details);
}

// A named group follows when the base animation is bound to a name that the group also lists. If
// "walk" is bound to "arm_walk" and the group "arm" lists "arm_walk", playing "walk" starts it
// there. Without forceRestart a group already playing is left alone, so the first match that plays
// wins; with it, the last match does.
void AnimationComponent::followDefault(const std::string& name, bool forceRestart)
{
    auto bases = m_definition.baseBindings.find(name);
    if (bases == m_definition.baseBindings.end()) {
        return;
    }
    for (const std::string& bound : bases->second) {
        for (auto& [groupName, details] : m_groups) {
            if (groupName.empty() || (details.playing && !forceRestart)) {
                continue;
            }
            auto listed = m_definition.groupBindings.find(groupName);
            if (listed == m_definition.groupBindings.end() || !contains(listed->second, bound)) {
                continue;
            }
            if (bound == EMPTY_ANIMATION) {
                // The group already exists, so hide adds nothing to m_groups and the loop over it
                // stays valid.
                hide(groupName);
            } else {
                takeDefaultTiming(details, bound, true);
            }
        }
    }
}

// Called for a named group whose own animation has ended while the default group still plays.
// Unlike followDefault, it takes the first match, skips the hiding name and keeps the group's play
// time.
void AnimationComponent::followDefaultAgain(const std::string& name, AnimationDetails& details)
{
    auto bases = m_definition.baseBindings.find(m_groups[DEFAULT_GROUP].current.name);
    auto listed = m_definition.groupBindings.find(name);
    if (bases == m_definition.baseBindings.end() || listed == m_definition.groupBindings.end()) {
        return;
    }
    for (const std::string& bound : bases->second) {
        if (contains(listed->second, bound) && !boost::algorithm::iequals(bound, EMPTY_ANIMATION)) {
            takeDefaultTiming(details, bound, false);
            return;
        }
    }
}

void AnimationComponent::queue(const std::string& name, const std::string& groupName)
{
    AnimationDetails& details = group(groupName);
    // Nothing would ever take an entry from the queue of an idle group, since update skips it, so
    // the animation starts at once.
    if (!details.playing) {
        play(name, groupName, false);
        return;
    }
    auto found = m_animations.find(name);
    if (found == m_animations.end()) {
        VD_ERROR(recordText("The specified animation, ", name, ", does not exist for the sprite."));
        return;
    }
    details.queue.push_back(found->second);
}

void AnimationComponent::clearQueue(const std::string& groupName)
{
    // Looks the group up directly, so clearing an unknown group does not create it.
    auto found = m_groups.find(groupName);
    if (found != m_groups.end()) {
        found->second.queue.clear();
    }
}

void AnimationComponent::stop(const std::string& groupName)
{
    AnimationDetails& details = group(groupName);
    dirty();
    // The current animation stays selected, so wasPlaying still recognises it, and the queue is
    // kept.
    details.playing = false;
    details.frameIndex = 0;
    showFrame(details);
    recomputePlaying();
}

void AnimationComponent::pause(const std::string& groupName)
{
    AnimationDetails& details = group(groupName);
    dirty();
    details.playing = false;
    recomputePlaying();
}

// The current animation and frame index are left alone, so wasPlaying still answers for the hidden
// animation. The render component receives a special frame in place of one from the animation.
void AnimationComponent::hide(const std::string& groupName)
{
    AnimationDetails& details = group(groupName);
    details.scale = 1.0f;
    details.playing = false;
    details.frameTime = 0;
    details.playTime = 0;
    if (m_render) {
        m_render->setFrame(AnimationFrame(EMPTY_ANIMATION, HIDDEN_INDEX, 0), groupName);
    }
    recomputePlaying();
}

void AnimationComponent::hold(const std::string& groupName)
{
    // Lasts until the next play in this group that finds its animation, which clears the flag.
    group(groupName).hold = true;
}

bool AnimationComponent::has(const std::string& name, const std::string& groupName) const
{
    // The two conditions are independent: true does not mean the group's bindings list the
    // animation. Unlike the other queries, this one creates no group.
    return m_groups.count(groupName) > 0 && m_animations.count(name) > 0;
}

void AnimationComponent::scale(std::uint32_t totalDelay, const std::string& groupName, bool downOnly)
{
    AnimationDetails& details = group(groupName);
    const auto length = static_cast<std::uint32_t>(details.current.delay);
    // A longer target returns without touching the scale, so an earlier scale stays in force.
    if (downOnly && totalDelay >= length) {
        return;
    }
    // An animation without length has nothing to fit.
    if (length == 0) {
        return;
    }
    // A length of 250 fitted into 125 gives 0.5, so a frame of 100 lasts 50. A total of 0 gives a
    // scale of 0, and update then leaves the group on its frame.
    details.scale = static_cast<float>(totalDelay) / static_cast<float>(length);
}

bool AnimationComponent::isPlayingGroup(const std::string& groupName)
{
    return group(groupName).playing;
}

bool AnimationComponent::isPlaying(const std::string& name, const std::string& groupName)
{
    const AnimationDetails& details = group(groupName);
    return details.playing && boost::algorithm::iequals(name, details.current.name);
}

bool AnimationComponent::wasPlaying(const std::string& name, const std::string& groupName)
{
    const AnimationDetails& details = group(groupName);
    // Also true for an animation that never ran because its first frame has no delay.
    return !details.playing && boost::algorithm::iequals(name, details.current.name);
}

std::uint32_t AnimationComponent::getFrame(const std::string& groupName)
{
    return static_cast<std::uint32_t>(group(groupName).frameIndex) + 1;
}

std::uint32_t AnimationComponent::getFrameTime(const std::string& groupName)
{
    return group(groupName).frameTime;
}

std::uint32_t AnimationComponent::getPlayTime(const std::string& groupName)
{
    return group(groupName).playTime;
}

std::string AnimationComponent::getAnimationName(const std::string& groupName)
{
    return group(groupName).current.name;
}

std::int32_t AnimationComponent::getAnimationLength(const std::string& groupName)
{
    // The unscaled length; a call to scale does not change it.
    return group(groupName).current.delay;
}

void AnimationComponent::update(std::uint32_t elapsed)
{
    for (auto& [name, details] : m_groups) {
        // Both times also grow for groups that are not playing; the test below affects frame
        // changes alone.
        details.frameTime += elapsed;
        details.playTime += elapsed;
        // A received frame index may lie beyond the animation; such a group waits.
        if (!details.playing || details.frameIndex >= details.current.frames.size()) {
            continue;
        }
        const std::uint32_t delay = scaledDelay(details.current.frames[details.frameIndex].delay, details.scale);
        // A delay of 0 means the frame stays. It also protects the loop below, which would never
        // end if it subtracted 0.
        if (delay == 0) {
            continue;
        }
        // One long step can pass several frames: with frames of 100, a frame time of 250 moves two
        // frames on and leaves 50. A time exactly equal to the delay still belongs to the frame.
        while (details.frameTime > delay) {
            details.frameTime -= delay;
            if (details.frameIndex + 1u >= details.current.frames.size()) {
                // Listeners are called while the group still counts as playing and stands on its
                // last frame.
                m_onFinished.invoke(details.current.name, name);
                if (details.current.looped) {
                    details.frameIndex = 0;
                    // The surplus carries over so that a loop does not drift: 130 spent in a last
                    // frame of 100 starts the next round at 30.
                    details.playTime = details.frameTime;
                } else if (!details.queue.empty()) {
                    const std::string next = details.queue.front().name;
                    play(next, name, false);
                    details.queue.pop_front();
                    return;
                } else {
                    details.playing = false;
                    // The last frame may have been reached in this very call.
                    showFrame(details);
                    // A named group that ends rejoins the default group, unless hold was set or
                    // the default group is idle. The playing flag is recomputed after this, since
                    // rejoining can set the group playing again.
                    if (!name.empty() && !details.hold && m_groups[DEFAULT_GROUP].playing) {
                        followDefaultAgain(name, details);
                    }
                    recomputePlaying();
                    return;
                }
            } else {
                ++details.frameIndex;
            }
        }
        showFrame(details);
    }
}

// unpack reads the fields in exactly this order, so both must change together. The number of
// groups has to fit in one byte. A group that is not playing sends its name and flag alone, and
// the scale is not sent.
void AnimationComponent::pack(DataStream& stream)
{
    stream.writeUint8(static_cast<std::uint8_t>(m_groups.size()));
    for (const auto& [name, details] : m_groups) {
        stream.writeString(name);
        stream.writeBool(details.playing);
        if (details.playing) {
            stream.writeString(details.current.name);
            stream.writeInt32(static_cast<std::int32_t>(details.frameTime));
            stream.writeInt32(static_cast<std::int32_t>(details.playTime));
            stream.writeInt16(static_cast<std::int16_t>(details.frameIndex));
        }
    }
}

void AnimationComponent::unpack(DataStream& stream)
{
    const std::uint8_t count = stream.readUint8();
    for (std::uint8_t i = 0; i < count && stream.good(); ++i) {
        const std::string name = stream.readString();
        const bool playing = stream.readBool();
        std::string animation;
        std::uint32_t frameTime = 0;
        std::uint32_t playTime = 0;
        std::uint16_t frameIndex = 0;
        if (playing) {
            animation = stream.readString();
            frameTime = static_cast<std::uint32_t>(stream.readInt32());
            playTime = static_cast<std::uint32_t>(stream.readInt32());
            frameIndex = static_cast<std::uint16_t>(stream.readInt16());
        }
        // The whole record is read before it is applied, so a stream that ends early cannot leave
        // a group half changed. Groups read before it keep their new state.
        if (!stream.good()) {
            VD_ERROR(recordText("An animation state record is cut short; its group \"", name, "\" is left as it was"));
            break;
        }
        // A known group is still updated when the component is full; a new name ends the reading.
        if (m_groups.count(name) == 0 && m_groups.size() >= MAX_GROUPS) {
            VD_ERROR(recordText("An animation state names a group beyond the ", MAX_GROUPS, "th (\"", name,
                                "\"); the rest is left out"));
            break;
        }
        AnimationDetails& details = m_groups[name];
        details.playing = playing;
        if (playing) {
            details.current = m_animations[animation];
            // No state a peer packs holds more than one turn of the animation; more would
            // make the next update pass (and finish) the animation over and over.
            std::uint64_t turn = 0;
            for (const AnimationFrame& frame : details.current.frames) {
                // Uses the scale held here, as the record has none. The sum is 64 bits wide
                // because a single scaled delay can already be the largest 32-bit value.
                turn += scaledDelay(frame.delay, details.scale);
            }
            // With frames of 100, 100 and 50 at scale 1, one turn is 250, so a received frame time
            // of 9000 becomes 250 while 180 is kept.
            details.frameTime = static_cast<std::uint32_t>(std::min<std::uint64_t>(frameTime, turn));
            details.playTime = playTime;
            details.frameIndex = frameIndex;
        }
        showFrame(details);
    }
    recomputePlaying();
}

void AnimationComponent::save(std::uint32_t step)
{
    m_history.add(step, m_groups);
}

void AnimationComponent::restore(std::uint32_t step)
{
    // The test for an empty history comes first, as there is no oldest step to compare with. A
    // step older than the history leaves the groups as they are.
    if (!m_history.empty() && step >= m_history.oldestStep()) {
        // The frames are shown again while the component is frozen, and the freeze is lifted once
        // all groups are back.
        setFrozen(true);
        m_groups = m_history.restore(step);
        for (const auto& [name, details] : m_groups) {
            showFrame(details);
        }
        setFrozen(false);
    }
    recomputePlaying();
}

void exportAnimationComponent()
{
    using bp::arg;
    const std::string none;
    // Scripts cannot create or copy a component. The onFinished property returns a reference to
    // the component's own event, so listeners attach to the real one, and holding it keeps the
    // component alive.
    bp::class_<AnimationComponent, bp::bases<Component>, boost::shared_ptr<AnimationComponent>, boost::noncopyable>(
        "AnimationComponent", "Plays the named animations of an entity's sprite data, in groups.", bp::no_init)
        .def("play", &AnimationComponent::play,
             (arg("self"), arg("name") = none, arg("group") = none, arg("forceRestart") = false),
             "Starts the animation in the group; the one already playing goes on unless forceRestart.")
        .def("queue", &AnimationComponent::queue, (arg("self"), arg("name"), arg("group") = none),
             "Plays the animation after the group's current one ends, or now when it plays nothing.")
        .def("clearQueue", &AnimationComponent::clearQueue, (arg("self"), arg("group") = none),
             "Forgets the group's queued animations.")
        .def("stop", &AnimationComponent::stop, (arg("self"), arg("group") = none),
             "Stops the group on its first frame.")
        .def("pause", &AnimationComponent::pause, (arg("self"), arg("group") = none),
             "Stops the group on the frame shown.")
        .def("hide", &AnimationComponent::hide, (arg("self"), arg("group") = none),
             "Stops the group and hides what it shows.")
        .def("hold", &AnimationComponent::hold, (arg("self"), arg("group") = none),
             "Keeps the named group from following the default group when its animation ends.")
        .def("has", &AnimationComponent::has, (arg("self"), arg("name"), arg("group") = none),
             "Whether the group exists and the animation is known.")
        .def("scale", &AnimationComponent::scale,
             (arg("self"), arg("totalDelay"), arg("group") = none, arg("downOnly") = true),
             "Fits the group's animation into totalDelay milliseconds; downOnly only speeds it up.")
        .def("isPlayingGroup", &AnimationComponent::isPlayingGroup, (arg("self"), arg("group") = none))
        .def("isPlaying", &AnimationComponent::isPlaying, (arg("self"), arg("name"), arg("group") = none),
             "Whether the group plays the animation (letter case ignored).")
        .def("wasPlaying", &AnimationComponent::wasPlaying, (arg("self"), arg("name"), arg("group") = none),
             "Whether the group stopped on the animation (letter case ignored).")
        .def("getFrame", &AnimationComponent::getFrame, (arg("self"), arg("group") = none),
             "The frame shown, counted from 1.")
        .def("getFrameTime", &AnimationComponent::getFrameTime, (arg("self"), arg("group") = none),
             "Milliseconds spent in the frame shown.")
        .def("getPlayTime", &AnimationComponent::getPlayTime, (arg("self"), arg("group") = none),
             "Milliseconds since the animation (re)started.")
        .def("getAnimationName", &AnimationComponent::getAnimationName, (arg("self"), arg("group") = none))
        .def("getAnimationLength", &AnimationComponent::getAnimationLength, (arg("self"), arg("group")),
             "The length of the group's animation in milliseconds.")
        .add_property("onFinished",
                      bp::make_function(&AnimationComponent::getOnFinished, bp::return_internal_reference<>()),
                      "Raised with (animation name, group name) each time a group passes its last frame.");
}

}  // namespace vd
