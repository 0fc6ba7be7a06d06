#include "vd/terrain/EntityLayer.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <boost/python/list.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/world/Realm.h"

namespace vd {

EntityLayer::EntityLayer(LayerType type, const RealmSize& realmSize, boost::shared_ptr<GameManager> game)
    : Layer(type, realmSize)
    , m_game(std::move(game))
{
    pixelSnap = true;
}

void EntityLayer::render(boost::shared_ptr<sf::RenderTarget>) {}

EntityLayer::Cell EntityLayer::cellOf(const Vector& position) const
{
    double x = position.x;
    if (m_realmSize.width > 0) {
        x = std::fmod(x, static_cast<double>(m_realmSize.width));
        if (x < 0) {
            x += m_realmSize.width;
        }
    }
    std::int64_t column = static_cast<std::int64_t>(std::floor(x / CELL));
    std::int64_t row = static_cast<std::int64_t>(std::floor(static_cast<double>(position.y) / CELL));
    return Cell(column, row);
}

void EntityLayer::add(const boost::shared_ptr<Entity>& entity)
{
    if (m_entities.has(entity)) {
        return;
    }
    m_entities.add(entity);
    m_cells[cellOf(entity->getPosition())].add(entity);
}

void EntityLayer::remove(const boost::shared_ptr<Entity>& entity)
{
    if (!m_entities.has(entity)) {
        return;
    }
    m_entities.remove(entity);
    for (auto cell = m_cells.begin(); cell != m_cells.end();) {
        cell->second.remove(entity);
        cell = cell->second.empty() ? m_cells.erase(cell) : std::next(cell);
    }
}

bool EntityLayer::has(const boost::shared_ptr<Entity>& entity) const
{
    return m_entities.has(entity);
}

EntitySet EntityLayer::getNearby(const Rect& area) const
{
    EntitySet found;
    if (!(area.width >= 0) || !(area.height >= 0)) {
        return found;
    }
    double firstColumn = std::floor(static_cast<double>(area.left) / CELL);
    double lastColumn = std::floor((static_cast<double>(area.left) + area.width) / CELL);
    double firstRow = std::floor(static_cast<double>(area.top) / CELL);
    double lastRow = std::floor((static_cast<double>(area.top) + area.height) / CELL);
    double columns = m_realmSize.width > 0 ? std::ceil(static_cast<double>(m_realmSize.width) / CELL) : 0;
    for (const auto& [cell, entities] : m_cells) {
        double row = static_cast<double>(cell.second);
        if (row < firstRow || row > lastRow) {
            continue;
        }
        // The cell's column, or one realm width to either side of it.
        double column = static_cast<double>(cell.first);
        bool touched = column >= firstColumn && column <= lastColumn;
        if (!touched && columns > 0) {
            touched = (column + columns >= firstColumn && column + columns <= lastColumn) ||
                      (column - columns >= firstColumn && column - columns <= lastColumn) ||
                      lastColumn - firstColumn + 1 >= columns;
        }
        if (touched) {
            found.insert(entities.begin(), entities.end());
        }
    }
    return found;
}

std::vector<boost::shared_ptr<Entity>> EntityLayer::getInRegion(std::uint32_t region) const
{
    const std::int64_t first = static_cast<std::int64_t>(region) * (Sizes::REGION / CELL);
    const std::int64_t last = std::min<std::int64_t>(first + Sizes::REGION / CELL, m_realmSize.chunkWidth);
    EntitySet found;
    for (const auto& [cell, entities] : m_cells) {
        if (cell.first >= first && cell.first < last) {
            found.insert(entities.begin(), entities.end());
        }
    }
    std::vector<boost::shared_ptr<Entity>> ordered(found.begin(), found.end());
    std::sort(ordered.begin(), ordered.end(), EntityIdLess());
    return ordered;
}

void EntityLayer::save(DataStream& stream, std::uint32_t region, const SegmentList&)
{
    boost::shared_ptr<ContentStash> stash = m_game->getContentStash();
    std::vector<boost::shared_ptr<Entity>> entities = getInRegion(region);
    stream.writeUint32(static_cast<std::uint32_t>(entities.size()));
    for (const boost::shared_ptr<Entity>& entity : entities) {
        stream.diverge();
        stream.writeUint32(entity->getId());
        stash->writeContent(entity->getContent(), stream);
        entity->write(stream);
        stream.converge();
    }
}

void EntityLayer::saveAndRelease(DataStream& stream, std::uint32_t region, const SegmentList& segments)
{
    save(stream, region, segments);
    boost::shared_ptr<EntityManager> manager = m_game->getEntityManager();
    for (const boost::shared_ptr<Entity>& entity : getInRegion(region)) {
        remove(entity);
        entity->destroy(true);
        manager->unload(entity->getId());
    }
}

std::vector<boost::shared_ptr<Entity>> EntityLayer::load(DataStream& stream, const boost::shared_ptr<Realm>& realm)
{
    std::vector<boost::shared_ptr<Entity>> loaded;
    boost::shared_ptr<ContentStash> stash = m_game->getContentStash();
    boost::shared_ptr<EntityManager> manager = m_game->getEntityManager();
    const std::uint32_t count = stream.readUint32();
    // An empty layer still has its count: without it the file ended early.
    if (!stream.good()) {
        VD_REFUSE(FileReadError(), "Entity data of layer " + std::to_string(static_cast<int>(m_type)) +
                                       " ends before its count");
    }
    for (std::uint32_t index = 0; index < count && stream.good(); ++index) {
        const std::size_t depth = stream.partitionCount();
        stream.begin();
        if (!stream.good()) {
            VD_ERROR("Entity data of layer " << static_cast<int>(m_type) << " ends after " << index << " of "
                                             << count << " entities");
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
            boost::shared_ptr<Entity> entity = manager->buildEntity(id, content, boost::python::list());
            entity->setLayer(static_cast<int>(m_type));
            entity->setRealm(realm);
            entity->read(stream);
            stream.end();
            loaded.push_back(entity);
        } catch (const boost::python::error_already_set&) {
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

}  // namespace vd
