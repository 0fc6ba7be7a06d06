#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Component.h"
#include "vd/foundation/Event.h"
#include "vd/render/AnimationDefinition.h"
#include "vd/render/AnimationSource.h"
#include "vd/render/SpriteData.h"
#include "vd/StateList.h"

namespace vd {

class RenderComponent;

// The state of one animation group.
struct AnimationDetails {
    // Filled for the default group and the bound groups; empty for groups made on demand.
    std::string groupName;
    std::uint32_t frameTime = 0;
    // Restarts at every loop.
    std::uint32_t playTime = 0;
    Animation current;
    // Multiplies every frame delay.
    float scale = 1.0f;
    std::uint16_t frameIndex = 0;
    bool playing = false;
    // Keeps a named group from following the default group when its animation ends.
    bool hold = false;
    std::deque<Animation> queue;
};

// One step of an animation component's history: all of its groups.
using AnimationState = util::Map<std::string, AnimationDetails>;

// Plays the named animations of an entity's sprite data on its render component, in
// groups: the default group (empty name) drives the whole picture, named groups play
// their own animations and may follow the default group. Times are in milliseconds.
class AnimationComponent : public Component, public ModularAnimationClock {
public:
    static constexpr std::uint16_t CID = 1;
    static constexpr std::uint8_t HISTORY = 16;
    // The network form counts groups in one byte.
    static constexpr std::size_t MAX_GROUPS = 255;
    // The frame hide hands to the render component: a plain one shows no such index.
    static constexpr std::uint32_t HIDDEN_INDEX = 0xFFFFFFFFu;

    using Groups = util::Map<std::string, AnimationDetails>;
    using Animations = util::Map<std::string, Animation>;

    // The animations are the render component's (its keyed ones when it is an
    // AnimationSource), with the definition's looping flags applied.
    AnimationComponent(const AnimationDefinition& definition, boost::shared_ptr<RenderComponent> render);
    // A copy of the other component's groups only: no definition, render component or
    // animations. Replication keeps such copies.
    AnimationComponent(const AnimationComponent& other);

    std::string getType() const override { return "animation"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    void update(std::uint32_t elapsed) override;
    // Network form: group count (one byte), then per group in name order its name, the
    // playing flag and, when playing, animation name, frame time, play time, frame index.
    void pack(DataStream& stream) override;
    // A record that is cut short, or a new group beyond the 255th, is refused with an
    // ERROR record; what was read before it stays applied.
    void unpack(DataStream& stream) override;
    // The animation state is not saved with the entity.
    void write(DataStream&) override {}
    void read(DataStream&, std::uint16_t) override {}
    void save(std::uint32_t step) override;
    void restore(std::uint32_t step) override;

    // Each group operation makes the group when it is new, except has and clearQueue. A
    // 256th group is refused: BasicException with an ERROR record.
    void play(const std::string& name, const std::string& group = std::string(), bool forceRestart = false);
    void queue(const std::string& name, const std::string& group = std::string());
    void clearQueue(const std::string& group = std::string());
    void stop(const std::string& group = std::string());
    void pause(const std::string& group = std::string());
    void hide(const std::string& group = std::string());
    void hold(const std::string& group = std::string());
    bool has(const std::string& name, const std::string& group = std::string()) const;
    // Fits the animation into totalDelay; with downOnly it only ever speeds it up.
    void scale(std::uint32_t totalDelay, const std::string& group = std::string(), bool downOnly = true);
    bool isPlayingGroup(const std::string& group = std::string());
    // Names compare ignoring letter case.
    bool isPlaying(const std::string& name, const std::string& group = std::string());
    bool wasPlaying(const std::string& name, const std::string& group = std::string());
    // Counted from 1.
    std::uint32_t getFrame(const std::string& group = std::string());
    std::uint32_t getFrameTime(const std::string& group = std::string());
    std::uint32_t getPlayTime(const std::string& group = std::string());
    std::uint32_t groupPlayTime(const std::string& group) override { return getPlayTime(group); }
    std::string getAnimationName(const std::string& group = std::string());
    std::int32_t getAnimationLength(const std::string& group);

    // Raised with (animation name, group name) each time a group passes its last frame.
    Event& getOnFinished() { return m_onFinished; }
    bool isAnyGroupPlaying() const { return m_anyPlaying; }
    const Groups& getGroups() const { return m_groups; }
    const Animations& getAnimations() const { return m_animations; }
    const AnimationDefinition& getDefinition() const { return m_definition; }
    boost::shared_ptr<RenderComponent> getRender() const { return m_render; }
    const StateList<AnimationState>& getHistory() const { return m_history; }

private:
    // The group of the name, made when new; refuses a 256th.
    AnimationDetails& group(const std::string& name);
    void showFrame(const AnimationDetails& details);
    // Named groups bound to the animation the default group just started.
    void followDefault(const std::string& name, bool forceRestart);
    // A named group whose animation ended takes up what the default group plays.
    void followDefaultAgain(const std::string& name, AnimationDetails& details);
    void takeDefaultTiming(AnimationDetails& details, const std::string& animation, bool withPlayTime);
    void recomputePlaying();
    void loadKeyedAnimations();

    Event m_onFinished;
    AnimationDefinition m_definition;
    boost::shared_ptr<RenderComponent> m_render;
    Animations m_animations;
    Groups m_groups;
    bool m_anyPlaying = false;
    StateList<AnimationState> m_history{HISTORY};
};

// Registers AnimationComponent into the current scope.
void exportAnimationComponent();

}  // namespace vd
