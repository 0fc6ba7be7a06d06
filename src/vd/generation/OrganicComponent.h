#pragma once

#include <cstdint>
#include <string>

#include <boost/python/list.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/generation/OrganicDefinition.h"
#include "vd/render/ModularAnimation.h"

namespace vd {

class ModularRenderComponent;

// A plant's component: the engine keeps its placement values, the script object that
// onCreate returned holds the rest. Saved and sent state is whatever that object writes.
class OrganicComponent : public Component {
public:
    static constexpr std::uint16_t CID = 3;

    explicit OrganicComponent(const OrganicDefinition& definition);

    std::string getType() const override { return "organic"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void update(std::uint32_t) override {}
    // Drops the script object, which often refers back to the entity.
    void destroy() override;
    // The script object's write or read with the stream, when it has one.
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;
    void pack(DataStream& stream) override { write(stream); }
    void unpack(DataStream& stream) override { read(stream, 1); }
    void save(std::uint32_t) override {}
    void restore(std::uint32_t) override {}

    // The idle animation's first key shows these sprites; nothing without a modular
    // render component. Needs an "idle" animation with a key.
    void onConstruct(const boost::python::object& sprites);
    // The sprite shows the first part key listed under the name, or 0.
    void setImage(const std::string& name, const boost::shared_ptr<ModularSprite>& sprite);

    boost::python::object organic;
    PixelVector size;
    boost::python::list habitables;
    PlacementAxisType axis;
    boost::shared_ptr<ModularRenderComponent> modularComponent;
};

// Registers OrganicComponent into the current scope.
void exportOrganicComponent();

}  // namespace vd
