/*
 * Attaches a tile component to each entity it is asked to build and registers the component under
 * the entity's content id. create ends in add, which fills the per-entity map and, for a new id,
 * the id maps and the small-id table that the header's inline lookups read first. Removing an
 * entity drops only its per-entity entry; clear empties everything. The version tells holders of
 * looked-up kinds when to look again.
 */
#include "vd/terrain/TileSystem.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/TileComponent.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Ids below it are found through the table: a realm's kinds are at most a few thousand.
constexpr std::uint32_t TABLE_LIMIT = 1u << 16;

// Gives 0 for an entity without content; add keeps that id out of the table.
std::uint32_t contentId(const Entity& entity)
{
    boost::shared_ptr<Content> content = entity.getContent();
    return content ? content->getId() : 0;
}

}  // namespace

TileSystem::TileSystem()
{
    VD_INFO("Initializing TileSystem");
}

void TileSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    // Extracted before the entity is tested, so a wrong definition raises even for a null entity.
    TileDefinition copy = bp::extract<const TileDefinition&>(definition);
    if (!entity) {
        return;
    }
    boost::shared_ptr<RenderComponent> render;
    // A missing component and one of another type both leave render null and end in the same
    // refusal.
    if (entity->has("render")) {
        render = boost::dynamic_pointer_cast<RenderComponent>(entity->get("render"));
    }
    if (!render) {
        // The entity manager logs the refusal with the content's path, or leaves it out when
        // it has said why the render component is missing.
        BOOST_THROW_EXCEPTION(ComponentOrderError()
                              << tag_content_info("Entity containing TileComponent is missing RenderComponent."));
    }
    // Tile layers store 32-bit ids; the component keeps the low 16 bits of its own.
    auto component = boost::make_shared<TileComponent>(std::move(copy), render, entity->getName(),
                                                       static_cast<std::uint16_t>(contentId(*entity)));
    // Has to precede add, which returns early for an entity without a tile component.
    entity->add(component);
    add(entity);
}

void TileSystem::add(boost::shared_ptr<Entity> entity)
{
    if (!entity || !entity->has("tile")) {
        return;
    }
    auto component = boost::dynamic_pointer_cast<TileComponent>(entity->get("tile"));
    if (!component) {
        return;
    }
    m_components[entity] = component;
    const std::uint32_t id = contentId(*entity);
    // count does not insert, unlike indexing, so the test itself registers nothing.
    if (m_tiles.count(id) == 0) {
        m_tiles[id] = component;
        m_entities[id] = entity;
        if (id != 0 && id < TABLE_LIMIT) {
            if (id >= m_table.size()) {
                // For id 300 the table grows to 301 entries, and the gaps read as null. Growing
                // may move the entries, so do not hold a reference from owner across an add.
                m_table.resize(static_cast<std::size_t>(id) + 1);
            }
            m_table[id] = component;
        }
        ++m_version;
    }
}

// Call it while the entity still has its tile component, otherwise nothing is erased.
void TileSystem::remove(boost::shared_ptr<Entity> entity)
{
    if (entity && entity->has("tile")) {
        m_components.erase(entity);
    }
}

// The version goes up instead of restarting, so holders notice the change. Raw pointers from kind
// may dangle afterwards.
void TileSystem::clear()
{
    m_components.clear();
    m_entities.clear();
    m_tiles.clear();
    m_table.clear();
    ++m_version;
}

boost::shared_ptr<TileComponent> TileSystem::getTile(std::uint32_t tileId) const
{
    auto found = m_tiles.find(tileId);
    return found == m_tiles.end() ? boost::shared_ptr<TileComponent>() : found->second;
}

// Registered nonzero ids below the limit are in the table, so a small id arriving here has no kind
// and needs no search. The static empty pointer gives the returned reference something that
// outlives the call.
const boost::shared_ptr<TileComponent>& TileSystem::farKind(std::uint32_t tileId) const
{
    static const boost::shared_ptr<TileComponent> none;
    if (tileId < TABLE_LIMIT) {
        return none;
    }
    auto found = m_tiles.find(tileId);
    return found == m_tiles.end() ? none : found->second;
}

boost::shared_ptr<Entity> TileSystem::getTileEntity(std::uint32_t tileId) const
{
    auto found = m_entities.find(tileId);
    return found == m_entities.end() ? boost::shared_ptr<Entity>() : found->second;
}

// Scripts cannot construct the system, and an empty shared pointer reaches them as None.
void exportTileSystem()
{
    bp::class_<TileSystem, boost::shared_ptr<TileSystem>, bp::bases<Subsystem>, boost::noncopyable>("TileSystem",
                                                                                                   bp::no_init)
        .def("getTile", &TileSystem::getTile, (bp::arg("tileId")), "The tile kind of the id, or None.")
        .def("getTileEntity", &TileSystem::getTileEntity, (bp::arg("tileId")),
             "The content entity of the id's tile kind, or None.");
}

}  // namespace vd
