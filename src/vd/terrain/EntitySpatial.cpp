#include "vd/terrain/EntitySpatial.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "vd/foundation/Exception.h"
#include "vd/foundation/Sizes.h"

namespace vd {

namespace {

constexpr float CELL = 1024.0f;
constexpr float PER_CELL = 1.0f / CELL;
// Cell rows and columns are kept within this many of 0, so that a key of a far-off
// point still fits an int (a script may ask about any place).
constexpr float FAR = 1 << 20;

float clampFar(float value)
{
    return std::clamp(value, -FAR, FAR);
}

// Two points inside the realm's width in one cell have one key: the common move of a few
// pixels needs no key. False says nothing.
bool plainlySameCell(float x1, float y1, float x2, float y2, float width)
{
    return x1 >= 0.0f && x1 < width && x2 >= 0.0f && x2 < width &&
           std::floor(x1 * PER_CELL) == std::floor(x2 * PER_CELL) &&
           std::floor(y1 * PER_CELL) == std::floor(y2 * PER_CELL);
}

}  // namespace

EntitySpatial::EntitySpatial(const RealmSize* realmSize) : m_realmSize(realmSize) {}

EntitySpatial::~EntitySpatial() = default;

int EntitySpatial::getCellKey(float x, float y) const
{
    const float width = static_cast<float>(m_realmSize->width);
    // Most points lie in the realm already; fmod is the slow part of a key.
    if (width > 0 && std::isfinite(x) && !(x >= 0 && x < width)) {
        // fmod wraps any distance at once, where repeated steps of width would stall on
        // a far x; for x within 2^24 both give the same float.
        x = std::fmod(x, width);
        if (x < 0) {
            x += width;
        }
        if (x >= width) {
            x -= width;
        }
    }
    const float column = clampFar(std::floor(x * PER_CELL));
    const float row = clampFar(std::floor(y * PER_CELL));
    if (std::isnan(column) || std::isnan(row)) {
        return 0;
    }
    // Summed wide: a realm size from a peer may be anything.
    const double key = static_cast<double>(column) * m_realmSize->chunkHeight + row;
    return static_cast<int>(std::clamp(key, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

std::vector<int> EntitySpatial::getCellKeys(const Rect& area) const
{
    std::vector<int> keys;
    if (!std::isfinite(area.left) || !std::isfinite(area.top) || !std::isfinite(area.width) ||
        !std::isfinite(area.height)) {
        return keys;
    }
    const float spanX = (area.left + area.width) * PER_CELL - area.left * PER_CELL;
    const float spanY = (area.top + area.height) * PER_CELL - area.top * PER_CELL;
    float columns = std::ceil(spanX) + 1;
    float rows = std::ceil(spanY) + 1;
    // More columns than the realm has repeat keys; more rows run through the columns
    // beside it. Either way the loop below would run for as long as a script asks.
    const float realmColumns = std::ceil(static_cast<float>(m_realmSize->width) * PER_CELL);
    columns = std::min(columns, std::max(realmColumns, 0.0f) + 1);
    rows = std::min(rows, static_cast<float>(std::max(m_realmSize->chunkHeight, 1)) + 2);
    if (!(columns >= 1) || !(rows >= 1)) {
        return keys;
    }
    const int rowCount = static_cast<int>(rows);
    keys.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rowCount));
    for (float m = 0; m < columns; m += 1) {
        const int first = getCellKey(area.left + m * CELL, area.top);
        for (int row = 0; row < rowCount; ++row) {
            keys.push_back(first + row);
        }
    }
    return keys;
}

void EntitySpatial::insertIntoCells(const boost::shared_ptr<Entity>& entity, const Rect& area)
{
    Filing& filing = m_filings[entity->getId()];
    for (int key : getCellKeys(area)) {
        m_cells[key].add(entity);
        filing.keys.push_back(key);
    }
}

void EntitySpatial::removeFromCells(const boost::shared_ptr<Entity>& entity)
{
    auto filing = m_filings.find(entity->getId());
    if (filing == m_filings.end()) {
        return;
    }
    for (int key : filing->second.keys) {
        auto cell = m_cells.find(key);
        if (cell != m_cells.end()) {
            cell->second.remove(entity);
        }
    }
    // The capacity stays for the next filing: moving bodies are refiled every step.
    filing->second.keys.clear();
}

void EntitySpatial::add(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<RenderComponent> render = entity->getRender();
    if (!render) {
        return;
    }
    const Rect rect = render->getRect();
    if (rect.width == 0 || rect.height == 0) {
        return;
    }
    file(entity, rect, render);
}

void EntitySpatial::file(const boost::shared_ptr<Entity>& entity, const Rect& area,
                         const boost::shared_ptr<RenderComponent>& render)
{
    insertIntoCells(entity, area);
    m_entities.add(entity);
    Filing& filing = m_filings[entity->getId()];
    if (render && !filing.moves.connected()) {
        filing.moves = render->addMoveListener(&EntitySpatial::handleMove, this);
    }
}

void EntitySpatial::removeById(std::uint32_t id)
{
    for (const boost::shared_ptr<Entity>& entity : m_entities) {
        if (entity->getId() == id) {
            // A copy: removing it erases the set's own pointer.
            boost::shared_ptr<Entity> found = entity;
            remove(found);
            return;
        }
    }
}

void EntitySpatial::remove(const boost::shared_ptr<Entity>& entity)
{
    removeFromCells(entity);
    m_entities.remove(entity);
    // Releases the move subscription: a removed entity that moves later stays out.
    m_filings.erase(entity->getId());
}

bool EntitySpatial::has(const boost::shared_ptr<Entity>& entity) const
{
    return m_entities.has(entity);
}

EntitySet EntitySpatial::getInRect(const Rect& area) const
{
    std::vector<const EntitySet*> cells;
    std::size_t most = 0;
    for (int key : getCellKeys(area)) {
        auto cell = m_cells.find(key);
        if (cell != m_cells.end() && !cell->second.empty()) {
            cells.push_back(&cell->second);
            most += cell->second.size();
        }
    }
    // Sized once: growing the set while entities pour in cost more than the filling.
    EntitySet found;
    found.reserve(most);
    for (const EntitySet* cell : cells) {
        found.insert(cell->begin(), cell->end());
    }
    return found;
}

EntitySet EntitySpatial::getNearby(const boost::shared_ptr<Entity>& entity) const
{
    boost::shared_ptr<RenderComponent> render = entity ? entity->getRender() : boost::shared_ptr<RenderComponent>();
    if (!render) {
        VD_REFUSE(BasicException(), "The entity has no render component to be found near");
    }
    return getInRect(render->getRect());
}

EntitySet EntitySpatial::getInCells(const std::vector<int>& keys) const
{
    EntitySet found;
    for (int key : keys) {
        auto cell = m_cells.find(key);
        if (cell == m_cells.end()) {
            continue;
        }
        for (const boost::shared_ptr<Entity>& entity : cell->second) {
            const Vector& position = entity->getPosition();
            if (getCellKey(position.x, position.y) == key) {
                found.add(entity);
            }
        }
    }
    return found;
}

void EntitySpatial::removeCells(const std::vector<int>& keys)
{
    for (int key : keys) {
        m_cells.erase(key);
    }
}

OrderedEntitySet EntitySpatial::getOrdered(const Rect& area) const
{
    OrderedEntitySet found;
    for (int key : getCellKeys(area)) {
        auto cell = m_cells.find(key);
        if (cell != m_cells.end()) {
            found.insert(cell->second.begin(), cell->second.end());
        }
    }
    return found;
}

void EntitySpatial::handleMove(void* context, const boost::shared_ptr<RenderComponent>& render, const Rect& before,
                               const Rect& after)
{
    auto* self = static_cast<EntitySpatial*>(context);
    // Equal corner cells mean equal cells.
    const float beforeRight = before.left + before.width;
    const float beforeBottom = before.top + before.height;
    const float afterRight = after.left + after.width;
    const float afterBottom = after.top + after.height;
    const float width = static_cast<float>(self->m_realmSize->width);
    if (plainlySameCell(before.left, before.top, after.left, after.top, width) &&
        plainlySameCell(beforeRight, beforeBottom, afterRight, afterBottom, width)) {
        return;
    }
    if (self->getCellKey(before.left, before.top) == self->getCellKey(after.left, after.top) &&
        self->getCellKey(beforeRight, beforeBottom) == self->getCellKey(afterRight, afterBottom)) {
        return;
    }
    boost::shared_ptr<Entity> entity = render ? render->getParent() : boost::shared_ptr<Entity>();
    if (!entity || entity->isDestroyed() || !self->m_entities.has(entity)) {
        return;
    }
    self->removeFromCells(entity);
    self->insertIntoCells(entity, after);
}

}  // namespace vd
