#pragma once
// Tile kinds made the way the registration makes them: a content entity with a render
// component, given its tile component by a tile system.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileSystem.h"

namespace vd::test {

struct TileKinds {
    // A content entity of the content id, with a render component.
    static boost::shared_ptr<Entity> entity(std::uint32_t id, const std::string& name)
    {
        auto content = boost::make_shared<Content>(id, "kinds", boost::filesystem::path("mods/kinds/" + name + ".ce"));
        auto made = boost::make_shared<Entity>(name, 0, content);
        made->addRender(boost::make_shared<RenderComponent>());
        return made;
    }

    boost::shared_ptr<TileComponent> add(std::uint32_t id, const TileDefinition& definition,
                                         const std::string& name = "kind")
    {
        boost::shared_ptr<Entity> made = entity(id, name);
        system->create(made, "tile", boost::python::object(definition));
        entities.push_back(made);
        return made->getComponent<TileComponent>();
    }

    static TileDefinition standard(bool solid = true)
    {
        TileDefinition definition;
        definition.solid = solid;
        return definition;
    }

    static TileDefinition plain(bool solid = true, std::int32_t durability = 1)
    {
        TileDefinition definition;
        definition.standard = false;
        definition.solid = solid;
        definition.durability = durability;
        return definition;
    }

    boost::shared_ptr<TileSystem> system = boost::make_shared<TileSystem>();
    std::vector<boost::shared_ptr<Entity>> entities;
};

}  // namespace vd::test
