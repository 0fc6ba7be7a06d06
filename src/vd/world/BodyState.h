#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <boost/python/object.hpp>

#include "vd/foundation/Vec2.h"

namespace vd {

class Entity;
class PhysicsComponent;

// What a body's next step starts from.
struct BodyState {
    Vector position;
    Vector velocity;
    // The sides it touched in its last step: a jump starts only from the ground.
    std::uint32_t touching = 0;

    bool operator==(const BodyState&) const = default;
};

// One model of a body's step, shared by the guest's own replay and the host's judging and
// copy of it: the input system's steering, then the body's physics step alone. Main thread only.
namespace body {

constexpr float TILE = 16.0f;
// Positions farther than this from the realm, on either axis, are never measured.
constexpr float FAR_OUT = 4.0f * TILE;

// The keys a player held at a step, as its input system made them.
using Keys = boost::python::object;
// Sets the body's speed as the input system does for the keys at a step.
using Steer = std::function<void(const Keys& keys)>;
// Keys as the speeds they give, for steering the engine runs without a script call: the
// horizontal speed they set and the upward speed a jump they hold starts from the ground
// (0: none). Walking faces the body the way it walks.
struct Drive {
    float walk = 0.0f;
    float jump = 0.0f;
};
// How keys move the body, and every keys a player can hold (none: only those heard). With
// `drive`, which tells the speeds of keys (none where it cannot), the host's trials run
// no script; otherwise `steer` steps them, and only the body's facing is put back after.
struct Steering {
    Steer steer;
    std::vector<Keys> choices;
    std::function<std::optional<Drive>(const Keys& keys)> drive;
};

// The body's state now, and placing one quietly (not announced).
BodyState stateOf(const Entity& body);
void place(Entity& body, const BodyState& state);
// One step of the body from its state now, under the keys.
void advance(Entity& body, const Steer& steer, const Keys& keys);
// Sets the body's speed as the drive does; true when it walks (and so faces a way).
bool drive(Entity& body, const Drive& drive);
// Whether the body's box at the position overlaps a solid tile, but for its lowest edge
// in a slope, which it is climbing. An unloaded tile counts as solid.
bool isInside(const Entity& body, const Vector& at);
// The position, moved up out of the solid tiles its box sinks into by up to two tiles,
// to rest on the highest of them; unchanged when clear or buried deeper.
Vector lifted(const Entity& body, const Vector& at);
// Whether the position lies within FAR_OUT of the body's realm: finite, and near enough
// for its tiles to be counted.
bool isNearRealm(const Entity& body, const Vector& at);
// The state out of any tile a tile change put it in: lifted onto it, standing.
BodyState stood(const Entity& body, const BodyState& state);

float realmWidth(const Entity& body);
// From one position to another, x the short way round a realm of the width.
Vector gap(const Vector& from, const Vector& to, float width);
float lengthOf(const Vector& v);
// How far a state lies from a position, x the short way round.
float distance(const BodyState& state, const Vector& to, float width);
bool isFinite(const Vector& v);
PhysicsComponent* physicsOf(const Entity& body);
// The body's box: its top left from the body's position, and its size; a body without
// physics is a point.
struct Box {
    Vector corner;
    Vector size;
};
Box boxOf(const Entity& body);
// Moves the body without telling anyone: runs try many states before one is announced.
void moveQuietly(Entity& body, const Vector& to);
// Whether any of the tiles (columns and rows) lies near the boxes the body filled at the
// positions: a tile farther than three tiles from all of them cannot have met the run, a
// step moving the body well under a tile.
bool meetsPath(const Entity& body, const std::vector<Vector>& positions, const std::vector<TileVector>& tiles);

}  // namespace body

}  // namespace vd
