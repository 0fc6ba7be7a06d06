#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vd {

// Native listeners told of something, newest first. Listeners may connect or disconnect
// any listener, themselves included, while they are told: a walk goes over the listeners
// connected when it started and skips those disconnected since.
template <class... Args>
class CallbackList {
    struct Node {
        std::function<void(Args...)> callback;
        bool connected = true;
    };

public:
    // A listener's handle. It outlives the list safely: disconnecting then does nothing.
    class Connection {
    public:
        Connection() = default;

        void disconnect()
        {
            if (std::shared_ptr<Node> node = m_node.lock()) {
                node->connected = false;
                node->callback = nullptr;
            }
        }

        bool connected() const
        {
            std::shared_ptr<Node> node = m_node.lock();
            return node && node->connected;
        }

    private:
        friend class CallbackList;
        explicit Connection(const std::shared_ptr<Node>& node) : m_node(node) {}

        std::weak_ptr<Node> m_node;
    };

    CallbackList() = default;
    // A list belongs to one owner; its copy starts without listeners.
    CallbackList(const CallbackList&) {}
    CallbackList& operator=(const CallbackList&) { return *this; }

    Connection connect(std::function<void(Args...)> callback)
    {
        purge();
        auto node = std::make_shared<Node>();
        node->callback = std::move(callback);
        m_nodes.push_back(node);
        return Connection(node);
    }

    void invoke(Args... args)
    {
        std::vector<std::shared_ptr<Node>> nodes(m_nodes.rbegin(), m_nodes.rend());
        for (const std::shared_ptr<Node>& node : nodes) {
            if (node->connected && node->callback) {
                // A copy: the listener may disconnect itself while it runs.
                std::function<void(Args...)> callback = node->callback;
                callback(args...);
            }
        }
        purge();
    }

    // Listeners still connected.
    std::size_t size() const
    {
        return std::count_if(m_nodes.begin(), m_nodes.end(), [](const auto& node) { return node->connected; });
    }

    void clear()
    {
        for (const std::shared_ptr<Node>& node : m_nodes) {
            node->connected = false;
        }
        m_nodes.clear();
    }

private:
    void purge()
    {
        m_nodes.erase(std::remove_if(m_nodes.begin(), m_nodes.end(), [](const auto& node) { return !node->connected; }),
                      m_nodes.end());
    }

    std::vector<std::shared_ptr<Node>> m_nodes;
};

}  // namespace vd
