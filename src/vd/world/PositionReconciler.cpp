#include "vd/world/PositionReconciler.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vd/entity/Entity.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/LayerType.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"
#include "vd/world/Realm.h"
#include "vd/world/StateManager.h"

namespace vd {

namespace {

// A path is swept in pieces no longer than a tile, each against the tiles around it.
constexpr float PIECE = PositionReconciler::TILE;
// A way of more pieces would cross any realm many times over.
constexpr float MOST_PIECES = 1u << 20;
// Steps a guest's claim regains beyond the host's own per host step: a guest that caught
// up after a stall or a burst of delay gets its jitter allowance back within seconds, and
// no guest outruns the host's clock by more than this part.
constexpr float REGAIN = 1.0f / 8.0f;
// The slack comes back in a window's least steps: a one-tile step climbed, or a jump's
// first steps ahead of the speed, now and then; never a tile a step.
constexpr float SLACK_REGAIN = PositionReconciler::TILE / PositionReconciler::SETTLE_STEPS;

float realmWidth(const Entity& body)
{
    boost::shared_ptr<Realm> realm = body.realm();
    return realm ? static_cast<float>(realm->getRealmSize().width) : 0.0f;
}

// From one position to another, x the short way round a realm of the width.
Vector gap(const Vector& from, const Vector& to, float width)
{
    float dx = to.x - from.x;
    if (width > 0.0f) {
        dx = std::remainder(dx, width);
    }
    return Vector(dx, to.y - from.y);
}

float lengthOf(const Vector& v) { return std::hypot(v.x, v.y); }

bool isFinite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// The body's greatest speed in pixels per step.
float speedOf(const Entity& body)
{
    boost::shared_ptr<PhysicsComponent> physics = body.getComponent<PhysicsComponent>();
    if (!physics) {
        return PhysicsDefinition().fallCap.y;
    }
    const Vector cap = physics->getDefinition().fallCap;
    return std::max({std::abs(cap.x), std::abs(cap.y), lengthOf(physics->getVelocity())});
}

// The times t in [0, 1] at which an extent of the size, starting at `from` and moving by
// `by`, overlaps the tile's extent from `edge` (open at both ends): lo < t < hi.
struct Span {
    float lo;
    float hi;
};

Span overlap(float from, float by, float size, float edge)
{
    const float inf = std::numeric_limits<float>::infinity();
    if (by == 0.0f) {
        const bool inside = from < edge + PositionReconciler::TILE && from + size > edge;
        return inside ? Span{-inf, inf} : Span{inf, -inf};
    }
    const float enter = (edge - from - size) / by;
    const float leave = (edge + PositionReconciler::TILE - from) / by;
    return by > 0.0f ? Span{enter, leave} : Span{leave, enter};
}

// One piece of a sweep: the box of the size with its top left going from a to b.
bool isPieceClear(const TileLayer& ground, const Vector& a, const Vector& b, const Vector& size)
{
    const float tile = PositionReconciler::TILE;
    const Vector by = b - a;
    const auto first = [&](float low) { return static_cast<std::int64_t>(std::floor(low / tile)); };
    const auto last = [&](float high) { return static_cast<std::int64_t>(std::ceil(high / tile)) - 1; };
    const std::int64_t left = first(std::min(a.x, b.x));
    const std::int64_t right = last(std::max(a.x, b.x) + size.x);
    const std::int64_t top = first(std::min(a.y, b.y));
    const std::int64_t bottom = last(std::max(a.y, b.y) + size.y);
    for (std::int64_t row = top; row <= bottom; ++row) {
        const float rowTop = static_cast<float>(row) * tile;
        const Span vertical = overlap(a.y, by.y, size.y, rowTop);
        for (std::int64_t column = left; column <= right; ++column) {
            const Span horizontal = overlap(a.x, by.x, size.x, static_cast<float>(column) * tile);
            const float lo = std::max(vertical.lo, horizontal.lo);
            const float hi = std::min(vertical.hi, horizontal.hi);
            if (!(lo < hi && lo < 1.0f && hi > 0.0f)) {
                continue;
            }
            TilePosition position(ground.getRealmSize());
            position.set(column, row);
            if (!position.isValid || !ground.isLoaded(position)) {
                return false;
            }
            if (!ground.isSolid(position)) {
                continue;
            }
            // How deep the box's bottom cuts into the tile while it overlaps it.
            const auto depth = [&](float t) { return a.y + by.y * t + size.y - rowTop; };
            if (std::max(depth(std::max(lo, 0.0f)), depth(std::min(hi, 1.0f))) > tile) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

std::uint32_t PositionReconciler::windowSteps(int roundTripMs)
{
    const std::int64_t measured = roundTripMs > 0 ? (roundTripMs + StateManager::TIMESTEP_TIME - 1) /
                                                          StateManager::TIMESTEP_TIME
                                                    : 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(measured + SETTLE_STEPS, MAX_WINDOW));
}

PositionReconciler::Verdict PositionReconciler::judge(const NetworkId& guest, Entity& body, std::uint32_t step,
                                                      const Vector& position, const Arrival& arrival,
                                                      Vector& correction)
{
    auto found = m_accounts.find(guest);
    const bool known = found != m_accounts.end();
    Account& account = known ? found->second : m_accounts[guest];
    if (known && step - account.step >= 0x80000000u) {
        return Verdict::Ignored;
    }
    const std::uint32_t window = windowSteps(arrival.roundTripMs);
    const float width = realmWidth(body);
    // The first report is held against the host's own body, as of the same step.
    Vector from = body.getPosition();
    float steps = 0.0f;
    if (known) {
        const std::uint32_t elapsed = arrival.hostStep - account.hostStep < 0x80000000u
                                          ? arrival.hostStep - account.hostStep
                                          : 0;
        account.credit = std::min(account.credit + static_cast<float>(elapsed) * (1.0f + REGAIN),
                                  static_cast<float>(window));
        // One tile of slack at most, regained slowly with the host's own steps: reports
        // that each use it up, one a host step, would otherwise add a tile a step.
        account.slack = std::min(account.slack + static_cast<float>(elapsed) * SLACK_REGAIN, TILE);
        from = account.position;
        steps = std::min(static_cast<float>(step - account.step), account.credit);
    } else {
        account.credit = static_cast<float>(window);
        account.slack = TILE;
    }
    account.hostStep = arrival.hostStep;
    if (known && account.settling && step - account.correctedAt < window) {
        // Sent before the guest had the correction, a report measures from its old path:
        // none is taken, nor corrected again, until one agrees with the host's body.
        from = body.getPosition();
        steps = 0.0f;
        if (!isFinite(position) || lengthOf(gap(from, position, width)) > TILE || !isClear(body, from, position)) {
            return Verdict::Ignored;
        }
    }
    const float excess = isFinite(position) ? lengthOf(gap(from, position, width)) - speedOf(body) * steps
                                            : std::numeric_limits<float>::infinity();
    if (excess <= account.slack && isClear(body, from, position)) {
        body.setPosition(position);
        account.step = step;
        account.position = body.getPosition();
        account.credit -= steps;
        account.slack -= std::max(excess, 0.0f);
        account.settling = false;
        return Verdict::Taken;
    }
    if (account.settling && step - account.correctedAt < window) {
        return Verdict::Ignored;
    }
    correction = body.getPosition();
    account.step = step;
    account.position = correction;
    account.settling = true;
    account.correctedAt = step;
    return Verdict::Corrected;
}

void PositionReconciler::forget(const NetworkId& guest) { m_accounts.erase(guest); }

void PositionReconciler::record(std::uint32_t step, const Vector& position, int roundTripMs)
{
    // Where the body will be once the open gap is closed: what the host answers to.
    const Own own{step, position + m_pending};
    // Frames between two steps report the same step: the host answers it once.
    if (!m_history.empty() && m_history.back().step == step) {
        m_history.back() = own;
    } else {
        m_history.push_back(own);
    }
    // An answer comes a round trip after its report: the history reaches that far back.
    const std::uint32_t window = windowSteps(roundTripMs);
    while (m_history.size() > MAX_WINDOW || step - m_history.front().step > window) {
        m_history.pop_front();
    }
}

void PositionReconciler::correct(Entity& body, std::uint32_t step, const Vector& position)
{
    if (!isFinite(position)) {
        return;
    }
    const float width = realmWidth(body);
    Vector then = body.getPosition() + m_pending;
    for (auto own = m_history.rbegin(); own != m_history.rend(); ++own) {
        if (own->step == step) {
            then = own->position;
            break;
        }
    }
    const Vector offset = gap(then, position, width);
    // Later answers to reports sent before this one arrived measure from the mended path.
    for (Own& own : m_history) {
        own.position += offset;
    }
    const Vector open = m_pending + offset;
    if (lengthOf(open) > AT_ONCE) {
        body.setInitialPosition(body.getPosition() + open);
        m_pending = Vector();
        m_stepsLeft = 0;
        return;
    }
    m_pending = open;
    m_stepsLeft = SPREAD_STEPS;
}

void PositionReconciler::settle(Entity& body)
{
    if (m_stepsLeft == 0) {
        return;
    }
    const Vector part = m_pending * (1.0f / static_cast<float>(m_stepsLeft));
    body.setPosition(body.getPosition() + part);
    m_pending -= part;
    if (--m_stepsLeft == 0) {
        m_pending = Vector();
    }
}

void PositionReconciler::reset()
{
    m_accounts.clear();
    m_history.clear();
    m_pending = Vector();
    m_stepsLeft = 0;
}

bool PositionReconciler::isClear(const Entity& body, const Vector& from, const Vector& to)
{
    boost::shared_ptr<Realm> realm = body.realm();
    if (!realm || !isFinite(from) || !isFinite(to)) {
        return false;
    }
    boost::shared_ptr<LayerManager> layers = realm->getLayers();
    boost::shared_ptr<TileLayer> ground = layers ? layers->getTileLayer(LayerType::Ground) : nullptr;
    if (!ground) {
        return true;
    }
    const float width = realmWidth(body);
    // The box from the body's position; a body without physics is a point.
    Vector corner;
    Vector size;
    if (boost::shared_ptr<PhysicsComponent> physics = body.getComponent<PhysicsComponent>()) {
        const Rect box = physics->getWorldBody();
        corner = gap(body.getPosition(), Vector(box.left, box.top), width);
        size = Vector(box.width, box.height);
    }
    const Vector moved = gap(from, to, width);
    // Staying put sweeps nothing, wherever the host has the body.
    if (moved == Vector()) {
        return true;
    }
    const float pieces = std::max(1.0f, std::ceil(lengthOf(moved) / PIECE));
    if (pieces > MOST_PIECES) {
        return false;
    }
    const Vector start = from + corner;
    const auto count = static_cast<std::uint32_t>(pieces);
    Vector a = start;
    for (std::uint32_t i = 1; i <= count; ++i) {
        const Vector b = start + moved * (static_cast<float>(i) / pieces);
        if (!isPieceClear(*ground, a, b, size)) {
            return false;
        }
        a = b;
    }
    return true;
}

}  // namespace vd
