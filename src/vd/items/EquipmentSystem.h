#pragma once

#include <cstdint>
#include <string>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Subsystem.h"

namespace vd {

class Content;
class GameManager;

// Makes the equipment components of contents that declare them, keeps the attribute types
// by name that reading a saved component needs, and makes equipment items of a quality.
class EquipmentSystem : public Subsystem {
public:
    using AttributeMap = util::Map<std::string, boost::python::object>;

    explicit EquipmentSystem(const boost::shared_ptr<GameManager>& game);

    // A content's stackable prototype gets its onCreate here, when the hook is set. Potential
    // attributes on such an item are a content error: refused with an ERROR record and a
    // BasicException, the component unmade.
    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    // A new entity of the content with its equipment's quality set and its onCreate run
    // when set; a script error there is logged and the entity still returned.
    boost::shared_ptr<Entity> create(const boost::shared_ptr<Content>& content, std::uint32_t quality);

    // Files the attribute type under its "name", replacing an earlier one.
    void registerAttribute(const boost::python::object& attribute);
    AttributeMap& getAttributes() { return m_attributeTypes; }
    const AttributeMap& getAttributes() const { return m_attributeTypes; }

private:
    // Weak: the game manager holds its systems.
    boost::weak_ptr<GameManager> m_game;
    // Kept over clear: the types come from the packages' registration, not from a world.
    AttributeMap m_attributeTypes;
};

template <>
struct SubsystemKey<EquipmentSystem> {
    static constexpr const char* value = "equipment";
};

// Registers EquipmentAttributes and EquipmentSystem into the current scope.
void exportEquipmentSystem();

}  // namespace vd
