/*
 * Keeps the entities of one layer in a spatial index and serves area queries, drawing, region
 * saving and Python calls from it. An entity enters through add, which also subscribes to its
 * destruction, and leaves through remove, called directly or by that subscription; both note the
 * id on the host. Saving picks a region's entities by their own position and gives each a
 * partition, so that load can step over a damaged entry. load hands its entities back without
 * adding them to the layer.
 */
#include "vd/terrain/EntityLayer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Role.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/Placement.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/Sizes.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/EntitySpatial.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Chunk columns of one region.
constexpr int REGION_COLUMNS = Sizes::REGION / Sizes::CHUNK;

}  // namespace

EntityLayer::EntityLayer(LayerType type, const RealmSize& realmSize, boost::shared_ptr<GameManager> game)
    : Layer(type, realmSize)
    , m_game(std::move(game))
    // The layer's own copy of the size: it lives exactly as long as the index.
    , m_spatial(boost::make_shared<EntitySpatial>(&m_realmSize))
{
    pixelSnap = true;
}

// The destroy subscriptions hold a bare pointer to this layer; the handle map goes with the layer
// and releases them.
EntityLayer::~EntityLayer() = default;

// The set holds an id once, so entering and leaving look alike in it: a reader has to ask the
// layer which it was.
void EntityLayer::recordChange(std::uint32_t id)
{
    if (role::isHost()) {
        m_changedIds.add(id);
    }
}

void EntityLayer::handleDestroyed(void* context, const boost::shared_ptr<Entity>& entity, bool)
{
    static_cast<EntityLayer*>(context)->remove(entity);
}

void EntityLayer::add(const boost::shared_ptr<Entity>& entity)
{
    if (!entity) {
        return;
    }
    // Indexing makes an empty handle for a new id; adding the entity again finds it connected and
    // does not subscribe twice.
    Entity::DestroyListeners::Handle& handle = m_destroyHandles[entity->getId()];
    if (!handle.connected()) {
        handle = entity->getDestroyListeners().add(&EntityLayer::handleDestroyed, this);
    }
    // An entity without a render component, or with a picture of zero width or height, gets no
    // place in the index here, yet its id is still recorded.
    m_spatial->add(entity);
    recordChange(entity->getId());
}

void EntityLayer::remove(const boost::shared_ptr<Entity>& entity)
{
    if (!entity) {
        return;
    }
    m_spatial->remove(entity);
    // Inside the destroy notification this drops the running listener's own handle,
    // which the list allows.
    m_destroyHandles.erase(entity->getId());
    recordChange(entity->getId());
}

void EntityLayer::remove(std::uint32_t id)
{
    m_spatial->removeById(id);
    m_destroyHandles.erase(id);
    recordChange(id);
}

bool EntityLayer::has(const boost::shared_ptr<Entity>& entity) const
{
    return entity && m_spatial->has(entity);
}

const EntitySet& EntityLayer::getAll() const
{
    return m_spatial->getEntities();
}

// Works by whole cells, so the result is a list of candidates: a 100-pixel square at (100, 100)
// looks into 2 by 2 cells and can return entities far outside it.
EntitySet EntityLayer::getNearby(const Rect& area) const
{
    return m_spatial->getInRect(area);
}

EntitySet EntityLayer::getNearby(const boost::shared_ptr<Entity>& entity) const
{
    return m_spatial->getNearby(entity);
}

EntitySet EntityLayer::getNearby(const Vector& point, float radius) const
{
    EntitySet found;
    const float width = static_cast<float>(m_realmSize.width);
    // The index covers the square round the circle and the distance test cuts its corners: with
    // radius 50, a centre 40 right and 40 down is about 57 away and drops out. The width lets the
    // distance go across the seam.
    for (const boost::shared_ptr<Entity>& entity :
         m_spatial->getInRect(Rect(point.x - radius, point.y - radius, 2 * radius, 2 * radius))) {
        boost::shared_ptr<RenderComponent> render = entity->getRender();
        if (render && render->getCenter().getDistance(point, width) <= radius) {
            found.add(entity);
        }
    }
    return found;
}

bool EntityLayer::isSpaceAvailable(const Rect& area)
{
    for (const boost::shared_ptr<Entity>& entity : getNearby(area)) {
        boost::shared_ptr<RenderComponent> render = entity->getRender();
        if (!render) {
            continue;
        }
        // A placed entity occupies only the part of its picture that its placement names.
        Rect occupied = render->getRect();
        boost::shared_ptr<PlacementHolder> placement = entity->getComponent<PlacementHolder>();
        // The part is relative to the picture's corner: a picture at (200, 300) with the part (16,
        // 32, 32, 64) occupies (216, 332, 32, 64). A part without area falls back to the whole
        // picture.
        if (placement && placement->getRect().width > 0 && placement->getRect().height > 0) {
            const PixelRect& part = placement->getRect();
            occupied = Rect(occupied.left + static_cast<float>(part.left), occupied.top + static_cast<float>(part.top),
                            static_cast<float>(part.width), static_cast<float>(part.height));
        }
        if (area.intersects(occupied)) {
            return false;
        }
    }
    return true;
}

void EntityLayer::render(boost::shared_ptr<sf::RenderTarget> target)
{
    const sf::Vector2f center = m_view.getCenter();
    const sf::Vector2f size = m_view.getSize();
    const Rect visible(center.x - size.x * 0.5f, center.y - size.y * 0.5f, size.x, size.y);
    const float width = static_cast<float>(m_realmSize.width);
    const float halfWidth = static_cast<float>(m_realmSize.halfWidth);
    for (const boost::shared_ptr<Entity>& entity : m_spatial->getOrdered(visible)) {
        boost::shared_ptr<RenderComponent> render = entity->getRender();
        if (!render) {
            continue;
        }
        const Vector& position = render->getPosition();
        // Entities found across the seam still have their own positions. In a realm 10000 wide
        // with the view at 100, one at 9900 is 9800 away, more than 5000, and is drawn at -100.
        if (std::abs(position.x - center.x) > halfWidth) {
            const float shift = position.x <= center.x ? width : -width;
            render->renderAt(target, position.x + shift, position.y, m_realmSize.halfWidth);
        } else {
            render->render(target, m_realmSize.halfWidth);
        }
    }
}

// Keys follow the index's own formula, column times chunkHeight plus row: with 10 rows, region 2
// covers columns 8 to 11 and keys 80 to 119. The 64-bit column keeps a huge region number from
// overflowing, and a region past the realm's edge yields no keys.
std::vector<int> EntityLayer::getRegionCells(std::uint32_t region) const
{
    std::vector<int> keys;
    const std::int64_t first = static_cast<std::int64_t>(region) * REGION_COLUMNS;
    for (std::int64_t column = first; column < first + REGION_COLUMNS && column < m_realmSize.chunkWidth; ++column) {
        for (int row = 0; row < m_realmSize.chunkHeight; ++row) {
            keys.push_back(row + m_realmSize.chunkHeight * static_cast<int>(column));
        }
    }
    return keys;
}

std::vector<boost::shared_ptr<Entity>> EntityLayer::getInRegion(std::uint32_t region) const
{
    // A picture may lie in several cells, but getInCells takes an entity only where its own
    // position falls, so neighbouring regions do not both save it. Sorting then gives a fixed
    // order, which a hash set does not promise.
    EntitySet found = m_spatial->getInCells(getRegionCells(region));
    std::vector<boost::shared_ptr<Entity>> ordered(found.begin(), found.end());
    std::sort(ordered.begin(), ordered.end(), EntityIdLess());
    return ordered;
}

// load reads in this same order: the count, then id, content and record inside each partition.
// Change both together.
void EntityLayer::writeEntities(DataStream& stream, const std::vector<boost::shared_ptr<Entity>>& entities) const
{
    boost::shared_ptr<ContentStash> stash = m_game->getContentStash();
    stream.writeUint32(static_cast<std::uint32_t>(entities.size()));
    for (const boost::shared_ptr<Entity>& entity : entities) {
        stream.diverge();
        stream.writeUint32(entity->getId());
        stash->writeContent(entity->getContent(), stream);
        entity->write(stream);
        stream.converge();
    }
}

void EntityLayer::save(DataStream& stream, std::uint32_t region, const SegmentList&)
{
    writeEntities(stream, getInRegion(region));
}

void EntityLayer::saveAndRelease(DataStream& stream, std::uint32_t region, const SegmentList&)
{
    boost::shared_ptr<EntityManager> manager = m_game->getEntityManager();
    const std::vector<boost::shared_ptr<Entity>> entities = getInRegion(region);
    // Every entity is written before any goes: an unloading one cannot change the others' records.
    writeEntities(stream, entities);
    for (const boost::shared_ptr<Entity>& entity : entities) {
        // Leaving first drops the destroy subscription, so destroy does not call remove again.
        remove(entity);
        entity->destroy(true);
        manager->unload(entity->getId());
    }
    // Entities of other regions whose pictures reach in here lose only their places in these
    // cells.
    m_spatial->removeCells(getRegionCells(region));
}

std::vector<boost::shared_ptr<Entity>> EntityLayer::load(DataStream& stream, const Adopt& adopt)
{
    std::vector<boost::shared_ptr<Entity>> loaded;
    boost::shared_ptr<ContentStash> stash = m_game->getContentStash();
    boost::shared_ptr<EntityManager> manager = m_game->getEntityManager();
    const std::uint32_t count = stream.readUint32();
    // An empty layer still has its count: without it the file ended early.
    if (!stream.good()) {
        VD_REFUSE(FileReadError(),
                  "Entity data of layer " + std::to_string(static_cast<int>(m_type)) + " ends before its count");
    }
    // The count may be damaged, so the stream's state ends the loop too, and no memory is reserved
    // from the count.
    for (std::uint32_t index = 0; index < count && stream.good(); ++index) {
        // Remembers how many partitions were open, to tell afterwards whether this entry was left
        // half read.
        const std::size_t depth = stream.partitionCount();
        stream.begin();
        if (!stream.good()) {
            VD_ERROR("Entity data of layer " << static_cast<int>(m_type) << " ends after " << index << " of " << count
                                             << " entities");
            stream.skip();
            return loaded;
        }
        try {
            const std::uint32_t id = stream.readUint32();
            boost::shared_ptr<Content> content = stash->loadContent(stream);
            // Content entities (id 0) are never stored; an entry naming one is damage.
            if (!content || id == 0 || !stream.good()) {
                stream.skip();
                continue;
            }
            // A second copy of a live entity (a save cut short between two regions, a
            // damaged file) would take the first one's place in the entity manager.
            boost::shared_ptr<Entity> existing = manager->get(id);
            // A destroyed entity the manager still knows does not block its id.
            if (existing && !existing->isDestroyed()) {
                VD_ERROR("Skipped a saved entity of layer " << static_cast<int>(m_type) << ": the id " << id
                                                            << " is taken by " << existing->repr());
                stream.skip();
                continue;
            }
            boost::shared_ptr<Entity> entity = manager->buildEntity(id, content, bp::list());
            entity->setLayer(static_cast<int>(m_type));
            adopt(entity);
            entity->read(stream);
            stream.end();
            loaded.push_back(entity);
        } catch (const bp::error_already_set&) {
            // Boost.Python's exception is not a std::exception, so it needs a handler of its own.
            logPythonError("Failed to load an entity of a region");
        } catch (const std::exception& error) {
            VD_ERROR("Failed to load an entity of a region: " << error.what());
        }
        // Whatever went wrong inside the entry, the next one starts after it.
        if (stream.partitionCount() > depth) {
            stream.skip();
        }
    }
    return loaded;
}

namespace {

// Without this a NaN or infinity from a script would match no cell: searches would come back empty
// and isSpaceAvailable would say yes.
void checkArea(const Rect& area)
{
    if (!std::isfinite(area.left) || !std::isfinite(area.top) || !std::isfinite(area.width) ||
        !std::isfinite(area.height)) {
        raiseScriptError(PyExc_ValueError, "The rectangle must be finite");
    }
}

// A copy, so a script can add or remove entities while it walks the result; getAll gives the
// index's live set.
EntitySet allCopy(const EntityLayer& layer)
{
    return layer.getAll();
}

EntitySet nearbyRect(const EntityLayer& layer, const Rect& area)
{
    checkArea(area);
    return layer.getNearby(area);
}

EntitySet nearbyEntity(const EntityLayer& layer, const boost::shared_ptr<Entity>& entity)
{
    // Python's None arrives as a null pointer and matches this overload, hence a message that
    // names all the forms.
    if (!entity) {
        raiseScriptError(PyExc_TypeError, "getNearby needs an entity, a rectangle or a point and a radius");
    }
    if (!entity->getRender()) {
        raiseScriptError(PyExc_ValueError, "The entity has no render component");
    }
    return layer.getNearby(entity);
}

EntitySet nearbyPoint(const EntityLayer& layer, const Vector& point, float radius)
{
    checkArea(Rect(point.x, point.y, radius, radius));
    return layer.getNearby(point, radius);
}

bool spaceAvailable(EntityLayer& layer, const Rect& area)
{
    checkArea(area);
    return layer.isSpaceAvailable(area);
}

void addEntity(EntityLayer& layer, const boost::shared_ptr<Entity>& entity)
{
    if (!entity) {
        raiseScriptError(PyExc_TypeError, "add needs an entity");
    }
    layer.add(entity);
}

// Gives the overload a name of its own, so def can take its address without a cast. None does
// nothing here, whereas addEntity refuses it.
void removeEntity(EntityLayer& layer, const boost::shared_ptr<Entity>& entity)
{
    layer.remove(entity);
}

void removeId(EntityLayer& layer, std::uint32_t id)
{
    layer.remove(id);
}

}  // namespace

// Layer has to be registered before this runs, as Boost.Python looks up the base when the class is
// made. Overloads of one name are tried from the last registered back, so remove tries an entity
// before an id. no_init keeps scripts from making layers themselves.
void exportEntityLayer()
{
    bp::class_<EntityLayer, bp::bases<Layer>, boost::shared_ptr<EntityLayer>, boost::noncopyable>("EntityLayer",
                                                                                                  bp::no_init)
        .def("add", &addEntity, (bp::arg("entity")), "Adds the entity; it leaves the layer when destroyed.")
        .def("getAll", &allCopy, "Every entity of the layer.")
        .def("getNearby", &nearbyEntity, (bp::arg("entity")), "The entities of the cells under the entity's picture.")
        .def("getNearby", &nearbyRect, (bp::arg("rect")), "The entities of the 1024-pixel cells the rectangle touches.")
        .def("getNearby", &nearbyPoint, (bp::arg("point"), bp::arg("radius")),
             "The entities whose picture's centre lies within radius of the point.")
        .def("isSpaceAvailable", &spaceAvailable, (bp::arg("area")), "Whether no entity near the area overlaps it.")
        .def("remove", &removeId, (bp::arg("entityId")), "Removes the entity with the id.")
        .def("remove", &removeEntity, (bp::arg("entity")), "Removes the entity.")
        .def("has", &EntityLayer::has, (bp::arg("entity")), "Whether the entity is in the layer.");
}

}  // namespace vd
