#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/object_fwd.hpp>

namespace vd {

class EntityManager;

// A built-in component kind: its type id (network forms), its key (content, registries,
// saved entities), the script name of its definition class, and the registration name
// of the system that makes it ("basic" for the generic system's factories, "" when no
// built-in system makes it). Host, clients and saved worlds rely on exactly these values.
struct ComponentKind {
    std::uint16_t cid;
    const char* key;
    const char* definition;
    const char* system;
};

// The 32 built-in kinds in ascending type id: 1 to 33, 24 not assigned.
const std::array<ComponentKind, 32>& builtinComponentKinds();

// The built-in kind of the type id or key, or nullptr.
const ComponentKind* findComponentKind(std::uint16_t cid);
const ComponentKind* findComponentKind(const std::string& key);

// Type ids of kinds scripts define are handed out from here on; 34 to 1000 never are.
inline constexpr std::uint16_t FIRST_SCRIPT_CID = 1001;

// A system of the game manager's registry with the component keys it serves.
struct SystemName {
    const char* name;
    std::vector<std::string> keys;
};

// Every registration name of a built-in system with its keys, the generic system's
// fourteen kinds included.
const std::vector<SystemName>& builtinSystemNames();

// Records the 32 built-in kinds in the entity manager, in ascending id order, each with
// the definition class of its script name in `definitions` (a module or any object with
// attributes), or None when it has none.
void registerBuiltinComponentTypes(EntityManager& entities, const boost::python::object& definitions);

}  // namespace vd
