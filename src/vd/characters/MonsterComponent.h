#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/object.hpp>
#include <boost/weak_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// A monster's content description; spawning scripts read the biomes, weight and offset.
class MonsterDefinition : public ComponentDefinition {
public:
    explicit MonsterDefinition(const boost::python::object& onCreate = boost::python::object(),
                               const Vector& spawnOffset = Vector());

    std::string getType() const override { return "monster"; }

    // Called with (entity, component); returns the core.
    boost::python::object onCreate;
    Vector spawnOffset;
    boost::python::object biomes;
    std::uint16_t weight = 0;
};

// Holds a monster's script core, made only when a script asks for it, and its spawner.
class MonsterComponent : public Component {
public:
    static constexpr std::uint16_t CID = 21;

    // A biome name that is not a string raises the script error.
    explicit MonsterComponent(const MonsterDefinition& definition);

    std::string getType() const override { return "monster"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void destroy() override;
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;
    // Makes the core anew; a script error keeps the old one and reaches the caller.
    virtual void create();

    // An entity without a render component raises a script error and keeps the old spawner.
    void setSpawner(const boost::shared_ptr<Entity>& spawner);
    boost::shared_ptr<Entity> getSpawner() const { return m_spawner.lock(); }

    const boost::python::object& getCore() const { return m_core; }
    std::vector<std::string>& getBiomes() { return m_biomes; }

    Vector spawnOffset;
    std::uint16_t weight;

private:
    boost::python::object m_onCreate;
    boost::weak_ptr<Entity> m_spawner;
    boost::python::object m_core;
    std::vector<std::string> m_biomes;
};

// Registers Monster, StringList and MonsterComponent into the current scope.
void exportMonsterComponent();

}  // namespace vd
