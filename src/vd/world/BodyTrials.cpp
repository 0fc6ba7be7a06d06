#include "vd/world/BodyTrials.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "vd/entity/Entity.h"
#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/RenderComponent.h"
#include "vd/world/EffortBudget.h"
#include "vd/world/Realm.h"

namespace vd {

// The body model's helpers are this file's vocabulary.
using namespace body;

BodyTrials::BodyTrials(Entity& body, const Steering& steering) : m_body(body), m_steering(steering)
{
    boost::shared_ptr<Realm> realm = body.realm();
    m_physics = realm ? realm->getPhysics() : nullptr;
    m_width = realmWidth(body);
    // Only whether the script steers any: the choices themselves are made for a search.
    for (const Keys& keys : steering.choices) {
        choiceOf(keys);
    }
    if (boost::shared_ptr<RenderComponent> render = body.getRender()) {
        m_facing = render->getFlipX();
    }
}

BodyTrials::~BodyTrials()
{
    if (scripted && m_facing) {
        if (PhysicsComponent* physics = physicsOf(m_body)) {
            physics->flipX(*m_facing);
        } else if (boost::shared_ptr<RenderComponent> render = m_body.getRender()) {
            render->flipX(*m_facing);
        }
    }
}

BodyTrials::Choice BodyTrials::choiceOf(const Keys& keys)
{
    Choice out{keys, std::nullopt};
    if (m_steering.drive && !keys.is_none()) {
        out.drive = m_steering.drive(keys);
    }
    if (!out.drive && !keys.is_none() && m_steering.steer) {
        scripted = true;
    }
    return out;
}

int BodyTrials::step(const Choice& choice)
{
    if (stopped || (stop && stop())) {
        stopped = true;
        return 0;
    }
    int facing = 0;
    if (choice.drive) {
        if (body::drive(m_body, *choice.drive)) {
            facing = choice.drive->walk < 0.0f ? -1 : 1;
        }
    } else if (m_steering.steer && !choice.keys.is_none()) {
        m_steering.steer(choice.keys);
        ++used.scriptCalls;
        if (tally) {
            ++tally->scriptCalls;
        }
    }
    if (m_physics) {
        m_physics->advance(m_body);
    }
    ++used.bodySteps;
    if (tally) {
        ++tally->bodySteps;
    }
    return facing;
}

BodyTrials::Reached BodyTrials::run(const BodyState& from, std::uint32_t steps, const Choice& first,
                                    const Choice& later, int facing)
{
    place(m_body, from);
    for (std::uint32_t i = 0; i < steps && !stopped; ++i) {
        facing = turned(facing, step(i == 0 ? first : later));
    }
    return Reached{stateOf(m_body), facing};
}

std::size_t BodyTrials::turningLeft(const Turning& turning, std::uint32_t steps)
{
    const std::size_t tries = steps - std::min(std::max(turning.next, 1u), steps);
    return (turning.next == 0 ? steps : 0) + tries * (tries + 1) / 2;
}

BodyTrials::Reached BodyTrials::turnedOnce(const BodyState& from, std::uint32_t steps, const Choice& heard,
                                           const Choice& told, const Vector& target, Turning& turning)
{
    if (turning.next == 0) {
        std::vector<Reached>& along = turning.along;
        along.clear();
        along.reserve(steps);
        place(m_body, from);
        int facing = 0;
        for (std::uint32_t i = 0; i < steps && !stopped; ++i) {
            along.push_back(Reached{stateOf(m_body), facing});
            facing = turned(facing, step(heard));
        }
        if (stopped) {
            // Kept only whole.
            along.clear();
            return turning.best;
        }
        turning.best = Reached{stateOf(m_body), facing};
        turning.next = 1;
    }
    float nearest = distance(turning.best.state, target, m_width);
    for (std::uint32_t at = turning.next; at < steps; ++at) {
        const Reached& base = turning.along[at];
        const Reached candidate = run(base.state, steps - at, told, told, base.facing);
        if (stopped) {
            break;
        }
        const float away = distance(candidate.state, target, m_width);
        if (away < nearest) {
            nearest = away;
            turning.best = candidate;
            turning.best.turns.assign(1, Turn{at, base.state, base.facing, told});
        }
        turning.next = at + 1;
    }
    return turning.best;
}

std::optional<BodyTrials::Reached> BodyTrials::search(const BodyState& from, std::uint32_t steps, const Choice& heard,
                                                      bool anyFirst, const Vector& target, std::size_t effort)
{
    const std::size_t perStep = static_cast<std::size_t>(steps) * (m_steering.choices.size() + 1);
    if (m_steering.choices.empty() || steps == 0 || effort < perStep) {
        return std::nullopt;
    }
    std::vector<Choice> choices;
    choices.reserve(m_steering.choices.size());
    for (const Keys& keys : m_steering.choices) {
        choices.push_back(choiceOf(keys));
    }
    const std::size_t kept = std::min(effort / perStep, SEARCH_STATES);
    struct Node {
        BodyState state;
        int facing;
        // How far it stays from the target however it moves on at the speeds seen; how
        // far from it it ends if it flies on as it goes, no keys and no tiles; how far it
        // is now.
        float beyond;
        float ahead;
        float distance;
        // The node a step before it, in the states kept then, and the keys it stepped with
        // (0 the keys heard, or one of the choices after).
        std::uint32_t parent;
        std::uint32_t option;
        // Stepped with other keys than its parent: of runs reaching one state, the one that
        // changes keys least is kept.
        bool turned;
    };
    const auto order = [](const Node& a, const Node& b) {
        const auto key = [](const Node& n) {
            return std::tuple(n.beyond, n.ahead, n.distance, n.state.position.x, n.state.position.y,
                              n.state.velocity.x, n.state.velocity.y, n.state.touching, n.turned);
        };
        return key(a) < key(b);
    };
    PhysicsComponent* physics = physicsOf(m_body);
    const Vector gravity = physics ? physics->getGravity() : Vector();
    // The keys heard, then every choice: what a node's `option` counts.
    std::vector<Choice> options{heard};
    options.insert(options.end(), choices.begin(), choices.end());
    // Every step's kept states, so that the best run's changes of keys can be told: at most
    // SEARCH_EFFORT / choices of them.
    std::vector<std::vector<Node>> levels{{Node{from, 0, 0.0f, 0.0f, 0.0f, 0, 0, false}}};
    levels.reserve(steps + 1);
    std::vector<Node> next;
    for (std::uint32_t at = 0; at < steps; ++at) {
        if (stopped) {
            return std::nullopt;
        }
        const std::vector<Node>& frontier = levels.back();
        next.clear();
        Vector fastest;
        // The first step holds the keys heard, unless any may have run it.
        const std::uint32_t firstOption = at == 0 ? 0 : 1;
        const std::uint32_t lastOption = at == 0 && !anyFirst ? 1 : static_cast<std::uint32_t>(options.size());
        for (std::uint32_t parent = 0; parent < frontier.size() && !stopped; ++parent) {
            const Node& node = frontier[parent];
            for (std::uint32_t option = firstOption; option < lastOption; ++option) {
                place(m_body, node.state);
                const int facing = turned(node.facing, step(options[option]));
                const BodyState reached = stateOf(m_body);
                fastest.x = std::max(fastest.x, std::abs(reached.velocity.x));
                fastest.y = std::max(fastest.y, std::abs(reached.velocity.y));
                next.push_back(Node{reached, facing, 0.0f, 0.0f, distance(reached, target, m_width), parent, option,
                                     option != node.option});
            }
        }
        const auto left = static_cast<float>(steps - at - 1);
        for (Node& node : next) {
            const Vector off = gap(node.state.position, target, m_width);
            node.beyond = std::max(std::abs(off.x) - left * fastest.x, 0.0f) +
                          std::max(std::abs(off.y) - left * fastest.y, 0.0f);
            // A jump just begun ranks by where it goes, not by how low it still is.
            const Vector flown = node.state.velocity * left + gravity * (left * (left + 1.0f) / 2.0f);
            node.ahead = lengthOf(off - flown);
        }
        // Keys that reach the same state are one state: most do, in the air.
        std::sort(next.begin(), next.end(), order);
        next.erase(std::unique(next.begin(), next.end(),
                               [](const Node& a, const Node& b) { return a.state == b.state; }),
                   next.end());
        if (next.size() > kept) {
            // A body on the ground may still jump later: a quarter of the places are kept
            // for the nearest on the ground, or a late jump would never be found once the
            // air filled the beam. The farthest in the air give way.
            const auto onGround = [](const Node& n) { return (n.state.touching & collision::BOTTOM) != 0; };
            const std::size_t quota = kept / 4;
            auto have = static_cast<std::size_t>(std::count_if(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(kept), onGround));
            std::size_t back = kept;
            for (std::size_t i = kept; i < next.size() && have < quota; ++i) {
                if (!onGround(next[i])) {
                    continue;
                }
                do {
                    --back;
                } while (back > 0 && onGround(next[back]));
                if (onGround(next[back])) {
                    break;
                }
                next[back] = next[i];
                ++have;
            }
            next.resize(kept);
        }
        levels.push_back(std::move(next));
    }
    if (stopped) {
        return std::nullopt;
    }
    // The nearest now, not the one that could have come nearest.
    const std::vector<Node>& last = levels.back();
    const auto nearest = std::min_element(last.begin(), last.end(),
                                          [](const Node& a, const Node& b) { return a.distance < b.distance; });
    Reached out{nearest->state, nearest->facing};
    // Back along its parents: the node it stood on after each step, and where its keys changed.
    std::vector<std::uint32_t> through(steps + 1, 0);
    through[steps] = static_cast<std::uint32_t>(nearest - last.begin());
    for (std::uint32_t at = steps; at > 0; --at) {
        through[at - 1] = levels[at][through[at]].parent;
    }
    std::uint32_t before = 0;
    for (std::uint32_t at = 0; at < steps; ++at) {
        const std::uint32_t option = levels[at + 1][through[at + 1]].option;
        if (!sameKeys(options[before], options[option])) {
            const Node& node = levels[at][through[at]];
            out.turns.push_back(Turn{at, node.state, node.facing, options[option]});
        }
        before = option;
    }
    return out;
}

bool BodyTrials::sameKeys(const Choice& a, const Choice& b)
{
    if (a.keys.ptr() == b.keys.ptr()) {
        return true;
    }
    if (a.drive && b.drive) {
        return a.drive->walk == b.drive->walk && a.drive->jump == b.drive->jump;
    }
    const int equal = PyObject_RichCompareBool(a.keys.ptr(), b.keys.ptr(), Py_EQ);
    if (equal < 0) {
        // Keys that cannot be compared are told apart: a change too many is only a point more.
        PyErr_Clear();
        return false;
    }
    return equal == 1;
}

std::size_t BodyTrials::unit() const
{
    return scripted ? EffortBudget::SCRIPT_STEP_COST : 1;
}

void BodyTrials::charge(EffortBudget& budget, EffortBudget::Wallet& wallet, std::size_t unit, Usage& counted,
                        std::uint64_t charged) const
{
    budget.spend(wallet, static_cast<std::size_t>(used.bodySteps - std::min(charged, used.bodySteps)) * unit);
    counted.bodySteps += used.bodySteps;
    counted.scriptCalls += used.scriptCalls;
}

}  // namespace vd
