#pragma once

#include <cstdint>
#include <vector>

namespace vd {

class Entity;

// The entities filed with a manager that may have something to send: one lists itself
// when it is marked dirty or its render component changes, and stays listed until the
// reader lets it go, so a snapshot looks at these instead of every entity. Being listed
// says only "look": the reader checks what each really has.
class ChangedEntities {
public:
    struct Entry {
        std::uint32_t id = 0;
        // Empty once the entity left the manager.
        Entity* entity = nullptr;
    };

    ChangedEntities() = default;
    // Lets every filed entity go: none points here any more.
    ~ChangedEntities();
    ChangedEntities(const ChangedEntities&) = delete;
    ChangedEntities& operator=(const ChangedEntities&) = delete;

    // The entity lists itself here from now on, and is listed at once: what it was given
    // before it was filed has not been looked at.
    void file(Entity& entity);
    // It left the manager: never listed here again, its entry emptied.
    void unfile(Entity& entity);
    // Lists a filed entity that is not listed yet.
    void add(Entity& entity);

    // In ascending id order, empty entries last.
    void sort();
    // Entries stay where they are while they are read; an entity listed meanwhile is
    // appended, one that leaves has its entry emptied.
    const std::vector<Entry>& entries() const { return m_entries; }
    // Keeps the entries the test holds for, in their order, and lets the others and the
    // empty ones go.
    template <class Keep>
    void keepIf(Keep keep);

private:
    static void setSlot(Entity& entity, std::uint32_t slot);
    static void letGo(Entity& entity);

    std::vector<Entry> m_entries;
};

template <class Keep>
void ChangedEntities::keepIf(Keep keep)
{
    std::size_t kept = 0;
    for (std::size_t index = 0; index < m_entries.size(); ++index) {
        Entry entry = m_entries[index];
        if (!entry.entity) {
            continue;
        }
        if (!keep(*entry.entity)) {
            letGo(*entry.entity);
            continue;
        }
        setSlot(*entry.entity, static_cast<std::uint32_t>(kept));
        m_entries[kept++] = entry;
    }
    m_entries.resize(kept);
}

}  // namespace vd
