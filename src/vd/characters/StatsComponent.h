#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/characters/Stat.h"
#include "vd/core/Component.h"

namespace vd {

// A character's stats by name.
class StatsComponent : public Component {
public:
    static constexpr std::uint16_t CID = 25;

    std::string getType() const override { return "stats"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    void add(const boost::shared_ptr<Stat>& stat) { m_stats[stat->getName()] = stat; }
    // A name without a stat raises vd::util::KeyError.
    boost::shared_ptr<Stat> get(const std::string& name) const { return m_stats.get(name); }

private:
    util::Map<std::string, boost::shared_ptr<Stat>> m_stats;
};

}  // namespace vd
