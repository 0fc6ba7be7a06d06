#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <boost/circular_buffer.hpp>

namespace vd {

namespace detail {

// Raise vd::BasicException naming the failing operation ("StateList::get", ...).
[[noreturn]] void throwStateListGetError();
[[noreturn]] void throwStateListRestoreError();

}  // namespace detail

// A short history of a value by input step, oldest first. Owners add in ascending
// step order; nothing here checks or sorts.
template <class T>
class StateList {
public:
    struct Entry {
        std::uint32_t step;
        T value;
    };

    explicit StateList(std::uint8_t capacity) : m_capacity(capacity) {}

    // Appends and drops the oldest entry once more than capacity are held. The room is
    // taken at the first add and kept: a clean saves once a step per component, and a
    // list of blocks took and freed memory every few of them.
    void add(std::uint32_t step, T value)
    {
        if (m_entries.capacity() != m_capacity) {
            m_entries.set_capacity(m_capacity);
        }
        m_entries.push_back(Entry{step, std::move(value)});
    }

    // The value of the newest entry at or before step; BasicException when none is.
    const T& get(std::uint32_t step) const
    {
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            if (it->step <= step) {
                return it->value;
            }
        }
        detail::throwStateListGetError();
    }

    // Drops every entry newer than step and returns the newest remaining value;
    // BasicException (with the list left empty) when none remains.
    const T& restore(std::uint32_t step)
    {
        while (!m_entries.empty() && m_entries.back().step > step) {
            m_entries.pop_back();
        }
        if (m_entries.empty()) {
            detail::throwStateListRestoreError();
        }
        return m_entries.back().value;
    }

    std::uint8_t capacity() const { return m_capacity; }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    // The step of the oldest entry; the list must not be empty.
    std::uint32_t oldestStep() const { return m_entries.front().step; }
    std::uint32_t newestStep() const { return m_entries.back().step; }
    const boost::circular_buffer<Entry>& entries() const { return m_entries; }

private:
    std::uint8_t m_capacity;
    boost::circular_buffer<Entry> m_entries;
};

}  // namespace vd
