#pragma once

#include <cstdint>
#include <string>

#include "util/Map.h"
#include "vd/core/Subsystem.h"

namespace vd {

// Damage added to one key since its first hit.
struct DamageTracker {
    std::uint32_t amount = 0;
    // Milliseconds since the record was made.
    std::uint32_t elapsed = 0;
    // The time given by the call that made the record.
    std::uint32_t lifetime = 0;
};

// Wears things down over several hits: damage accumulates per key until it reaches the
// life given with a hit, or is forgotten once its first hit is older than its time.
// Makes no components; it is a subsystem so that the main loop ages the records.
class DamageSystem : public Subsystem {
public:
    using TrackerMap = util::Map<std::string, DamageTracker>;

    DamageSystem() = default;

    void update(std::uint32_t frameTime) override;
    // The records survive a clear; only a new system forgets them.
    void clear() override;

    // Adds the amount to the key's record; true when the total reached life, which
    // also forgets the record.
    bool __call__(const std::string& key, std::int32_t amount, std::uint32_t life, std::uint32_t time);

    const TrackerMap& getTrackers() const { return m_trackers; }

private:
    TrackerMap m_trackers;
};

template <>
struct SubsystemKey<DamageSystem> {
    static constexpr const char* value = "damage";
};

// Registers Damage into the current scope.
void exportDamageSystem();

}  // namespace vd
