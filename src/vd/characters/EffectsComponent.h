#pragma once

#include <cstdint>
#include <string>

#include <boost/python/object.hpp>

#include "util/Map.h"
#include "util/Timer.h"
#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Event.h"

namespace vd {

// One running status effect: the script object its registered effect made, and its time.
struct ActiveEffect {
    std::string name;
    std::int32_t level = 0;
    boost::python::object effect;
    util::Timer timer;
};

using ActiveEffectMap = util::Map<std::string, ActiveEffect>;

// The effects component has nothing to configure.
class EffectsDefinition : public ComponentDefinition {
public:
    std::string getType() const override { return "effects"; }
};

// The timed status effects on an entity, at most one per name. Effects are duck-typed:
// update(frameTime, entity) answering true ends one, onRemove(entity) hears its end.
class EffectsComponent : public Component {
public:
    static constexpr std::uint16_t CID = 14;
    // The stream form counts effects in one byte.
    static constexpr std::size_t MAX_EFFECTS = 255;

    EffectsComponent();

    std::string getType() const override { return "effects"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void update(std::uint32_t frameTime) override;
    void write(DataStream& stream) override;
    // Adds every listed effect anew through the registry; running ones not listed stay.
    void read(DataStream& stream, std::uint16_t version) override;

    bool has(const std::string& name) const { return m_effects.count(name) > 0; }
    // Replaces a running effect of the name; a failure to make the new one is logged.
    void add(const std::string& name, std::int32_t level, std::uint32_t duration);
    // Shortens the effect by the duration; 0, or a duration covering what is left, ends it.
    void remove(const std::string& name, std::uint32_t duration = 0);
    const ActiveEffectMap& getEffects() const { return m_effects; }

    // (name, level, duration, record)
    Event onAddEffect;
    // (name)
    Event onRemoveEffect;

private:
    // The owning entity's script object, or None.
    boost::python::object entityObject() const;
    // Tells the effect, forgets it and raises onRemoveEffect.
    void end(const std::string& name);

    ActiveEffectMap m_effects;
};

// Registers Effects, ActiveEffect, ActiveEffectMap and EffectsComponent into the current scope.
void exportEffectsComponent();

}  // namespace vd
