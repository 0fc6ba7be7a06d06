#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vd {

// Native listeners of one owner's notifications, called newest first. Each subscription
// is a small counted node; the subscriber keeps a Handle to it and dropping the handle
// unsubscribes. Listeners may drop handles, subscribe others or destroy the list's owner
// while they are called.
//
// A node's count: above 0 it is live and held by that many holders; 0 it is dead, still
// linked, and the list frees it at its next walk; below 0 its list is gone and -count
// holders keep it until the last lets go. Main thread only: the counts are plain.
template <class... Args>
class CallbackList {
public:
    // Called with the subscriber's context, then the notification's arguments.
    using Callback = void (*)(void* context, Args...);

private:
    struct Node {
        Node* next;
        std::int32_t count;
        Callback callback;
        void* context;
    };

    static void hold(Node* node)
    {
        if (node->count >= 0) {
            ++node->count;
        } else {
            --node->count;
        }
    }

    static void let(Node* node)
    {
        if (node->count > 0) {
            --node->count;
        } else if (++node->count == 0) {
            delete node;
        }
    }

public:
    // One holder of a subscription. Copies hold it too; the last one gone unsubscribes.
    class Handle {
    public:
        Handle() = default;
        Handle(const Handle& other) : m_node(other.m_node)
        {
            if (m_node) {
                hold(m_node);
            }
        }
        Handle(Handle&& other) noexcept : m_node(std::exchange(other.m_node, nullptr)) {}
        Handle& operator=(Handle other) noexcept
        {
            std::swap(m_node, other.m_node);
            return *this;
        }
        ~Handle() { release(); }

        // Lets go of the subscription now; the handle is then empty.
        void release()
        {
            if (Node* node = std::exchange(m_node, nullptr)) {
                let(node);
            }
        }

        // Whether the listener is still called: live and its list still there.
        bool connected() const { return m_node && m_node->count > 0; }

    private:
        friend class CallbackList;
        explicit Handle(Node* node) : m_node(node) { hold(node); }

        Node* m_node = nullptr;
    };

    CallbackList() = default;
    // A list belongs to one owner: a copy starts without listeners.
    CallbackList(const CallbackList&) {}
    CallbackList& operator=(const CallbackList&) { return *this; }

    ~CallbackList()
    {
        Node* node = m_head;
        while (node) {
            Node* next = node->next;
            if (node->count == 0) {
                delete node;
            } else {
                // Orphaned: the holders free it.
                node->count = -node->count;
                node->next = nullptr;
            }
            node = next;
        }
    }

    // Links a listener at the head; it is called until the last handle goes.
    [[nodiscard]] Handle add(Callback callback, void* context)
    {
        m_head = new Node{m_head, 0, callback, context};
        return Handle(m_head);
    }

    // Calls every live listener, newest first. Dead nodes are freed on the way, except
    // inside a nested walk, whose outer walk still points at them.
    void invoke(Args... args)
    {
        Node** link = &m_head;
        while (Node* node = *link) {
            if (node->count == 0) {
                if (m_walks == 0) {
                    *link = node->next;
                    delete node;
                } else {
                    link = &node->next;
                }
                continue;
            }
            // Pinned for the call: a listener dropping its own handle keeps it linked.
            ++node->count;
            ++m_walks;
            try {
                node->callback(node->context, args...);
            } catch (...) {
                if (finishCall(node)) {
                    --m_walks;
                }
                throw;
            }
            if (!finishCall(node)) {
                // The list was destroyed during the call: nothing of it may be touched.
                return;
            }
            --m_walks;
            link = &node->next;
        }
    }

    // Live listeners.
    std::size_t size() const
    {
        std::size_t live = 0;
        for (const Node* node = m_head; node; node = node->next) {
            live += node->count > 0 ? 1 : 0;
        }
        return live;
    }
    bool empty() const { return size() == 0; }

private:
    // Unpins the node after its call; false when its list has gone meanwhile.
    static bool finishCall(Node* node)
    {
        const bool listAlive = node->count > 0;
        let(node);
        return listAlive;
    }

    Node* m_head = nullptr;
    // Walks in progress; nodes are freed only outside every walk.
    std::int32_t m_walks = 0;
};

}  // namespace vd
