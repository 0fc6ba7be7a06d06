#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "util/AddressLess.h"
#include "util/Map.h"
#include "vd/core/Subsystem.h"

namespace vd {

class Entity;
class PlacementComponent;

// Hits counted on one entity; the clock restarts with each hit that does not destroy.
struct PlacementDamage {
    std::uint32_t count = 0;
    // Milliseconds of the system's clock when the record was made or last hit.
    std::uint64_t started = 0;
};

// Makes the placement components of entities and counts hits on placed entities: the
// third hit within ten seconds of the one before destroys the entity.
class PlacementSystem : public Subsystem {
public:
    using Components =
        util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<PlacementComponent>, util::AddressLess>;
    using Damages = util::Map<std::uint32_t, PlacementDamage>;
    // Milliseconds of a monotonic clock; tests replace it.
    using Clock = std::function<std::uint64_t()>;

    static constexpr std::uint32_t HITS = 3;
    static constexpr std::uint64_t DAMAGE_WINDOW = 10000;

    // An empty clock is the real one.
    explicit PlacementSystem(Clock clock = Clock());

    // A definition that is not a "Placement" raises TypeError; an entity without a render
    // component logs a warning and throws vd::ComponentOrderError, attaching nothing.
    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    // Drops the damage records whose last hit is ten seconds old or more.
    void update(std::uint32_t elapsed) override;
    // The damage records stay.
    void clear() override { m_components.clear(); }

    // Any entity counts, placed or not; the third hit destroys it (not as unloading).
    void damage(const boost::shared_ptr<Entity>& entity);

    const Components& getComponents() const { return m_components; }
    const Damages& getDamages() const { return m_damages; }

private:
    std::uint64_t now() const;

    Clock m_clock;
    Components m_components;
    Damages m_damages;
};

template <>
struct SubsystemKey<PlacementSystem> {
    static constexpr const char* value = "placement";
};

// Registers PlacementSystem into the current scope.
void exportPlacementSystem();

}  // namespace vd
