#pragma once

#include <functional>
#include <unordered_set>

#include <boost/container_hash/hash.hpp>

#include "util/SetOperations.h"

namespace vd::util {

// A hash set with the same four operations as Set; no iteration order is promised.
template <class T, class Equal = std::equal_to<T>, class Hash = boost::hash<T>>
class UnorderedSet : public SetOperations<std::unordered_set<T, Hash, Equal>> {
public:
    using SetOperations<std::unordered_set<T, Hash, Equal>>::SetOperations;
};

}  // namespace vd::util

namespace vd {

// vardo.util.Uint32Set.
void exportUint32Set();

}  // namespace vd
