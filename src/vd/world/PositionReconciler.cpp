#include "vd/world/PositionReconciler.h"

#include <algorithm>
#include <cmath>

#include "vd/entity/Entity.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/LayerType.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"

namespace vd {

namespace {

// Points of a path are tried this far apart: no tile fits between two of them.
constexpr float PATH_STRIDE = 4.0f;
constexpr std::uint32_t MAX_POINTS = 1u << 22;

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

}  // namespace

PositionReconciler::Verdict PositionReconciler::judge(const NetworkId& guest, Entity& body, std::uint32_t step,
                                                      const Vector& position, Vector& correction)
{
    auto found = m_accounts.find(guest);
    const bool known = found != m_accounts.end();
    Account& account = known ? found->second : m_accounts[guest];
    if (known && step - account.step >= 0x80000000u) {
        return Verdict::Ignored;
    }
    // The first report is held against the host's own body, as of the same step.
    const Vector from = known ? account.position : body.getPosition();
    const std::uint32_t steps = known ? step - account.step : 0;
    if (isFinite(position) && isReachable(body, from, position, steps)) {
        body.setPosition(position);
        account.step = step;
        account.position = body.getPosition();
        account.settling = false;
        return Verdict::Taken;
    }
    if (account.settling && step - account.correctedAt < SETTLE_STEPS) {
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

void PositionReconciler::record(std::uint32_t step, const Vector& position)
{
    // Where the body will be once the open gap is closed: what the host answers to.
    m_history.push_back(Own{step, position + m_pending});
    if (m_history.size() > HISTORY) {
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

bool PositionReconciler::isReachable(const Entity& body, const Vector& from, const Vector& to, std::uint32_t steps)
{
    boost::shared_ptr<Realm> realm = body.realm();
    if (!realm) {
        return false;
    }
    boost::shared_ptr<PhysicsComponent> physics = body.getComponent<PhysicsComponent>();
    float speed = PhysicsDefinition().fallCap.y;
    Vector centre;  // the point of the body whose path is tried
    if (physics) {
        const Vector cap = physics->getDefinition().fallCap;
        speed = std::max({std::abs(cap.x), std::abs(cap.y), lengthOf(physics->getVelocity())});
        // Half a tile below the top: high enough to clear the steps a body climbs by sliding.
        const Rect box = physics->getWorldBody();
        const Vector upper(box.left + 0.5f * box.width, box.top + std::min(0.5f * TILE, 0.5f * box.height));
        centre = gap(body.getPosition(), upper, realmWidth(body));
    }
    const Vector moved = gap(from, to, realmWidth(body));
    const float distance = lengthOf(moved);
    if (!(distance <= speed * static_cast<float>(steps) + TILE)) {
        return false;
    }
    boost::shared_ptr<LayerManager> layers = realm->getLayers();
    boost::shared_ptr<TileLayer> ground = layers ? layers->getTileLayer(LayerType::Ground) : nullptr;
    if (!ground) {
        return true;
    }
    const Vector start = from + centre;
    const TilePosition first = ground->getTilePosition(start);
    // A way this long would leave any realm at its top or bottom.
    if (distance / PATH_STRIDE > static_cast<float>(MAX_POINTS)) {
        return false;
    }
    const auto points = static_cast<std::uint32_t>(std::ceil(distance / PATH_STRIDE));
    for (std::uint32_t i = 1; i <= points; ++i) {
        const TilePosition tile = ground->getTilePosition(start + moved * (static_cast<float>(i) / points));
        // The tile it starts in says nothing of the way: a body may stand in a slope.
        if (tile.isValid && first.isValid && tile == first) {
            continue;
        }
        if (!tile.isValid || !ground->isLoaded(tile) || ground->isSolid(tile)) {
            return false;
        }
    }
    return true;
}

}  // namespace vd
