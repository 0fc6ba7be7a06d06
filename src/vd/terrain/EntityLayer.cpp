#include "vd/terrain/EntityLayer.h"

#include <cmath>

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

}  // namespace vd
