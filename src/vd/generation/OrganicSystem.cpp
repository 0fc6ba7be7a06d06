/*
 * Gives entities their organic components and plants new entities in a realm. Planting starts from
 * a content's prototype entity, whose component supplies size, axis and habitables. plant tries
 * one given point, while plantMany lets the area propose tiles and passes each through tryPlant;
 * both end in plantAt, which tests the support and the space before it creates an entity. The
 * table m_components follows create, add, remove and clear, and planting itself does not read it.
 */
#include "vd/generation/OrganicSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Role.h"
#include "vd/entity/Content.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/ScriptError.h"
#include "vd/generation/OrganicComponent.h"
#include "vd/render/ModularRenderComponent.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"

namespace bp = boost::python;

namespace vd {

OrganicSystem::OrganicSystem(const boost::shared_ptr<GameManager>& game) : m_game(game) {}

// Builds the component in a fixed order: definition values, render component, script object, and
// only then the entry on the entity and in the table.
void OrganicSystem::create(boost::shared_ptr<Entity> entity, const std::string&, bp::object definition)
{
    if (!entity) {
        return;
    }
    // The copy shares onCreate and the habitables list with the content's definition.
    const OrganicDefinition copy = bp::extract<const OrganicDefinition&>(definition);
    auto component = boost::make_shared<OrganicComponent>(copy);
    if (entity->has(std::string("modularRender"))) {
        // Set before onCreate runs, because the script may call onConstruct or setImage on the
        // component, and both need it. A render component of another type leaves the pointer
        // empty.
        component->modularComponent = boost::dynamic_pointer_cast<ModularRenderComponent>(entity->get("modularRender"));
    }
    try {
        // The component is not yet added to the entity here, so the script has to use the one
        // passed as its second argument. If the call fails, organic stays None and the steps below
        // still run.
        component->organic = copy.onCreate(bp::object(entity), bp::object(component));
    } catch (const bp::error_already_set&) {
        VD_WARN("Failed to load content components: " << getPythonError());
    }
    entity->add(component);
    m_components[entity] = component;
}

// Enters an entity that already carries an organic component into the table without calling
// onCreate again. Other entities and a null one are ignored.
void OrganicSystem::add(boost::shared_ptr<Entity> entity)
{
    if (entity && entity->has(OrganicComponent::CID)) {
        if (boost::shared_ptr<OrganicComponent> organic = entity->getComponent<OrganicComponent>()) {
            m_components[entity] = organic;
        }
    }
}

// Drops only the table's reference; the component stays on the entity.
void OrganicSystem::remove(boost::shared_ptr<Entity> entity)
{
    if (entity) {
        m_components.erase(entity);
    }
}

// Both planting calls go through here, so its checks run before a tile is looked at. The returned
// entity serves as a source of values and is not placed in the realm itself.
boost::shared_ptr<Entity> OrganicSystem::prototypeOf(const boost::shared_ptr<Content>& content,
                                                     const boost::shared_ptr<Realm>& realm) const
{
    if (!content || !realm) {
        raiseScriptError(PyExc_ValueError, "Planting needs a content and a realm");
    }
    // Only the host makes entities.
    boost::shared_ptr<GameManager> game = m_game.lock();
    if (!role::isHost() || !game) {
        raiseScriptError(PyExc_RuntimeError, "Only the host plants");
    }
    boost::shared_ptr<Entity> entity = game->getEntityManager()->getContentEntity(content);
    if (!entity || !entity->getComponent<OrganicComponent>()) {
        raiseScriptError(PyExc_ValueError, "The content " + content->getName() + " has no organic component");
    }
    return entity;
}

// Bad arguments raise a script error, while a spot that refuses the plant gives a null pointer,
// which Python sees as None.
boost::shared_ptr<Entity> OrganicSystem::plant(const boost::shared_ptr<Content>& content,
                                               const boost::shared_ptr<Realm>& realm, LayerType layer,
                                               const Vector& position)
{
    return plantAt(*prototypeOf(content, realm), position.x, position.y, *realm, layer);
}

EntitySet OrganicSystem::plantMany(const boost::shared_ptr<Content>& content, const boost::shared_ptr<Realm>& realm,
                                   const RealmArea& area, LayerType layer, std::uint32_t count)
{
    const boost::shared_ptr<Entity> prototype = prototypeOf(content, realm);
    EntitySet planted;
    // The callback fills planted as the area proposes tiles, so the set holds just the plants that
    // were made, which may be fewer than count.
    area.randomDistribute(realm->getBiomeTracker(),
                          [&](int column, int row) { return tryPlant(planted, *prototype, *realm, layer, column, row); },
                          static_cast<std::int32_t>(std::min<std::uint32_t>(count, INT32_MAX)));
    return planted;
}

// Takes a position in pixels and runs its tests before creating anything, so a refused spot leaves
// no entity behind. The tests go from the realm's left edge to the support tiles and then to the
// free space.
boost::shared_ptr<Entity> OrganicSystem::plantAt(const Entity& contentEntity, float x, float y, Realm& realm,
                                                 LayerType layer)
{
    const boost::shared_ptr<LayerManager> layers = realm.getLayers();
    const boost::shared_ptr<TileLayer> ground = layers->getTileLayer(LayerType::Ground);
    const boost::shared_ptr<EntityLayer> entities = layers->getEntityLayer(layer);
    if (!ground || !entities) {
        raiseScriptError(PyExc_ValueError, "Plants need the Ground layer and an entity layer");
    }
    const boost::shared_ptr<OrganicComponent> organic = contentEntity.getComponent<OrganicComponent>();
    const int width = organic->size.x;
    const int height = organic->size.y;
    // A floor plant's point is its bottom centre, a hanging plant's its top centre.
    const int direction = organic->axis == PlacementAxisType::AXIS_FLOOR ? 1 : -1;
    // Half the width is an integer division, so a plant 33 wide starts 16 pixels left of x. A
    // floor plant of height 48 at y = 160 covers 112 to 160, and a hanging one covers 160 to 208.
    const float left = x - static_cast<float>(width / 2);
    const float top = direction == 1 ? y - static_cast<float>(height) : y;
    const Rect footprint(left, top, static_cast<float>(width), static_cast<float>(height));
    // Refused rather than wrapped: plants are scattered, one fewer at the seam is no loss.
    if (left < 0) {
        return nullptr;
    }
    // The support row under (or over) the footprint, over the columns it covers.
    const auto firstColumn = static_cast<std::int64_t>(std::trunc(left * 0.0625f));
    // Multiplying by 0.0625 divides by the tile side of 16. With left 24 and width 32 the edges
    // are 1.5 and 3.5, giving columns 1 to 3. With left 32 they are exactly 2 and 4, and the ceil
    // minus 1 keeps column 4 out.
    const auto lastColumn = static_cast<std::int64_t>(std::ceil((left + static_cast<float>(width)) * 0.0625f)) - 1;
    // One pixel is added or taken away to step over the tile border. At y = 160 a floor plant
    // looks at 161, which is row 10, and a hanging plant at 159, which is row 9.
    const auto row = static_cast<std::int64_t>(std::trunc((y + static_cast<float>(direction)) * 0.0625f));
    const RealmSize& size = realm.getRealmSize();
    // A single unfit column refuses the plant: the support has to be present, solid and of a
    // compatible kind under the whole width.
    for (std::int64_t column = firstColumn; column <= lastColumn; ++column) {
        TilePosition support(size);
        support.set(column, row);
        if (ground->isEmpty(support)) {
            return nullptr;
        }
        const boost::shared_ptr<TileComponent> kind = ground->getTileComponent(support);
        if (!kind || !kind->isSolid() || !kind->isCompatible(organic->habitables)) {
            return nullptr;
        }
    }
    // The footprint must be clear of ground tiles and also free in the chosen entity layer.
    if (!ground->overlaps(footprint, true, false).empty() || !entities->isSpaceAvailable(footprint)) {
        return nullptr;
    }
    boost::shared_ptr<GameManager> game = m_game.lock();
    if (!game) {
        return nullptr;
    }
    // The entity is created from the prototype's content, so it is a new plant and shares no
    // position or layer with the prototype.
    boost::shared_ptr<Entity> entity = game->getEntityManager()->createEntity(contentEntity.getContent());
    if (!entity) {
        return nullptr;
    }
    // Brings a point at or past the right edge back into the realm: in a realm 1600 pixels wide,
    // 1605 becomes 5. The tests above used the point as it was given.
    const auto realmWidth = static_cast<float>(size.width);
    if (x < 0) {
        x += realmWidth;
    } else if (x >= realmWidth) {
        x -= realmWidth;
    }
    // Position and layer are set before realm.add, so the realm receives a plant that is already
    // in its place.
    entity->setPosition(Vector(x, y));
    if (boost::shared_ptr<RenderComponent> render = entity->getRender()) {
        render->update(0);
    }
    entity->setLayer(static_cast<int>(layer));
    realm.add(entity);
    return entity;
}

// Tries one proposed tile and tells the area how it went: blocked for a solid tile, next when
// plantAt refuses, placed when a plant was made.
DistributeResult OrganicSystem::tryPlant(EntitySet& planted, const Entity& contentEntity, Realm& realm,
                                         LayerType layer, int column, int row)
{
    const boost::shared_ptr<TileLayer> ground = realm.getLayers()->getTileLayer(LayerType::Ground);
    TilePosition position(realm.getRealmSize());
    position.set(column, row);
    if (ground->isSolid(position)) {
        return DISTRIBUTE_BLOCKED;
    }
    const bool floor = contentEntity.getComponent<OrganicComponent>()->axis == PlacementAxisType::AXIS_FLOOR;
    // The random offset moves the plant sideways from the tile's left edge, so scattered plants do
    // not line up on the grid.
    const auto x = static_cast<float>(column * 16 + Random::get(15));
    // A floor plant stands on the bottom edge of the open tile.
    const auto y = static_cast<float>(row * 16 + (floor ? 16 : 0));
    boost::shared_ptr<Entity> entity = plantAt(contentEntity, x, y, realm, layer);
    if (!entity) {
        return DISTRIBUTE_NEXT;
    }
    planted.insert(entity);
    return DISTRIBUTE_PLACED;
}

void exportOrganicSystem()
{
    using bp::arg;
    using S = OrganicSystem;
    // Scripts cannot construct the system; they use the one the engine hands them.
    bp::class_<S, boost::shared_ptr<S>, bp::bases<Subsystem>, boost::noncopyable>(
        "OrganicSystem", "Makes plants' organic components and plants them.", bp::no_init)
        .def("plant", &S::plant, (arg("self"), arg("content"), arg("realm"), arg("layer"), arg("position")),
             "A new plant of the content at the pixel position, or None when the ground or the space refuse it.")
        .def("plantMany", &S::plantMany,
             (arg("self"), arg("content"), arg("realm"), arg("area"), arg("layer"), arg("count")),
             "Up to count plants of the content on tiles the area picks at random; the set of those made.");
}

}  // namespace vd
