#pragma once

#include <cstdint>
#include <string>

#include <boost/python/object.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"

namespace vd {

// An NPC's content description: the factory of its script core.
class NpcDefinition : public ComponentDefinition {
public:
    explicit NpcDefinition(const boost::python::object& onCreate) : onCreate(onCreate) {}

    std::string getType() const override { return "npc"; }

    // Called with (entity, component); returns the core.
    boost::python::object onCreate;
};

// Holds an NPC's script core; the saved and sent state is exactly what the core writes.
class NpcComponent : public Component {
public:
    static constexpr std::uint16_t CID = 32;

    std::string getType() const override { return "npc"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void destroy() override;
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;

    const boost::python::object& getCore() const { return m_core; }
    void setCore(const boost::python::object& core) { m_core = core; }

private:
    boost::python::object m_core;
};

// Calls the core's method of the name with the stream when the core has one; a script
// error is logged at WARN. Shared by the script-driven components.
void forwardToCore(const boost::python::object& core, const char* method, DataStream& stream);

// Registers Npc and NpcComponent into the current scope.
void exportNpcComponent();

}  // namespace vd
