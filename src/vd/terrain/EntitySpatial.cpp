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
// pixels needs no key. False says nothing. Only points at or below the realm's top are
// compared, where truncation is the floor: floor itself is a call on this target.
inline bool plainlySameCell(float x1, float y1, float x2, float y2, float width)
{
    // Bitwise, so the range tests cost no branches of their own.
    const bool inside = (x1 >= 0.0f) & (x1 < width) & (x2 >= 0.0f) & (x2 < width) & (y1 >= 0.0f) & (y1 < FAR) &
                        (y2 >= 0.0f) & (y2 < FAR);
    return inside && static_cast<int>(x1 * PER_CELL) == static_cast<int>(x2 * PER_CELL) &&
           static_cast<int>(y1 * PER_CELL) == static_cast<int>(y2 * PER_CELL);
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

bool EntitySpatial::Cell::has(const boost::shared_ptr<Entity>& entity) const
{
    return std::any_of(m_entities.begin(), m_entities.end(),
                       [&](const boost::shared_ptr<Entity>& filed) { return EntityCompare()(filed, entity); });
}

std::vector<int> EntitySpatial::getCellKeys(const Rect& area) const
{
    std::vector<int> keys;
    fillCellKeys(area, keys);
    return keys;
}

void EntitySpatial::fillCellKeys(const Rect& area, std::vector<int>& keys) const
{
    keys.clear();
    if (!std::isfinite(area.left) || !std::isfinite(area.top) || !std::isfinite(area.width) ||
        !std::isfinite(area.height)) {
        return;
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
        return;
    }
    const int rowCount = static_cast<int>(rows);
    keys.reserve(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rowCount));
    for (float m = 0; m < columns; m += 1) {
        const int first = getCellKey(area.left + m * CELL, area.top);
        for (int row = 0; row < rowCount; ++row) {
            keys.push_back(first + row);
        }
    }
}

void EntitySpatial::insertIntoCells(const boost::shared_ptr<Entity>& entity, const Rect& area)
{
    Filing& filing = m_filings[entity->getId()];
    fillCellKeys(area, m_keys);
    for (int key : m_keys) {
        place(filing, entity, key);
    }
}

void EntitySpatial::place(Filing& filing, const boost::shared_ptr<Entity>& entity, int key)
{
    Cell& cell = m_cells[key];
    // A key met twice (a rectangle round the whole realm): the entity is the cell's last
    // already, as nothing else is filed meanwhile.
    if (!cell.m_filings.empty() && cell.m_filings.back() == &filing) {
        return;
    }
    filing.places.push_back(Place{&cell, key, static_cast<std::uint32_t>(cell.m_entities.size())});
    cell.m_entities.push_back(entity);
    cell.m_filings.push_back(&filing);
}

void EntitySpatial::refile(Filing& filing, const boost::shared_ptr<Entity>& entity, const Rect& area)
{
    // A step across a cell edge keeps most cells: comparing the few keys costs less than
    // leaving and entering each cell again. Giant rectangles are refiled whole.
    constexpr std::size_t FEW = 16;
    fillCellKeys(area, m_keys);
    std::vector<Place>& places = filing.places;
    if (m_keys.size() > FEW || places.size() > FEW) {
        for (const Place& place : places) {
            unplace(place);
        }
        places.clear();
        for (int key : m_keys) {
            place(filing, entity, key);
        }
        return;
    }
    for (std::size_t i = 0; i < places.size();) {
        if (std::find(m_keys.begin(), m_keys.end(), places[i].key) == m_keys.end()) {
            unplace(places[i]);
            places[i] = places.back();
            places.pop_back();
        } else {
            ++i;
        }
    }
    for (int key : m_keys) {
        const bool kept = std::any_of(places.begin(), places.end(),
                                      [&](const Place& place) { return place.key == key; });
        if (!kept) {
            place(filing, entity, key);
        }
    }
}

void EntitySpatial::unplace(const Place& place)
{
    Cell& cell = *place.cell;
    const std::size_t last = cell.m_entities.size() - 1;
    if (place.slot != last) {
        cell.m_entities[place.slot] = std::move(cell.m_entities[last]);
        Filing* moved = cell.m_filings[last];
        cell.m_filings[place.slot] = moved;
        for (Place& other : moved->places) {
            if (other.cell == &cell) {
                other.slot = place.slot;
                break;
            }
        }
    }
    cell.m_entities.pop_back();
    cell.m_filings.pop_back();
}

void EntitySpatial::removeFromCells(const boost::shared_ptr<Entity>& entity)
{
    auto filing = m_filings.find(entity->getId());
    if (filing == m_filings.end()) {
        return;
    }
    for (const Place& place : filing->second.places) {
        unplace(place);
    }
    // The capacity stays for the next filing: moving bodies are refiled every step.
    filing->second.places.clear();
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
    // Filed again, it lies under the area's cells alone; the set keeps an entity of an
    // equal id it has already, and the cells hold that one too.
    m_entities.add(entity);
    const boost::shared_ptr<Entity>& kept = *m_entities.find(entity);
    removeFromCells(kept);
    insertIntoCells(kept, area);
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
    // A copy: the caller's pointer may be a cell's, which unfiling overwrites.
    const boost::shared_ptr<Entity> held = entity;
    removeFromCells(held);
    m_entities.remove(held);
    // Releases the move subscription: a removed entity that moves later stays out.
    m_filings.erase(held->getId());
}

bool EntitySpatial::has(const boost::shared_ptr<Entity>& entity) const
{
    return m_entities.has(entity);
}

EntitySet EntitySpatial::getInRect(const Rect& area) const
{
    std::vector<const Cell*> cells;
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
    for (const Cell* cell : cells) {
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
        auto cell = m_cells.find(key);
        if (cell == m_cells.end()) {
            continue;
        }
        // The filings forget the cell; their other cells stay.
        for (Filing* filing : cell->second.m_filings) {
            std::vector<Place>& places = filing->places;
            places.erase(std::remove_if(places.begin(), places.end(),
                                        [&](const Place& place) { return place.cell == &cell->second; }),
                         places.end());
        }
        m_cells.erase(cell);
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

void EntitySpatial::handleMove(void* context, RenderComponent& render, const Rect& before, const Rect& after)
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
    boost::shared_ptr<Entity> entity = render.getParent();
    if (!entity || entity->isDestroyed()) {
        return;
    }
    // Only an entity of the index has a filing with a subscription.
    auto filing = self->m_filings.find(entity->getId());
    if (filing != self->m_filings.end()) {
        // The entity took another picture: its moves are the ones to follow now.
        const boost::shared_ptr<RenderComponent>& current = entity->getRender();
        if (current && current.get() != &render) {
            filing->second.moves = current->addMoveListener(&EntitySpatial::handleMove, self);
        }
        self->refile(filing->second, entity, after);
    }
}

}  // namespace vd
