#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/characters/Stat.h"
#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"

namespace vd {

class Entity;

// One stat of a stats definition, as content describes it.
struct StatDefinition {
    StatDefinition() = default;
    StatDefinition(const std::string& name, const std::string& fullName, float start, float cap, bool hasMax,
                   bool isVisible);

    bool operator==(const StatDefinition& other) const;

    std::string name;
    std::string fullName;
    float start = 0;
    float cap = 0;
    bool hasMax = false;
    bool isVisible = false;
};

using StatDefinitionList = std::vector<StatDefinition>;

// The content's description of a stats component: its stats in order.
class StatsDefinition : public ComponentDefinition {
public:
    std::string getType() const override { return "stats"; }

    StatDefinitionList stats;
};

// A character's named stats, in definition order and by name. Any change of a stat marks
// the component dirty first; the write form carries every stat.
class StatsComponent : public Component {
public:
    static constexpr std::uint16_t CID = 25;

    using StatList = std::vector<boost::shared_ptr<Stat>>;
    using StatMap = util::Map<std::string, boost::shared_ptr<Stat>>;

    StatsComponent();
    // Refuses, with a script ValueError, a stat whose start or cap is not a number or
    // whose start exceeds its cap while it has a maximum.
    explicit StatsComponent(const StatsDefinition& definition);
    StatsComponent(const StatsComponent&) = delete;

    // The factory of the key "stats": the definition object must be a Stats definition.
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, const std::string& key,
                                               boost::python::object definition);

    std::string getType() const override { return "stats"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void write(DataStream& stream) override;
    // Applies each record to the stat of its name through setMax and set, so the events
    // run; unknown names are skipped. A modifier below 0 or not finite is refused.
    void read(DataStream& stream, std::uint16_t version) override;
    void save(std::uint32_t step) override;
    // The first stat without a state that old raises BasicException; later ones stay.
    void restore(std::uint32_t step) override;

    // Appends the stat and enters it by name, marking this component on its changes.
    void add(const boost::shared_ptr<Stat>& stat);
    bool has(const std::string& name) const { return m_byName.count(name) > 0; }
    // Element access: an unknown name is entered with an empty stat, and has answers
    // true for it afterwards.
    boost::shared_ptr<Stat> get(const std::string& name) { return m_byName[name]; }
    // Never enters anything: empty when no stat has the name.
    boost::shared_ptr<Stat> find(const std::string& name) const;

    StatList& getStats() { return m_stats; }
    const StatMap& getStatMap() const { return m_byName; }

private:
    StatList m_stats;
    StatMap m_byName;
    // The stats' callbacks reach the component through this, so a stat that a script
    // keeps longer than the component marks nothing.
    boost::shared_ptr<StatsComponent*> m_self;
};

// Registers Stat, StatDefinitionList, Stats and StatsComponent into the current scope.
void exportStatsComponent();

}  // namespace vd
