#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vd {

// Native listeners of one owner's notifications, called newest first. The subscriptions
// lie in the list itself, the first Inline of them inside the object, so a notification
// reads no memory of its own beyond the owner's. The subscriber keeps a Handle and
// dropping it unsubscribes. Listeners may drop handles, subscribe others or destroy the
// list's owner while they are called.
//
// Handles reach their subscription through an anchor the list makes at its first
// subscription: it outlives the list while handles remain, and says whether the list is
// still there. Main thread only: the counts are plain.
template <std::size_t Inline, class... Args>
class InlineCallbackList {
public:
    // Called with the subscriber's context, then the notification's arguments.
    using Callback = void (*)(void* context, Args...);

private:
    struct Entry {
        // Empty once the last holder has gone; the entry stays until no walk runs.
        Callback callback;
        void* context;
        std::uint32_t id;
        std::uint32_t holders;
    };

    struct Anchor {
        InlineCallbackList* list;
        // The handles, and the list while it lives.
        std::uint32_t holders;
    };

    // One walk in progress, on the walker's stack: the list marks it if it dies meanwhile.
    struct Walk {
        Walk* outer;
        bool listGone;
    };

    template <std::size_t N, class = void>
    struct Slots {
        Entry entries[N];
        Entry* data() { return entries; }
    };
    template <class Unused>
    struct Slots<0, Unused> {
        Entry* data() { return nullptr; }
    };

    static void hold(Anchor* anchor, std::uint32_t id)
    {
        ++anchor->holders;
        if (anchor->list) {
            ++anchor->list->find(id)->holders;
        }
    }

    static void let(Anchor* anchor, std::uint32_t id)
    {
        if (InlineCallbackList* list = anchor->list) {
            list->letEntry(id);
        }
        if (--anchor->holders == 0) {
            delete anchor;
        }
    }

public:
    // One holder of a subscription. Copies hold it too; the last one gone unsubscribes.
    class Handle {
    public:
        Handle() = default;
        Handle(const Handle& other) : m_anchor(other.m_anchor), m_id(other.m_id)
        {
            if (m_anchor) {
                hold(m_anchor, m_id);
            }
        }
        Handle(Handle&& other) noexcept : m_anchor(std::exchange(other.m_anchor, nullptr)), m_id(other.m_id) {}
        Handle& operator=(Handle other) noexcept
        {
            std::swap(m_anchor, other.m_anchor);
            std::swap(m_id, other.m_id);
            return *this;
        }
        ~Handle() { release(); }

        // Lets go of the subscription now; the handle is then empty.
        void release()
        {
            if (Anchor* anchor = std::exchange(m_anchor, nullptr)) {
                let(anchor, m_id);
            }
        }

        // Whether the listener is still called: held and its list still there.
        bool connected() const { return m_anchor && m_anchor->list; }

    private:
        friend class InlineCallbackList;
        Handle(Anchor* anchor, std::uint32_t id) : m_anchor(anchor), m_id(id) {}

        Anchor* m_anchor = nullptr;
        std::uint32_t m_id = 0;
    };

    InlineCallbackList() = default;
    // A list belongs to one owner: a copy starts without listeners.
    InlineCallbackList(const InlineCallbackList&) {}
    InlineCallbackList& operator=(const InlineCallbackList&) { return *this; }

    ~InlineCallbackList()
    {
        for (Walk* walk = m_walk; walk; walk = walk->outer) {
            walk->listGone = true;
        }
        if (m_anchor) {
            m_anchor->list = nullptr;
            if (--m_anchor->holders == 0) {
                delete m_anchor;
            }
        }
        if (m_entries != m_slots.data()) {
            delete[] m_entries;
        }
    }

    // Adds a listener as the newest; it is called until the last handle goes.
    [[nodiscard]] Handle add(Callback callback, void* context)
    {
        if (!m_anchor) {
            m_anchor = new Anchor{this, 1};
        }
        if (m_size == m_capacity) {
            grow();
        }
        const std::uint32_t id = ++m_lastId;
        m_entries[m_size++] = Entry{callback, context, id, 1};
        ++m_anchor->holders;
        return Handle(m_anchor, id);
    }

    // Calls every live listener, newest first. Listeners added meanwhile lie past the
    // walk's start and wait for the next notification; a listener dropped meanwhile that
    // has not been called yet is skipped. False when a listener destroyed the list: the
    // walk stopped there, and its owner is gone too.
    bool invoke(Args... args)
    {
        Walk walk{m_walk, false};
        m_walk = &walk;
        // By index: an add during a call may move the entries.
        for (std::uint32_t i = m_size; i-- > 0;) {
            const Entry& entry = m_entries[i];
            if (!entry.callback) {
                continue;
            }
            try {
                entry.callback(entry.context, args...);
            } catch (...) {
                if (!walk.listGone) {
                    endWalk(walk);
                }
                throw;
            }
            if (walk.listGone) {
                // The list was destroyed during the call: nothing of it may be touched.
                return false;
            }
        }
        endWalk(walk);
        return true;
    }

    // Live listeners.
    std::size_t size() const { return m_size - m_dead; }
    bool empty() const { return size() == 0; }

private:
    Entry* find(std::uint32_t id)
    {
        for (std::uint32_t i = m_size; i-- > 0;) {
            if (m_entries[i].id == id) {
                return &m_entries[i];
            }
        }
        return nullptr;
    }

    void letEntry(std::uint32_t id)
    {
        Entry* entry = find(id);
        if (--entry->holders != 0) {
            return;
        }
        if (m_walk) {
            // A walk may stand at a later index: the entries keep their places until it ends.
            entry->callback = nullptr;
            ++m_dead;
            return;
        }
        std::memmove(entry, entry + 1, static_cast<std::size_t>(m_entries + m_size - (entry + 1)) * sizeof(Entry));
        --m_size;
    }

    void endWalk(const Walk& walk)
    {
        m_walk = walk.outer;
        if (!m_walk && m_dead != 0) {
            std::uint32_t kept = 0;
            for (std::uint32_t i = 0; i < m_size; ++i) {
                if (m_entries[i].callback) {
                    m_entries[kept++] = m_entries[i];
                }
            }
            m_size = kept;
            m_dead = 0;
        }
    }

    void grow()
    {
        const std::uint32_t capacity = m_capacity < 2 ? 4 : m_capacity * 2;
        Entry* entries = new Entry[capacity];
        if (m_size != 0) {
            std::memcpy(entries, m_entries, m_size * sizeof(Entry));
        }
        if (m_entries != m_slots.data()) {
            delete[] m_entries;
        }
        m_entries = entries;
        m_capacity = capacity;
    }

    [[no_unique_address]] Slots<Inline> m_slots;
    // The inline slots until they are full, then a block of the list's own.
    Entry* m_entries = m_slots.data();
    Anchor* m_anchor = nullptr;
    // The innermost walk in progress; entries are erased only outside every walk.
    Walk* m_walk = nullptr;
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = Inline;
    // Entries emptied during a walk and not yet erased.
    std::uint32_t m_dead = 0;
    std::uint32_t m_lastId = 0;
};

// Most owners have one or two listeners: room for two inside.
template <class... Args>
using CallbackList = InlineCallbackList<2, Args...>;

}  // namespace vd
