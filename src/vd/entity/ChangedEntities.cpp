/*
 * Keeps the link between entities and the list they are filed with consistent from both ends. Each
 * filed entity points to its list and stores the index of its entry, or NOT_LISTED, so adding and
 * leaving need no search. Whatever moves an entry must therefore update that index.
 */
#include "vd/entity/ChangedEntities.h"

#include <algorithm>

#include "vd/entity/Entity.h"

namespace vd {

ChangedEntities::~ChangedEntities()
{
    for (const Entry& entry : m_entries) {
        if (entry.entity) {
            entry.entity->m_changes = nullptr;
            entry.entity->m_changeSlot = Entity::NOT_LISTED;
        }
    }
}

void ChangedEntities::file(Entity& entity)
{
    if (entity.m_changes == this) {
        return;
    }
    if (entity.m_changes) {
        entity.m_changes->unfile(entity);
    }
    // Set before add, which ignores an entity filed elsewhere.
    entity.m_changes = this;
    add(entity);
}

void ChangedEntities::unfile(Entity& entity)
{
    if (entity.m_changes != this) {
        return;
    }
    if (entity.m_changeSlot != Entity::NOT_LISTED) {
        // Emptied, not erased: erasing would shift later entries away from their stored slots.
        m_entries[entity.m_changeSlot].entity = nullptr;
    }
    entity.m_changes = nullptr;
    entity.m_changeSlot = Entity::NOT_LISTED;
}

void ChangedEntities::add(Entity& entity)
{
    if (entity.m_changes != this || entity.m_changeSlot != Entity::NOT_LISTED) {
        return;
    }
    entity.m_changeSlot = static_cast<std::uint32_t>(m_entries.size());
    m_entries.push_back(Entry{entity.getId(), &entity});
}

void ChangedEntities::sort()
{
    // Most snapshots meet the entries in the order they were left in.
    auto before = [](const Entry& a, const Entry& b) {
        // Two empty entries compare as equal, which keeps this a valid ordering for std::sort.
        if (!a.entity || !b.entity) {
            return a.entity && !b.entity;
        }
        return a.id < b.id;
    };
    if (std::is_sorted(m_entries.begin(), m_entries.end(), before)) {
        return;
    }
    std::sort(m_entries.begin(), m_entries.end(), before);
    // Sorting moved entries, so the stored slots are written anew.
    for (std::size_t index = 0; index < m_entries.size(); ++index) {
        if (m_entries[index].entity) {
            m_entries[index].entity->m_changeSlot = static_cast<std::uint32_t>(index);
        }
    }
}

void ChangedEntities::setSlot(Entity& entity, std::uint32_t slot) { entity.m_changeSlot = slot; }

void ChangedEntities::letGo(Entity& entity) { entity.m_changeSlot = Entity::NOT_LISTED; }

}  // namespace vd
