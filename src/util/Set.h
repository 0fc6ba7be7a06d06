#pragma once

#include <functional>
#include <set>

namespace vd::util {

// An ordered set with the four plainly named operations the script bindings expose.
template <class T, class Compare = std::less<T>>
class Set : public std::set<T, Compare> {
public:
    using Base = std::set<T, Compare>;
    using Base::Base;

    void add(const T& value) { this->insert(value); }
    void remove(const T& value) { this->erase(value); }
    bool has(const T& value) const { return this->find(value) != this->end(); }
    void clear() { Base::clear(); }
};

}  // namespace vd::util

namespace vd {

// vardo.util.StringSet.
void exportStringSet();

}  // namespace vd
