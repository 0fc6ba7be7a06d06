#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/characters/Talent.h"
#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"

namespace vd {

class Entity;
class Player;

using TalentDefinitionList = std::vector<TalentDefinition>;

// The content's description of a talents component: its talents in order.
class TalentsDefinition : public ComponentDefinition {
public:
    std::string getType() const override { return "talents"; }

    TalentDefinitionList talents;
};

// A character's talents, by name and in definition order (a repeated name keeps only the
// later talent by name, both in order). pack sends the talents changed since they were
// last written; write saves all of them.
class TalentsComponent : public Component {
public:
    static constexpr std::uint16_t CID = 27;
    // Both forms count the talents in one byte.
    static constexpr std::size_t MAX_TALENTS = 255;

    using TalentList = std::vector<boost::shared_ptr<Talent>>;
    using TalentMap = util::Map<std::string, boost::shared_ptr<Talent>>;

    // Refuses, with a script ValueError, more than MAX_TALENTS talents.
    explicit TalentsComponent(const TalentsDefinition& definition);
    TalentsComponent(const TalentsComponent&) = delete;

    // The factory of the key "talents": the definition object must be a Talents definition.
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, const std::string& key,
                                               boost::python::object definition);

    std::string getType() const override { return "talents"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    // Also marks every talent changed, so the next pack sends them all.
    void fullDirty() override;
    void pack(DataStream& stream) override;
    // An unknown talent name raises FileReadError; what follows it stays unread.
    void unpack(DataStream& stream) override;
    void write(DataStream& stream) override;
    // Unknown talent names are skipped with a WARN.
    void read(DataStream& stream, std::uint16_t version) override;

    bool has(const std::string& name) const { return m_talents.count(name) > 0; }
    // Empty, with a WARN, when there is no such talent.
    boost::shared_ptr<Talent> get(const std::string& name) const;

    // onActivate of every learnt skill, talents in order.
    void activateSkills(const boost::shared_ptr<Player>& player);
    // onDeactivate of every skill, the unlearnt ones (level 0) too.
    void deactivateSkills(const boost::shared_ptr<Player>& player);

    const TalentsDefinition& getDefinition() const { return m_definition; }
    const TalentMap& getTalents() const { return m_talents; }
    TalentList& getOrdered() { return m_ordered; }
    void setOrdered(const TalentList& ordered) { m_ordered = ordered; }

private:
    TalentsDefinition m_definition;
    TalentMap m_talents;
    TalentList m_ordered;
    // The talents' callbacks reach the component through this, so a talent that a
    // script keeps longer than the component marks nothing.
    boost::shared_ptr<TalentsComponent*> m_self;
};

// Registers Talents, TalentsComponent, TalentDefinitionList, TalentList, TalentMap,
// SkillDefinitionList and SkillList into the current scope.
void exportTalentsComponent();

}  // namespace vd
