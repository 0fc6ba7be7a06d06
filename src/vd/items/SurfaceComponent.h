#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Set.h"
#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Event.h"

namespace vd {

class Entity;

// The crafting services a content's surfaces start with, as given; names may repeat.
class SurfaceDefinition : public ComponentDefinition {
public:
    SurfaceDefinition() = default;
    explicit SurfaceDefinition(std::vector<std::string> services) : services(std::move(services)) {}

    std::string getType() const override { return "surface"; }

    std::vector<std::string> services;
};

// A place where crafting happens: the services it offers, each once, in order. Rebuilt
// from content on every peer: never saved nor sent.
class SurfaceComponent : public Component {
public:
    static constexpr std::uint16_t CID = 26;
    using ServiceSet = util::Set<std::string>;

    SurfaceComponent() = default;
    explicit SurfaceComponent(const SurfaceDefinition& definition);

    // The factory of the key "surface".
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, const std::string& key,
                                               boost::python::object definition);

    std::string getType() const override { return "surface"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    const ServiceSet& getServices() const { return m_services; }
    // A new name is announced through onServiceAdded with (name, True); a known one does nothing.
    void addService(const std::string& service);
    // Silent: onServiceRemoved is the scripts' to raise.
    void removeService(const std::string& service) { m_services.erase(service); }
    bool has(const std::string& service) const { return m_services.count(service) > 0; }

    Event onServiceAdded;
    Event onServiceRemoved;

private:
    ServiceSet m_services;
};

// Registers Surface and SurfaceComponent into the current scope.
void exportSurfaceComponent();

}  // namespace vd
