#pragma once

#include <cstddef>
#include <vector>

#include "vd/frontend/JSValue.h"

namespace vd {

// A JavaScript array held by value. Indexes at or past the end raise std::out_of_range.
class JSArray {
public:
    JSArray() = default;

    unsigned size() const { return static_cast<unsigned>(m_values.size()); }
    unsigned capacity() const { return static_cast<unsigned>(m_values.capacity()); }
    const JSValue& at(unsigned index) const;
    JSValue& at(unsigned index);
    const JSValue& operator[](unsigned index) const { return at(index); }
    JSValue& operator[](unsigned index) { return at(index); }
    void push(const JSValue& value) { m_values.push_back(value); }
    // Drops the last element; nothing on an empty array.
    void pop();
    // Puts the value before `index`; `index` equal to the size appends.
    void insert(const JSValue& value, unsigned index);
    void erase(unsigned index);
    void clear() { m_values.clear(); }

    bool operator==(const JSArray& other) const { return m_values == other.m_values; }

private:
    std::vector<JSValue> m_values;
};

// Registers JSArray into the current scope.
void exportJSArray();

}  // namespace vd
