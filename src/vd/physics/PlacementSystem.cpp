/*
 * Builds placement components from script definitions and counts hits on entities. create attaches
 * a new component and records it, while add records one the entity already has. damage keeps its
 * counts by entity id, apart from the component table, and update discards the counts that have
 * gone stale. Expiry happens in update alone, so damage relies on it being called regularly.
 */
#include "vd/physics/PlacementSystem.h"

#include <chrono>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/physics/PlacementComponent.h"

namespace bp = boost::python;

namespace vd {

PlacementSystem::PlacementSystem(Clock clock) : m_clock(std::move(clock)) {}

std::uint64_t PlacementSystem::now() const
{
    // An injected clock takes precedence; otherwise steady_clock is used, which never runs
    // backwards, so the subtraction in update cannot wrap.
    if (m_clock) {
        return m_clock();
    }
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void PlacementSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    if (!entity) {
        return;
    }
    // Extracted before the render check and copied, so the component is built from values the
    // script can no longer change.
    const PlacementDefinition copy = bp::extract<const PlacementDefinition&>(definition);
    // The default areas, the flip and the world positions all come from the picture.
    if (!entity->getRender()) {
        VD_WARN("PlacementComponent requires entity to have RenderComponent added first.");
        BOOST_THROW_EXCEPTION(ComponentOrderError());
    }
    auto component = boost::make_shared<PlacementComponent>(copy, entity);
    m_components[entity] = component;
    entity->add(component);
}

void PlacementSystem::add(boost::shared_ptr<Entity> entity)
{
    if (!entity || !entity->has(std::string("placement"))) {
        return;
    }
    if (boost::shared_ptr<PlacementComponent> placement = entity->getComponent<PlacementComponent>()) {
        m_components[entity] = placement;
    }
}

void PlacementSystem::remove(boost::shared_ptr<Entity> entity)
{
    if (entity) {
        m_components.erase(entity);
    }
}

void PlacementSystem::update(std::uint32_t)
{
    const std::uint64_t time = now();
    for (auto it = m_damages.begin(); it != m_damages.end();) {
        // A record last hit at 5000 survives at 14999 and is dropped at 15000. erase returns the
        // next iterator, which keeps the loop valid.
        it = time - it->second.started >= DAMAGE_WINDOW ? m_damages.erase(it) : std::next(it);
    }
}

void PlacementSystem::damage(const boost::shared_ptr<Entity>& entity)
{
    if (!entity) {
        return;
    }
    auto found = m_damages.find(entity->getId());
    if (found == m_damages.end()) {
        found = m_damages.emplace(entity->getId(), PlacementDamage{0, now()}).first;
    }
    PlacementDamage& record = found->second;
    ++record.count;
    // Hits at 0, 9000 and 18000 destroy the entity, because the second restarted the window.
    if (record.count < HITS) {
        record.started = now();
        return;
    }
    entity->destroy(false);
}

void exportPlacementSystem()
{
    using S = PlacementSystem;
    bp::class_<S, boost::shared_ptr<S>, bp::bases<Subsystem>, boost::noncopyable>(
        "PlacementSystem", "Makes placement components and counts hits on placed entities.", bp::no_init)
        .def("damage", &S::damage, (bp::arg("damage")),
             "Counts a hit on the entity; the third within ten seconds of the one before destroys it.");
}

}  // namespace vd
