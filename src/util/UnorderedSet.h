#pragma once

#include <functional>
#include <unordered_set>

#include <boost/container_hash/hash.hpp>

namespace vd::util {

// A hash set with the same four operations as Set; no iteration order is promised.
template <class T, class Equal = std::equal_to<T>, class Hash = boost::hash<T>>
class UnorderedSet : public std::unordered_set<T, Hash, Equal> {
public:
    using Base = std::unordered_set<T, Hash, Equal>;
    using Base::Base;

    void add(const T& value) { this->insert(value); }
    void remove(const T& value) { this->erase(value); }
    bool has(const T& value) const { return this->find(value) != this->end(); }
    void clear() { Base::clear(); }
};

}  // namespace vd::util

namespace vd {

// vardo.util.Uint32Set.
void exportUint32Set();

}  // namespace vd
