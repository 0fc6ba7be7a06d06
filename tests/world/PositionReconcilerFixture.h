#pragma once
// The host's judging of a guest against a realm with a ground row: a host body and the
// guest's own, the sample's keys and their speeds, and honest guests played over links and a
// host step at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <boost/python.hpp>

#include "physics/PhysicsRealm.h"
#include "vd/physics/Collision.h"
#include "vd/world/GuestReplay.h"
#include "vd/world/PositionReconciler.h"

namespace bp = boost::python;
using vd::BodyState;
using vd::GuestReplay;
using vd::PositionReconciler;
using vd::Vector;
using Verdict = vd::PositionReconciler::Verdict;

// Ground tiles at this row; a body stands on it.
constexpr int GROUND = 40;
constexpr float GROUND_TOP = GROUND * 16.0f;
// The sample's keys, walk and jump, in pixels a step.
constexpr int LEFT = 1;
constexpr int RIGHT = 2;
constexpr int JUMP = 4;
constexpr float WALK = 2.0f;
constexpr float JUMP_SPEED = 7.0f;
// The highest a jump of the sample takes the body, gravity 0.5: 6.5 + 6 + ... + 0.5.
constexpr float APEX = 45.5f;
// A body 12 by 30 drawn from 2 px inside its picture; standing, its position is 32 above
// the ground's top.
constexpr float STAND = 32.0f;

// Where a body stands on the ground row with its picture's left edge at the column.
inline Vector standing(int column, int row = GROUND)
{
    return Vector(static_cast<float>(column) * 16.0f, static_cast<float>(row) * 16.0f - STAND);
}

class PositionReconcilerTest : public vd::test::PhysicsRealm {
protected:
    void SetUp() override
    {
        PhysicsRealm::SetUp();
        for (int x = 0; x < 200; ++x) {
            for (int y = GROUND - 12; y < GROUND + 40; ++y) {
                put(x, y, 0);
            }
        }
        floor(0, 199, GROUND);
        vd::PhysicsDefinition adventurer;
        adventurer.body = vd::Rect(2.0f, 2.0f, 12.0f, 30.0f);
        host = body(start, adventurer);
        own = body(start, adventurer);
        for (int flags : {0, LEFT, RIGHT, JUMP, LEFT | JUMP, RIGHT | JUMP}) {
            choices.push_back(bp::object(flags));
        }
    }

    // The sample's keys as speeds.
    static PositionReconciler::Drive driveOf(const PositionReconciler::Keys& keys)
    {
        const int flags = bp::extract<int>(keys);
        return PositionReconciler::Drive{((flags & RIGHT) ? WALK : 0.0f) - ((flags & LEFT) ? WALK : 0.0f),
                                         (flags & JUMP) ? JUMP_SPEED : 0.0f};
    }

    // The sample's walk: the keys set the speed, a jump only from the ground; a changed
    // speed turns the body the way it walks.
    static void walk(vd::Entity& body, const PositionReconciler::Keys& keys)
    {
        const int flags = bp::extract<int>(keys);
        auto physics = body.getComponent<vd::PhysicsComponent>();
        const Vector was = physics->getVelocity();
        Vector velocity = was;
        velocity.x = ((flags & RIGHT) ? WALK : 0.0f) - ((flags & LEFT) ? WALK : 0.0f);
        if ((flags & JUMP) && physics->isTouching(vd::collision::BOTTOM)) {
            velocity.y = -JUMP_SPEED;
        }
        if (velocity != was) {
            physics->setVelocity(velocity);
            if (((flags & RIGHT) != 0) != ((flags & LEFT) != 0)) {
                physics->flipX((flags & LEFT) != 0);
            }
        }
    }

    // As the game steers with the sample: the script's walk for the body's own steps, its
    // speeds for the host's trials.
    PositionReconciler::Steering steeringOf(const boost::shared_ptr<vd::Entity>& body) const
    {
        PositionReconciler::Steering steering = scriptedOf(body);
        steering.drive = [](const PositionReconciler::Keys& keys) { return driveOf(keys); };
        return steering;
    }
    // An input system that tells no speeds: every trial is a call of its walk, counted.
    PositionReconciler::Steering scriptedOf(const boost::shared_ptr<vd::Entity>& body) const
    {
        vd::Entity* steered = body.get();
        int* calls = &steerCalls;
        return PositionReconciler::Steering{[steered, calls](const PositionReconciler::Keys& keys) {
                                                ++*calls;
                                                walk(*steered, keys);
                                            },
                                            choices, {}};
    }

    // The guest's body as the host's run would have it after `steps` steps of the keys.
    void ownSteps(int keys, int steps)
    {
        const auto steer = steeringOf(own).steer;
        for (int i = 0; i < steps; ++i) {
            vd::body::advance(*own, steer, bp::object(keys));
        }
    }

    // Where walking right takes the guest's body from standing at the start, by the steps
    // walked (0 to `steps`).
    std::vector<Vector> walkedRight(int steps)
    {
        rest(own, start);
        std::vector<Vector> walked{Vector()};
        for (int i = 0; i < steps; ++i) {
            ownSteps(RIGHT, 1);
            walked.push_back(own->getPosition() - start);
        }
        return walked;
    }

    // Puts a body at rest where it stands: standing on the ground, as a step leaves it.
    void rest(const boost::shared_ptr<vd::Entity>& body, const Vector& at)
    {
        body->setInitialPosition(at);
        vd::body::place(*body, BodyState{at, Vector(), vd::collision::BOTTOM});
    }

    Verdict judge(std::uint32_t step, const Vector& at, int keys, std::uint32_t hostStep, BodyState& correction)
    {
        return positions.judge(id, *host, PositionReconciler::Report{step, at, bp::object(keys)},
                               PositionReconciler::Arrival{hostStep}, steeringOf(host), correction);
    }
    // Both bodies standing at the start, the guest joined with the keys at step 100.
    void joinStanding(int keys)
    {
        positions.forget(id);
        rest(host, start);
        rest(own, start);
        BodyState correction;
        ASSERT_EQ(judge(100, start, keys, 100, correction), Verdict::Taken);
    }
    Verdict judge(std::uint32_t step, const Vector& at, int keys = 0)
    {
        BodyState unused;
        return judge(step, at, keys, step, unused);
    }

    // Columns of solid tiles from row `top` down to the ground.
    void wall(int column, int top, bool standing = true)
    {
        for (int y = top; y < GROUND; ++y) {
            put(column, y, standing ? DIRT : 0);
        }
    }

    const vd::NetworkId id{77};
    const Vector start = standing(50);
    boost::shared_ptr<vd::Entity> host;
    boost::shared_ptr<vd::Entity> own;
    std::vector<PositionReconciler::Keys> choices;
    PositionReconciler positions;
    mutable int steerCalls = 0;
};

// One frame of a guest: the keys it held and the steps it ran with them.
struct Frame {
    int keys;
    int steps;
};

// A link: frames of up to `frameSteps` steps, or `framesPerStep` frames each step (a frame
// rate above the step rate: the first frame of a step where the keys change still holds the
// old ones); `loss` of the reports lost, each arriving `late` host steps after its step, in
// bursts every `burst` steps when not 0. The guest's clock runs `ppm` fast (slow when below
// 0), and the host stalls for `stall` steps from the step `stallAt`, then catches up ten
// steps a frame.
struct Link {
    std::string name;
    int frameSteps;
    double loss;
    std::uint32_t late;
    std::uint32_t burst;
    int framesPerStep = 1;
    double ppm = 0.0;
    std::uint32_t stallAt = 0;
    std::uint32_t stall = 0;
    // Every `silentEvery` steps the reports of `silence` steps are lost.
    std::uint32_t silentEvery = 0;
    std::uint32_t silence = 0;
};

// What a play came to.
struct Played {
    std::vector<Verdict> verdicts;
    // Taken reports after which the host's body faced another way than the guest's.
    int facingApart = 0;
    std::size_t taken() const
    {
        return static_cast<std::size_t>(std::count(verdicts.begin(), verdicts.end(), Verdict::Taken));
    }
    std::size_t corrected() const
    {
        return static_cast<std::size_t>(std::count(verdicts.begin(), verdicts.end(), Verdict::Corrected));
    }
};


class PositionReconcilerPlayTest : public PositionReconcilerTest {
protected:
    // The host's step and what its clock owes when a report of the guest's step arrives.
    static PositionReconciler::Arrival arrivalOf(std::uint32_t step, const Link& link)
    {
        const double guestTime = static_cast<double>(step - 1000);
        auto wall = static_cast<std::uint32_t>(1000.0 + guestTime / (1.0 + link.ppm * 1e-6)) + link.late;
        if (link.burst > 0) {
            wall = (wall + link.burst - 1) / link.burst * link.burst;
        }
        if (link.stall == 0 || wall < link.stallAt) {
            return PositionReconciler::Arrival{wall};
        }
        // Everything sent while the host stood arrives when it moves again.
        const std::uint32_t resumed = link.stallAt + link.stall;
        wall = std::max(wall, resumed);
        const std::uint32_t frames = wall - resumed;
        const std::uint32_t behind = link.stall > 9 * frames ? link.stall - 9 * frames : 0;
        return PositionReconciler::Arrival{wall - behind, behind};
    }

    // Plays the keys as the guest's frames over the link from where both bodies stand.
    Played play(const std::vector<Frame>& keys, const Link& link, std::uint32_t seed)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> frame(1, link.frameSteps);
        std::bernoulli_distribution lost(link.loss);
        Played played;
        std::uint32_t step = 1000;
        const auto steer = steeringOf(own).steer;
        int before = 0;
        std::uint32_t judged = 0;
        for (const Frame& held : keys) {
            for (int done = 0; done < held.steps;) {
                const int steps = link.framesPerStep > 1 ? 1 : std::min(frame(random), held.steps - done);
                bool taken = false;
                for (int f = 0; f < link.framesPerStep; ++f) {
                    const int frameKeys = done == 0 && f == 0 && link.framesPerStep > 1 ? before : held.keys;
                    const PositionReconciler::Report report{step, own->getPosition(), bp::object(frameKeys)};
                    guest.record(step, vd::body::stateOf(*own), report.keys);
                    const bool silent = link.silentEvery > 0 && (step - 1000) % link.silentEvery >= link.silentEvery - link.silence;
                    if (played.verdicts.empty() || (!lost(random) && !silent)) {
                        // As the host's input system handles each input before its report.
                        walk(*host, report.keys);
                        BodyState correction;
                        const Verdict verdict =
                            positions.judge(id, *host, report, arrivalOf(step, link), steeringOf(host), correction);
                        // Another frame of a step judged already only brings its keys.
                        if (step == judged) {
                            EXPECT_EQ(verdict, Verdict::Ignored);
                            continue;
                        }
                        judged = step;
                        played.verdicts.push_back(verdict);
                        if (verdict == Verdict::Taken) {
                            // The run of the guest's step lands on its own floats; the body
                            // stands on from there, at the step the host's clock gives it.
                            const auto judged = positions.judged(id);
                            EXPECT_EQ(judged->step, step);
                            // Past a burst's too old reports, a search within the slack.
                            if (link.burst <= static_cast<std::uint32_t>(PositionReconciler::LAG_STEPS)) {
                                EXPECT_EQ(judged->state.position, report.position) << "at step " << step;
                            }
                            taken = true;
                        }
                    }
                }
                for (int i = 0; i < steps; ++i) {
                    vd::body::advance(*own, steer, bp::object(held.keys));
                    if (i == 0 && taken && host->getRender()->getFlipX() != own->getRender()->getFlipX()) {
                        ++played.facingApart;
                    }
                }
                step += static_cast<std::uint32_t>(steps);
                done += steps;
            }
            before = held.keys;
        }
        return played;
    }

    // Both bodies standing at the start, nothing remembered.
    void restart()
    {
        positions.forget(id);
        guest.reset();
        rest(host, start);
        rest(own, start);
        host->getRender()->flipX(false);
        own->getRender()->flipX(false);
    }

    GuestReplay guest;
};

// What the host's copy of an honest guest did, played a host step at a time.
struct Followed {
    std::size_t corrected = 0;
    // Host steps in a row it stood still while seen (off the ground, or while the guest moves).
    std::uint32_t longestStill = 0;
    // At the end: the guest steps it stood behind the newest report less the margin, and how
    // far from the guest's own place at its step.
    std::int64_t behind = 0;
    float apart = 0.0f;
    // The farthest it moved in one host step, on either axis, and on each.
    float fastest = 0.0f;
    Vector farthest;
    // The last of the host steps (counted as the guest's) it stood more than a pixel from the
    // guest's own place at its step.
    std::uint32_t lastOff = 0;
    // The farthest it stood, at any host step, from the guest's own place at its step.
    float worst = 0.0f;
};

// An honest guest played a host step at a time: its keys at each of its steps (from the
// first), and the host step each report arrives at (the guest's clock BEHIND the host's); the
// host judges them as they come and stands the copy every host step, as its step does.
// `moving` tells the guest steps in which the copy is seen standing still; `meanwhile`, when
// given, runs at each guest step before the copy stands.
class PositionReconcilerFollowTest : public PositionReconcilerPlayTest {
protected:
    static constexpr std::uint32_t FIRST = 1000;
    static constexpr std::uint32_t BEHIND = 3;

    Followed follow(const std::function<int(std::uint32_t)>& keysAt,
                    const std::function<std::uint32_t(std::uint32_t)>& arrival,
                    const std::function<bool(std::uint32_t)>& moving, std::uint32_t steps,
                    const std::function<void(std::uint32_t)>& meanwhile = {})
    {
        restart();
        // The guest's own run: where its body stands at the start of each step.
        std::vector<Vector> at;
        const auto steer = steeringOf(own).steer;
        for (std::uint32_t g = 0; g < steps; ++g) {
            at.push_back(own->getPosition());
            vd::body::advance(*own, steer, bp::object(keysAt(g)));
        }
        ran = at.back();
        rest(own, standing(190));
        std::map<std::uint32_t, std::vector<std::uint32_t>> arriving;
        for (std::uint32_t g = 0; g < steps; ++g) {
            arriving[arrival(g)].push_back(g);
        }
        Followed out;
        std::uint32_t still = 0;
        std::uint32_t newest = 0;
        Vector was = host->getPosition();
        const PositionReconciler::Steering steering = scripted ? scriptedOf(host) : steeringOf(host);
        const std::uint32_t end = FIRST + BEHIND + 1 + steps;
        for (std::uint32_t h = FIRST + BEHIND + 1; h < end; ++h) {
            bool touched = false;
            for (const std::uint32_t g : arriving[h]) {
                walk(*host, bp::object(keysAt(g)));
                BodyState correction;
                const Verdict verdict =
                    positions.judge(id, *host, PositionReconciler::Report{FIRST + g, at[g], bp::object(keysAt(g))},
                                    PositionReconciler::Arrival{h}, steering, correction);
                out.corrected += verdict == Verdict::Corrected ? 1 : 0;
                newest = std::max(newest, g);
                touched = true;
            }
            if (meanwhile) {
                meanwhile(h - FIRST - BEHIND);
            }
            positions.stand(id, *host, h, steering, touched);
            if (const std::uint32_t copy = *positions.bodyStep(id, h); copy - FIRST < at.size()) {
                const Vector off = host->getPosition() - at[copy - FIRST];
                out.worst = std::max(out.worst, std::hypot(off.x, off.y));
                if (std::hypot(off.x, off.y) > 1.0f) {
                    out.lastOff = h - FIRST - BEHIND;
                }
            }
            if (h + 1 == end) {
                const std::uint32_t copy = *positions.bodyStep(id, h);
                out.behind = static_cast<std::int64_t>(FIRST + newest) - PositionReconciler::LATE_MARGIN - copy;
                out.apart = copy - FIRST < at.size() ? std::hypot(host->getPosition().x - at[copy - FIRST].x,
                                                                  host->getPosition().y - at[copy - FIRST].y)
                                                     : -1.0f;
            }
            step();
            const Vector now = host->getPosition();
            out.fastest = std::max({out.fastest, std::abs(now.x - was.x), std::abs(now.y - was.y)});
            out.farthest.x = std::max(out.farthest.x, std::abs(now.x - was.x));
            out.farthest.y = std::max(out.farthest.y, std::abs(now.y - was.y));
            const bool seen = start.y - now.y > 0.5f || moving(h - FIRST - BEHIND);
            still = seen && now == was ? still + 1 : 0;
            out.longestStill = std::max(out.longestStill, still);
            was = now;
        }
        return out;
    }

    // Where the guest's run ended.
    Vector ran;
    // The host's copy and trials steered by the script, as an input system without speeds.
    bool scripted = false;
};
